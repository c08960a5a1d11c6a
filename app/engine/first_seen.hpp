#pragma once
// Each card id once, in the order first seen: the ids a draft's look-ups gather repeat (the pool
// is among the packs seen).

#include <cstdint>
#include <unordered_set>
#include <vector>

namespace tavo_overlay_lib {

inline std::vector<std::uint32_t> first_seen(const std::vector<std::uint32_t>& ids) {
    std::vector<std::uint32_t> unique_ids;
    unique_ids.reserve(ids.size());
    std::unordered_set<std::uint32_t> seen;
    seen.reserve(ids.size());
    for (const std::uint32_t id : ids) {
        if (seen.insert(id).second) unique_ids.push_back(id);
    }
    return unique_ids;
}

}  // namespace tavo_overlay_lib
