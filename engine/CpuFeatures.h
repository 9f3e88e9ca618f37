#pragma once

// The one place the engine asks which instruction sets the processor has. Each table of vector code
// paths (band splitter, sidechain EQ, vector math) is built from these flags when the library
// loads, so the audio thread never meets a first-use guard.

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
# define VELMORA_X86_DISPATCH 1
#else
# define VELMORA_X86_DISPATCH 0
#endif

namespace velmora::cpu
{
struct Features
{
    bool avx = false;
    bool avx2 = false;
    bool fma = false;
    bool avx512f = false;
};

/** This processor's features, found on the first call (safe from static initialisers). */
const Features& features() noexcept;
} // namespace velmora::cpu
