#pragma once
// Inputs scaled to the build. ThreadSanitizer checks every byte a copy moves
// (about a tenth of a second of CPU per megabyte), so an input that a release
// build copies in a moment takes it minutes. A test with such an input runs
// the same case in that build with a smaller one that still crosses every
// bound the test checks.
#include <cstddef>

namespace yemt::test {

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizerBuild = true;
#else
constexpr bool kThreadSanitizerBuild = false;
#endif
#else
constexpr bool kThreadSanitizerBuild = false;
#endif

// `release` in an ordinary build, `threadSanitizer` in a ThreadSanitizer build.
template <typename T>
constexpr T scaledToBuild(T release, T threadSanitizer)
{
    return kThreadSanitizerBuild ? threadSanitizer : release;
}

} // namespace yemt::test
