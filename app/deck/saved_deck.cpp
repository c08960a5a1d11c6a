/*
 * Turns one log line into a map of card id to copies, or into nothing. saved_deck first rejects
 * lines by a plain text search, then parses the first JSON object, picks the single course that
 * is_create_match_course accepts, and sums its main deck, with positive_u32 checking every number.
 * It is all or nothing: one bad entry discards the whole deck, so a caller does not get a partial
 * one.
 */
#include "app/deck/saved_deck.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "log/line_json.hpp"

namespace tavo_overlay_lib::deck_stats {

namespace {

bool is_create_match_course(const nlohmann::json& course, std::string_view event_name) {
    if (!course.is_object()) return false;
    return tavo_log::string_equals(tavo_log::direct_member(course, "InternalEventName"),
                                   event_name) &&
           tavo_log::string_equals(tavo_log::direct_member(course, "CurrentModule"),
                                   "CreateMatch");
}

// Range check before the narrowing cast: 4294967295 passes, while 4294967296 would otherwise wrap
// to 0.
std::optional<std::uint32_t> positive_u32(const nlohmann::json* value) {
    const std::optional<std::uint64_t> number = tavo_log::non_negative_integer(value);
    if (!number || *number == 0 || *number > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(*number);
}

}  // namespace

std::optional<std::map<std::uint32_t, std::uint32_t>> saved_deck(std::string_view line,
                                                                 std::string_view event_name) {
    if (event_name.empty()) return std::nullopt;
    // Cheap text test that spares other lines the JSON parse. The closing quote is part of the
    // search, so a longer key such as CourseDeckX does not pass.
    if (!tavo_log::contains(line, "\"CourseDeck\"")) return std::nullopt;
    const std::optional<std::string_view> object = tavo_log::first_json_object_pub(line);
    if (!object) return std::nullopt;
    const std::optional<nlohmann::json> message = tavo_log::parse_log_json(*object);
    if (!message || !message->is_object()) return std::nullopt;
    const nlohmann::json* courses = tavo_log::array_member(*message, "Courses");
    if (courses == nullptr || courses->empty()) return std::nullopt;

    const nlohmann::json* chosen = nullptr;
    for (const nlohmann::json& course : *courses) {
        if (!is_create_match_course(course, event_name)) continue;
        // The loop runs on after a match to notice a second one, since neither could be preferred.
        if (chosen != nullptr) return std::nullopt;  // two courses claim the event
        chosen = &course;
    }
    if (chosen == nullptr) return std::nullopt;
    const nlohmann::json* main_deck = tavo_log::member_path(*chosen, {"CourseDeck", "MainDeck"});
    if (main_deck == nullptr || !main_deck->is_array()) return std::nullopt;

    std::map<std::uint32_t, std::uint32_t> deck;
    std::uint32_t total = 0;
    for (const nlohmann::json& entry : *main_deck) {
        if (!entry.is_object()) return std::nullopt;
        const std::optional<std::uint32_t> id = positive_u32(tavo_log::direct_member(entry, "cardId"));
        const std::optional<std::uint32_t> qty =
            positive_u32(tavo_log::direct_member(entry, "quantity"));
        if (!id || !qty) return std::nullopt;
        // total stays at or below the limit, so the subtraction cannot wrap. With 248 cards
        // counted, a quantity of 2 passes and 3 is refused.
        if (*qty > k_saved_deck_max_cards - total) return std::nullopt;
        total += *qty;
        deck[*id] += *qty;  // bounded by the total, so it cannot overflow
    }
    if (deck.empty()) return std::nullopt;
    return deck;
}

}  // namespace tavo_overlay_lib::deck_stats
