#pragma once
// One pack shown during the current draft, as the Engine remembers it for the draft capture.

#include <cstdint>
#include <vector>

namespace tavo_overlay_lib {

// Not serialised. Pack and pick indexes count from 0.
struct SeenDraftPack {
    std::vector<std::uint32_t> card_ids;  // pack order
    std::uint32_t pack_index = 0;
    std::uint32_t pick_index = 0;

    bool operator==(const SeenDraftPack&) const = default;
};

}  // namespace tavo_overlay_lib
