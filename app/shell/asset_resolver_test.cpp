// SPDX-License-Identifier: MIT
#include "app/shell/asset_resolver.hpp"

#include <gtest/gtest.h>

namespace tavo_shell {
namespace {

// Checks the way from a requested address to the response against a small table in memory.
// assets() fills the table with short, distinct contents, so the body of an answer tells which
// file was served. Case tables then drive resolve_asset_request, normalise_asset_path and
// asset_content_type, with the address or path as the failure message. The two constants must
// outlive the case tables, which hold pointers into them.
const std::string k_index = "<!doctype html><title>overlay</title>";
// The signature is all that type detection reads, so this need not be a decodable image. It holds
// no zero byte, which lets c_str() carry it whole.
const std::string k_png = std::string("\x89PNG\r\n\x1A\n", 8) + "rest";

MapAssetSource assets() {
    MapAssetSource a;
    a.add("/index.html", k_index);
    a.add("/dashboard.html", "<!DOCTYPE html><title>dash</title>");
    a.add("/assets/tavo-card-ui.js", "window.TavoCardUI = {};");
    a.add("/assets/x.js", "x();");
    a.add("/assets/tavo-mark.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
    a.add("/assets/mana-symbols/mana-w.png", k_png);
    a.add("/assets/mana-symbols/manifest.json", "{\"files\":[]}");
    a.add("/assets/mana/NOTICE.md", "# Notice\n");
    a.add("/assets/mana/mana.woff2", "wOF2....");
    a.add("/deck-stats.css", ".x{}");
    // Stored under the raw UTF-8 bytes; the request spells them as "%C3%A9", so it is found only
    // after decoding.
    a.add("/caf\xC3\xA9.txt", "coffee");
    return a;
}

// Rows that expect the index although another name was asked for show the last fallback:
// "/assets/" is no stored file, "Index.html" differs in case, and the foreign origin loses its
// path. Such answers are typed as HTML even for "missing.js", because the served bytes are
// recognised first.
TEST(AssetResolver, resolves_paths_with_fallbacks) {
    struct Case {
        const char* url;
        const char* body;  // the expected stored file
        const char* type;
    } cases[] = {
        {"tavo://localhost/", k_index.c_str(), "text/html"},
        {"tavo://localhost", k_index.c_str(), "text/html"},
        {"tavo://localhost/dashboard", "<!DOCTYPE html><title>dash</title>", "text/html"},
        {"tavo://localhost/assets/", k_index.c_str(), "text/html"},
        {"tavo://localhost/assets/x.js?x=1#y", "x();", "text/javascript"},
        {"tavo://localhost/assets/tavo%2Dcard%2dui.js", "window.TavoCardUI = {};", "text/javascript"},
        {"tavo://localhost/missing.js", k_index.c_str(), "text/html"},
        {"tavo://localhost/missing.png", k_index.c_str(), "text/html"},
        {"tavo://localhost/Index.html", k_index.c_str(), "text/html"},
        {"tavo://localhost/assets/mana-symbols/mana-w.png", k_png.c_str(), "image/png"},
        {"tavo://localhost/assets/tavo-mark.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>", "image/svg+xml"},
        {"tavo://localhost/assets/mana/NOTICE.md", "# Notice\n", "text/html"},
        {"tavo://localhost/assets/mana-symbols/manifest.json", "{\"files\":[]}", "application/json"},
        {"tavo://localhost/assets/mana/mana.woff2", "wOF2....", "application/font-woff"},
        {"tavo://localhost/deck-stats.css", ".x{}", "text/css"},
        {"tavo://localhost/caf%C3%A9.txt", "coffee", "text/plain"},
        {"https://example.invalid/dashboard.html", k_index.c_str(), "text/html"},
    };
    MapAssetSource a = assets();
    for (const auto& c : cases) {
        AssetResponse r = resolve_asset_request(c.url, a);
        EXPECT_EQ(r.status, 200) << c.url;
        // The expected body is a C string, so the comparison stops at its first zero byte; table
        // contents must not hold one.
        EXPECT_EQ(r.body, c.body) << c.url;
        EXPECT_EQ(r.content_type, c.type) << c.url;
        // Asserted because the next lines index both headers by position; Content-Type has to come
        // first.
        ASSERT_EQ(r.headers.size(), 2u);
        EXPECT_EQ(r.headers[0], (std::pair<std::string, std::string>{"Content-Type", c.type}));
        EXPECT_EQ(r.headers[1], (std::pair<std::string, std::string>{"Access-Control-Allow-Origin", "tavo://localhost"}));
    }
}

// For "//" the trailing slash is dropped first, the remaining "/" is not empty when the index
// default is considered, and then it is removed too, leaving "". Invalid bytes turn into U+FFFD,
// while broken escapes such as "%zz" and "%4" stay literal.
TEST(AssetResolver, normalises_the_requested_path) {
    struct Case {
        const char* url;
        const char* path;
    } cases[] = {
        {"tavo://localhost/", "index.html"},
        {"tavo://localhost//", ""},
        {"tavo://localhost/a/b/?q", "a/b"},
        {"tavo://localhost/%E2%82%AC", "\xE2\x82\xAC"},
        {"tavo://localhost/%FF.js", "\xEF\xBF\xBD.js"},
        {"tavo://localhost/%C3", "\xEF\xBF\xBD"},
        {"tavo://localhost/%zz", "%zz"},
        {"tavo://localhost/%4", "%4"},
        {"other://x/file.js", "index.html"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalise_asset_path(c.url), c.path) << c.url;
    }
}

// With no "/index.html" to fall back on, the request fails, and the body names the path without
// its query.
TEST(AssetResolver, empty_table_answers_500_with_the_path) {
    MapAssetSource empty;
    AssetResponse r = resolve_asset_request("tavo://localhost/missing.js?x", empty);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.content_type, "text/plain");
    EXPECT_EQ(r.body, "asset not found: missing.js");
    for (const auto& [name, value] : r.headers) EXPECT_NE(name, "Content-Security-Policy");
}

TEST(AssetResolver, content_type_by_extension_of_requested_path) {
    struct Case {
        const char* path;
        const char* type;
    } cases[] = {
        {"a.mjs", "text/javascript"}, {"a.less", "text/css"}, {"a.sass", "text/css"},
        {"a.styl", "text/css"}, {"a.jsonld", "application/ld+json"},
        {"a.ico", "image/vnd.microsoft.icon"}, {"a.csv", "text/csv"}, {"a.rtf", "application/rtf"},
        {"a.mp4", "video/mp4"}, {"a.bin", "application/octet-stream"}, {"a.md", "text/html"},
        {"noext", "text/html"}, {"dir.js/file", "text/html"},
    };
    for (const auto& c : cases) {
        // The bytes "plain" match no known signature, so the extension alone decides.
        EXPECT_EQ(asset_content_type(c.path, "plain"), c.type) << c.path;
    }
    // Recognised content beats the ".js" extension, even after blanks and in upper case.
    EXPECT_EQ(asset_content_type("page.js", "  <!DOCTYPE html>"), "text/html");
    // The reverse case: an ".svg" name is never overruled by the bytes.
    EXPECT_EQ(asset_content_type("x.svg", k_png), "image/svg+xml");
    // A tag name that merely begins with "html" does not count as a page.
    EXPECT_EQ(asset_content_type("x.js", "<htmlish()"), "text/javascript");
}

}  // namespace
}  // namespace tavo_shell
