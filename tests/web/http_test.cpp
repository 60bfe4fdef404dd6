// The embedded browser client over plain HTTP from the runtime's port: every
// file of the table, the page for client routes, 404 for missing files, and
// the cache headers.
#include "tests/web/support/RawSocket.h"
#include "tests/web/support/RunningServer.h"

#include "vova/EmbeddedAssets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace http_test {

using yemt::test::httpRequest;
using yemt::test::HttpResponse;
using yemt::test::RunningServer;

// 604800 seconds is seven days (7 * 24 * 3600). The page itself is expected with no-cache instead,
// so a browser asks again before reusing it and learns the current hashed names of script and
// stylesheet.
constexpr const char* kImmutable = "public, max-age=604800, immutable";

// Copies the page out of the table. An absent page gives an empty string instead of a null
// dereference, and the test of the page's references then fails on its minimum count.
std::string pageBody()
{
    const vova::EmbeddedAsset* page = vova::findEmbeddedAsset("/index.html");
    return page ? std::string(page->body) : std::string();
}

TEST(RuntimeHttp, TheTableHoldsTheClientsThirtyThreeFilesInByteOrder)
{
    const vova::EmbeddedAssetTable table = vova::embeddedAssetTable();
    // The count is asserted first, so a table of another size ends the test here and the loop does
    // not report on it.
    ASSERT_EQ(table.count, 33u);
    std::vector<std::string> paths;
    for (const vova::EmbeddedAsset& asset : table) {
        paths.emplace_back(asset.requestPath);
        EXPECT_EQ(asset.sourcePath, asset.requestPath);
        EXPECT_FALSE(asset.body.empty()) << asset.requestPath;
    }
    // std::string compares bytes as unsigned values, so "/android-icon-36x36.png" sorts before
    // "/assets/..." because 'n' is less than 's'. Equal neighbours would still count as sorted.
    EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
    // One script and one stylesheet, named by their content hash.
    const auto count = [&](const std::regex& pattern) {
        // regex_match must cover the whole path, so a name such as "/assets/index-abc.js.map"
        // would not count as a script.
        return std::count_if(paths.begin(), paths.end(),
                             [&](const std::string& p) { return std::regex_match(p, pattern); });
    };
    EXPECT_EQ(count(std::regex(R"(/assets/index-[A-Za-z0-9_-]+\.js)")), 1);
    EXPECT_EQ(count(std::regex(R"(/assets/index-[A-Za-z0-9_-]+\.css)")), 1);
    // Requiring exactly one also rules out a duplicate of these names, which the sort check lets
    // through.
    for (const char* fixed : {"/favicon.ico", "/manifest.json", "/browserconfig.xml", "/apple-icon-precomposed.png",
                              "/fonts/JetBrainsMono-Medium.woff2", "/ms-icon-310x310.png", "/android-icon-36x36.png"})
        EXPECT_EQ(std::count(paths.begin(), paths.end(), fixed), 1) << fixed;
}

TEST(RuntimeHttp, EveryFileOfTheTableIsServedWithItsTypeAndCacheHeader)
{
    RunningServer running;
    for (const vova::EmbeddedAsset& asset : vova::embeddedAssetTable()) {
        SCOPED_TRACE(std::string(asset.requestPath));
        HttpResponse response = httpRequest(running.port(), "GET", std::string(asset.requestPath));
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.headers["content-type"], asset.mimeType);
        // The page is the one exception to the week-long caching, since its name stays the same
        // when its content changes.
        EXPECT_EQ(response.headers["cache-control"], asset.requestPath == "/index.html" ? "no-cache" : kImmutable);
        EXPECT_EQ(response.headers["content-length"], std::to_string(asset.body.size()));
        // EXPECT_TRUE keeps a mismatch from printing the bytes of whole fonts and images into the
        // log, as EXPECT_EQ would.
        EXPECT_TRUE(response.body == asset.body);
    }
}

TEST(RuntimeHttp, PathsResolveToThePageAFileOrNotFound)
{
    RunningServer running;
    const std::string page = pageBody();
    // The status and both headers are compared in each row; the body alone can be left out.
    struct Case {
        std::string method;
        std::string path;
        int status;
        std::string contentType;
        std::string cacheControl;
        std::string body; // empty: not compared
    };
    const std::string html = "text/html; charset=utf-8";
    const std::string plain = "text/plain; charset=utf-8";
    // The rows fit one rule: an exact path of the table gives that file; otherwise a last segment
    // without a dot gives the page and one with a dot gives 404. So "/release-1.2/editor" is a
    // route, since its dot is in an earlier segment. The query counts as part of the path:
    // "/index.html?v=2" is not found, while "/?tab=2" has no dot and gets the page.
    // "/%2e%2e/etc/passwd" ends in "passwd" and gets the page as well.
    const std::vector<Case> cases = {
        {"GET", "/", 200, html, "no-cache", page},
        {"GET", "/editor/tabs", 200, html, "no-cache", page},
        {"GET", "/?tab=2", 200, html, "no-cache", page},
        {"GET", "/release-1.2/editor", 200, html, "no-cache", page},
        {"GET", "/fonts/", 200, html, "no-cache", page},
        {"POST", "/index.html", 200, html, "no-cache", page},
        {"GET", "/favicon.ico", 200, "image/x-icon", kImmutable, ""},
        {"GET", "/missing.png", 404, plain, "", "not found"},
        {"GET", "/index.html?v=2", 404, plain, "", "not found"},
        {"GET", "/fonts/JetBrainsMono-Thin.woff2", 404, plain, "", "not found"},
        {"GET", "/assets/index-00000000.js", 404, plain, "", "not found"},
        {"GET", "/../vova/RuntimeServer.cpp", 404, plain, "", "not found"},
        {"GET", "/%2e%2e/etc/passwd", 200, html, "no-cache", page},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        HttpResponse response = httpRequest(running.port(), c.method, c.path, c.method == "POST" ? "x=1" : "");
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.headers["content-type"], c.contentType);
        EXPECT_EQ(response.headers["cache-control"], c.cacheControl);
        // A failure prints at most the first 80 bytes of what came back.
        if (!c.body.empty()) {
            EXPECT_TRUE(response.body == c.body) << response.body.substr(0, 80);
        }
    }
}

TEST(RuntimeHttp, ARequestBodyBeyondTheLimitIsRefusedAndTheServerGoesOn)
{
    // The same limits object configures the server and sizes the bodies below, so the test follows
    // a changed default.
    vova::RuntimeServerLimits limits;
    RunningServer running(limits);
    // The length the head declares is what is refused: the body is not sent,
    // so the server closes a connection with nothing unread (a close with
    // unread bytes is a reset, which may reach the client before the answer).
    const std::string head = "POST /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: "
                             + std::to_string(limits.maxHttpBodyBytes + 1) + "\r\n\r\n";
    const HttpResponse refused = yemt::test::rawHttpRequest(running.port(), head);
    EXPECT_EQ(refused.status, 413);
    EXPECT_EQ(httpRequest(running.port(), "POST", "/index.html", std::string(1000, 'a')).status, 200);
    // A body of exactly the limit is accepted, while the head above declared one byte more and got
    // 413: the bound is inclusive.
    EXPECT_EQ(httpRequest(running.port(), "POST", "/index.html", std::string(limits.maxHttpBodyBytes, 'a')).status,
              200);
    EXPECT_EQ(httpRequest(running.port(), "GET", "/").status, 200);
}

TEST(RuntimeHttp, EveryReferenceOfThePageResolvesToAFileOfTheTable)
{
    const std::string page = pageBody();
    // Takes attribute values that start with a slash, so addresses with a scheme are left out. The
    // raw string needs its own delimiter because the pattern itself contains a parenthesis
    // followed by a quote.
    const std::regex reference(R"re((?:href|src|content)="(/[^"]*)")re");
    std::set<std::string> references;
    // The iterator points into page and reference, so both must be named objects that outlive the
    // loop. The set folds repeated paths into one.
    for (auto it = std::sregex_iterator(page.begin(), page.end(), reference); it != std::sregex_iterator(); ++it)
        references.insert((*it)[1]);
    // Without this minimum, an empty page or a pattern that matches nothing would let the loop
    // below pass without checking a single path.
    EXPECT_GE(references.size(), 10u);
    for (const std::string& path : references) {
        const vova::EmbeddedAsset* asset = vova::findEmbeddedAsset(path);
        ASSERT_NE(asset, nullptr) << path;
        EXPECT_EQ(asset->requestPath, path) << "falls back to the page instead of a file";
    }
    // The stylesheet names the three font files of the table.
    for (const vova::EmbeddedAsset& asset : vova::embeddedAssetTable()) {
        // rfind with position 0 is a prefix test, so a type with a charset after "text/css"
        // matches too.
        if (asset.mimeType.rfind("text/css", 0) != 0)
            continue;
        const std::string css(asset.body);
        for (const char* font : {"/fonts/JetBrainsMono-Regular.woff2", "/fonts/JetBrainsMono-Medium.woff2",
                                 "/fonts/JetBrainsMono-Bold.woff2"})
            EXPECT_NE(css.find(font), std::string::npos) << font;
    }
}

TEST(RuntimeHttp, LookupRulesOnASmallTable)
{
    const vova::EmbeddedAsset entries[] = {
        {"/a.txt", "/a.txt", "text/plain", "A"},
        {"/docs/index.html", "/docs/index.html", "text/html", "D"},
    };
    const vova::EmbeddedAssetTable withoutPage{entries, 2};
    // A path ending in a slash finds the index.html of that directory. The result is the address
    // of the caller's own entry, not of a copy, so the array must outlive the pointers.
    EXPECT_EQ(vova::findEmbeddedAsset(withoutPage, "/docs/"), &entries[1]);
    EXPECT_EQ(vova::findEmbeddedAsset(withoutPage, "/a.txt"), &entries[0]);
    // Page fallbacks give nothing when the table has no page.
    EXPECT_EQ(vova::findEmbeddedAsset(withoutPage, "/"), nullptr);
    EXPECT_EQ(vova::findEmbeddedAsset(withoutPage, "/route"), nullptr);
    // Neither "b.txt" nor "/b.txt" is an entry, and the dot makes it a file name rather than a
    // route.
    EXPECT_EQ(vova::findEmbeddedAsset(withoutPage, "b.txt"), nullptr);
}

} // namespace http_test
