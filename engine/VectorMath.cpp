/*
 * Batch kernels over arrays of doubles: exponentials of dB values under two scale factors, plain
 * exponentials, sines and cosines, zeroing of non-finite values, peak magnitude, host-buffer
 * conversion with range tracking, and gain application with a peak. Each vector operation is one
 * template body over GCC vector types of 2, 4 or 8 doubles with a scalar tail, instantiated per
 * width; AVX2 and AVX-512 copies are compiled under target attributes. One Paths object, built
 * during static initialisation, probes the CPU and fills function-pointer tables. The exported
 * functions index those tables by the widest path found, or by a clamped path the caller picks.
 */
#include "engine/VectorMath.h"

#include "engine/Constants.h"
#include "engine/CpuFeatures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace velmora::vectormath
{
namespace
{
    // Both factors turn a dB value into a natural exponent for expOne; the ClosedGate variant uses
    // the first and the other variant the second.
    constexpr double dbToNatural = nepersPerDb;
    constexpr double powerToNatural = nepersPerDbDrumGains;
    // With ClosedGate, inputs at or below this give exactly 0 instead of a tiny exponential.
    constexpr double closedDb = -119.95;
    constexpr double log2e = 1.4426950408889634;
    // ln 2 split so that n × ln2High is exact for the exponents met here (Cody and Waite).
    constexpr double ln2High = 6.93147180369123816490e-01;
    constexpr double ln2Low = 1.90821492927058770002e-10;
    // 1.5 × 2^52: adding it rounds to an integer, which then sits in the low bits of the result.
    constexpr double shifter = 6755399441055744.0;
    // Taylor coefficients 1/k! for k = 12 down to 2: on |r| ≤ ln2/2 the remainder stays under
    // one unit in the last place.
    constexpr std::array<double, 11> taylor { 1.0 / 479001600.0,
                                              1.0 / 39916800.0,
                                              1.0 / 3628800.0,
                                              1.0 / 362880.0,
                                              1.0 / 40320.0,
                                              1.0 / 5040.0,
                                              1.0 / 720.0,
                                              1.0 / 120.0,
                                              1.0 / 24.0,
                                              1.0 / 6.0,
                                              0.5 };

    // Computes e^x for x = db times the chosen factor, by splitting x = k·ln2 + r with k the
    // nearest integer to x/ln2. It takes e^r from a degree-12 Taylor polynomial and builds 2^k
    // directly as exponent bits. For example, x = 1 gives k = 1, r ≈ 0.3069, p ≈ 1.3591, scale 2
    // and a result of ≈ 2.718. k must stay within −1022..1023 for the built exponent to be a
    // normal power of two.
    template <bool ClosedGate>
    inline double expOne (double db) noexcept
    {
        if (ClosedGate && db <= closedDb)
            return 0.0;
        const double x = db * (ClosedGate ? dbToNatural : powerToNatural);
        const double t = x * log2e + shifter;
        const double k = t - shifter;
        // The low part corrects the rounding of the high product, so r holds x − k·ln2 to nearly
        // full precision.
        const double r = (x - k * ln2High) - k * ln2Low;
        double p = taylor[0];
        for (size_t i = 1; i < taylor.size(); ++i)
            p = p * r + taylor[i];
        // The last two Horner steps add the r and constant terms, so p = 1 + r + r²/2 + … +
        // r¹²/12!.
        p = (p * r + 1.0) * r + 1.0;
        int64_t bits;
        std::memcpy (&bits, &t, sizeof (bits));
        int64_t shiftBits;
        std::memcpy (&shiftBits, &shifter, sizeof (shiftBits));
        // t and shifter share one exponent, so the difference of their bit patterns is k. Adding
        // the bias 1023 and shifting into the exponent field gives the bits of 2^k; for example, k
        // = 1 gives 1024 << 52, which is 2.0.
        const int64_t scaleBits = (bits - shiftBits + 1023) << 52;
        double scale;
        std::memcpy (&scale, &scaleBits, sizeof (scale));
        return p * scale;
    }

    // Cody and Waite again, for angles: pi/2 in three pieces, the first two short enough that k
    // times them is exact for the small quadrant counts met here.
    constexpr double twoOverPi = 6.36619772367581382433e-01;
    constexpr double halfPi1 = 1.57079632673412561417e+00;
    constexpr double halfPi2 = 6.07710050630396597660e-11;
    constexpr double halfPi3 = 2.02226624879595063154e-21;
    // Minimax sine and cosine on |r| <= pi/4 (as in fdlibm's kernels), under one unit in the last
    // place.
    constexpr double s1 = -1.66666666666666324348e-01, s2 = 8.33333333332248946124e-03,
                     s3 = -1.98412698298579493134e-04, s4 = 2.75573137070700676789e-06,
                     s5 = -2.50507602534068634195e-08, s6 = 1.58969099521155010221e-10;
    constexpr double c1 = 4.16666666666666019037e-02, c2 = -1.38888888888741095749e-03, c3 = 2.48015872894767294178e-05,
                     c4 = -2.75573143513906633035e-07, c5 = 2.08757232129817482790e-09,
                     c6 = -1.13596475577881948265e-11;

    // The same steps as expOne with no input scaling and no gate; it gives e^x itself for the
    // exponential tails and the scalar fallback.
    inline double expPlain (double x) noexcept
    {
        const double t = x * log2e + shifter;
        const double k = t - shifter;
        const double r = (x - k * ln2High) - k * ln2Low;
        double p = taylor[0];
        for (size_t i = 1; i < taylor.size(); ++i)
            p = p * r + taylor[i];
        p = (p * r + 1.0) * r + 1.0;
        int64_t bits, shiftBits;
        std::memcpy (&bits, &t, sizeof (bits));
        std::memcpy (&shiftBits, &shifter, sizeof (shiftBits));
        const int64_t scaleBits = (bits - shiftBits + 1023) << 52;
        double scale;
        std::memcpy (&scale, &scaleBits, sizeof (scale));
        return p * scale;
    }

    // Cosine is the sine a quadrant on.
    template <bool Cosine>
    inline double trigPlain (double x) noexcept
    {
        // k is the nearest integer to x·2/π, and r = x − k·π/2, taken in three parts, stays within
        // ±π/4, where the polynomials hold.
        const double t = x * twoOverPi + shifter;
        const double k = t - shifter;
        const double r = ((x - k * halfPi1) - k * halfPi2) - k * halfPi3;
        int64_t bits, shiftBits;
        std::memcpy (&bits, &t, sizeof (bits));
        std::memcpy (&shiftBits, &shifter, sizeof (shiftBits));
        // k mod 4 picks the quadrant; & 3 on two's complement also handles negative k (k = −1
        // gives 3). Cosine adds one because cos x = sin(x + π/2).
        const int64_t quadrant = (bits - shiftBits + (Cosine ? 1 : 0)) & 3;
        const double z = r * r;
        const double sine = r + r * z * (s1 + z * (s2 + z * (s3 + z * (s4 + z * (s5 + z * s6)))));
        const double hz = 0.5 * z;
        const double w = 1.0 - hz;
        // ((1 − w) − hz) recovers the rounding lost when forming w and adds it back with the
        // higher terms.
        const double cosine = w
                              + (((1.0 - w) - hz) + z * z * (c1 + z * (c2 + z * (c3 + z * (c4 + z * (c5 + z * c6))))));
        // Quadrants 0 to 3 give sin r, cos r, −sin r and −cos r. For example, the cosine of π has
        // k = 2, r ≈ 0 and quadrant 3, so the result is −cos 0 = −1.
        const double v = (quadrant & 1) != 0 ? cosine : sine;
        return (quadrant & 2) != 0 ? -v : v;
    }

    inline bool sanitiseOne (double& x) noexcept
    {
        // NaN and ±infinity become 0. The return says whether the value is non-zero afterwards, so
        // −0.0 counts as zero.
        x = std::isfinite (x) ? x : 0.0;
        return x != 0.0;
    }

    inline void foldPeak (double& peak, double x) noexcept
    {
        // A NaN fails peak < a and so never raises the peak; an infinity does raise it.
        const double a = std::abs (x);
        peak = peak < a ? a : peak;
    }

#if ! (defined(__GNUC__) || defined(__clang__))
    // Scalar fallback for compilers without GNU vector extensions.
    template <bool ClosedGate>
    void plainPath (const double* db, double* gains, int32_t n) noexcept
    {
        for (int32_t i = 0; i < n; ++i)
            gains[i] = expOne<ClosedGate> (db[i]);
    }
#else
# if ! defined(__clang__)
#  pragma GCC diagnostic ignored "-Wpsabi"
# endif
    // GCC/Clang vector types of 2, 4 and 8 doubles, each paired with 64-bit integer lanes. A cast
    // between a pair reinterprets the bits, and a lane comparison yields 0 or all ones, which the
    // code below uses as masks.
    typedef double Duo __attribute__ ((vector_size (16)));
    typedef int64_t DuoBits __attribute__ ((vector_size (16)));
    typedef double Quad __attribute__ ((vector_size (32)));
    typedef int64_t QuadBits __attribute__ ((vector_size (32)));
    typedef double Octet __attribute__ ((vector_size (64)));
    typedef int64_t OctetBits __attribute__ ((vector_size (64)));

    // The same steps as expOne on a vector; the tail runs through expOne.
    template <bool ClosedGate, typename Vec, typename Bits>
    __attribute__ ((always_inline)) inline void vectorBody (const double* db, double* gains, int32_t n) noexcept
    {
        constexpr int32_t width = (int32_t) (sizeof (Vec) / sizeof (double));
        int64_t shiftBits;
        std::memcpy (&shiftBits, &shifter, sizeof (shiftBits));
        int32_t i = 0;
        for (; i + width <= n; i += width)
        {
            Vec d;
            // memcpy loads and stores ask no alignment of the caller's arrays.
            std::memcpy (&d, db + i, sizeof (d));
            const Vec x = d * (ClosedGate ? dbToNatural : powerToNatural);
            const Vec t = x * log2e + shifter;
            const Vec k = t - shifter;
            const Vec r = (x - k * ln2High) - k * ln2Low;
            Vec p = r * taylor[0] + taylor[1];
            for (size_t j = 2; j < taylor.size(); ++j)
                p = p * r + taylor[j];
            p = (p * r + 1.0) * r + 1.0;
            // Each lane recovers its own k from its bit pattern, as expOne does.
            const Bits scaleBits = ((Bits) t - shiftBits + 1023) << 52;
            Vec out = p * (Vec) scaleBits;
            // d > closedDb is all ones where the gate is open and zero elsewhere, so the AND keeps
            // the gain or leaves +0.0. Every lane is computed first, unlike expOne's early return.
            if constexpr (ClosedGate)
                out = (Vec) ((Bits) out & (d > closedDb));
            std::memcpy (gains + i, &out, sizeof (out));
        }
        // The fewer-than-width remainder goes through expOne, gate test included; n of 0 or below
        // writes nothing.
        for (; i < n; ++i)
            gains[i] = expOne<ClosedGate> (db[i]);
    }

    template <bool ClosedGate>
    void duoPath (const double* db, double* gains, int32_t n) noexcept
    {
        // The baseline width, built with no target attribute.
        vectorBody<ClosedGate, Duo, DuoBits> (db, gains, n);
    }

    // Zeroes what is not finite; returns whether any value is then non-zero (Replaced false) or
    // whether any value was replaced (Replaced true).
    template <bool Replaced, typename Vec, typename Bits>
    __attribute__ ((always_inline)) inline bool sanitiseBody (double* x, int32_t n) noexcept
    {
        constexpr int32_t width = (int32_t) (sizeof (Vec) / sizeof (double));
        constexpr double largest = std::numeric_limits<double>::max();
        Bits any {};
        int32_t i = 0;
        for (; i + width <= n; i += width)
        {
            Vec v;
            std::memcpy (&v, x + i, sizeof (v));
            // Both comparisons fail for NaN and ±infinity, so finite is all ones only on finite
            // lanes; the AND then clears the other lanes to +0.0.
            const Bits finite = (v <= largest) & (v >= -largest);
            v = (Vec) ((Bits) v & finite);
            if constexpr (Replaced)
                any |= ~finite;
            else
                any |= v != 0.0;
            std::memcpy (x + i, &v, sizeof (v));
        }
        bool result = false;
        for (int32_t j = 0; j < width; ++j)
            result = result || any[j] != 0;
        for (; i < n; ++i)
        {
            const bool finite = std::isfinite (x[i]);
            // The call comes before || so that sanitiseOne runs on every element. In the Replaced
            // case it is not called, and the next line does the zeroing.
            result = (Replaced ? ! finite : sanitiseOne (x[i])) || result;
            x[i] = finite ? x[i] : 0.0;
        }
        return result;
    }

    template <typename Vec, typename Bits>
    __attribute__ ((always_inline)) inline double peakBody (const double* x, int32_t n) noexcept
    {
        constexpr int32_t width = (int32_t) (sizeof (Vec) / sizeof (double));
        // Every bit but the sign, so the AND yields |v|. A NaN lane stays NaN and fails peak < v,
        // so NaNs are ignored as in foldPeak; with n = 0 the result is 0.
        const Bits magnitudeBits = Bits {} + std::numeric_limits<int64_t>::max();
        Vec peak {};
        int32_t i = 0;
        for (; i + width <= n; i += width)
        {
            Vec v;
            std::memcpy (&v, x + i, sizeof (v));
            v = (Vec) ((Bits) v & magnitudeBits);
            peak = peak < v ? v : peak;
        }
        double result = 0.0;
        for (int32_t j = 0; j < width; ++j)
            foldPeak (result, peak[j]);
        for (; i < n; ++i)
            foldPeak (result, x[i]);
        return result;
    }

    // A vector of Width Src lanes, so that __builtin_convertvector widens or narrows lane by lane;
    // for Quad, four floats (16 bytes) map to four doubles.
    template <typename Src, size_t Width>
    struct SourceVector
    {
        typedef Src type __attribute__ ((vector_size (sizeof (Src) * Width)));
    };

    inline void foldExtremes (double& hi, double& lo, double x) noexcept
    {
        hi = hi < x ? x : hi;
        lo = lo > x ? x : lo;
    }

    // Host samples in, checked: the conversion, the zeroing of what is not finite, whether any
    // value is non-zero and, for the editor, the extremes, all on the one read of the input.
    template <bool WithExtremes, typename Src, typename Vec, typename Bits>
    __attribute__ ((always_inline)) inline bool convertInBody (const Src* src, double* dst, int32_t n,
                                                               Extremes* extremes) noexcept
    {
        constexpr size_t width = sizeof (Vec) / sizeof (double);
        using SrcVec = typename SourceVector<Src, width>::type;
        constexpr double largest = std::numeric_limits<double>::max();
        Bits any {};
        Vec hi {}, lo {};
        // Lanes start at 0. With extremes, the additions broadcast the caller's running hi and lo
        // into every lane, so the result extends them across calls and the caller must set them
        // first. Without extremes, the pointer is never read and the folded values are dropped.
        if constexpr (WithExtremes)
        {
            hi += extremes->hi;
            lo += extremes->lo;
        }
        int32_t i = 0;
        for (; i + (int32_t) width <= n; i += (int32_t) width)
        {
            SrcVec s;
            std::memcpy (&s, src + i, sizeof (s));
            Vec v = __builtin_convertvector(s, Vec);
            // Non-finite lanes become +0.0 before the extremes and the non-zero test see them, so
            // NaN and infinity affect neither.
            const Bits finite = (v <= largest) & (v >= -largest);
            v = (Vec) ((Bits) v & finite);
            any |= v != 0.0;
            if constexpr (WithExtremes)
            {
                hi = hi < v ? v : hi;
                lo = lo > v ? v : lo;
            }
            std::memcpy (dst + i, &v, sizeof (v));
        }
        bool result = false;
        for (size_t j = 0; j < width; ++j)
            result = result || any[j] != 0;
        // The per-lane extremes fold into one pair, which the scalar tail then carries on.
        double h = hi[0], l = lo[0];
        for (size_t j = 1; j < width; ++j)
            foldExtremes (h, l, hi[j]), foldExtremes (h, l, lo[j]);
        for (; i < n; ++i)
        {
            // The tail applies the same rules to one sample at a time.
            const double x = std::isfinite ((double) src[i]) ? (double) src[i] : 0.0;
            dst[i] = x;
            result = result || x != 0.0;
            foldExtremes (h, l, x);
        }
        if constexpr (WithExtremes)
        {
            extremes->hi = h;
            extremes->lo = l;
        }
        return result;
    }

    // Nothing is checked for finiteness on the way out. The values convert lane by lane to Dst,
    // rounding to single precision for float, and the extremes are taken on the doubles before
    // conversion.
    template <bool WithExtremes, typename Dst, typename Vec>
    __attribute__ ((always_inline)) inline void convertOutBody (const double* src, Dst* dst, int32_t n,
                                                                Extremes* extremes) noexcept
    {
        constexpr size_t width = sizeof (Vec) / sizeof (double);
        using DstVec = typename SourceVector<Dst, width>::type;
        Vec hi {}, lo {};
        if constexpr (WithExtremes)
        {
            hi += extremes->hi;
            lo += extremes->lo;
        }
        int32_t i = 0;
        for (; i + (int32_t) width <= n; i += (int32_t) width)
        {
            Vec v;
            std::memcpy (&v, src + i, sizeof (v));
            if constexpr (WithExtremes)
            {
                hi = hi < v ? v : hi;
                lo = lo > v ? v : lo;
            }
            const DstVec d = __builtin_convertvector(v, DstVec);
            std::memcpy (dst + i, &d, sizeof (d));
        }
        double h = hi[0], l = lo[0];
        for (size_t j = 1; j < width; ++j)
            foldExtremes (h, l, hi[j]), foldExtremes (h, l, lo[j]);
        for (; i < n; ++i)
        {
            dst[i] = (Dst) src[i];
            foldExtremes (h, l, src[i]);
        }
        if constexpr (WithExtremes)
        {
            extremes->hi = h;
            extremes->lo = l;
        }
    }

    // Multiplies c into q for outL and into p for outR, writes both, and tracks the largest
    // magnitude over everything written. With outR null, only the left side is written and p is
    // never read.
    template <typename Vec, typename Bits>
    __attribute__ ((always_inline)) inline double gainsBody (const double* q, const double* p, const double* c,
                                                             double* outL, double* outR, int32_t n) noexcept
    {
        constexpr int32_t width = (int32_t) (sizeof (Vec) / sizeof (double));
        const Bits magnitudeBits = Bits {} + std::numeric_limits<int64_t>::max();
        Vec peak {};
        int32_t i = 0;
        for (; i + width <= n; i += width)
        {
            Vec g, a;
            std::memcpy (&g, c + i, sizeof (g));
            std::memcpy (&a, q + i, sizeof (a));
            // Adding +0.0 turns a −0.0 product into +0.0 under default rounding, so no negative
            // zero is written.
            a = a * g + 0.0;
            std::memcpy (outL + i, &a, sizeof (a));
            a = (Vec) ((Bits) a & magnitudeBits);
            peak = peak < a ? a : peak;
            if (outR != nullptr)
            {
                Vec b;
                std::memcpy (&b, p + i, sizeof (b));
                b = b * g + 0.0;
                std::memcpy (outR + i, &b, sizeof (b));
                b = (Vec) ((Bits) b & magnitudeBits);
                peak = peak < b ? b : peak;
            }
        }
        // Lane peaks fold through foldPeak, and the tail continues from that value.
        double result = 0.0;
        for (int32_t j = 0; j < width; ++j)
            foldPeak (result, peak[j]);
        for (; i < n; ++i)
        {
            outL[i] = q[i] * c[i] + 0.0;
            foldPeak (result, outL[i]);
            if (outR != nullptr)
            {
                outR[i] = p[i] * c[i] + 0.0;
                foldPeak (result, outR[i]);
            }
        }
        return result;
    }

    // expPlain, trigPlain<false> and trigPlain<true> (Function 0, 1, 2) on vectors; the tail
    // runs through the scalar forms.
    template <int Function, typename Vec, typename Bits>
    __attribute__ ((always_inline)) inline void elementaryBody (const double* x, double* out, int32_t n) noexcept
    {
        constexpr int32_t width = (int32_t) (sizeof (Vec) / sizeof (double));
        int64_t shiftBits;
        std::memcpy (&shiftBits, &shifter, sizeof (shiftBits));
        int32_t i = 0;
        for (; i + width <= n; i += width)
        {
            Vec v;
            std::memcpy (&v, x + i, sizeof (v));
            Vec result;
            if constexpr (Function == 0)
            {
                const Vec t = v * log2e + shifter;
                const Vec k = t - shifter;
                const Vec r = (v - k * ln2High) - k * ln2Low;
                Vec p = r * taylor[0] + taylor[1];
                for (size_t j = 2; j < taylor.size(); ++j)
                    p = p * r + taylor[j];
                p = (p * r + 1.0) * r + 1.0;
                const Bits scaleBits = ((Bits) t - shiftBits + 1023) << 52;
                result = p * (Vec) scaleBits;
            }
            else
            {
                const Vec t = v * twoOverPi + shifter;
                const Vec k = t - shifter;
                const Vec r = ((v - k * halfPi1) - k * halfPi2) - k * halfPi3;
                // Function 1 adds one to the quadrant and so yields the cosine, and Function 2 the
                // sine, matching the scalar tail and the cosines and sines entry points.
                const Bits quadrant = ((Bits) t - shiftBits + (Function == 1 ? 1 : 0)) & 3;
                const Vec z = r * r;
                const Vec sine = r + r * z * (s1 + z * (s2 + z * (s3 + z * (s4 + z * (s5 + z * s6)))));
                const Vec hz = 0.5 * z;
                const Vec w = 1.0 - hz;
                const Vec cosine = w
                                   + (((1.0 - w) - hz)
                                      + z * z * (c1 + z * (c2 + z * (c3 + z * (c4 + z * (c5 + z * c6))))));
                // odd is all ones on odd quadrants, so the bitwise select takes cosine there and
                // sine elsewhere.
                const Bits odd = (quadrant & 1) != 0;
                const Bits picked = ((Bits) cosine & odd) | ((Bits) sine & ~odd);
                // (quadrant & 2) << 62 moves bit 1 into the sign bit, so the XOR negates quadrants
                // 2 and 3 as trigPlain does.
                result = (Vec) (picked ^ ((quadrant & 2) << 62));
            }
            std::memcpy (out + i, &result, sizeof (result));
        }
        // The scalar tail uses expPlain and trigPlain, with the same function numbering as the
        // vector loop.
        for (; i < n; ++i)
            out[i] = Function == 0 ? expPlain (x[i]) : Function == 1 ? trigPlain<true> (x[i]) : trigPlain<false> (x[i]);
    }

    template <int Function>
    void duoElementary (const double* x, double* out, int32_t n) noexcept
    {
        elementaryBody<Function, Duo, DuoBits> (x, out, n);
    }
#endif

#if VELMORA_X86_DISPATCH
    // The target attributes compile the same bodies for wider registers inside this file; they may
    // only run after the CPU check in Paths installs them.
    template <bool ClosedGate>
    __attribute__ ((target ("avx2,fma"))) void avx2Path (const double* db, double* gains, int32_t n) noexcept
    {
        vectorBody<ClosedGate, Quad, QuadBits> (db, gains, n);
    }

    template <int Function>
    __attribute__ ((target ("avx2,fma"))) void avx2Elementary (const double* x, double* out, int32_t n) noexcept
    {
        elementaryBody<Function, Quad, QuadBits> (x, out, n);
    }

    template <int Function>
    __attribute__ ((target ("avx512f,fma"))) void avx512Elementary (const double* x, double* out, int32_t n) noexcept
    {
        elementaryBody<Function, Octet, OctetBits> (x, out, n);
    }

    template <bool ClosedGate>
    __attribute__ ((target ("avx512f,fma"))) void avx512Path (const double* db, double* gains, int32_t n) noexcept
    {
        vectorBody<ClosedGate, Octet, OctetBits> (db, gains, n);
    }
#endif

    using Kernel = void (*) (const double*, double*, int32_t) noexcept;
    using Sanitiser = bool (*) (double*, int32_t) noexcept;
    using PeakFinder = double (*) (const double*, int32_t) noexcept;

#if defined(__GNUC__) || defined(__clang__)
    // duoSanitise reports whether anything non-zero remains, and duoZeroNonFinite reports whether
    // anything was replaced.
    bool duoSanitise (double* x, int32_t n) noexcept { return sanitiseBody<false, Duo, DuoBits> (x, n); }
    bool duoZeroNonFinite (double* x, int32_t n) noexcept { return sanitiseBody<true, Duo, DuoBits> (x, n); }
    double duoPeak (const double* x, int32_t n) noexcept { return peakBody<Duo, DuoBits> (x, n); }
#else
    template <int Function>
    void plainElementary (const double* x, double* out, int32_t n) noexcept
    {
        for (int32_t i = 0; i < n; ++i)
            out[i] = Function == 0 ? expPlain (x[i]) : Function == 1 ? trigPlain<true> (x[i]) : trigPlain<false> (x[i]);
    }

    // The call comes first in the || so that every element is cleaned.
    bool plainSanitise (double* x, int32_t n) noexcept
    {
        bool nonZero = false;
        for (int32_t i = 0; i < n; ++i)
            nonZero = sanitiseOne (x[i]) || nonZero;
        return nonZero;
    }

    bool plainZeroNonFinite (double* x, int32_t n) noexcept
    {
        bool replaced = false;
        for (int32_t i = 0; i < n; ++i)
        {
            // isfinite is tested before sanitiseOne clears the value.
            replaced = replaced || ! std::isfinite (x[i]);
            sanitiseOne (x[i]);
        }
        return replaced;
    }

    double plainPeak (const double* x, int32_t n) noexcept
    {
        double peak = 0.0;
        for (int32_t i = 0; i < n; ++i)
            foldPeak (peak, x[i]);
        return peak;
    }
#endif
#if VELMORA_X86_DISPATCH
    // Compiled for AVX2 alone, but installed only when FMA is also present.
    __attribute__ ((target ("avx2"))) bool avx2Sanitise (double* x, int32_t n) noexcept
    {
        return sanitiseBody<false, Quad, QuadBits> (x, n);
    }
    __attribute__ ((target ("avx2"))) bool avx2ZeroNonFinite (double* x, int32_t n) noexcept
    {
        return sanitiseBody<true, Quad, QuadBits> (x, n);
    }
    __attribute__ ((target ("avx2"))) double avx2Peak (const double* x, int32_t n) noexcept
    {
        return peakBody<Quad, QuadBits> (x, n);
    }
#endif

    using ConvertInF = bool (*) (const float*, double*, int32_t, Extremes*) noexcept;
    using ConvertInD = bool (*) (const double*, double*, int32_t, Extremes*) noexcept;
    using ConvertOutF = void (*) (const double*, float*, int32_t, Extremes*) noexcept;
    using ConvertOutD = void (*) (const double*, double*, int32_t, Extremes*) noexcept;
    using GainApplier = double (*) (const double*, const double*, const double*, double*, double*, int32_t) noexcept;
    using PiecesInF = bool (*) (const float*, double*, const int32_t*, int32_t, Extremes*) noexcept;
    using PiecesInD = bool (*) (const double*, double*, const int32_t*, int32_t, Extremes*) noexcept;
    using PiecesOutF = void (*) (const double*, float*, const int32_t*, int32_t, Extremes*) noexcept;
    using PiecesOutD = void (*) (const double*, double*, const int32_t*, int32_t, Extremes*) noexcept;

    // The host-side passes on one width, in an object so each path is one line in the table.
    struct HostPasses
    {
        // Index 0 skips extremes and index 1 tracks them; the entry points choose by whether an
        // Extremes pointer is given.
        std::array<ConvertInF, 2> inF {};
        std::array<ConvertInD, 2> inD {};
        std::array<ConvertOutF, 2> outF {};
        std::array<ConvertOutD, 2> outD {};
        GainApplier gains = nullptr;
        PiecesInF piecesInF = nullptr;
        PiecesInD piecesInD = nullptr;
        PiecesOutF piecesOutF = nullptr;
        PiecesOutD piecesOutD = nullptr;
    };

#if defined(__GNUC__) || defined(__clang__)
// Stamps out, for one vector width and target attribute, the conversion, piece and gain functions,
// plus a prefix##Passes factory that fills a HostPasses with them.
# define VELMORA_HOST_PASSES(prefix, attributes, Vec, Bits)                                                           \
  template <bool E, typename S>                                                                                       \
  attributes bool prefix##In (const S* s, double* d, int32_t n, Extremes* e) noexcept                                 \
  {                                                                                                                   \
   return convertInBody<E, S, Vec, Bits> (s, d, n, e);                                                                \
  }                                                                                                                   \
  template <bool E, typename D>                                                                                       \
  attributes void prefix##Out (const double* s, D* d, int32_t n, Extremes* e) noexcept                                \
  {                                                                                                                   \
   convertOutBody<E, D, Vec> (s, d, n, e);                                                                            \
  }                                                                                                                   \
  template <typename S>                                                                                               \
  attributes bool prefix##InPieces (const S* s, double* d, const int32_t* ends, int32_t count, Extremes* e) noexcept  \
  {                                                                                                                   \
   bool any = false;                                                                                                  \
   for (int32_t k = 0, from = 0; k < count; from = ends[k++])                                                         \
    any = convertInBody<true, S, Vec, Bits> (s + from, d + from, ends[k] - from, e + k) || any;                       \
   return any;                                                                                                        \
  }                                                                                                                   \
  template <typename D>                                                                                               \
  attributes void prefix##OutPieces (const double* s, D* d, const int32_t* ends, int32_t count, Extremes* e) noexcept \
  {                                                                                                                   \
   for (int32_t k = 0, from = 0; k < count; from = ends[k++])                                                         \
    convertOutBody<true, D, Vec> (s + from, d + from, ends[k] - from, e + k);                                         \
  }                                                                                                                   \
  attributes double prefix##Gains (const double* q, const double* p, const double* c, double* l, double* r,           \
                                   int32_t n) noexcept                                                                \
  {                                                                                                                   \
   return gainsBody<Vec, Bits> (q, p, c, l, r, n);                                                                    \
  }                                                                                                                   \
  HostPasses prefix##Passes() noexcept                                                                                \
  {                                                                                                                   \
   return { { prefix##In<false, float>, prefix##In<true, float> },                                                    \
            { prefix##In<false, double>, prefix##In<true, double> },                                                  \
            { prefix##Out<false, float>, prefix##Out<true, float> },                                                  \
            { prefix##Out<false, double>, prefix##Out<true, double> },                                                \
            prefix##Gains,                                                                                            \
            prefix##InPieces<float>,                                                                                  \
            prefix##InPieces<double>,                                                                                 \
            prefix##OutPieces<float>,                                                                                 \
            prefix##OutPieces<double> };                                                                              \
  }

    VELMORA_HOST_PASSES (duo, , Duo, DuoBits)
# if VELMORA_X86_DISPATCH
    // Also on AVX-512: these passes move memory more than they compute, and GCC 12 fails to compile
    // the conversions on 8-wide vectors.
    VELMORA_HOST_PASSES (avx2, __attribute__ ((target ("avx2"))), Quad, QuadBits)
# endif
# undef VELMORA_HOST_PASSES
#endif

    struct Paths
    {
        // Slot 0 holds the baseline width and each later slot a wider CPU path that was found;
        // count says how many slots are filled, and the default entry points use slot count − 1.
        std::array<Kernel, 3> kernels {};
        std::array<Kernel, 3> powers {};
        std::array<std::array<Kernel, 3>, 3> elementary {};
        int32_t count = 1;
        Sanitiser sanitiser = nullptr;
        Sanitiser zeroer = nullptr;
        PeakFinder peakFinder = nullptr;
        HostPasses host;

        // The baseline is filled first; with x86 dispatch built, each CPU feature found appends a
        // slot.
        Paths() noexcept
        {
#if defined(__GNUC__) || defined(__clang__)
            kernels[0] = duoPath<true>;
            elementary[0] = { duoElementary<0>, duoElementary<1>, duoElementary<2> };
            powers[0] = duoPath<false>;
            sanitiser = duoSanitise;
            zeroer = duoZeroNonFinite;
            peakFinder = duoPeak;
            host = duoPasses();
#else
            kernels[0] = plainPath<true>;
            elementary[0] = { plainElementary<0>, plainElementary<1>, plainElementary<2> };
            powers[0] = plainPath<false>;
            sanitiser = plainSanitise;
            zeroer = plainZeroNonFinite;
            peakFinder = plainPeak;
#endif
#if VELMORA_X86_DISPATCH
            const auto& cpu = cpu::features();
            // The AVX2 kernels are compiled with FMA, so both features are required. Sanitising,
            // peak and host passes go no wider than this path.
            if (cpu.avx2 && cpu.fma)
            {
                powers[(size_t) count] = avx2Path<false>;
                elementary[(size_t) count] = { avx2Elementary<0>, avx2Elementary<1>, avx2Elementary<2> };
                kernels[(size_t) count++] = avx2Path<true>;
                sanitiser = avx2Sanitise;
                zeroer = avx2ZeroNonFinite;
                peakFinder = avx2Peak;
                host = avx2Passes();
            }
            // AVX-512 takes the next slot, which is slot 1 when AVX2 with FMA was missing.
            if (cpu.avx512f)
            {
                powers[(size_t) count] = avx512Path<false>;
                elementary[(size_t) count] = { avx512Elementary<0>, avx512Elementary<1>, avx512Elementary<2> };
                kernels[(size_t) count++] = avx512Path<true>;
            }
#endif
        }
    };

    // Chosen when the library loads, so the audio thread never meets a first-use guard.
    const Paths paths;
} // namespace

void dbToGains (const double* db, double* gains, int32_t n) noexcept
{
    // Runs the widest path found.
    paths.kernels[(size_t) paths.count - 1](db, gains, n);
}

void powersOfTen (const double* db, double* out, int32_t n) noexcept
{
    paths.powers[(size_t) paths.count - 1](db, out, n);
}

// Clamping maps any out-of-range path to the nearest filled slot, so 0 selects the baseline and a
// large value the widest.
void powersOfTenOnPath (int32_t path, const double* db, double* out, int32_t n) noexcept
{
    paths.powers[(size_t) std::clamp (path, (int32_t) 0, paths.count - 1)](db, out, n);
}

bool sanitise (double* x, int32_t n) noexcept { return paths.sanitiser (x, n); }

bool zeroNonFinite (double* x, int32_t n) noexcept { return paths.zeroer (x, n); }

double peakMagnitude (const double* x, int32_t n) noexcept { return paths.peakFinder (x, n); }

// A non-null extremes selects the tracking variant, which reads and widens *extremes; a null one
// is never dereferenced.
bool convertChecked (const float* src, double* dst, int32_t n, Extremes* extremes) noexcept
{
    return paths.host.inF[extremes != nullptr ? 1 : 0](src, dst, n, extremes);
}

bool convertChecked (const double* src, double* dst, int32_t n, Extremes* extremes) noexcept
{
    return paths.host.inD[extremes != nullptr ? 1 : 0](src, dst, n, extremes);
}

void convertOut (const double* src, float* dst, int32_t n, Extremes* extremes) noexcept
{
    paths.host.outF[extremes != nullptr ? 1 : 0](src, dst, n, extremes);
}

void convertOut (const double* src, double* dst, int32_t n, Extremes* extremes) noexcept
{
    paths.host.outD[extremes != nullptr ? 1 : 0](src, dst, n, extremes);
}

// ends holds cumulative end indices. Piece k runs from the previous end (0 for the first) to
// ends[k] and always tracks into its own extremes[k], so extremes needs numEnds entries; ends {64,
// 128} gives [0, 64) and [64, 128). The return says whether any piece held a non-zero value.
bool convertCheckedPieces (const float* src, double* dst, const int32_t* ends, int32_t numEnds,
                           Extremes* extremes) noexcept
{
    return paths.host.piecesInF (src, dst, ends, numEnds, extremes);
}

bool convertCheckedPieces (const double* src, double* dst, const int32_t* ends, int32_t numEnds,
                           Extremes* extremes) noexcept
{
    return paths.host.piecesInD (src, dst, ends, numEnds, extremes);
}

void convertOutPieces (const double* src, float* dst, const int32_t* ends, int32_t numEnds, Extremes* extremes) noexcept
{
    paths.host.piecesOutF (src, dst, ends, numEnds, extremes);
}

void convertOutPieces (const double* src, double* dst, const int32_t* ends, int32_t numEnds,
                       Extremes* extremes) noexcept
{
    paths.host.piecesOutD (src, dst, ends, numEnds, extremes);
}

// Returns the peak magnitude over both written outputs, or over outL alone when outR is null.
double applyGainsWithPeak (const double* q, const double* p, const double* c, double* outL, double* outR,
                           int32_t n) noexcept
{
    return paths.host.gains (q, p, c, outL, outR, n);
}

// At least 1; up to 3 when x86 dispatch is built and the CPU has AVX2 with FMA and AVX-512.
int32_t availablePaths() noexcept { return paths.count; }

void dbToGainsOnPath (int32_t path, const double* db, double* gains, int32_t n) noexcept
{
    paths.kernels[(size_t) std::clamp (path, (int32_t) 0, paths.count - 1)](db, gains, n);
}
} // namespace velmora::vectormath

namespace velmora::vectormath
{
// Column 0 is e^x with no dB scaling.
void exponentials (const double* x, double* out, int32_t n) noexcept
{
    paths.elementary[(size_t) paths.count - 1][0](x, out, n);
}

// Column 1, the quadrant-shifted form, gives cos x.
void cosines (const double* x, double* out, int32_t n) noexcept
{
    paths.elementary[(size_t) paths.count - 1][1](x, out, n);
}

void sines (const double* x, double* out, int32_t n) noexcept
{
    paths.elementary[(size_t) paths.count - 1][2](x, out, n);
}

// Both indices are clamped: function to 0 (exponential), 1 (cosine) or 2 (sine), and path to the
// filled slots.
void elementaryOnPath (int32_t function, int32_t path, const double* x, double* out, int32_t n) noexcept
{
    paths.elementary[(size_t) std::clamp (path, (int32_t) 0, paths.count - 1)][(size_t) std::clamp (function, 0, 2)](
        x, out, n);
}
} // namespace velmora::vectormath

namespace velmora::vectormath
{
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
namespace
{
    // The builtin needs AVX enabled in this function, hence the attribute. vzeroupper zeroes the
    // upper halves of the vector registers, which on x86 avoids the slowdown when SSE code runs
    // after AVX code.
    __attribute__ ((target ("avx"))) void zeroUpperAvx() noexcept { __builtin_ia32_vzeroupper(); }

    // Decided when the library loads, so the audio thread never meets a first-use guard.
    const bool hasAvx = cpu::features().avx;
} // namespace

// Issues vzeroupper only when the CPU reports AVX, since the instruction is illegal without it.
void clearUpperState() noexcept
{
    if (hasAvx)
        zeroUpperAvx();
}
#else
// Off x86, or without GCC/Clang, there is no upper state to clear.
void clearUpperState() noexcept {}
#endif
} // namespace velmora::vectormath
