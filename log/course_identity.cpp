#include "log/course_identity.hpp"

#include "base/hash.hpp"
#include "log/line_dom.hpp"
#include "log/line_json.hpp"

namespace tavo_log {

std::string hash_authoritative_course_id(std::string_view course_id) {
    return tavo_base::domain_hash_hex("tavo-run-v2-course", course_id);
}

namespace course_identity {
namespace {

using nlohmann::json;

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The keywords that may concern courses (`ingest_line`), a \u pair only when it is an escape.
bool may_concern_courses(std::string_view line, const LineKeys& keys) {
    return keys.courses || keys.course_id || keys.room_playing ||
           (keys.backslash_u && contains_unicode_escape(line));
}

}  // namespace

bool is_uuid36(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash_position = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash_position ? text[i] != '-' : !is_hex_digit(text[i])) return false;
    }
    return true;
}

namespace {

using line_dom::member;
using line_dom::member_path;
using line_dom::text;

template <class Value>
std::optional<CourseIdentity> read_course(Value value) {
    const auto course_id = text(member(value, "CourseId"));
    const auto event_name = text(member(value, "InternalEventName"));
    const auto module = text(member(value, "CurrentModule"));
    if (!course_id || !event_name || !module) return std::nullopt;
    if (*module != "DeckSelect" && *module != "CreateMatch") return std::nullopt;
    if (!is_uuid36(*course_id) || event_name->empty()) return std::nullopt;
    return CourseIdentity{std::string(*course_id), std::string(*event_name)};
}

}  // namespace

std::optional<CourseIdentity> parse_course(const json& value) {
    return read_course(line_dom::TreeValue(&value));
}

void CourseIdentityTracker::ingest_line(std::string_view line) {
    ingest_line(line, scan_line_keys(line));
}

void CourseIdentityTracker::ingest_candidate(std::string_view line, const LineKeys& keys) {
    if (!may_concern_courses(line, keys)) return;
    line_dom::read_first_object(line, [&](auto object) {
        learn_courses(object);
        bind_match_start(object);
    });
}

template <class Value>
void CourseIdentityTracker::learn_courses(Value object) {
    std::map<std::string, std::string, std::less<>> courses;
    std::set<std::string, std::less<>> ambiguous;
    const bool listed = line_dom::for_each_element(member(object, "Courses"), [&](Value element) {
        auto course = read_course(element);
        if (!course || ambiguous.contains(course->event_name)) return;
        // A second course for one event makes the event ambiguous, equal ids or not.
        const auto [it, inserted] = courses.try_emplace(course->event_name, course->course_id);
        if (!inserted) {
            courses.erase(it);
            ambiguous.insert(std::move(course->event_name));
        }
    });
    if (listed) {
        m_courses = std::move(courses);
        m_ambiguous_events = std::move(ambiguous);
        return;
    }
    if (auto course = read_course(object)) {
        if (const auto it = m_ambiguous_events.find(course->event_name);
            it != m_ambiguous_events.end()) {
            m_ambiguous_events.erase(it);
        }
        m_courses.insert_or_assign(std::move(course->event_name), std::move(course->course_id));
        return;
    }
    const auto event_name = text(member(object, "InternalEventName"));
    if (event_name && member(object, "CourseId")) {
        if (const auto it = m_courses.find(*event_name); it != m_courses.end()) m_courses.erase(it);
        if (const auto it = m_ambiguous_events.find(*event_name); it != m_ambiguous_events.end()) {
            m_ambiguous_events.erase(it);
        }
    }
}

template <class Value>
void CourseIdentityTracker::bind_match_start(Value object) {
    const Value room = member_path(object, {"matchGameRoomStateChangedEvent", "gameRoomInfo"});
    if (!room) return;
    if (text(member(room, "stateType")) != "MatchGameRoomStateType_Playing") return;

    std::set<std::string, std::less<>> event_ids;
    line_dom::for_each_element(member_path(room, {"gameRoomConfig", "reservedPlayers"}),
                               [&](Value entry) {
                                   if (const auto event_id = text(member(entry, "eventId"))) {
                                       event_ids.emplace(*event_id);
                                   }
                               });
    const auto match_id = text(member_path(room, {"gameRoomConfig", "matchId"}));
    m_current_match_id.reset();
    if (match_id && !match_id->empty()) m_current_match_id.emplace(*match_id);

    m_current.reset();
    if (!m_current_match_id || event_ids.size() != 1) return;
    const std::string& event_id = *event_ids.begin();
    if (m_ambiguous_events.contains(event_id)) return;
    if (const auto it = m_courses.find(event_id); it != m_courses.end()) {
        m_current = CourseIdentity{it->second, event_id};
    }
}

std::optional<CompletedMatch> CourseIdentityTracker::parse_completed_match(
    std::string_view line, std::optional<std::uint32_t> own_seat) const {
    return parse_completed_match(line, own_seat, scan_line_keys(line));
}

void CourseIdentityTracker::stamp(CompletedMatch& match) const {
    if (m_current && m_current->event_name == match.event_id && m_current_match_id &&
        *m_current_match_id == match.match_id) {
        match.authoritative_course_id = hash_authoritative_course_id(m_current->course_id);
        match.course_authoritative = true;
    }
}

void CourseIdentityTracker::reset() {
    m_current.reset();
    m_current_match_id.reset();
    m_courses.clear();
    m_ambiguous_events.clear();
}

}  // namespace course_identity
}  // namespace tavo_log
