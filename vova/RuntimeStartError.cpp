#include "vova/RuntimeStartError.h"

namespace vova {

bool isAddressInUseError(const std::error_code& code) noexcept {
    if (!code)
        return false;
    // The generic condition covers the system category's own value (EADDRINUSE
    // here, WSAEADDRINUSE on Windows) through default_error_condition.
    return code == std::errc::address_in_use
           || code.default_error_condition() == std::errc::address_in_use;
}

RuntimeStartError::RuntimeStartError(const std::error_code& code, const std::string& stage)
    : std::runtime_error("runtime start failed during " + stage + ": " + code.message()),
      addressInUse_(isAddressInUseError(code)) {}

} // namespace vova
