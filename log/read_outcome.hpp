#pragma once
// What the line readers and a recording match tracker make of a run of log lines, written as one
// text record per result: draft events, completions, ranks, time stamps, finished matches, the
// tracker's accepted lines with their deck and gameplay snapshots, and each recorded game (its
// replay id, header and frames). Two ways of reading the same lines agree when their records do.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "log/match_tracker.hpp"

namespace tavo_log::outcome {

struct Tally {
    std::uint64_t lines = 0;
    std::uint64_t draft_events = 0;
    std::uint64_t completions = 0;
    std::uint64_t ranks = 0;
    std::uint64_t time_stamps = 0;
    std::uint64_t matches = 0;
    std::uint64_t accepted_lines = 0;  // lines the tracker took
    std::uint64_t games = 0;
    std::uint64_t frames = 0;
    bool operator==(const Tally&) const = default;
};

class OutcomeRecorder {
  public:
    // `keep_records`: keep every record (for a test to compare); otherwise only the digest.
    // `track_matches`: also run the match tracker, with recording on.
    OutcomeRecorder(bool keep_records, bool track_matches);

    void line(std::string_view line);
    // Ends the recording and takes the last games.
    void finish();

    const std::vector<std::string>& records() const { return m_records; }
    // FNV-1a over every record in order.
    std::uint64_t digest() const { return m_digest; }
    const Tally& tally() const { return m_tally; }

  private:
    void add(std::string record);
    void take_games();

    bool m_keep_records;
    bool m_track_matches;
    matchtrack::MatchTracker m_tracker;
    course_identity::CourseIdentityTracker m_courses;
    std::vector<std::string> m_records;
    std::uint64_t m_digest = 14695981039346656037ULL;
    Tally m_tally;
};

}  // namespace tavo_log::outcome
