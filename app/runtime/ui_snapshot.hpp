#pragma once
// The object `get_snapshot` answers: the Engine's views and flags at one moment, in a reduced
// form while the log watcher catches up on the log.

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/engine/engine.hpp"

namespace tavo_overlay_lib {

// The builders of the views whose JSON form lives with their own areas (deck view, deck
// statistics, gameplay view, retained summary, practice draft). A builder left empty gives null.
struct SnapshotViews {
    std::function<nlohmann::json(const DeckView&)> deck;
    std::function<nlohmann::json(const DraftDeckSummary&)> draft_summary;
    std::function<nlohmann::json(Engine&)> deck_stats;
    std::function<nlohmann::json(Engine&)> gameplay;
    std::function<nlohmann::json(Engine&)> sim;
};

// The builders over the Engine's own views (deck view, deck statistics, gameplay view).
SnapshotViews engine_snapshot_views();

// What the process environment adds: TAVO_OVERLAY_INITIAL_TAB and whether TAVO_OVERLAY_DEBUG
// is present.
struct SnapshotEnvironment {
    std::optional<std::string> overlay_tab;
    bool debug = false;
    static SnapshotEnvironment from_process();
};

// Hides, in a copy of the deck view's JSON, everything derived from the library count.
nlohmann::json mask_deck_view(nlohmann::json deck);

// Builds the snapshot from an Engine the caller holds locked; with `debug` it writes the
// "[snapshot] ..." line to stderr.
nlohmann::json ui_snapshot(Engine& engine, const SnapshotViews& views,
                           const SnapshotEnvironment& environment);

}  // namespace tavo_overlay_lib
