// SPDX-License-Identifier: MIT
#include "app/runtime/seventeenlands_config.hpp"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "base/testing.hpp"

namespace tavo_overlay_lib::seventeenlands {
namespace {

using tavo_base::testing::ScopedEnv;
using tavo_base::testing::TempDir;

// errors_never_quote_the_value searches for the first four characters of this token, so a
// different token here needs a different search text there.
constexpr const char* k_token = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Creates the parent folders first, so a nested path in an empty temporary folder works. The
// explicit chmod makes the mode independent of the umask.
void write_script(const std::filesystem::path& path, mode_t mode) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\nexit 0\n";
    ::chmod(path.c_str(), mode);
}

// The last two rows fix the order and the single pass of the removals. In "uurn:uid:" taking out
// "urn:" leaves "uuid:", which the next removal takes, so 32 digits remain. In "ururn:n:" taking
// out "urn:" leaves a new "urn:" that is not looked for again, so its letters fail the digit test.
TEST(IsUuidV4, accepts_the_token_forms_and_counts_digits) {
    const struct {
        const char* token;
        bool valid;
    } cases[] = {
        {k_token, true},
        {"urn:uuid:{0f8fad5b-d9cb-469f-a165-70867728950e}", true},
        {"{0F8FAD5BD9CB469FA16570867728950E}", true},
        {"0f-8fad5bd9cb469fa165708677289--50e-", true},     // hyphens anywhere
        {"0f8fad5b-d9cb-169f-a165-70867728950e", true},     // version digit not 4
        {"0f8fad5b-d9cb-469f-a165-70867728950", false},     // 31 digits
        {"0f8fad5b-d9cb-469f-a165-70867728950e0", false},   // 33 digits
        {"0f8fad5b-d9cb-469f-a165 70867728950e", false},    // a space inside
        {" 0f8fad5b-d9cb-469f-a165-70867728950e", false},   // not trimmed here
        {"0f8fad5b-d9cb-469f-a165-70867728950g", false},
        {"{0f8fad5b-d9cb-469f-a165-70867728950e}x", false},
        {"", false},
        {"uurn:uid:0f8fad5bd9cb469fa16570867728950e", true},   // "uuid:" once "urn:" is gone
        {"ururn:n:0f8fad5bd9cb469fa16570867728950e", false},   // what a removal joins stays
    };
    for (const auto& c : cases) EXPECT_EQ(is_uuid_v4(c.token), c.valid) << c.token;
}

// A plain nlohmann::json parse accepts a repeated key silently, so the row with two "enabled" keys
// shows that parse has to look for repeats itself. An array may stop before the executable, but a
// fourth value is refused.
TEST(SeventeenLandsConfig, parses_objects_and_arrays_and_refuses_bad_files) {
    const struct {
        const char* text;
        bool ok;
        SeventeenLandsConfig expected;
    } cases[] = {
        {R"({"token":"t","enabled":true,"executable":"/x","other":[1]})", true, {true, "t", "/x"}},
        {R"({})", true, {}},
        {R"({"executable":null})", true, {}},
        {R"([true,"t",null])", true, {true, "t", std::nullopt}},
        {R"([false,"t"])", true, {false, "t", std::nullopt}},
        {R"([true,"t",null,1])", false, {}},
        {R"({"enabled":true,"enabled":false})", false, {}},
        {R"({"token":null})", false, {}},
        {R"({"enabled":"yes"})", false, {}},
        {R"({"executable":5})", false, {}},
        {R"("text")", false, {}},
        {R"({"enabled":true} x)", false, {}},
        {"", false, {}},
    };
    for (const auto& c : cases) {
        auto parsed = SeventeenLandsConfig::parse(c.text);
        // Must be an ASSERT: if a good row failed to parse, the dereference below would read a
        // value that is not there.
        ASSERT_EQ(parsed.has_value(), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(*parsed, c.expected) << c.text;
        }
    }
}

TEST(SeventeenLandsConfig, errors_never_quote_the_value) {
    // Column 49 is the closing quote of the value: 11 characters up to the colon, the opening
    // quote as the 12th, the 36 characters of the token up to 48, then the quote.
    auto parsed = SeventeenLandsConfig::parse(std::string(R"({"enabled":")") + k_token + "\"}");
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), "invalid type for `enabled`, expected a boolean at line 1 column 49");
    EXPECT_EQ(parsed.error().find("0f8f"), std::string::npos);
}

TEST(SeventeenLandsConfig, file_text_is_indented_and_reads_back) {
    SeventeenLandsConfig config{true, k_token, std::nullopt};
    TAVO_ASSERT_OK_AND_ASSIGN(const std::string text, config.to_file_text());
    // Comparing the whole text fixes the key order too. A default nlohmann::json object sorts its
    // keys and would put "executable" before "token".
    EXPECT_EQ(text, std::string("{\n  \"enabled\": true,\n  \"token\": \"") + k_token +
                        "\",\n  \"executable\": null\n}\n");
    // A quote inside the token and a space in the path check the escaping, and reading the text
    // back must give an equal config.
    config = {false, "a\"b", "/opt/x y"};
    TAVO_ASSERT_OK_AND_ASSIGN(const std::string quoted, config.to_file_text());
    EXPECT_EQ(quoted, "{\n  \"enabled\": false,\n  \"token\": \"a\\\"b\",\n  \"executable\": \"/opt/x y\"\n}\n");
    TAVO_ASSERT_OK_AND_ASSIGN(const SeventeenLandsConfig again, SeventeenLandsConfig::parse(quoted));
    EXPECT_EQ(again, config);
}

TEST(SeventeenLandsConfig, program_prefers_home_local_bin_and_status_hides_the_token) {
    TempDir home;
    // HOME points at an empty temporary folder, so a client installed on the machine cannot change
    // the result.
    const ScopedEnv env("HOME", home.path().c_str());
    SeventeenLandsConfig config{true, std::string("  ") + k_token, std::nullopt};
    EXPECT_EQ(config.program(), "seventeenlands");
    const auto local = home.path() / ".local" / "bin" / "seventeenlands";
    write_script(local, 0755);
    EXPECT_EQ(config.program(), local);
    // The bare name stored as a custom executable counts as no custom one: the file under HOME
    // still wins.
    config.executable = "seventeenlands";
    EXPECT_EQ(config.program(), local);
    // The test does not create this file; a custom path is returned as it is, and testing it is
    // left to is_valid_client_executable.
    config.executable = "/opt/client";
    EXPECT_EQ(config.program(), "/opt/client");

    const SeventeenLandsStatus status = config.status(true);
    EXPECT_EQ(status, (SeventeenLandsStatus{true, true, true, "/opt/client", std::nullopt}));
    EXPECT_EQ(status.to_json().dump(),
              R"({"configured":true,"enabled":true,"error":null,"executable":"/opt/client","running":true})");
    // A token of blanks counts as not configured, while the one above with leading spaces does
    // count.
    const SeventeenLandsConfig blank{false, " \t", std::nullopt};
    EXPECT_FALSE(blank.status(false).configured);
}

TEST(SeventeenLandsConfig, client_executable_is_the_bare_name_or_an_absolute_executable) {
    TempDir dir;
    write_script(dir / "client", 0755);
    write_script(dir / "plain", 0644);
    std::filesystem::create_directories(dir / "folder");
    const struct {
        // A std::string and not a const char*, since several rows are built from temporary paths
        // whose text would be gone before the loop.
        std::string executable;
        bool valid;
    } cases[] = {
        {"seventeenlands", true},
        {(dir / "client").string(), true},
        {"bash", false},
        {"./x", false},
        {"client", false},
        {(dir / "plain").string(), false},
        {(dir / "folder").string(), false},
        {(dir / "missing").string(), false},
        {" seventeenlands", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_client_executable(c.executable), c.valid) << c.executable;
}

TEST(PathText, shows_invalid_bytes_as_replacement_characters) {
    EXPECT_EQ(path_text("/home/caf\xC3\xA9"), "/home/caf\xC3\xA9");
    // The lone 0xC3 at the end begins a two-byte sequence that is never completed, so it becomes
    // one U+FFFD, as 0xFF does. The literals are split because "b" is a hexadecimal digit and
    // would be read as part of the escape before it.
    EXPECT_EQ(path_text("/a\xFF" "b\xC3"), "/a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tavo_overlay_lib::seventeenlands
