#pragma once
// Engine fixtures of the replay command tests: an Engine out of its catch-up, fed the sample game
// log up to a line, with the cards of that game in its store.

#include <fstream>
#include <string>
#include <string_view>

#include "app/deck/deck_testing.hpp"
#include "app/engine/engine_test_support.hpp"
#include "cards/card_testing.hpp"

namespace tavo_overlay_lib::testing {

// The sample game stopped before this line is a live game with a recording.
inline constexpr std::string_view k_sample_mid_game = "\"gameStateId\":7";

class ReplayEngineTest : public EngineTest {
  protected:
    // Recording, with the backlog caught up.
    Engine live_engine() {
        Engine engine = make_engine();
        engine.set_replaying(false);
        engine.match_tracker.enable_recording(tavo_log::replay::ReplaySource::Captured);
        return engine;
    }
    void add_card(std::uint32_t id, const std::string& name, const std::string& type) {
        tavo_cards::testing::RawDb raw(file("cards.sqlite"));
        raw.exec("INSERT INTO cards (arena_id,name,mana_cost,cmc,colors,type_line,rarity,set_code) "
                 "VALUES (" + std::to_string(id) + "," + sql_text(name) + ",'{1}',1,'G'," +
                 sql_text(type) + ",'common','TST')");
    }
    // The sample game's lines up to (not including) the first containing `stop`; all of them
    // when `stop` is empty.
    static void feed_sample(Engine& engine, std::string_view stop = "") {
        std::ifstream in(TAVO_SOURCE_DIR "/testdata/sample-game.log");
        std::string line;
        while (std::getline(in, line)) {
            if (!stop.empty() && line.find(stop) != std::string::npos) return;
            engine.match_tracker.ingest_line(line);
        }
    }
};

}  // namespace tavo_overlay_lib::testing
