#include "vova/RuntimeStartError.h"

#include <cerrno>
#include <string_view>

namespace vova {

bool isAddressInUseError(const std::error_code& code) noexcept
{
    if (!code)
        return false;
    if (code == std::errc::address_in_use)
        return true;
    // asio reports socket errors in a system category of its own, whose
    // conditions do not map to the generic ones: compare this system's value.
    const std::string_view category = code.category().name();
    return (category == "system" || category == "asio.system") && code.value() == EADDRINUSE;
}

RuntimeStartError::RuntimeStartError(const std::error_code& code, const std::string& stage)
    : std::runtime_error("runtime start failed during " + stage + ": " + code.message()),
      addressInUse_(isAddressInUseError(code))
{}

} // namespace vova
