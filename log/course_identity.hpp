#pragma once
// Ties a finished match to the course (run) it belongs to: learns the current course of each
// event from the log, binds it to the match that starts playing, and stamps the completed match
// with a hash of the course id.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "log/completed_match.hpp"

namespace tavo_log {

// SHA-256 of "tavo-run-v2-course", a zero byte and the course id as written (64 lower-case hex digits).
std::string hash_authoritative_course_id(std::string_view course_id);

namespace course_identity {

struct CourseIdentity {
    std::string course_id;   // a 36-character UUID text, any letter case
    std::string event_name;  // never empty
    bool operator==(const CourseIdentity&) const = default;
};

// 36 bytes: hex digits with "-" at 8, 13, 18 and 23; no version or variant check.
bool is_uuid36(std::string_view text);

// A course in the "DeckSelect" or "CreateMatch" module with a UUID id and an event name.
std::optional<CourseIdentity> parse_course(const nlohmann::json& value);

class CourseIdentityTracker {
public:
    // Learns courses from course lists and course records, and binds one at match start.
    void ingest_line(std::string_view line);
    // Only lines that can name a course or start a match are parsed: a course list or record
    // needs the key "Courses" or "CourseId" written as it is, a match start its state word. Keys
    // and values could also be spelled with \u escapes, so a line holding one is parsed as well.
    void ingest_line(std::string_view line, const LineKeys& keys) {
        if (keys.courses || keys.course_id || keys.room_playing || keys.backslash_u) {
            ingest_candidate(line, keys);
        }
    }
    // Reads a completed match and stamps it with the course hash when it is the bound match.
    std::optional<CompletedMatch> parse_completed_match(
        std::string_view line, std::optional<std::uint32_t> own_seat) const;
    std::optional<CompletedMatch> parse_completed_match(std::string_view line,
                                                        std::optional<std::uint32_t> own_seat,
                                                        const LineKeys& keys) const {
        auto match = tavo_log::parse_completed_match(line, own_seat, keys);
        if (match) stamp(*match);
        return match;
    }
    void reset();

    const std::optional<CourseIdentity>& current() const { return m_current; }
    const std::optional<std::string>& current_match_id() const { return m_current_match_id; }
    const std::map<std::string, std::string, std::less<>>& courses() const { return m_courses; }
    const std::set<std::string, std::less<>>& ambiguous_events() const {
        return m_ambiguous_events;
    }

private:
    void ingest_candidate(std::string_view line, const LineKeys& keys);
    void stamp(CompletedMatch& match) const;
    // Over the tree's value or the fast reader's (log/line_dom.hpp).
    // The line's object's members of the course keys, "Courses" and the room event.
    template <class Value>
    void learn_courses(const std::array<Value, 5>& fields);
    template <class Value>
    void bind_match_start(Value event);

    std::optional<CourseIdentity> m_current;
    std::optional<std::string> m_current_match_id;
    std::map<std::string, std::string, std::less<>> m_courses;  // event name → course id
    std::set<std::string, std::less<>> m_ambiguous_events;
    // The hash of the bound course's id, worked out once per id.
    std::optional<std::string> m_hashed_course_id;
    std::string m_course_hash;
};

}  // namespace course_identity
}  // namespace tavo_log
