/*
 * Derives display names and the limited/not limited decision from event ids by looking for known
 * words in their lower-cased text. The tests run in a fixed order and the first hit wins; an id
 * without a hit is returned unchanged, or as "Match" when empty. A live match prefers its own
 * format text and falls back to the event id when that says nothing.
 */
#include "app/engine/event_kind.hpp"

#include <initializer_list>

#include "base/text.hpp"
#include "draft/unicode_lower.hpp"

namespace tavo_overlay_lib {
namespace {

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
    for (std::string_view part : parts) {
        if (text.find(part) != std::string_view::npos) return true;
    }
    return false;
}

// "play" must be the whole id or be followed by an underscore, so "playoff" does not count.
bool is_play(std::string_view lower) { return lower == "play" || contains_any(lower, {"play_"}); }

std::string unmatched(std::string_view event_id) {
    return event_id.empty() ? std::string("Match") : std::string(event_id);
}

// Bytes of the UTF-8 sequence that starts the text (1 for an invalid lead byte).
std::size_t first_character_size(std::string_view text) {
    // The text must not be empty, because front() reads its first byte.
    const auto lead = static_cast<unsigned char>(text.front());
    std::size_t size = 1;
    if ((lead & 0xE0) == 0xC0) size = 2;
    else if ((lead & 0xF0) == 0xE0) size = 3;
    else if ((lead & 0xF8) == 0xF0) size = 4;
    // A sequence that is cut off or has a wrong continuation byte counts as one byte, so the split
    // never passes the end of the text.
    if (size > text.size()) return 1;
    for (std::size_t i = 1; i < size; ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return 1;
    }
    return size;
}

std::string title_case(std::string_view word) {
    const std::size_t head = first_character_size(word);
    return tavo_draft::unicode_upper(word.substr(0, head)) +
           tavo_draft::unicode_lower(word.substr(head));
}

}  // namespace

std::string match_kind(std::string_view event_id) {
    const std::string lower = tavo_draft::unicode_lower(event_id);
    if (contains_any(lower, {"draft", "sealed"})) return "Limited";
    if (contains_any(lower, {"ladder", "ranked"})) return "Ranked";
    if (is_play(lower)) return "Play";
    return unmatched(event_id);
}

std::string queue_kind(std::string_view event_id) {
    const std::string lower = tavo_draft::unicode_lower(event_id);
    if (contains_any(lower, {"contenderdraft"})) return "Contender Draft";
    if (contains_any(lower, {"quickdraft", "quick_draft"})) return "Quick Draft";
    if (contains_any(lower, {"traditionaldraft", "traddraft", "trad_draft"})) {
        return "Traditional Draft";
    }
    if (contains_any(lower, {"premierdraft", "compdraft"})) return "Premier Draft";
    if (contains_any(lower, {"sealed"})) return "Sealed";
    // Asked before the play test, so "Play_Ranked" becomes "Ranked" and not "Play".
    if (contains_any(lower, {"ladder", "ranked"})) return "Ranked";
    if (is_play(lower)) return "Play";
    if (contains_any(lower, {"challenge", "friendly"})) return "Direct Challenge";
    return unmatched(event_id);
}

bool is_limited_event(std::string_view event_id) {
    return contains_any(tavo_draft::unicode_lower(event_id), {"draft", "sealed"});
}

bool is_limited_record(const MatchRecord& record) {
    if (is_limited_event(record.event_id)) return true;
    // The stored kind counts only when the event id does not decide. A record marked "Limited" is
    // still refused when its id is "Ladder" or starts with "play_".
    if (tavo_base::text::ascii_lower(record.match_kind) != "limited") return false;
    const std::string ascii = tavo_base::text::ascii_lower(record.event_id);
    if (contains_any(ascii, {"ladder", "ranked"})) return false;
    return ascii != "play" && !ascii.starts_with("play_");
}

std::string live_match_kind(std::string_view match_format, std::string_view event_id) {
    std::string_view format = tavo_base::text::trim(match_format);
    constexpr std::string_view k_prefix = "SuperFormat_";
    while (format.starts_with(k_prefix)) format.remove_prefix(k_prefix.size());
    if (format.empty() || tavo_base::text::ascii_lower(format) == "unknown") {
        return match_kind(event_id);
    }
    std::string out;
    while (!format.empty()) {
        const std::size_t end = format.find('_');
        const std::string_view piece = format.substr(0, end);
        // Two underscores in a row give an empty piece, which is skipped:
        // "SuperFormat_best__of_THREE" becomes "Best Of Three" with single spaces.
        if (!piece.empty()) {
            if (!out.empty()) out += ' ';
            out += title_case(piece);
        }
        if (end == std::string_view::npos) break;
        format.remove_prefix(end + 1);
    }
    return out;
}

}  // namespace tavo_overlay_lib
