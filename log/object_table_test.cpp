#include "log/object_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace tavo_log::matchtrack {
namespace {

using Reference = std::map<std::int64_t, std::uint32_t>;  // id -> the card id its object holds

// The table walks the reference's ids in ascending order, each with its own object, and finds
// every id of it and none around them that it lacks.
void expect_same(const ObjectTable& table, const Reference& reference) {
    ASSERT_EQ(table.size(), reference.size());
    std::vector<std::pair<std::int64_t, std::optional<std::uint32_t>>> walked;
    for (const auto& [id, object] : table) walked.emplace_back(id, object.grp_id);
    std::vector<std::pair<std::int64_t, std::optional<std::uint32_t>>> expected;
    for (const auto& [id, grp] : reference) expected.emplace_back(id, grp);
    ASSERT_EQ(walked, expected);
    for (const auto& [id, grp] : reference) {
        const TrackedObject* object = table.find(id);
        ASSERT_NE(object, nullptr) << id;
        EXPECT_EQ(object->grp_id, grp) << id;
        for (const std::int64_t near : {id - 1, id + 1}) {
            EXPECT_EQ(table.contains(near), reference.contains(near)) << near;
        }
    }
}

// Objects made in several orders, then dropped, moved to new ids above, below and between the
// others, and made again at ids dropped before (their slots are taken again), within one hold
// of the walk order (as a state message does) or with the order kept at each step.
TEST(ObjectTable, walks_and_finds_what_an_ordered_map_holds) {
    const struct {
        const char* name;
        int count;
        bool ascending;
        bool shuffled;
        bool held;
    } cases[] = {
        {"ascending, held", 3000, true, false, true},
        {"ascending, kept in order", 3000, true, false, false},
        {"descending, held", 2000, false, false, true},
        {"shuffled, held", 2000, true, true, true},
        {"shuffled, kept in order", 600, true, true, false},
        {"a few", 5, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ObjectTable table;
        Reference reference;
        std::vector<std::int64_t> ids;
        for (int i = 0; i < c.count; ++i) ids.push_back(c.ascending ? 100 + 3 * i : 100000 - 3 * i);
        std::mt19937 shuffle(11);
        if (c.shuffled) std::shuffle(ids.begin(), ids.end(), shuffle);
        const auto make = [&](std::int64_t id, std::uint32_t grp) {
            const auto [object, made] = table.try_emplace(id);
            EXPECT_TRUE(made) << id;
            object->grp_id = grp;
            reference[id] = grp;
        };
        {
            std::optional<ObjectTable::OrderHold> hold;
            if (c.held) hold.emplace(table);
            for (std::size_t i = 0; i < ids.size(); ++i)
                make(ids[i], static_cast<std::uint32_t>(i));
        }
        expect_same(table, reference);

        std::optional<ObjectTable::OrderHold> hold;
        if (c.held) hold.emplace(table);
        std::vector<std::int64_t> dropped;
        for (std::size_t i = 0; i < ids.size(); i += 3) {
            EXPECT_EQ(table.erase(ids[i]), 1u);
            EXPECT_EQ(table.erase(ids[i]), 0u);
            reference.erase(ids[i]);
            dropped.push_back(ids[i]);
        }
        // Moves to an id past every other, one before every other and one between two.
        for (std::size_t i = 1; i < ids.size(); i += 5) {
            if (!reference.contains(ids[i])) continue;
            const std::int64_t to = i % 3 == 1   ? ids[i] + 1'000'000
                                    : i % 3 == 2 ? -ids[i]
                                                 : ids[i] + 1;
            EXPECT_TRUE(table.rename(ids[i], to));
            reference[to] = reference[ids[i]];
            reference.erase(ids[i]);
        }
        EXPECT_FALSE(table.rename(-5, 7));  // nothing to move
        // Half the dropped ids come back, each into the slot the last drop left free.
        for (std::size_t i = 0; i < dropped.size(); i += 2)
            make(dropped[i], 900000 + static_cast<std::uint32_t>(i));
        // An existing id is found, not made again.
        if (!reference.empty()) {
            const auto [object, made] = table.try_emplace(reference.begin()->first);
            EXPECT_FALSE(made);
            EXPECT_EQ(object->grp_id, reference.begin()->second);
        }
        hold.reset();
        expect_same(table, reference);

        table.clear();
        EXPECT_TRUE(table.empty());
        EXPECT_EQ(table.begin(), table.end());
        EXPECT_FALSE(table.contains(ids.front()));
        make(ids.back(), 5);
        expect_same(table, {{ids.back(), 5}});
    }
}

TrackedObject card(std::uint32_t grp) {
    TrackedObject object;
    object.grp_id = grp;
    return object;
}

// An id dropped and made again within one hold, taking back its own slot, is walked once.
TEST(ObjectTable, an_id_made_again_in_its_own_slot_is_walked_once) {
    ObjectTable table{{10, card(1)}, {20, card(2)}, {30, card(3)}};
    {
        ObjectTable::OrderHold hold(table);
        table.erase(20);
        table[20].grp_id = 7;
        table.erase(30);
        table[30].grp_id = 8;
    }
    expect_same(table, {{10, 1}, {20, 7}, {30, 8}});
}

// An object's kind text reads back as it was written, whether held in place or past that room,
// and compares as an optional text does: none differs from every text, the empty one too.
TEST(ObjectTable, kind_texts_read_back_and_compare_as_optional_texts) {
    const std::string at_room(KindText::k_inline, 'k');
    const std::string past_room = "GameObjectType_" + std::string(KindText::k_inline, 'x');
    const std::optional<std::string> writes[] = {
        "GameObjectType_Card", past_room, "", at_room, std::nullopt, "Visibility_Public",
        past_room + "y", "GameObjectType_Token"};
    // One text written over again and again, as an object's fields are, and a fresh one.
    KindText reused;
    for (const std::optional<std::string>& write : writes) {
        reused = write;
        KindText fresh;
        fresh = write;
        for (const KindText* text : {&reused, &fresh}) {
            ASSERT_EQ(text->has_value(), write.has_value()) << write.value_or("(none)");
            if (write) {
                EXPECT_EQ(**text, *write);
            }
            EXPECT_EQ(*text == std::string_view("GameObjectType_Card"),
                      write == "GameObjectType_Card")
                << write.value_or("(none)");
            EXPECT_EQ(*text == std::string_view(""), write == "") << write.value_or("(none)");
        }
        EXPECT_TRUE(reused == fresh) << write.value_or("(none)");
    }
    KindText none;
    KindText empty;
    empty = "";
    KindText long_text;
    long_text = past_room;
    KindText other_long;
    other_long = past_room + "y";
    EXPECT_FALSE(none == empty);
    EXPECT_FALSE(long_text == other_long);
    long_text.reset();
    EXPECT_TRUE(long_text == none);
    long_text = "Visibility_Hidden";
    EXPECT_EQ(*long_text, "Visibility_Hidden");
}

}  // namespace
}  // namespace tavo_log::matchtrack
