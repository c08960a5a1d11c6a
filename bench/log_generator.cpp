/*
 * Makes two kinds of text in the shape of the game's log, both driven by a seeded Mersenne
 * Twister. `write_generated_log` takes block after block from one Generator until the byte count
 * is reached; the generator's counters for ids, matches and time carry over between blocks, so
 * their order matters. `sample_draft_log` works apart from that class: it groups the given cards
 * by rarity, simulates packs going round eight seats and returns the whole draft as one string.
 * Both write their JSON by hand, with doubled braces wherever fmt parses the text.
 */
#include "bench/log_generator.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include <fmt/format.h>

namespace tavo_bench {
namespace {

constexpr std::uint32_t k_first_card = 91537;
constexpr const char* k_event = "PremierDraft_BLB_20240801";
constexpr const char* k_course = "3b9d2f4e-5a6c-4d7e-8f90-a1b2c3d4e5f6";

// Deleter for the handle in `write_generated_log`. unique_ptr calls it only for a non-null
// pointer, so a failed fopen never reaches fclose. The result of fclose is dropped, so write
// errors have to be caught by the fflush there.
struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Holds the random engine and the counters behind one generated log. Each string it returns ends
// in a newline, so blocks can be joined as they are.
class Generator {
public:
    explicit Generator(std::uint32_t seed) : m_random(seed) {}

    // Minute and second both show the one counter, which moves on by 7 before use: 8:07:07,
    // 8:14:14 and so on to 8:56:56, then 8:03:03. The times therefore do not keep rising through a
    // long log.
    std::string time_stamp() {
        m_second = (m_second + 7) % 60;
        return fmt::format("[UnityCrossThreadLogger]8/10/2024 8:{:02}:{:02} PM\n", m_second % 60,
                           m_second);
    }

    // One join and the 14 picks of a single pack. The serial advances after the join and then
    // stays put, so all 14 notifications and picks carry the same draft id.
    std::string draft_lines() {
        std::string out = fmt::format(
            "[UnityCrossThreadLogger]==> Event_Join {{\"id\":\"j{0}\",\"request\":\"{{\\\"EventName\\\":"
            "\\\"{1}\\\",\\\"EntryCurrencyType\\\":\\\"Gem\\\"}}\"}}\n",
            m_serial++, k_event);
        // The pack shrinks as it would at a table: pick 1 lists 14 cards, pick 14 lists one. The
        // ids are drawn afresh for each pick, so a list is not the previous one less a card.
        for (int pick = 1; pick <= 14; ++pick) {
            std::string cards;
            for (int i = pick; i <= 14; ++i) {
                if (!cards.empty()) cards += ",";
                cards += std::to_string(card());
            }
            out += fmt::format(
                "[UnityCrossThreadLogger]Draft.Notify {{\"draftId\":\"d-{0}\",\"SelfPick\":{1},"
                "\"SelfPack\":1,\"PackCards\":\"{2}\"}}\n",
                m_serial, pick, cards);
            out += fmt::format(
                "[UnityCrossThreadLogger]==> Event_PlayerDraftMakePick {{\"id\":\"p{0}\",\"request\":"
                "\"{{\\\"DraftId\\\":\\\"d-{0}\\\",\\\"GrpIds\\\":[{1}],\\\"Pack\\\":1,\\\"Pick\\\":{2}}}\"}}\n",
                m_serial, card(), pick);
        }
        return out;
    }

    std::string rank_line() {
        return fmt::format(
            "<== Rank_GetCombinedRankInfo(r{}) {{\"constructedSeasonOrdinal\":92,\"constructedClass\":"
            "\"Gold\",\"constructedLevel\":2,\"constructedStep\":3,\"limitedSeasonOrdinal\":92,"
            "\"limitedClass\":\"Platinum\",\"limitedLevel\":{},\"limitedStep\":1}}\n",
            m_serial++, m_random() % 4 + 1);
    }

    std::string course_line() {
        return fmt::format(
            "<== Event_GetCourses(c{}) {{\"Courses\":[{{\"CourseId\":\"{}\",\"InternalEventName\":"
            "\"{}\",\"CurrentModule\":\"DeckSelect\",\"CurrentWins\":1}}]}}\n",
            m_serial++, k_course, k_event);
    }

    // The start and the result of a match must carry the same `m_match`, so this method leaves the
    // counter alone and `next_block` advances it after the result.
    std::string match_line(bool completed) {
        const std::string players = fmt::format(
            "[{{\"userId\":\"ME\",\"playerName\":\"Bench\",\"systemSeatId\":1,\"teamId\":1,"
            "\"eventId\":\"{0}\"}},{{\"userId\":\"OPP\",\"playerName\":\"Other\",\"systemSeatId\":2,"
            "\"teamId\":2,\"eventId\":\"{0}\"}}]",
            k_event);
        // Stays empty for a match still being played; otherwise it brings its own leading comma.
        // It reaches fmt as an argument, not as format text, so its braces are single.
        std::string result;
        if (completed) {
            result =
                ",\"finalMatchResult\":{\"matchId\":\"m-" + std::to_string(m_match) +
                "\",\"resultList\":[{\"scope\":\"MatchScope_Game\",\"winningTeamId\":1},"
                "{\"scope\":\"MatchScope_Match\",\"winningTeamId\":1,\"reason\":\"ResultReason_Game\"}]}";
        }
        return fmt::format(
            "{{\"timestamp\":\"1723335785000\",\"matchGameRoomStateChangedEvent\":{{\"gameRoomInfo\":"
            "{{\"gameRoomConfig\":{{\"reservedPlayers\":{},\"matchId\":\"m-{}\"}},\"stateType\":"
            "\"MatchGameRoomStateType_{}\"{}}}}}}}\n",
            players, m_match, completed ? "MatchCompleted" : "Playing", result);
    }

    // One game-server state message of `objects` game objects (about 230 bytes each).
    std::string game_state_line(std::size_t objects) {
        std::string out = fmt::format(
            "{{\"transactionId\":\"t{}\",\"greToClientEvent\":{{\"greToClientMessages\":[{{\"type\":"
            "\"GREMessageType_GameStateMessage\",\"systemSeatIds\":[1],\"msgId\":{},"
            "\"gameStateId\":{},\"gameStateMessage\":{{\"type\":\"GameStateType_Full\",\"gameObjects\":[",
            m_serial, m_serial, m_serial);
        ++m_serial;
        // Values cycle with the index: zones 28 to 32, seats 1 and 2 in turn, power 0 to 5,
        // toughness 1 to 5. Only the card id is random.
        for (std::size_t i = 0; i < objects; ++i) {
            if (i != 0) out += ",";
            out += fmt::format(
                "{{\"instanceId\":{},\"grpId\":{},\"type\":\"GameObjectType_Card\",\"zoneId\":{},"
                "\"visibility\":\"Visibility_Public\",\"ownerSeatId\":{},\"controllerSeatId\":{},"
                "\"cardTypes\":[\"CardType_Creature\"],\"subtypes\":[\"SubType_Rabbit\"],"
                "\"power\":{{\"value\":{}}},\"toughness\":{{\"value\":{}}},\"name\":{}}}",
                100 + i, card(), 28 + i % 5, 1 + i % 2, 1 + i % 2, i % 6, i % 5 + 1, 400000 + i);
        }
        // Closes what the opening text left open, from the object array out to the outermost
        // brace. This is plain text, not a format string, so braces are not doubled.
        out += "],\"zones\":[{\"zoneId\":28,\"type\":\"ZoneType_Battlefield\",\"visibility\":"
               "\"Visibility_Public\"}]}}]}}\n";
        return out;
    }

    std::string server_header() {
        return "[UnityCrossThreadLogger]8/10/2024 8:23:05 PM: Match to ME: GreToClientEvent\n";
    }

    // Repeats a cycle of 16 blocks: a draft at 0, course and rank at 3, a match start at 5, its
    // result at 12, and large state messages in the other twelve. Moving the result ahead of the
    // start would give the two different match ids.
    std::string next_block() {
        switch (m_block++ % 16) {
            case 0: return time_stamp() + draft_lines();
            case 3: return course_line() + rank_line();
            case 5: return match_line(false);
            case 12: {
                std::string lines = time_stamp() + match_line(true);
                ++m_match;
                return lines;
            }
            // Between 100 and 999 objects per message, so these blocks make up nearly all of the
            // file's bytes.
            default: return server_header() + game_state_line(100 + m_random() % 900);
        }
    }

private:
    // One of 260 consecutive ids, 91537 to 91796.
    std::uint32_t card() { return k_first_card + m_random() % 260; }

    std::mt19937 m_random;
    std::uint64_t m_serial = 1;
    std::uint64_t m_block = 0;
    std::uint64_t m_match = 1;
    int m_second = 0;
};

// Cards of one rarity group, drawn without repeats inside one pack.
std::vector<std::uint32_t> draw(const std::vector<std::uint32_t>& pool, std::size_t count,
                                std::mt19937& random) {
    std::vector<std::uint32_t> drawn;
    if (pool.empty()) return drawn;
    std::vector<std::uint32_t> left = pool;
    // Ends early when the pool runs out, so a pool of 2 asked for 3 gives 2. An empty pool takes
    // no number from `random`.
    while (drawn.size() < count && !left.empty()) {
        const std::size_t at = random() % left.size();
        drawn.push_back(left[at]);
        left.erase(left.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return drawn;
}

std::string id_list(const std::vector<std::uint32_t>& ids) {
    std::string out;
    for (const std::uint32_t id : ids) {
        if (!out.empty()) out += ",";
        out += std::to_string(id);
    }
    return out;
}

}  // namespace

std::string sample_draft_log(const std::vector<SampleCard>& cards, const std::string& event_name,
                             std::uint32_t seed) {
    constexpr int k_seats = 8;
    constexpr std::size_t k_pack_size = 14;
    std::mt19937 random(seed);
    std::vector<std::uint32_t> commons, uncommons, rares, mythics;
    for (const SampleCard& card : cards) {
        if (card.rarity == "common") commons.push_back(card.arena_id);
        if (card.rarity == "uncommon") uncommons.push_back(card.arena_id);
        if (card.rarity == "rare") rares.push_back(card.arena_id);
        if (card.rarity == "mythic") mythics.push_back(card.arena_id);
    }
    // `draw` picks by position, so sorting first keeps the order of `cards` from changing which
    // ids are drawn.
    for (auto* group : {&commons, &uncommons, &rares, &mythics}) std::sort(group->begin(), group->end());
    const auto color_of = [&cards](std::uint32_t id) {
        for (const SampleCard& card : cards) {
            if (card.arena_id == id) return card.color;
        }
        return std::string();
    };
    const std::string colors = "WUBRG";
    const char first = colors[random() % 5];
    char second = colors[random() % 5];
    while (second == first) second = colors[random() % 5];
    // True when every colour letter of the card is one of the two chosen. With W and U chosen, "U"
    // and "WU" pass, "WB" does not, and neither does a colourless or unknown card, whose string is
    // empty.
    const auto favoured = [&](std::uint32_t id) {
        const std::string color = color_of(id);
        return !color.empty() && std::all_of(color.begin(), color.end(), [&](char c) {
            return c == first || c == second;
        });
    };

    // Widened to 64 bits before multiplying; the product stays below 2^48, so it fits the twelve
    // hex digits.
    const std::string draft_id = fmt::format("{:08x}-4c1d-4e2f-9a3b-{:012x}", random(),
                                             std::uint64_t{random()} * 7919u);
    int minute = 2;
    int second_of_minute = 0;
    // Each call moves the clock on by 9 seconds. The 44 stamps of a draft run from 7:02:09 to
    // 7:08:36, so no carry into the hour is needed.
    const auto stamp = [&]() {
        second_of_minute += 9;
        if (second_of_minute >= 60) {
            second_of_minute -= 60;
            ++minute;
        }
        return fmt::format("[UnityCrossThreadLogger]12/14/2023 7:{:02}:{:02} PM\n", minute,
                           second_of_minute);
    };
    std::string out = "Initialize engine version: 2022.3.42f1 (abc123)\n";
    out += stamp();
    out += fmt::format(
        "[UnityCrossThreadLogger]==> Event_Join {{\"id\":\"{0:08x}\",\"request\":\"{{\\\"EventName\\\":"
        "\\\"{1}\\\",\\\"EntryCurrencyType\\\":\\\"Gem\\\",\\\"EntryCurrencyPaid\\\":1500,"
        "\\\"CustomTokenId\\\":null}}\"}}\n",
        random(), event_name);
    out += fmt::format(
        "<== Event_Join({0:08x}) {{\"Course\":{{\"CourseId\":\"{1:08x}-5a6c-4d7e-8f90-a1b2c3d4e5f6\","
        "\"InternalEventName\":\"{2}\",\"CurrentModule\":\"Draft\",\"ModulePayload\":\"\","
        "\"CourseDeck\":null}}}}\n",
        random(), random(), event_name);
    for (std::uint32_t pack_number = 1; pack_number <= 3; ++pack_number) {
        std::array<std::vector<std::uint32_t>, k_seats> packs;
        for (auto& pack : packs) {
            // About one pack in eight gets a mythic instead of a rare; with no mythics given, no
            // random number is spent on the question.
            const bool mythic = !mythics.empty() && random() % 8 == 0;
            pack = draw(mythic ? mythics : rares, 1, random);
            for (const std::uint32_t id : draw(uncommons, 3, random)) pack.push_back(id);
            // Commons fill up to 14: normally 10, or more if an earlier group fell short. The
            // count is taken once, before the loop grows the pack. The pools must suffice for full
            // packs, since each pack has to last 14 picks.
            for (const std::uint32_t id : draw(commons, k_pack_size - pack.size(), random)) {
                pack.push_back(id);
            }
        }
        for (std::uint32_t pick = 1; pick <= k_pack_size; ++pick) {
            // Packs pass left in packs 1 and 3, right in pack 2.
            const int turn = static_cast<int>(pick - 1) % k_seats;
            // Index of the pack now in front of the player. Picks 1, 2 and 3 see packs 0, 1 and 2,
            // or 0, 7 and 6 when passing the other way. Pick 9 returns to pack 0, by then down to
            // 6 cards.
            const int seat = pack_number == 2 ? (k_seats - turn) % k_seats : turn;
            std::vector<std::uint32_t>& pack = packs[static_cast<std::size_t>(seat)];
            out += stamp();
            out += fmt::format(
                "[UnityCrossThreadLogger]Draft.Notify {{\"draftId\":\"{0}\",\"SelfPick\":{1},"
                "\"SelfPack\":{2},\"PackCards\":\"{3}\"}}\n",
                draft_id, pick, pack_number, id_list(pack));
            // Takes the first favoured card in pack order, so a fitting rare or mythic goes before
            // uncommons and commons. If none fits, any card is taken at random.
            auto chosen = std::find_if(pack.begin(), pack.end(), favoured);
            if (chosen == pack.end()) chosen = pack.begin() + static_cast<std::ptrdiff_t>(random() % pack.size());
            // Copied before the erase, which invalidates `chosen`.
            const std::uint32_t picked = *chosen;
            pack.erase(chosen);
            out += fmt::format(
                "[UnityCrossThreadLogger]==> Event_PlayerDraftMakePick {{\"id\":\"{0:08x}\","
                "\"request\":\"{{\\\"DraftId\\\":\\\"{1}\\\",\\\"GrpIds\\\":[{2}],"
                "\\\"Pack\\\":{3},\\\"Pick\\\":{4}}}\"}}\n",
                random(), draft_id, picked, pack_number, pick);
            // The other seats take one card each from the packs they hold.
            for (std::size_t other = 0; other < packs.size(); ++other) {
                // The player's own pack has already lost its card. Each pack thus loses exactly
                // one per pick, and all are the same size again at the next.
                if (other == static_cast<std::size_t>(seat) || packs[other].empty()) continue;
                packs[other].erase(packs[other].begin() +
                                   static_cast<std::ptrdiff_t>(random() % packs[other].size()));
            }
        }
    }
    out += stamp();
    out += fmt::format(
        "[UnityCrossThreadLogger]==> Draft_CompleteDraft {{\"id\":\"{0:08x}\",\"request\":"
        "\"{{\\\"DraftId\\\":\\\"{1}\\\",\\\"IsBotDraft\\\":false}}\"}}\n",
        random(), draft_id);
    return out;
}

// Blocks are written whole, so the file can exceed `bytes` by part of a block, and a match started
// near the end may lack its result. Zero bytes gives an empty file; a failed write leaves the
// partial file in place.
tavo_base::Result<void> write_generated_log(const std::filesystem::path& path, std::uint64_t bytes,
                                            std::uint32_t seed) {
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "wb"));
    if (!file) return tavo_base::fail("open " + path.string() + ": cannot create the file");
    Generator generator(seed);
    std::uint64_t written = 0;
    while (written < bytes) {
        const std::string block = generator.next_block();
        if (std::fwrite(block.data(), 1, block.size(), file.get()) != block.size()) {
            return tavo_base::fail("write " + path.string() + ": short write");
        }
        written += block.size();
    }
    // fwrite may only have filled the stdio buffer, so a full disk can first show up here.
    if (std::fflush(file.get()) != 0) return tavo_base::fail("write " + path.string() + ": flush failed");
    return {};
}

}  // namespace tavo_bench
