// SPDX-License-Identifier: MIT
// The embedded asset tree as the program serves it: the mana-symbol images against their
// manifest, the product images, the font and the content types the pages receive.
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>

#include "app/shell/resource_assets.hpp"
#include "base/hash.hpp"

namespace tavo_shell {
namespace {

using nlohmann::json;

// Unsigned 32-bit fields match the four-byte width and height that png_size reads from the header.
struct PngSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Width and height from the PNG header (signature, then the IHDR chunk).
std::optional<PngSize> png_size(const std::string& bytes) {
    // The size test runs first, so the comparison at offset 12 and the reads below stay in range.
    // The 24 bytes are 8 of signature, 4 of chunk length, 4 of chunk type, then 4 each of width
    // and height.
    if (bytes.size() < 24 || !bytes.starts_with("\x89PNG\r\n\x1A\n") ||
        bytes.compare(12, 4, "IHDR") != 0) {
        return std::nullopt;
    }
    auto be32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        // PNG integers are big-endian, so each byte moves the earlier ones up: 00 00 00 80 gives
        // 128. The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended
        // where char is signed.
        for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    return PngSize{be32(16), be32(20)};
}

// The expected codes are written out here rather than taken from the manifest, so that the images
// and the manifest are both checked against an independent list. The order is not string order
// ("2" stands before "10"), so the manifest test compares sets.
const std::vector<std::string>& file_codes() {
    static const std::vector<std::string> codes = {
        "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15", "16",
        "17", "18", "19", "20", "100-1", "100-2", "1000000-1", "1000000-2", "1000000-3",
        "1000000-4", "2b", "2g", "2r", "2u", "2w", "a", "b", "bg", "bgp", "bp", "br", "brp", "c",
        "cb", "cg", "chaos", "cp", "cr", "cu", "cw", "d", "e", "g", "gp", "gu", "gup", "gw", "gwp",
        "h", "half", "hr", "hw", "infinity", "l", "p", "pw", "q", "r", "rg", "rgp", "rp", "rw",
        "rwp", "s", "t", "tk", "u", "ub", "ubp", "up", "ur", "urp", "w", "wb", "wbp", "wp", "wu",
        "wup", "x", "y", "z"};
    return codes;
}

// A missing asset is recorded as a failure but does not stop the test: the caller goes on with an
// empty string, which png_size and the JSON parse then reject.
std::string load(const std::string& key) {
    auto bytes = embedded_pages().load(key);
    EXPECT_TRUE(bytes) << key << " is not embedded";
    return bytes.value_or("");
}

TEST(UiAssets, mana_symbol_images_have_their_sizes) {
    // Catches a code dropped from or added to the list, which the loop alone would not notice.
    ASSERT_EQ(file_codes().size(), 88u);
    for (const auto& code : file_codes()) {
        std::string name = "mana-" + code + ".png";
        auto size = png_size(load("/assets/mana-symbols/" + name));
        // Must be an ASSERT, because the optional is dereferenced below.
        ASSERT_TRUE(size) << name << " is not a PNG";
        // Two images are not 128 by 128: "pw" is narrower and "tk" is smaller on both sides.
        PngSize expected = code == "pw" ? PngSize{69, 128} : code == "tk" ? PngSize{108, 108}
                                                                          : PngSize{128, 128};
        EXPECT_EQ(size->width, expected.width) << name;
        EXPECT_EQ(size->height, expected.height) << name;
    }
}

TEST(UiAssets, manifest_describes_exactly_the_shipped_images) {
    // With exceptions turned off, malformed text gives a discarded value, which is not an object,
    // so the next line ends the test cleanly.
    json manifest = json::parse(load("/assets/mana-symbols/manifest.json"), nullptr, false);
    ASSERT_TRUE(manifest.is_object());
    EXPECT_EQ(manifest["version"], 1);
    const json& source = manifest["source"];
    EXPECT_EQ(source["license"], "LICENSE.md");
    EXPECT_EQ(source["path"], "tools/ui_assets");
    EXPECT_TRUE(source["repository"].get<std::string>().starts_with("https://"));
    std::string commit = source["commit"];
    // Together with the next check this accepts exactly forty lowercase hexadecimal digits.
    EXPECT_EQ(commit.size(), 40u);
    EXPECT_EQ(commit.find_first_not_of("0123456789abcdef"), std::string::npos) << commit;

    const json& tokens = manifest["tokens"];
    // The same count as file_codes. As the set of files must equal that list further down, no two
    // tokens can share an image.
    ASSERT_EQ(tokens.size(), 88u);
    std::set<std::string> files;
    std::string previous;
    for (const auto& [code, entry] : tokens.items()) {
        // The comparison goes byte by byte, so "10" comes before "2". The empty starting value
        // sorts below the first code.
        EXPECT_LT(previous, code) << "tokens in string order";
        previous = code;
        std::string file = entry["file"];
        files.insert(file);
        std::string bytes = load("/assets/mana-symbols/" + file);
        // Size and digest are computed from the embedded bytes, so an image replaced without a new
        // manifest entry fails here.
        EXPECT_EQ(entry["bytes"], bytes.size()) << file;
        EXPECT_EQ(entry["sha256"], tavo_base::sha256_hex(bytes)) << file;
    }
    std::set<std::string> expected;
    for (const auto& code : file_codes()) expected.insert("mana-" + code + ".png");
    // Equality works both ways: it finds a manifest file that the list lacks and a listed code
    // that the manifest lacks.
    EXPECT_EQ(files, expected);
    // Canonical codes of a few kinds of file code.
    for (const char* code : {"0", "100-1", "2/W", "W/U", "W/U/P", "W/P", "CHAOS", "PW", "H/R"}) {
        EXPECT_TRUE(tokens.contains(code)) << code;
    }
    std::string manifest_text = load("/assets/mana-symbols/manifest.json");
    // Parsed objects keep their keys sorted, so dumping them again gives one fixed form. A file
    // with another key order, other indentation or no final newline differs from it.
    EXPECT_EQ(manifest_text, manifest.dump(2) + "\n") << "sorted keys, two-space indentation";
}

TEST(UiAssets, product_images_font_and_notices) {
    auto favicon = png_size(load("/assets/favicon.png"));
    auto icon = png_size(load("/assets/tavo-icon.png"));
    // Both sizes are dereferenced below, so either one missing has to end the test.
    ASSERT_TRUE(favicon && icon);
    EXPECT_EQ(favicon->width, 32u);
    EXPECT_EQ(favicon->height, 32u);
    EXPECT_EQ(icon->width, 654u);
    EXPECT_EQ(icon->height, 654u);
    // A WOFF2 file begins with these four bytes.
    EXPECT_TRUE(load("/assets/mana/mana.woff2").starts_with("wOF2"));
    std::string mark = load("/assets/tavo-mark.svg");
    EXPECT_NE(mark.find("viewBox=\"0 0 128 128\""), std::string::npos);
    EXPECT_NE(load("/assets/mana/NOTICE.md").find("SIL Open Font License, Version 1.1"),
              std::string::npos);
    std::string license = load("/assets/mana-symbols/LICENSE.md");
    EXPECT_NE(license.find("Wizards of the Coast"), std::string::npos);
    EXPECT_NE(license.find("not produced, endorsed, supported"), std::string::npos);
}

TEST(UiAssets, shared_files_are_served_with_their_types) {
    struct Case {
        const char* key;
        const char* type;
    };
    for (const Case& c : {Case{"/assets/tavo-card-ui.js", "text/javascript"},
                          Case{"/assets/tavo-card-ui.css", "text/css"},
                          Case{"/assets/tavo-mana-symbols.js", "text/javascript"},
                          Case{"/assets/tavo-mana-symbols.css", "text/css"},
                          Case{"/assets/tavo-card-faces.js", "text/javascript"},
                          Case{"/assets/tavo-card-face-data.js", "text/javascript"},
                          Case{"/assets/tavo-card-quotes.js", "text/javascript"},
                          Case{"/assets/tavo-mark.svg", "image/svg+xml"},
                          Case{"/assets/favicon.png", "image/png"},
                          Case{"/assets/mana-symbols/mana-w.png", "image/png"},
                          Case{"/assets/mana/mana.woff2", "application/font-woff"},
                          Case{"/assets/mana/NOTICE.md", "text/html"},
                          Case{"/assets/mana-symbols/manifest.json", "application/json"}}) {
        // Checked first so that a missing file is reported by its key, and so that the dereference
        // in the body comparison is valid.
        ASSERT_TRUE(embedded_pages().load(c.key)) << c.key;
        AssetResponse r = resolve_asset_request(std::string("tavo://localhost") + c.key,
                                                embedded_pages());
        EXPECT_EQ(r.status, 200) << c.key;
        // Pins the type for each extension as the resolver gives it, including text/html for the
        // .md notice and application/font-woff for the .woff2 font.
        EXPECT_EQ(r.content_type, c.type) << c.key;
        EXPECT_EQ(r.body, *embedded_pages().load(c.key)) << c.key;
    }
}

}  // namespace
}  // namespace tavo_shell
