// Game-log lines through every line reader: draft events, completed matches (plain and stamped
// by the course tracker, which keeps its state across the lines of one input), ranks, time
// stamps and the shared JSON helpers.

#include <cstdint>
#include <optional>

#include "fuzz/fuzz_support.hpp"
#include "log/completed_match.hpp"
#include "log/course_identity.hpp"
#include "log/line_json.hpp"
#include "log/line_parser.hpp"
#include "log/log_timestamp.hpp"
#include "log/rank_snapshot.hpp"

int tavo_fuzz::one_input(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the player's seat (none for 0xff), the rest is the log text.
    const std::optional<std::uint32_t> seat =
        data[0] == 0xff ? std::nullopt : std::optional<std::uint32_t>(data[0] % 4);
    const std::string_view text = tavo_fuzz::as_text(data + 1, size - 1);

    tavo_log::course_identity::CourseIdentityTracker courses;
    for (const std::string_view line : tavo_fuzz::split(text, "\n")) {
        (void)tavo_log::parse_line(line);
        (void)tavo_log::parse_draft_event(line);
        (void)tavo_log::parse_completed_match(line, seat);
        (void)tavo_log::parse_rank_snapshot(line);
        (void)tavo_log::parse_log_timestamp_ms(line);
        (void)tavo_log::is_draft_completion_line(line);
        courses.ingest_line(line);
        (void)courses.parse_completed_match(line, seat);
        (void)tavo_log::parse_ids_from_csv(line);
        (void)tavo_log::parse_decimal(line, UINT64_MAX);
        if (const auto value = tavo_log::parse_first_object(line)) {
            (void)tavo_log::draft_id_in_json(*value);
            (void)tavo_log::parse_ids(*value);
            (void)tavo_log::course_identity::parse_course(*value);
        }
    }
    return 0;
}
