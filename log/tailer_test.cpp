#include "log/tailer.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "base/testing.hpp"

namespace tavo_log::tailing {
namespace {

using tavo_base::testing::TempDir;

void write_file(const std::filesystem::path& path, std::string_view bytes,
                std::ios::openmode mode = std::ios::trunc) {
    std::ofstream out(path, std::ios::binary | std::ios::out | mode);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

void append_file(const std::filesystem::path& path, std::string_view bytes) {
    write_file(path, bytes, std::ios::app);
}

// Polls until caught up and gathers everything delivered on the way.
TailBatch poll_all(LogTailer& tailer) {
    TailBatch all;
    for (int polls = 0; polls < 64; ++polls) {
        auto batch = tailer.poll();
        EXPECT_TRUE(batch.has_value()) << batch.error();
        if (!batch) break;
        all.lines.insert(all.lines.end(), batch->lines.begin(), batch->lines.end());
        all.notices.insert(all.notices.end(), batch->notices.begin(), batch->notices.end());
        all.reset = all.reset || batch->reset;
        if (batch->caught_up) {
            all.caught_up = true;
            break;
        }
    }
    return all;
}

using Lines = std::vector<std::string>;

class TailerTest : public ::testing::Test {
protected:
    void TearDown() override { testing_hooks::before_read = nullptr; }
    TempDir m_dir;
    std::filesystem::path m_log = m_dir / "Player.log";
};

TEST_F(TailerTest, delivers_complete_lines_and_holds_back_the_last_partial_one) {
    write_file(m_log, "one\nabc\r\ntwo");
    TAVO_ASSERT_OK_AND_ASSIGN(auto tailer, LogTailer::open(m_log, 0, SkipPartial::Yes));
    auto first = poll_all(tailer);
    EXPECT_EQ(first.lines, (Lines{"one\n", "abc\r\n"}));
    EXPECT_TRUE(first.caught_up);
    EXPECT_FALSE(first.reset);
    append_file(m_log, " more\n");
    EXPECT_EQ(poll_all(tailer).lines, (Lines{"two more\n"}));
    EXPECT_EQ(tailer.offset(), std::filesystem::file_size(m_log));
}

TEST_F(TailerTest, a_log_that_is_not_a_regular_file_is_refused_without_waiting) {
    // A FIFO would block a plain open until some writer came, which never happens.
    ASSERT_EQ(::mkfifo(m_log.c_str(), 0600), 0);
    auto fifo = LogTailer::open(m_log, 0, SkipPartial::No);
    ASSERT_FALSE(fifo.has_value());
    EXPECT_EQ(fifo.error(), "open " + m_log.string() + ": not a regular file");
    auto folder = LogTailer::open(m_dir.path(), 0, SkipPartial::No);
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error(), "open " + m_dir.path().string() + ": not a regular file");
}

TEST_F(TailerTest, start_offset_and_skip_partial) {
    write_file(m_log, "first\nsecond\nthird\n");
    struct Case {
        std::uint64_t offset;
        SkipPartial skip;
        Lines lines;
    };
    const Case cases[] = {
        {0, SkipPartial::Yes, {"first\n", "second\n", "third\n"}},
        {6, SkipPartial::Yes, {"third\n"}},        // at a line start: that line is still dropped
        {8, SkipPartial::Yes, {"third\n"}},        // mid-line
        {8, SkipPartial::No, {"cond\n", "third\n"}},
    };
    for (const auto& c : cases) {
        TAVO_ASSERT_OK_AND_ASSIGN(auto tailer, LogTailer::open(m_log, c.offset, c.skip));
        const auto all = poll_all(tailer);
        EXPECT_EQ(all.lines, c.lines) << c.offset;
        EXPECT_TRUE(all.notices.empty());
        EXPECT_FALSE(all.reset);
    }
}

TEST_F(TailerTest, offset_beyond_the_end_starts_over_from_the_beginning) {
    write_file(m_log, "a\nb\n");
    TAVO_ASSERT_OK_AND_ASSIGN(auto tailer, LogTailer::open(m_log, 1000, SkipPartial::Yes));
    TAVO_ASSERT_OK_AND_ASSIGN(const auto batch, tailer.poll());
    EXPECT_TRUE(batch.reset);
    EXPECT_EQ(batch.lines, (Lines{"a\n", "b\n"}));
}

TEST_F(TailerTest, line_limit_and_overlong_runs) {
    const std::string longest(k_line_limit_bytes - 1, 'a');
    const std::string too_long(k_line_limit_bytes, 'b');
    const std::string run(k_line_limit_bytes + 100'000, 'c');
    write_file(m_log, longest + "\n" + too_long + "\nnext\n" + run);
    TAVO_ASSERT_OK_AND_ASSIGN(auto tailer, LogTailer::open(m_log, 0, SkipPartial::No));
    auto all = poll_all(tailer);
    ASSERT_EQ(all.lines.size(), 2U);
    EXPECT_EQ(all.lines[0], longest + "\n");
    EXPECT_EQ(all.lines[1], "next\n");
    EXPECT_EQ(all.notices, (Lines{k_notice_overlong_line, k_notice_overlong_line}));
    // The unterminated run is being discarded; its LF ends it and the next line is read.
    append_file(m_log, std::string(200'000, 'c') + "\nafter\n");
    all = poll_all(tailer);
    EXPECT_EQ(all.lines, (Lines{"after\n"}));
    EXPECT_TRUE(all.notices.empty());
}

TEST_F(TailerTest, overlong_initial_fragment_is_reported) {
    write_file(m_log, "x" + std::string(k_line_limit_bytes + 10, 'f') + "\nnext\n");
    TAVO_ASSERT_OK_AND_ASSIGN(auto tailer, LogTailer::open(m_log, 1, SkipPartial::Yes));
    const auto all = poll_all(tailer);
    EXPECT_EQ(all.lines, (Lines{"next\n"}));
    EXPECT_EQ(all.notices, (Lines{k_notice_overlong_fragment}));
}

TEST_F(TailerTest, invalid_utf8_line_is_dropped_with_a_notice) {
    std::string text = "before\nba\xFF" "d\nafter \xC3\xA9\n";
    Lines kept{"before\n", "after \xC3\xA9\n"};
    Lines notices{k_notice_invalid_utf8};
    // Long lines are checked a block at a time: a bad byte, or a good pair, anywhere in one.
    for (const std::size_t at : {0, 15, 31, 32, 33, 63, 64, 78}) {
        std::string bad(80, 'x');
        bad[at] = '\xFF';
        text += bad + "\n";
        notices.emplace_back(k_notice_invalid_utf8);
        std::string good(80, 'y');
        good.replace(at, 2, "\xC3\xA9");
        text += good + "\n";
        kept.push_back(good + "\n");
    }
    write_file(m_log, text);
    TAVO_ASSERT_OK_AND_ASSIGN(auto tailer, LogTailer::open(m_log, 0, SkipPartial::No));
    const auto all = poll_all(tailer);
    EXPECT_EQ(all.lines, kept);
    EXPECT_EQ(all.notices, notices);
}

// A line's bytes past ASCII are checked across polls: a line completed by a later poll is checked
// whole, and a byte after an LF belongs to the next line only.
TEST_F(TailerTest, utf8_is_checked_over_the_whole_line_across_polls) {
    struct Case {
        std::vector<std::string> pieces;  // appended to the file, a poll after each
        Lines lines;
        Lines notices;
    };
    const std::string x31(31, 'x');
    const std::string y40(40, 'y');
    const Case cases[] = {
        {{"ab\xC3", "\xA9" "cd\n"}, {"ab\xC3\xA9" "cd\n"}, {}},
        {{"bad \xFF", " tail\n"}, {}, {k_notice_invalid_utf8}},
        {{y40 + "\xFF" + y40, y40 + "\n"}, {}, {k_notice_invalid_utf8}},
        {{y40 + "\xC3", "\xA9" + y40 + "\n"}, {y40 + "\xC3\xA9" + y40 + "\n"}, {}},
        {{"ok\n\xFF", "\n"}, {"ok\n"}, {k_notice_invalid_utf8}},
        {{"ok\n\xC3\xA9\n" + x31 + "\n"}, {"ok\n", "\xC3\xA9\n", x31 + "\n"}, {}},
        {{x31 + "\n\xE2\x82", "\xAC\n"}, {x31 + "\n", "\xE2\x82\xAC\n"}, {}},
        {{"\xFF\nfine\n" + y40 + "\n"}, {"fine\n", y40 + "\n"}, {k_notice_invalid_utf8}},
    };
    for (const Case& c : cases) {
        write_file(m_log, "");
        TAVO_ASSERT_OK_AND_ASSIGN(auto tailer, LogTailer::open(m_log, 0, SkipPartial::No));
        TailBatch all;
        for (const std::string& piece : c.pieces) {
            append_file(m_log, piece);
            const TailBatch batch = poll_all(tailer);
            all.lines.insert(all.lines.end(), batch.lines.begin(), batch.lines.end());
            all.notices.insert(all.notices.end(), batch.notices.begin(), batch.notices.end());
        }
        EXPECT_EQ(all.lines, c.lines) << c.pieces.front();
        EXPECT_EQ(all.notices, c.notices) << c.pieces.front();
    }
}

TEST_F(TailerTest, replaced_file_is_read_from_its_start) {
    write_file(m_log, "old 1\nold 2\n");
    TAVO_ASSERT_OK_AND_ASSIGN(auto tailer, LogTailer::open(m_log, 0, SkipPartial::No));
    poll_all(tailer);
    std::filesystem::rename(m_log, m_dir / "Player-prev.log");
    write_file(m_log, "new 1\nnew 2 is a longer line\n");
    TAVO_ASSERT_OK_AND_ASSIGN(const auto batch, tailer.poll());
    EXPECT_TRUE(batch.reset);
    EXPECT_EQ(batch.lines, (Lines{"new 1\n", "new 2 is a longer line\n"}));
}

TEST_F(TailerTest, rewritten_or_truncated_bytes_before_the_offset_start_over) {
    struct Case {
        const char* name;
        std::string rewrite;
        Lines lines;
    };
    const Case cases[] = {
        {"same size", "line B\nline C\n", {"line B\n", "line C\n"}},
        {"larger", "line B\nline C\nline D\n", {"line B\n", "line C\n", "line D\n"}},
        {"shorter", "z\n", {"z\n"}},
    };
    for (const auto& c : cases) {
        write_file(m_log, "line A\nline A\n");
        TAVO_ASSERT_OK_AND_ASSIGN(auto tailer, LogTailer::open(m_log, 0, SkipPartial::No));
        poll_all(tailer);
        write_file(m_log, c.rewrite);  // same inode, rewritten in place
        TAVO_ASSERT_OK_AND_ASSIGN(const auto batch, tailer.poll());
        EXPECT_TRUE(batch.reset) << c.name;
        EXPECT_EQ(batch.lines, c.lines) << c.name;
    }
}

TEST_F(TailerTest, backlog_is_read_in_bounded_polls) {
    const std::string line(1023, 'l');
    std::string backlog;
    for (int i = 0; i < 3 * 1024; ++i) backlog += line + "\n";
    write_file(m_log, backlog);
    TAVO_ASSERT_OK_AND_ASSIGN(auto tailer, LogTailer::open(m_log, 0, SkipPartial::No));
    std::vector<bool> caught_up;
    std::size_t lines = 0;
    for (int i = 0; i < 3; ++i) {
        TAVO_ASSERT_OK_AND_ASSIGN(const auto batch, tailer.poll());
        caught_up.push_back(batch.caught_up);
        lines += batch.lines.size();
    }
    EXPECT_EQ(caught_up, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(lines, 3U * 1024U);
}

TEST_F(TailerTest, lines_split_before_a_failed_read_are_delivered) {
    std::string content;
    for (int i = 0; i < 6000; ++i) content += "line " + std::to_string(i) + " of the log\n";
    ASSERT_GT(content.size(), k_read_chunk_bytes);
    write_file(m_log, content);
    TAVO_ASSERT_OK_AND_ASSIGN(auto tailer, LogTailer::open(m_log, 0, SkipPartial::No));
    int reads = 0;
    testing_hooks::before_read = [&]() -> tavo_base::Result<void> {
        if (++reads == 2) return tavo_base::fail("read Player.log: Input/output error");
        return {};
    };
    TAVO_ASSERT_OK_AND_ASSIGN(const auto first, tailer.poll());
    EXPECT_FALSE(first.lines.empty());
    EXPECT_FALSE(first.caught_up);
    const auto rest = poll_all(tailer);
    Lines all = first.lines;
    all.insert(all.end(), rest.lines.begin(), rest.lines.end());
    ASSERT_EQ(all.size(), 6000U);
    EXPECT_EQ(all.front(), "line 0 of the log\n");
    EXPECT_EQ(all.back(), "line 5999 of the log\n");
}

// Lines handed to a sink are the lines a copying poll delivers, poll by poll: across many reads
// in one poll, a dropped line, a partial line completed later and a replacement of the file.
TEST_F(TailerTest, lines_handed_to_a_sink_are_the_lines_of_a_copying_poll) {
    std::string content;
    for (int i = 0; i < 40000; ++i) content += "line " + std::to_string(i) + std::string(i % 97, 'x') + "\n";
    content += "bad \xff byte\nlast";
    write_file(m_log, content);
    TAVO_ASSERT_OK_AND_ASSIGN(auto copying, LogTailer::open(m_log, 0, SkipPartial::No));
    TAVO_ASSERT_OK_AND_ASSIGN(auto sinking, LogTailer::open(m_log, 0, SkipPartial::No));
    Lines sunk;
    TailStatus status;
    const auto same_poll = [&] {
        sunk.clear();
        TAVO_ASSERT_OK_AND_ASSIGN(const auto batch, copying.poll());
        TAVO_ASSERT_OK_AND_ASSIGN(status, sinking.poll_lines([&](std::string_view line) {
            sunk.emplace_back(line);
        }));
        EXPECT_EQ(sunk, batch.lines);
        EXPECT_EQ(status.notices, batch.notices);
        EXPECT_EQ(status.reset, batch.reset);
        EXPECT_EQ(status.caught_up, batch.caught_up);
        EXPECT_EQ(sinking.offset(), copying.offset());
    };
    for (int poll = 0; poll < 4; ++poll) same_poll();
    EXPECT_TRUE(status.caught_up);
    append_file(m_log, " line\n");
    same_poll();
    EXPECT_EQ(sunk, (Lines{"last line\n"}));
    std::filesystem::remove(m_log);
    write_file(m_log, "new file\n");
    same_poll();
    EXPECT_TRUE(status.reset);
}

// The views a sink takes stay the lines until the next poll: a caller that keeps them and reads
// them once the poll has returned sees what a copying poll delivers, across many reads in one
// poll, lines longer than a read, a partial line completed by a later poll and a dropped line.
TEST_F(TailerTest, lines_kept_from_a_sink_stay_valid_until_the_next_poll) {
    std::string content;
    for (int i = 0; i < 30000; ++i) {
        content += "line " + std::to_string(i) + std::string(i % 131, 'x') + "\n";
        if (i % 7919 == 0) content += std::string(k_read_chunk_bytes + 17, 'y') + "\n";
    }
    content += "bad \xff byte\nhalf";
    write_file(m_log, content);
    TAVO_ASSERT_OK_AND_ASSIGN(auto copying, LogTailer::open(m_log, 0, SkipPartial::No));
    TAVO_ASSERT_OK_AND_ASSIGN(auto keeping, LogTailer::open(m_log, 0, SkipPartial::No));
    std::size_t delivered = 0;
    const auto same_poll = [&] {
        std::vector<std::string_view> kept;
        TAVO_ASSERT_OK_AND_ASSIGN(const auto batch, copying.poll());
        TAVO_ASSERT_OK_AND_ASSIGN(const auto status, keeping.poll_lines([&](std::string_view line) {
            kept.push_back(line);
        }));
        EXPECT_EQ(status.notices, batch.notices);
        ASSERT_EQ(kept.size(), batch.lines.size());
        for (std::size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(kept[i], batch.lines[i]) << i;
        delivered += kept.size();
    };
    for (int poll = 0; poll < 4; ++poll) same_poll();
    append_file(m_log, " done\n");
    same_poll();
    // Every line but the dropped one, the long ones and the one completed last included.
    EXPECT_EQ(delivered, 30000u + 4u + 1u);
}

TEST_F(TailerTest, failures_with_nothing_taken_are_returned_and_a_reset_is_kept) {
    write_file(m_log, "a\n");
    TAVO_ASSERT_OK_AND_ASSIGN(auto tailer, LogTailer::open(m_log, 0, SkipPartial::No));
    testing_hooks::before_read = [] { return tavo_base::Result<void>(tavo_base::fail("read: boom")); };
    TAVO_EXPECT_ERROR_TEXT(tailer.poll(), "read: boom");

    // A reset found before the failing read still reaches the caller.
    std::filesystem::remove(m_log);
    write_file(m_log, "fresh\n");
    TAVO_ASSERT_OK_AND_ASSIGN(const auto reset, tailer.poll());
    EXPECT_TRUE(reset.reset);
    EXPECT_FALSE(reset.caught_up);
    testing_hooks::before_read = nullptr;
    EXPECT_EQ(poll_all(tailer).lines, (Lines{"fresh\n"}));

    std::filesystem::remove(m_log);
    const auto gone = tailer.poll();
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error(), "open " + m_log.string() + ": No such file or directory");
}

// Many lines in one read, so the split walks several LFs per step and fills its room for line
// ends more than once: lines of every length across the 64-byte steps, ASCII or not, valid or
// not, come out exactly as a plain split keeps them.
TEST_F(TailerTest, many_lines_per_read_are_split_as_a_plain_split_keeps_them) {
    std::string text;
    Lines kept;
    Lines notices;
    for (std::size_t line = 0; line < 400; ++line) {
        std::string body((line * 37) % 150, static_cast<char>('a' + line % 26));
        const std::size_t at = (line * 11) % (body.size() + 1);
        if (line % 7 == 3) body.insert(at, "\xC3\xA9");
        const bool bad = line % 13 == 5;
        if (bad) body.insert(at, "\xFF");
        text += body + "\n";
        if (bad) {
            notices.emplace_back(k_notice_invalid_utf8);
        } else {
            kept.push_back(body + "\n");
        }
    }
    write_file(m_log, text + "partial \xC3");
    TAVO_ASSERT_OK_AND_ASSIGN(auto tailer, LogTailer::open(m_log, 0, SkipPartial::No));
    const auto all = poll_all(tailer);
    EXPECT_EQ(all.lines, kept);
    EXPECT_EQ(all.notices, notices);
    // The partial line's byte past ASCII is carried to the poll that completes it.
    append_file(m_log, "\xA9\n");
    EXPECT_EQ(poll_all(tailer).lines, (Lines{"partial \xC3\xA9\n"}));
}

}  // namespace
}  // namespace tavo_log::tailing
