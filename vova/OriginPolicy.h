#pragma once
// Which WebSocket handshakes the runtime accepts. Every Lua library is open
// to a connected client (os.execute included), so a page from another site
// must not be able to connect: browsers always send Origin, and only the
// runtime's own page has an origin naming this loopback port. Clients that
// send no Origin are not browsers and are accepted.
#include <string_view>

namespace vova {

bool isAllowedOrigin(std::string_view origin, int boundPort);

} // namespace vova
