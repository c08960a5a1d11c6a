// Game-state messages of the game log through the gameplay tracker, one JSON message per line,
// over a fixed table of zones and public objects. The first input byte says whether a game is
// under way and which seat is the player's. After every message the tracker's bounds hold: at
// most the ring of events, numbered in increasing order, with details of bounded length.

#include <cstdint>
#include <cstdlib>
#include <optional>

#include "base/json.hpp"
#include "fuzz/fuzz_support.hpp"
#include "log/gameplay_tracker.hpp"

namespace gameplay = tavo_log::gameplay;

namespace {

gameplay::GameplayContext context(std::uint8_t choice) {
    gameplay::GameplayContext c;
    if (choice % 4 != 3) c.own_seat = choice % 4;
    c.in_game = choice & 4;
    c.zones = {{1, "hand"}, {2, "library"}, {3, "battlefield"}, {4, "hand"}, {5, "graveyard"}};
    c.zone_owners = {{1, 1}, {2, 1}, {4, 2}, {5, 2}};
    c.objects = {
        {"me", "me", "hand", 100, 10, true},
        {"opponent", "opponent", "battlefield", 200, 20, true},
        {"opponent", "opponent", "battlefield", 201, 21, false},
        {"opponent", "opponent", "hand", 300, 30, true},
        {"opponent", "me", "graveyard", std::nullopt, 40, false},
    };
    c.lands = {{200, false}, {201, true}};
    c.land_coverage_complete = choice & 8;
    return c;
}

std::size_t code_points(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

void check(const gameplay::GameplaySnapshot& snapshot) {
    if (snapshot.events.size() > gameplay::k_event_ring) std::abort();
    std::optional<std::uint64_t> last;
    for (const gameplay::GameplayEvent& event : snapshot.events) {
        if (last && event.seq <= *last) std::abort();
        last = event.seq;
        if (code_points(event.detail) > gameplay::k_detail_chars) std::abort();
    }
}

}  // namespace

int tavo_fuzz::one_input(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const gameplay::GameplayContext table = context(data[0]);
    gameplay::GameplayTracker tracker;
    for (const std::string_view line :
         tavo_fuzz::split(tavo_fuzz::as_text(data + 1, size - 1), "\n")) {
        if (line == "end") {
            tracker.finish_game();
            continue;
        }
        auto message = tavo_base::json::parse(line);
        if (!message) continue;
        tracker.ingest_gsm(*message, table);
        check(tracker.snapshot());
    }
    tracker.finish_game();
    check(tracker.snapshot());
    return 0;
}
