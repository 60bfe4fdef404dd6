#pragma once
// The browser client's files, embedded in the program as one constant table
// (generated at build time from the client's Vite build) and the lookup that
// maps a request path to the file to serve. Constant data: any thread.
#include <cstddef>
#include <string_view>

namespace vova {

struct EmbeddedAsset {
    std::string_view requestPath; // starts with "/"
    std::string_view sourcePath;  // the file's path in the client's build (same text)
    std::string_view mimeType;    // sent as Content-Type
    std::string_view body;
};

struct EmbeddedAssetTable {
    const EmbeddedAsset* entries = nullptr;
    std::size_t count = 0; // sorted by request path in byte order

    const EmbeddedAsset* begin() const { return entries; }
    const EmbeddedAsset* end() const { return entries + count; }
};

// The table built into the program.
EmbeddedAssetTable embeddedAssetTable();

// The entry to serve for a request path (path and query, undecoded), or
// nullptr: "/" and the empty path give the page, an exact entry itself, a
// path ending in "/" its "index.html" when there is one; a last segment with
// a "." names a missing file; anything else is a route of the client's own
// and gives the page.
const EmbeddedAsset* findEmbeddedAsset(const EmbeddedAssetTable& table, std::string_view path);
const EmbeddedAsset* findEmbeddedAsset(std::string_view path);

} // namespace vova
