#pragma once

// tanh over a whole array at once, two doubles per SSE2 instruction (SSE2 is
// the baseline of every x86-64 processor, so no run-time check is needed), or
// four per AVX instruction where the processor has AVX (checked once, when the
// program starts). Within 1e-15 of the library's 1 - 2 / (exp(2x) + 1), with
// the same exact limits of +-1: the argument is clamped to +-20, beyond which
// tanh rounds to +-1 in double anyway, so exp never over- or underflows and no
// denormal appears. Other processors run the same arithmetic one sample at a
// time. Every lane of every width does the same operations in the same order,
// so all three give the same bits.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace yemt::simd {

// The library form: the tape stage's per-sample reference rendering.
inline double saturateReference(double x)
{
    return 1.0 - 2.0 / (std::exp(2.0 * x) + 1.0);
}

// exp(y) for |y| <= 40: y = k ln2 + r with |r| <= ln2 / 2, exp(r) by its
// Taylor series to r^13 (truncation below 2e-17 relative), times 2^k built in
// the exponent bits. The vector lanes below do the same operations in the same
// order, so a sample saturates to the same bits alone or in a block.
constexpr double kExpLog2e = 1.4426950408889634;
constexpr double kExpLn2Hi = 6.93147180369123816490e-01;
constexpr double kExpLn2Lo = 1.90821492927058770002e-10;
constexpr double kExpTaylor[] = {1.0 / 6227020800.0,
                                 1.0 / 479001600.0,
                                 1.0 / 39916800.0,
                                 1.0 / 3628800.0,
                                 1.0 / 362880.0,
                                 1.0 / 40320.0,
                                 1.0 / 5040.0,
                                 1.0 / 720.0,
                                 1.0 / 120.0,
                                 1.0 / 24.0,
                                 1.0 / 6.0,
                                 0.5,
                                 1.0,
                                 1.0};
constexpr double kSaturateLimit = 40.0; // on 2x: tanh(20) is 1 in double

inline double expNear(double y)
{
    const long k = std::lrint(y * kExpLog2e);
    const double kd = double(k);
    const double r = (y - kd * kExpLn2Hi) - kd * kExpLn2Lo;
    double p = kExpTaylor[0];
#pragma GCC unroll 16
    for (std::size_t i = 1; i < std::size(kExpTaylor); ++i)
        p = p * r + kExpTaylor[i];
    const std::uint64_t bits = std::uint64_t(k + 1023) << 52;
    double scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return p * scale;
}

inline double saturateScalar(double x)
{
    const double y = std::min(std::max(2.0 * x, -kSaturateLimit), kSaturateLimit);
    return 1.0 - 2.0 / (expNear(y) + 1.0);
}

#if defined(__SSE2__)
inline __m128d expNearLanes(__m128d y)
{
    const __m128i k = _mm_cvtpd_epi32(_mm_mul_pd(y, _mm_set1_pd(kExpLog2e))); // rounds to nearest
    const __m128d kd = _mm_cvtepi32_pd(k);
    const __m128d r =
        _mm_sub_pd(_mm_sub_pd(y, _mm_mul_pd(kd, _mm_set1_pd(kExpLn2Hi))), _mm_mul_pd(kd, _mm_set1_pd(kExpLn2Lo)));
    __m128d p = _mm_set1_pd(kExpTaylor[0]);
#pragma GCC unroll 16
    for (std::size_t i = 1; i < std::size(kExpTaylor); ++i)
        p = _mm_add_pd(_mm_mul_pd(p, r), _mm_set1_pd(kExpTaylor[i]));
    // 2^k: (k + 1023) << 52 in each 64-bit lane; k is within +-58 here.
    const __m128i high = _mm_slli_epi32(_mm_add_epi32(k, _mm_set1_epi32(1023)), 20);
    const __m128i bits = _mm_unpacklo_epi32(_mm_setzero_si128(), high);
    return _mm_mul_pd(p, _mm_castsi128_pd(bits));
}
#endif

// In place: x[i] = tanh(x[i]) for i < n, two lanes at a time. The values must
// be finite.
inline void saturateArrayNarrow(double* x, std::uint32_t n)
{
    std::uint32_t i = 0;
#if defined(__SSE2__)
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d two = _mm_set1_pd(2.0);
    const __m128d low = _mm_set1_pd(-kSaturateLimit);
    const __m128d high = _mm_set1_pd(kSaturateLimit);
    for (; i + 2 <= n; i += 2) {
        const __m128d v = _mm_loadu_pd(x + i);
        const __m128d y = _mm_min_pd(_mm_max_pd(_mm_mul_pd(v, two), low), high);
        const __m128d e = expNearLanes(y);
        _mm_storeu_pd(x + i, _mm_sub_pd(one, _mm_div_pd(two, _mm_add_pd(e, one))));
    }
#endif
    for (; i < n; ++i)
        x[i] = saturateScalar(x[i]);
}

// The same four lanes at a time; only where wideVectorsAvailable() (it falls
// back to saturateArrayNarrow elsewhere).
void saturateArrayWide(double* x, std::uint32_t n);
bool wideVectorsAvailable();
// False makes every vector path take its narrow (SSE2) form, as on a processor
// without AVX; true, the default, lets them use AVX where the processor has it
// (useNarrowVectors, engine/ReferenceRendering.h). Any thread; a render picks it
// up at its next stage.
void allowWideVectors(bool on);

// In place: x[i] = tanh(x[i]) for i < n, as wide as the processor allows. The
// values must be finite.
void saturateArray(double* x, std::uint32_t n);

} // namespace yemt::simd
