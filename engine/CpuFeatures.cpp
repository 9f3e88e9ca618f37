/*
 * Finds once, on the first call, which vector instruction sets the processor has, and keeps them
 * in a function-local static; without x86 dispatch every flag stays false.
 */
#include "engine/CpuFeatures.h"

namespace velmora::cpu
{
const Features& features() noexcept
{
    static const Features found = []
    {
        Features f;
#if VELMORA_X86_DISPATCH
        // The CPU data must be set up before the supports queries, because this may run from
        // static initialisers before the runtime's own constructors.
        __builtin_cpu_init();
        f.avx = __builtin_cpu_supports ("avx") != 0;
        f.avx2 = __builtin_cpu_supports ("avx2") != 0;
        f.fma = __builtin_cpu_supports ("fma") != 0;
        f.avx512f = __builtin_cpu_supports ("avx512f") != 0;
#endif
        return f;
    }();
    return found;
}
} // namespace velmora::cpu
