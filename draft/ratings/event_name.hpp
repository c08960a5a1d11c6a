#pragma once
// The set and format under which ratings are looked up, read from the game's event name.

#include <string>
#include <string_view>

namespace tavo_draft {

struct EventSetFormat {
    std::string set;  // upper case, or empty; 3 to 5 bytes before upper-casing (which can change the length)
    std::string
        format;  // "PremierDraft", "QuickDraft", "TradDraft", "Sealed", "Unknown" or as written

    bool operator==(const EventSetFormat&) const = default;
};

// "PremierDraft_LCI_20231212" → ("LCI", "PremierDraft"). Never fails.
EventSetFormat parse_event_name(std::string_view event_name);

}  // namespace tavo_draft
