#pragma once
// Thrown by the runtime server's start when the listening socket cannot be
// set up. The runtime host tries the next port only when the address was in
// use; any other failure ends its search.
#include <stdexcept>
#include <string>
#include <system_error>

namespace vova {

class RuntimeStartError : public std::runtime_error {
public:
    // stage: "listen" or "start_accept".
    RuntimeStartError(const std::error_code& code, const std::string& stage);

    bool isAddressInUse() const noexcept { return addressInUse_; }

private:
    bool addressInUse_;
};

// True for a non-zero code that means "address already in use" on this
// system, whichever category carries it.
bool isAddressInUseError(const std::error_code& code) noexcept;

} // namespace vova
