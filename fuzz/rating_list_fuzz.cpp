// Rating lists in the 17Lands form: the list reader, the map by card id, and the reader of one
// record from an already parsed value; and the game's event name the ratings are looked up by.

#include <cstdint>
#include <cstdlib>

#include "base/json.hpp"
#include "draft/ratings/event_name.hpp"
#include "draft/ratings/rating.hpp"
#include "fuzz/fuzz_support.hpp"

int tavo_fuzz::one_input(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = tavo_fuzz::as_text(data, size);
    (void)tavo_draft::parse_event_name(text);
    if (auto list = tavo_draft::read_rating_list(text)) {
        const std::size_t count = list->size();
        const auto map = tavo_draft::ratings_map(std::move(*list));
        if (map.size() > count) std::abort();
    }
    if (auto value = tavo_base::json::parse(text)) {
        if (value->is_array()) {
            for (const auto& item : *value) (void)tavo_draft::read_rating_value(item);
        } else {
            (void)tavo_draft::read_rating_value(*value);
        }
    }
    return 0;
}
