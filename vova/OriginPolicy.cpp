/*
 * An empty origin passes; any other must match the whole text, so https or another port fails.
 */
#include "vova/OriginPolicy.h"

#include <string>

namespace vova {

bool isAllowedOrigin(std::string_view origin, int boundPort)
{
    if (origin.empty())
        return true;
    const std::string port = std::to_string(boundPort);
    return origin == "http://127.0.0.1:" + port || origin == "http://localhost:" + port;
}

} // namespace vova
