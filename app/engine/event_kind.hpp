#pragma once
// Labels of the game's event ids: the broad match kind and the queue stored with each match
// record, whether an event or a stored record is Limited, and the kind shown in the live deck
// view. Substring tests on a lower-cased copy, first match wins; none of them fails.

#include <string>
#include <string_view>

#include "app/engine/match_record.hpp"

namespace tavo_overlay_lib {

// "Limited", "Ranked", "Play", the event id itself, or "Match" for an empty one.
std::string match_kind(std::string_view event_id);
// "Contender Draft", "Quick Draft", "Traditional Draft", "Premier Draft", "Sealed", "Ranked",
// "Play", "Direct Challenge", the event id itself, or "Match" for an empty one.
std::string queue_kind(std::string_view event_id);
// The event id contains "draft" or "sealed" in any case (Unicode lower-casing).
bool is_limited_event(std::string_view event_id);
// A Limited event, or a record whose stored kind says Limited and whose event id (ASCII
// lower-cased) names no ladder, ranked or play queue.
bool is_limited_record(const MatchRecord& record);
// The game's match format in title-cased words ("SuperFormat_TRADITIONAL_STANDARD" gives
// "Traditional Standard"); `match_kind` of the event id when the format is blank or unknown.
std::string live_match_kind(std::string_view match_format, std::string_view event_id);

}  // namespace tavo_overlay_lib
