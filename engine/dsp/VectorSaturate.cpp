/*
 * Chooses at run time how an array is saturated. saturateArray() passes through
 * saturateArrayWide(), which gives whole groups of four to the AVX loop when the processor has AVX
 * and the switch allows it, and leaves the remainder to saturateArrayNarrow(). Builds without the
 * AVX code send everything to the narrow form.
 */
#include "engine/dsp/VectorSaturate.h"

#include <atomic>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define YEMT_WIDE_SATURATE 1
#endif

namespace yemt::simd {

namespace {
std::atomic<bool> wideAllowed{true};
} // namespace

#if defined(YEMT_WIDE_SATURATE)
namespace {

// Read once before main(): the audio thread only reads the flag.
bool detectWideVectors()
{
    // Static initialisation can run before the compiler's runtime has gathered its processor data,
    // so that is requested first.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");
}

// Zero-initialised until detection runs, so a call from an earlier static initialiser takes the
// narrow path.
const bool wideVectors = detectWideVectors();

// expNearLanes on four lanes: the same operations in the same order (AVX has no
// fused multiply-add, so nothing is contracted).
__attribute__((target("avx"))) __m256d expNearWide(__m256d y)
{
    const __m128i k = _mm256_cvtpd_epi32(_mm256_mul_pd(y, _mm256_set1_pd(kExpLog2e))); // rounds to nearest
    const __m256d kd = _mm256_cvtepi32_pd(k);
    // ln2 is subtracted in two parts, so that little precision is lost when kd * ln2 nearly
    // cancels y.
    const __m256d r = _mm256_sub_pd(_mm256_sub_pd(y, _mm256_mul_pd(kd, _mm256_set1_pd(kExpLn2Hi))),
                                    _mm256_mul_pd(kd, _mm256_set1_pd(kExpLn2Lo)));
    __m256d p = _mm256_set1_pd(kExpTaylor[0]);
#pragma GCC unroll 16
    for (std::size_t i = 1; i < std::size(kExpTaylor); ++i)
        p = _mm256_add_pd(_mm256_mul_pd(p, r), _mm256_set1_pd(kExpTaylor[i]));
    // 2^k: (k + 1023) << 52 in each 64-bit lane, built as two halves.
    const __m128i high = _mm_slli_epi32(_mm_add_epi32(k, _mm_set1_epi32(1023)), 20);
    // Interleaving with zeros puts each half in the upper 32 bits, where a shift by 20 acts as one
    // by 52. For k = 1, 1024 << 20 is 0x40000000, and the lane reads as 2.0.
    const __m128i lanes01 = _mm_unpacklo_epi32(_mm_setzero_si128(), high);
    const __m128i lanes23 = _mm_unpackhi_epi32(_mm_setzero_si128(), high);
    const __m256i bits = _mm256_insertf128_si256(_mm256_castsi128_si256(lanes01), lanes23, 1);
    return _mm256_mul_pd(p, _mm256_castsi256_pd(bits));
}

__attribute__((target("avx"))) std::uint32_t saturateWideLanes(double* x, std::uint32_t n)
{
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d two = _mm256_set1_pd(2.0);
    const __m256d low = _mm256_set1_pd(-kSaturateLimit);
    const __m256d high = _mm256_set1_pd(kSaturateLimit);
    std::uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d v = _mm256_loadu_pd(x + i);
        const __m256d y = _mm256_min_pd(_mm256_max_pd(_mm256_mul_pd(v, two), low), high);
        const __m256d e = expNearWide(y);
        // At y = 40 the quotient is about 8.5e-18, too small to change 1, so the result is exactly
        // 1.
        _mm256_storeu_pd(x + i, _mm256_sub_pd(one, _mm256_div_pd(two, _mm256_add_pd(e, one))));
    }
    return i;
}

} // namespace

bool wideVectorsAvailable()
{
    return wideVectors && wideAllowed.load(std::memory_order_relaxed);
}

void saturateArrayWide(double* x, std::uint32_t n)
{
    // For n = 10 the wide loop does 8 samples and the narrow form the last 2.
    const std::uint32_t done = wideVectorsAvailable() ? saturateWideLanes(x, n) : 0;
    saturateArrayNarrow(x + done, n - done);
}

#else

bool wideVectorsAvailable()
{
    return false;
}

void saturateArrayWide(double* x, std::uint32_t n)
{
    saturateArrayNarrow(x, n);
}

#endif

void allowWideVectors(bool on)
{
    wideAllowed.store(on, std::memory_order_relaxed);
}

void saturateArray(double* x, std::uint32_t n)
{
    saturateArrayWide(x, n);
}

} // namespace yemt::simd
