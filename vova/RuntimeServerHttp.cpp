// The runtime server's HTTP side: every request that is not a WebSocket
// handshake is answered from the embedded browser client. I/O thread only;
// the table is constant, so no lock is needed.
#include "vova/RuntimeServer.h"
#include "vova/RuntimeServerConfig.h"

#include "vova/EmbeddedAssets.h"

namespace vova {

void RuntimeServer::handleHttp(ConnectionHandle handle)
{
    websocketpp::lib::error_code ec;
    auto connection = endpoint_->get_con_from_hdl(handle, ec);
    if (ec || !connection)
        return;
    std::string path = connection->get_resource();
    if (path.empty())
        path = "/";
    const EmbeddedAsset* asset = findEmbeddedAsset(path);
    if (asset == nullptr) {
        connection->set_status(websocketpp::http::status_code::not_found);
        connection->replace_header("Content-Type", "text/plain; charset=utf-8");
        connection->set_body("not found");
        return;
    }
    const bool isPage = asset->mimeType.find("text/html") != std::string_view::npos;
    connection->set_status(websocketpp::http::status_code::ok);
    connection->replace_header("Content-Type", std::string(asset->mimeType));
    connection->replace_header("Cache-Control", isPage ? "no-cache" : "public, max-age=604800, immutable");
    connection->set_body(std::string(asset->body));
}

} // namespace vova
