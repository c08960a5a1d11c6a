#include "log/id_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace tavo_log::matchtrack {
namespace {

// Every id of `reference` is found with its value, and a few ids around each that it lacks are
// not.
void expect_same(const IdMap<std::uint32_t>& map, const std::map<std::int64_t, std::uint32_t>& reference) {
    ASSERT_EQ(map.size(), reference.size());
    for (const auto& [id, value] : reference) {
        const std::uint32_t* found = map.find(id);
        ASSERT_NE(found, nullptr) << id;
        EXPECT_EQ(*found, value) << id;
        for (const std::int64_t near : {id - 64, id - 1, id + 1, id + 64}) {
            EXPECT_EQ(map.contains(near), reference.contains(near)) << near;
        }
    }
}

// Ids in runs (a game's ids), in strides that share the low bits or the run number, negative
// ones and the extremes; half are erased again in another order, then more are added.
TEST(IdMap, finds_what_a_map_finds_through_growth_erasure_and_clearing) {
    const struct {
        const char* name;
        std::int64_t first;
        std::int64_t step;
        int count;
    } patterns[] = {
        {"one run", 1, 1, 5000},
        {"every fourth", 1, 4, 5000},
        {"one per run of 64", 64, 64, 3000},
        {"same low bits, far apart", 5, std::int64_t{1} << 32, 2000},
        {"negative", -1, -3, 3000},
        {"near the top", INT64_MAX - 4100, 1, 4000},
    };
    for (const auto& pattern : patterns) {
        SCOPED_TRACE(pattern.name);
        IdMap<std::uint32_t> map;
        std::map<std::int64_t, std::uint32_t> reference;
        std::vector<std::int64_t> ids;
        for (int i = 0; i < pattern.count; ++i) {
            const std::int64_t id = pattern.first + pattern.step * i;
            ids.push_back(id);
            map.insert_or_assign(id, static_cast<std::uint32_t>(i));
            reference[id] = static_cast<std::uint32_t>(i);
        }
        map[ids[3]] = 77;  // written over in place
        reference[ids[3]] = 77;
        expect_same(map, reference);

        std::mt19937 shuffle(7);
        std::shuffle(ids.begin(), ids.end(), shuffle);
        for (std::size_t i = 0; i < ids.size() / 2; ++i) {
            EXPECT_EQ(map.erase(ids[i]), 1u);
            EXPECT_EQ(map.erase(ids[i]), 0u);
            reference.erase(ids[i]);
        }
        expect_same(map, reference);
        for (std::size_t i = 0; i < ids.size() / 4; ++i) {
            EXPECT_TRUE(map.try_emplace(ids[i], 5).second);
            reference[ids[i]] = 5;
        }
        expect_same(map, reference);

        map.clear();
        EXPECT_TRUE(map.empty());
        EXPECT_FALSE(map.contains(ids.front()));
        map.insert_or_assign(ids.back(), 9);
        EXPECT_EQ(*map.find(ids.back()), 9u);
        EXPECT_EQ(map.size(), 1u);
    }
}

}  // namespace
}  // namespace tavo_log::matchtrack
