// Every shipped sample log read twice, the log JSON once by the fast reader and once by the tree
// reader alone: the readers and the recording tracker must make the same of both.

#include "log/read_outcome.hpp"

#include <gtest/gtest.h>

#include "base/testing.hpp"
#include "log/line_json.hpp"
#include "log/tailer.hpp"

namespace tavo_log::outcome {
namespace {

std::vector<std::string> sample_lines(const std::string& name) {
    const std::filesystem::path path = std::string(TAVO_SOURCE_DIR "/testdata/") + name;
    auto tailer = tailing::LogTailer::open(path, 0, tailing::SkipPartial::No);
    EXPECT_TRUE(tailer) << name;
    if (!tailer) return {};
    std::vector<std::string> lines;
    while (true) {
        auto batch = tailer->poll();
        EXPECT_TRUE(batch) << name;
        if (!batch) return lines;
        for (auto& line : batch->lines) lines.push_back(std::move(line));
        if (batch->caught_up) return lines;
    }
}

OutcomeRecorder read_all(const std::vector<std::string>& lines) {
    OutcomeRecorder recorder(true, true);
    for (const std::string& line : lines) recorder.line(line);
    recorder.finish();
    return recorder;
}

TEST(ReadOutcome, the_fast_and_the_tree_json_readers_agree_on_every_sample_log) {
    struct Case {
        const char* file;
        Tally at_least;
    };
    const Case cases[] = {
        {"sample-player.log", {.draft_events = 7, .ranks = 1, .time_stamps = 4, .matches = 1}},
        {"sample-game.log", {.accepted_lines = 5, .games = 1, .frames = 5}},
        {"sample-lci-draft.log", {.draft_events = 40, .completions = 1}},
    };
    for (const Case& c : cases) {
        const auto lines = sample_lines(c.file);
        ASSERT_FALSE(lines.empty()) << c.file;
        const OutcomeRecorder fast = read_all(lines);
        const OutcomeRecorder tree = [&] {
            const ReferenceJsonScope reference;
            return read_all(lines);
        }();
        EXPECT_EQ(fast.records(), tree.records()) << c.file;
        EXPECT_EQ(fast.digest(), tree.digest()) << c.file;
        EXPECT_EQ(fast.tally(), tree.tally()) << c.file;
        const Tally& got = fast.tally();
        const Tally& want = c.at_least;
        EXPECT_GE(got.draft_events, want.draft_events) << c.file;
        EXPECT_GE(got.completions, want.completions) << c.file;
        EXPECT_GE(got.ranks, want.ranks) << c.file;
        EXPECT_GE(got.time_stamps, want.time_stamps) << c.file;
        EXPECT_GE(got.matches, want.matches) << c.file;
        EXPECT_GE(got.accepted_lines, want.accepted_lines) << c.file;
        EXPECT_GE(got.games, want.games) << c.file;
        EXPECT_GE(got.frames, want.frames) << c.file;
    }
}

}  // namespace
}  // namespace tavo_log::outcome
