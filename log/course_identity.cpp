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
    // The letter case bit set, 'A' to 'F' fall on 'a' to 'f'.
    const auto lower = static_cast<unsigned char>(c | 0x20);
    return static_cast<unsigned char>(c - '0') < 10 || static_cast<unsigned char>(lower - 'a') < 6;
}

// The keywords that may concern courses (`ingest_line`), a \u pair only when it is an escape.
bool may_concern_courses(std::string_view line, const LineKeys& keys) {
    return keys.courses || keys.course_id || keys.room_playing ||
           (keys.backslash_u && contains_unicode_escape(line));
}

}  // namespace

bool is_uuid36(std::string_view text) {
    if (text.size() != 36) return false;
    if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return false;
    // The digits run between the dashes, four groups and the last twelve.
    for (const auto& [from, to] : {std::pair{0, 8}, {9, 13}, {14, 18}, {19, 23}, {24, 36}}) {
        for (int i = from; i < to; ++i) {
            if (!is_hex_digit(text[static_cast<std::size_t>(i)])) return false;
        }
    }
    return true;
}

namespace {

using line_dom::member;
using line_dom::member_path;
using line_dom::text;

// A course's members, and the course they make, its texts still in the line.
constexpr line_dom::Keys<3> k_course_keys{"CourseId", "InternalEventName", "CurrentModule"};
struct CourseView {
    std::string_view course_id;
    std::string_view event_name;
};

template <class Value>
std::optional<CourseView> course_of(const std::array<Value, 3>& fields) {
    const auto course_id = text(fields[0]);
    const auto event_name = text(fields[1]);
    const auto module = text(fields[2]);
    if (!course_id || !event_name || !module) return std::nullopt;
    if (*module != "DeckSelect" && *module != "CreateMatch") return std::nullopt;
    if (!is_uuid36(*course_id) || event_name->empty()) return std::nullopt;
    return CourseView{*course_id, *event_name};
}

template <class Value>
std::optional<CourseView> read_course(Value value) {
    return course_of(line_dom::members(value, k_course_keys));
}

using CourseMap = std::map<std::string, std::string, std::less<>>;
using EventSet = std::set<std::string, std::less<>>;

// True when a course list makes the courses and ambiguous events already known, as the game's
// repeated lists mostly do: each event listed once with its known id, each listed more often
// known as ambiguous, and nothing else known. Longer lists are built again instead.
template <class Value>
bool lists_known_courses(Value list, const CourseMap& courses, const EventSet& ambiguous) {
    std::array<CourseView, 16> views;
    std::size_t count = 0;
    bool fits = true;
    const bool listed = line_dom::for_each_element(list, [&](Value element) {
        const auto course = fits ? read_course(element) : std::nullopt;
        if (!course) return;
        fits = count < views.size();
        if (fits) views[count++] = *course;
    });
    if (!listed || !fits) return false;
    std::size_t singles = 0;
    std::size_t repeated = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view event = views[i].event_name;
        std::size_t listings = 0;
        bool first = true;
        for (std::size_t j = 0; j < count; ++j) {
            if (views[j].event_name != event) continue;
            ++listings;
            first = first && j >= i;
        }
        if (listings == 1) {
            const auto known = courses.find(event);
            if (known == courses.end() || known->second != views[i].course_id) return false;
            ++singles;
        } else if (first) {
            if (!ambiguous.contains(event)) return false;
            ++repeated;
        }
    }
    return singles == courses.size() && repeated == ambiguous.size();
}

// The members a line's object is read for: a course's, then "Courses" and the room event.
constexpr line_dom::Keys<5> k_line_keys{"CourseId", "InternalEventName", "CurrentModule", "Courses",
                                        "matchGameRoomStateChangedEvent"};

// The text in `out`, its buffer kept.
void assign(std::optional<std::string>& out, std::string_view text) {
    if (out) {
        out->assign(text);
    } else {
        out.emplace(text);
    }
}

}  // namespace

std::optional<CourseIdentity> parse_course(const json& value) {
    const auto course = read_course(line_dom::TreeValue(&value));
    if (!course) return std::nullopt;
    return CourseIdentity{std::string(course->course_id), std::string(course->event_name)};
}

void CourseIdentityTracker::ingest_line(std::string_view line) {
    ingest_line(line, scan_line_keys(line));
}

void CourseIdentityTracker::ingest_candidate(std::string_view line, const LineKeys& keys) {
    if (!may_concern_courses(line, keys)) return;
    // Without "Courses", the Playing state or an escape that could spell them, only a "CourseId"
    // member of the object can tell a course; a join reply holds its course one level down. The
    // tree reading goes without this check, so the two readings compare it.
    if (!keys.courses && !keys.room_playing && !keys.backslash_u &&
        !line_dom::reference_reading() && !line_dom::may_have_member(line, {k_line_keys[0]})) {
        return;
    }
    line_dom::read_first_object(line, [&](auto object) {
        const auto fields = line_dom::members(object, k_line_keys);
        learn_courses(fields);
        bind_match_start(fields[4]);
    });
}

template <class Value>
void CourseIdentityTracker::learn_courses(const std::array<Value, 5>& fields) {
    if (lists_known_courses(fields[3], m_courses, m_ambiguous_events)) return;
    CourseMap courses;
    EventSet ambiguous;
    const bool listed = line_dom::for_each_element(fields[3], [&](Value element) {
        const auto course = read_course(element);
        if (!course || ambiguous.contains(course->event_name)) return;
        // A second course for one event makes the event ambiguous, equal ids or not.
        const auto [it, inserted] =
            courses.try_emplace(std::string(course->event_name), course->course_id);
        if (!inserted) {
            courses.erase(it);
            ambiguous.emplace(course->event_name);
        }
    });
    if (listed) {
        m_courses = std::move(courses);
        m_ambiguous_events = std::move(ambiguous);
        return;
    }
    if (const auto course = course_of(std::array<Value, 3>{fields[0], fields[1], fields[2]})) {
        if (const auto it = m_ambiguous_events.find(course->event_name);
            it != m_ambiguous_events.end()) {
            m_ambiguous_events.erase(it);
        }
        if (const auto it = m_courses.find(course->event_name); it != m_courses.end()) {
            it->second.assign(course->course_id);
        } else {
            m_courses.emplace(course->event_name, course->course_id);
        }
        return;
    }
    const auto event_name = text(fields[1]);
    if (event_name && fields[0]) {
        if (const auto it = m_courses.find(*event_name); it != m_courses.end()) m_courses.erase(it);
        if (const auto it = m_ambiguous_events.find(*event_name); it != m_ambiguous_events.end()) {
            m_ambiguous_events.erase(it);
        }
    }
}

template <class Value>
void CourseIdentityTracker::bind_match_start(Value event) {
    const Value room = member(event, "gameRoomInfo");
    if (!room) return;
    const auto room_fields =
        line_dom::members(room, line_dom::Keys<2>{"stateType", "gameRoomConfig"});
    if (text(room_fields[0]) != "MatchGameRoomStateType_Playing") return;

    // The one event id of the reserved players, or none when they name none or several.
    const auto config =
        line_dom::members(room_fields[1], line_dom::Keys<2>{"reservedPlayers", "matchId"});
    std::optional<std::string_view> event_id;
    bool several = false;
    line_dom::for_each_element(config[0], [&](Value entry) {
        const auto id = text(member(entry, "eventId"));
        if (!id) return;
        if (event_id && *event_id != *id) several = true;
        event_id = id;
    });
    const auto match_id = text(config[1]);
    if (match_id && !match_id->empty()) {
        assign(m_current_match_id, *match_id);
    } else {
        m_current_match_id.reset();
    }

    const auto course =
        m_current_match_id && event_id && !several && !m_ambiguous_events.contains(*event_id)
            ? m_courses.find(*event_id)
            : m_courses.end();
    if (course == m_courses.end()) {
        m_current.reset();
        return;
    }
    // The bound course written over the last one, its buffers kept.
    if (!m_current) m_current.emplace();
    m_current->course_id = course->second;
    m_current->event_name = *event_id;
    if (m_hashed_course_id != course->second) {
        m_course_hash = hash_authoritative_course_id(course->second);
        m_hashed_course_id.emplace(course->second);
    }
}

std::optional<CompletedMatch> CourseIdentityTracker::parse_completed_match(
    std::string_view line, std::optional<std::uint32_t> own_seat) const {
    return parse_completed_match(line, own_seat, scan_line_keys(line));
}

void CourseIdentityTracker::stamp(CompletedMatch& match) const {
    if (m_current && m_current->event_name == match.event_id && m_current_match_id &&
        *m_current_match_id == match.match_id) {
        match.authoritative_course_id = m_course_hash;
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
