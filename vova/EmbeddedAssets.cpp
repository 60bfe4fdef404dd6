/*
 * Resolves a request path to one embedded file by a chain of exact text matches: the path itself,
 * then its directory index, then the client page for paths that look like routes.
 */
#include "vova/EmbeddedAssets.h"

#include <string>

namespace vova {
namespace {

constexpr std::string_view kPagePath = "/index.html";

const EmbeddedAsset* findExact(const EmbeddedAssetTable& table, std::string_view path)
{
    for (const EmbeddedAsset& asset : table)
        if (asset.requestPath == path)
            return &asset;
    return nullptr;
}

// A dot counts only when it comes after the last slash: "/app.js" has an extension, "/v1.2/loops"
// has none.
bool lastSegmentHasExtension(std::string_view path)
{
    const std::size_t lastSlash = path.rfind('/');
    const std::size_t lastDot = path.rfind('.');
    if (lastDot == std::string_view::npos)
        return false;
    return lastSlash == std::string_view::npos || lastDot > lastSlash;
}

} // namespace

const EmbeddedAsset* findEmbeddedAsset(const EmbeddedAssetTable& table, std::string_view path)
{
    if (path.empty() || path == "/")
        return findExact(table, kPagePath);
    if (const EmbeddedAsset* exact = findExact(table, path))
        return exact;
    // "/docs/" is tried as "/docs/index.html"; on a miss the empty last segment holds no dot, so
    // the page is served.
    if (path.back() == '/') {
        const std::string withIndex = std::string(path) + "index.html";
        if (const EmbeddedAsset* index = findExact(table, withIndex))
            return index;
    }
    if (lastSegmentHasExtension(path))
        return nullptr;
    return findExact(table, kPagePath);
}

const EmbeddedAsset* findEmbeddedAsset(std::string_view path)
{
    return findEmbeddedAsset(embeddedAssetTable(), path);
}

} // namespace vova
