#pragma once

// Turns on flush-to-zero and denormals-are-zero for the calling thread while
// the object lives, and restores the previous mode afterwards.
//
// Feedback networks (the plate, the shimmer tank, the biquads) decay into
// subnormal numbers after a loud input stops; on x86 every operation on such a
// number costs around a hundred cycles, so a silent tail would cost more than
// signal. Thread: whichever thread processes audio; construct it on the stack
// at the top of a processing call.

#include <cstdint>

#if defined(__SSE__) || defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#define YEMT_DENORMALS_X86 1
#elif defined(__aarch64__)
#define YEMT_DENORMALS_ARM64 1
#endif

namespace yemt {

class ScopedFlushDenormals {
public:
    ScopedFlushDenormals() noexcept
    {
#if defined(YEMT_DENORMALS_X86)
        previous_ = _mm_getcsr();
        _mm_setcsr(previous_ | kFlushToZero | kDenormalsAreZero);
#elif defined(YEMT_DENORMALS_ARM64)
        std::uint64_t fpcr = 0;
        __asm__ __volatile__("mrs %0, fpcr" : "=r"(fpcr));
        previous_ = fpcr;
        fpcr |= kArmFlushToZero;
        __asm__ __volatile__("msr fpcr, %0" : : "r"(fpcr));
#endif
    }

    ~ScopedFlushDenormals()
    {
#if defined(YEMT_DENORMALS_X86)
        _mm_setcsr(previous_);
#elif defined(YEMT_DENORMALS_ARM64)
        std::uint64_t fpcr = previous_;
        __asm__ __volatile__("msr fpcr, %0" : : "r"(fpcr));
#endif
    }

    ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;

private:
#if defined(YEMT_DENORMALS_X86)
    static constexpr unsigned kFlushToZero = 0x8000;
    static constexpr unsigned kDenormalsAreZero = 0x0040;
    unsigned previous_ = 0;
#elif defined(YEMT_DENORMALS_ARM64)
    static constexpr std::uint64_t kArmFlushToZero = std::uint64_t{1} << 24;
    std::uint64_t previous_ = 0;
#endif
};

} // namespace yemt
