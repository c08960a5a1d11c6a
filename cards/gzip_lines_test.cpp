/*
 * Writes gzip data to a temporary directory, reads it back through GzipLineReader and checks the
 * lines that come out. Tests that need just the lines go through read_all, which drains a reader
 * into owned strings; the overlong-line test drives the reader itself because it also needs the
 * skip count. The inputs range from line-ending variants and long text to files that must fail.
 */
#include "cards/gzip_lines.hpp"

#include <gtest/gtest.h>

#include "base/testing.hpp"
#include "cards/card_testing.hpp"

namespace tavo_cards {
namespace {

using testing::gzip;
using testing::write_file;

tavo_base::Result<std::vector<std::string>> read_all(const std::filesystem::path& path,
                                                     std::size_t max_line = 1024) {
    // An error from open or from next leaves this function at once, so lines read before a failure
    // are not handed back.
    GzipLineReader reader = TAVO_TRY(GzipLineReader::open(path, max_line));
    std::vector<std::string> lines;
    while (const auto line = TAVO_TRY(reader.next())) lines.emplace_back(*line);
    return lines;
}

TEST(GzipLineReader, splits_lines_and_drops_carriage_returns) {
    // A last line without a newline still counts, while a final newline adds no empty line. Only a
    // carriage return at the end of a line is dropped, so the one inside "a\rb" stays.
    const std::pair<std::string_view, std::vector<std::string>> cases[] = {
        {"", {}},
        {"a\nb\n", {"a", "b"}},
        {"a\r\nb", {"a", "b"}},
        {"\n\na\n", {"", "", "a"}},
        {"a\rb\n", {"a\rb"}},
        {"x\r", {"x"}},
    };
    tavo_base::testing::TempDir dir;
    for (const auto& [text, expected] : cases) {
        write_file(dir / "f.gz", gzip(text));
        TAVO_ASSERT_OK_AND_ASSIGN(const auto lines, read_all(dir / "f.gz"));
        EXPECT_EQ(lines, expected) << text;
    }
}

TEST(GzipLineReader, reads_lines_across_buffer_boundaries) {
    std::string text;
    std::vector<std::string> expected;
    for (int i = 0; i < 20000; ++i) {
        // Lengths cycle through 0 to 96 letters before the number, so line ends fall at shifting
        // offsets in about a million bytes. For i = 100 the line is "www100".
        expected.push_back(std::string(static_cast<std::size_t>(i % 97), 'a' + i % 26) +
                           std::to_string(i));
        text += expected.back() + (i % 3 == 0 ? "\r\n" : "\n");
    }
    tavo_base::testing::TempDir dir;
    write_file(dir / "f.gz", gzip(text));
    TAVO_ASSERT_OK_AND_ASSIGN(const auto lines, read_all(dir / "f.gz"));
    EXPECT_EQ(lines, expected);
}

TEST(GzipLineReader, skips_overlong_lines_whole) {
    tavo_base::testing::TempDir dir;
    const std::string big(200000, 'x');
    // With a limit of 5, "12345" just fits and "123456" is one too long. The big line comes twice,
    // once ended by a newline and once by the end of the file, which makes three skips.
    write_file(dir / "f.gz", gzip("ok\n" + big + "\n12345\n123456\n1234\r\n" + big));
    TAVO_ASSERT_OK_AND_ASSIGN(GzipLineReader reader, GzipLineReader::open(dir / "f.gz", 5));
    std::vector<std::string> lines;
    while (true) {
        TAVO_ASSERT_OK_AND_ASSIGN(const auto line, reader.next());
        if (!line) break;
        lines.emplace_back(*line);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"ok", "12345", "1234"}));
    EXPECT_EQ(reader.skipped_overlong(), 3u);
}

TEST(GzipLineReader, reads_only_the_first_member) {
    tavo_base::testing::TempDir dir;
    // Two complete gzip streams back to back: the second must neither add a line nor cause an
    // error.
    write_file(dir / "f.gz", gzip("one\n") + gzip("two\n"));
    TAVO_ASSERT_OK_AND_ASSIGN(const auto lines, read_all(dir / "f.gz"));
    EXPECT_EQ(lines, (std::vector<std::string>{"one"}));
}

TEST(GzipLineReader, refuses_plain_truncated_and_missing_files) {
    tavo_base::testing::TempDir dir;
    write_file(dir / "plain", "{\"arena_id\":1,\"name\":\"A\"}\n");
    EXPECT_FALSE(read_all(dir / "plain"));

    std::string text;
    for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + "\n";
    const std::string packed = gzip(text);
    // Half of the packed bytes keeps the gzip header but loses the trailer and much of the data.
    write_file(dir / "cut.gz", packed.substr(0, packed.size() / 2));
    const auto cut = read_all(dir / "cut.gz");
    ASSERT_FALSE(cut);
    EXPECT_NE(cut.error().find("truncated"), std::string::npos) << cut.error();

    // A file of zero bytes is an error, unlike the gzip form of an empty text, which gives no
    // lines.
    write_file(dir / "empty.gz", "");
    EXPECT_FALSE(read_all(dir / "empty.gz"));

    const auto missing = read_all(dir / "missing.gz");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("missing.gz"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace tavo_cards
