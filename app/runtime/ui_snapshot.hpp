#pragma once
// The object `get_snapshot` answers: the Engine's views and flags at one moment, in a reduced
// form while the log watcher catches up on the log.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/engine/engine.hpp"
#include "app/engine/shared_engine.hpp"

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

// The last snapshot built, kept apart from the Engine behind a mutex of its own that is held
// only to swap or copy a pointer: the GTK main thread reads it without ever waiting on the
// Engine's lock, which the log watcher holds for a whole line.
class SnapshotBoard {
  public:
    void publish(nlohmann::json snapshot);
    // The last snapshot published, if any.
    std::shared_ptr<const nlohmann::json> latest() const;

  private:
    mutable std::mutex m_mutex;
    std::shared_ptr<const nlohmann::json> m_latest;
};

// What `get_snapshot` answers on the main thread, which never waits on the Engine: when no one
// holds the Engine at this moment the snapshot is built anew (and published); while the watcher
// or the network worker holds it, the last one published (each line that tells the pages of a
// change publishes one first); before any, the catch-up form. A poisoned Engine ends the process.
nlohmann::json snapshot_without_waiting(SharedEngine& engine, SnapshotBoard& board,
                                        const SnapshotViews& views,
                                        const SnapshotEnvironment& environment);

}  // namespace tavo_overlay_lib
