#include "bench/log_generator.hpp"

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

struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

class Generator {
public:
    explicit Generator(std::uint32_t seed) : m_random(seed) {}

    std::string time_stamp() {
        m_second = (m_second + 7) % 60;
        return fmt::format("[UnityCrossThreadLogger]8/10/2024 8:{:02}:{:02} PM\n", m_second % 60,
                           m_second);
    }

    std::string draft_lines() {
        std::string out = fmt::format(
            "[UnityCrossThreadLogger]==> Event_Join {{\"id\":\"j{0}\",\"request\":\"{{\\\"EventName\\\":"
            "\\\"{1}\\\",\\\"EntryCurrencyType\\\":\\\"Gem\\\"}}\"}}\n",
            m_serial++, k_event);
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

    std::string match_line(bool completed) {
        const std::string players = fmt::format(
            "[{{\"userId\":\"ME\",\"playerName\":\"Bench\",\"systemSeatId\":1,\"teamId\":1,"
            "\"eventId\":\"{0}\"}},{{\"userId\":\"OPP\",\"playerName\":\"Other\",\"systemSeatId\":2,"
            "\"teamId\":2,\"eventId\":\"{0}\"}}]",
            k_event);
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
        for (std::size_t i = 0; i < objects; ++i) {
            if (i != 0) out += ",";
            out += fmt::format(
                "{{\"instanceId\":{},\"grpId\":{},\"type\":\"GameObjectType_Card\",\"zoneId\":{},"
                "\"visibility\":\"Visibility_Public\",\"ownerSeatId\":{},\"controllerSeatId\":{},"
                "\"cardTypes\":[\"CardType_Creature\"],\"subtypes\":[\"SubType_Rabbit\"],"
                "\"power\":{{\"value\":{}}},\"toughness\":{{\"value\":{}}},\"name\":{}}}",
                100 + i, card(), 28 + i % 5, 1 + i % 2, 1 + i % 2, i % 6, i % 5 + 1, 400000 + i);
        }
        out += "],\"zones\":[{\"zoneId\":28,\"type\":\"ZoneType_Battlefield\",\"visibility\":"
               "\"Visibility_Public\"}]}}]}}\n";
        return out;
    }

    std::string server_header() {
        return "[UnityCrossThreadLogger]8/10/2024 8:23:05 PM: Match to ME: GreToClientEvent\n";
    }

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
            default: return server_header() + game_state_line(100 + m_random() % 900);
        }
    }

private:
    std::uint32_t card() { return k_first_card + m_random() % 260; }

    std::mt19937 m_random;
    std::uint64_t m_serial = 1;
    std::uint64_t m_block = 0;
    std::uint64_t m_match = 1;
    int m_second = 0;
};

}  // namespace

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
    if (std::fflush(file.get()) != 0) return tavo_base::fail("write " + path.string() + ": flush failed");
    return {};
}

}  // namespace tavo_bench
