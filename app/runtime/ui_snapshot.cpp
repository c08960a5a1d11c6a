/*
 * Turns the state of the Engine into the JSON object the pages read. `ui_snapshot` gives the
 * reduced form while the log is replayed and otherwise fills each key from the Engine's fields or
 * from a builder in `SnapshotViews`. `snapshot_without_waiting` calls it only if the Engine's lock
 * is free, stores the result on the `SnapshotBoard`, and falls back to the stored one when the
 * lock is taken. Values that are not available are written as null, so a page can tell them from
 * real figures.
 */
#include "app/runtime/ui_snapshot.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "app/engine/sim_payload.hpp"
#include "base/text.hpp"

namespace tavo_overlay_lib {
namespace {

nlohmann::json text_or_null(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// `T` is named by the caller and `Builder` is deduced; an empty std::function tests false and is
// not called, which would throw.
template <typename T, typename Builder>
nlohmann::json build_or_null(const Builder& builder, T& value) {
    return builder ? builder(value) : nlohmann::json(nullptr);
}

}  // namespace

// `draft_summary` is left empty here, so with these views a summary appears only when the Engine
// already holds its finished payload.
SnapshotViews engine_snapshot_views() {
    SnapshotViews views;
    views.deck = [](const DeckView& deck) { return nlohmann::json(deck.to_ordered_json()); };
    views.deck_stats = [](Engine& engine) {
        const auto stats = engine.deck_stats_view();
        return stats ? nlohmann::json(stats->to_ordered_json()) : nlohmann::json(nullptr);
    };
    views.gameplay = [](Engine& engine) { return engine.gameplay_view(); };
    views.sim = [](Engine& engine) -> nlohmann::json {
        // A practice draft needs both its state and its ratings; without either, or without a
        // catalog below, the view is null. The declared return type lets nullptr become a JSON
        // null.
        if (!engine.sim_draft || !engine.sim_ratings) return nullptr;
        // Handed to `sim_catalog_in` and kept in this scope, so it stays alive for as long as
        // `catalog` is used.
        tavo_draft::sim::PowerCatalog rebuilt;
        auto catalog = sim_catalog_in(*engine.sim_draft, engine.pinned_drafts.sim_snapshot, rebuilt);
        if (!catalog) return nullptr;
        auto payload = sim_overlay_payload(*engine.sim_draft, *engine.sim_ratings, **catalog,
                                           std::nullopt, engine.pinned_drafts.sim_snapshot,
                                           engine.card_db);
        return payload ? std::move(*payload) : nlohmann::json(nullptr);
    };
    return views;
}

SnapshotEnvironment SnapshotEnvironment::from_process() {
    SnapshotEnvironment environment;
    // A value that is not valid UTF-8 is ignored as if unset, because the JSON library throws by
    // default when it writes out such a string.
    if (const char* tab = std::getenv("TAVO_OVERLAY_INITIAL_TAB");
        tab && tavo_base::text::is_valid_utf8(tab)) {
        environment.overlay_tab = tab;
    }
    // Presence alone counts: an empty value or "0" turns the debug line on as well.
    environment.debug = std::getenv("TAVO_OVERLAY_DEBUG") != nullptr;
    return environment;
}

// A deck that is not an object, such as null, comes back unchanged. The top-level keys are
// assigned and so exist afterwards even if they were missing, while `cards` and `zones` are
// touched only where they are arrays.
nlohmann::json mask_deck_view(nlohmann::json deck) {
    if (!deck.is_object()) return deck;
    for (const char* key : {"library_size", "lands_remaining", "draw_land_pct", "curve", "land_odds"}) {
        deck[key] = nullptr;
    }
    // These flags become false and not null: the counts are reported as not exact, not merely as
    // unknown.
    for (const char* key :
         {"zone_tracking_complete", "remaining_counts_exact", "partial_counts_verified"}) {
        deck[key] = false;
    }
    if (auto cards = deck.find("cards"); cards != deck.end() && cards->is_array()) {
        for (auto& card : *cards) {
            // Entries that are not objects are skipped, since setting a key on a number or a
            // string would throw.
            if (!card.is_object()) continue;
            card["remaining"] = nullptr;
            card["draw_pct"] = nullptr;
        }
    }
    if (auto zones = deck.find("zones"); zones != deck.end() && zones->is_array()) {
        for (auto& zone : *zones) {
            if (!zone.is_object()) continue;
            zone["count"] = nullptr;
            zone["complete"] = false;
        }
    }
    return deck;
}

namespace {

// The reduced snapshot shown while the log is caught up.
nlohmann::json syncing_snapshot(const std::optional<std::string>& companion_view,
                                const std::optional<std::string>& tracking_error, bool user_hidden,
                                const SnapshotEnvironment& environment) {
    // Unlike the full snapshot, this form has no `draft_status` or `sim` key, so a reader must
    // accept their absence.
    nlohmann::json out = nlohmann::json::object();
    out["draft"] = nullptr;
    out["draft_summary"] = nullptr;
    out["deck_stats"] = nullptr;
    out["deck"] = nullptr;
    out["gameplay"] = nullptr;
    out["companion_view"] = text_or_null(companion_view);
    out["tracking_error"] = text_or_null(tracking_error);
    out["activity"] = "syncing";
    out["user_hidden"] = user_hidden;
    out["overlay_tab"] = text_or_null(environment.overlay_tab);
    return out;
}

}  // namespace

void SnapshotBoard::publish(nlohmann::json snapshot) {
    // The shared object is built before the mutex is taken, so readers do not wait for the
    // allocation.
    auto shared = std::make_shared<const nlohmann::json>(std::move(snapshot));
    const std::lock_guard held(m_mutex);
    m_latest = std::move(shared);
}

// The caller shares ownership of a constant object: a later `publish` swaps the pointer but leaves
// the snapshot already handed out as it was.
std::shared_ptr<const nlohmann::json> SnapshotBoard::latest() const {
    const std::lock_guard held(m_mutex);
    return m_latest;
}

nlohmann::json snapshot_without_waiting(SharedEngine& engine, SnapshotBoard& board,
                                        const SnapshotViews& views,
                                        const SnapshotEnvironment& environment) {
    // The guard lives to the end of this block, so the snapshot is both built and published while
    // the Engine is locked, and no newer state can be published in between.
    if (std::optional<SharedEngine::Guard> guard = engine.lock_if_free()) {
        nlohmann::json fresh = ui_snapshot(guard->get(), views, environment);
        board.publish(fresh);
        return fresh;
    }
    // The JSON is copied here, after `latest` has released the board's mutex.
    if (std::shared_ptr<const nlohmann::json> latest = board.latest()) return *latest;
    return syncing_snapshot(std::nullopt, std::nullopt, false, environment);
}

nlohmann::json ui_snapshot(Engine& engine, const SnapshotViews& views,
                           const SnapshotEnvironment& environment) {
    const bool replaying = engine.replaying();
    if (environment.debug) {
        // An empty activity is shown as "idle" in this line only; the snapshot passes the empty
        // text on.
        fmt::print(stderr, "[snapshot] replaying={} activity={} deck={}\n", replaying,
                   engine.activity.empty() ? "idle" : engine.activity,
                   engine.last_deck_view.has_value());
    }
    if (replaying) {
        return syncing_snapshot(engine.companion_view, engine.tracking_error, engine.user_hidden,
                                environment);
    }
    nlohmann::json out = nlohmann::json::object();
    out["draft"] = engine.last_draft_view
                       ? nlohmann::json(engine.last_draft_view->to_ordered_json())
                       : nlohmann::json(nullptr);
    // A finished payload comes first, then a summary that a builder can turn into JSON; with
    // neither, or with a summary but no builder, the key is null.
    if (engine.draft_summary_payload) {
        out["draft_summary"] = *engine.draft_summary_payload;
    } else if (engine.draft_summary && views.draft_summary) {
        out["draft_summary"] = views.draft_summary(*engine.draft_summary);
    } else {
        out["draft_summary"] = nullptr;
    }
    out["deck_stats"] = build_or_null<Engine>(views.deck_stats, engine);
    nlohmann::json deck = nullptr;
    if (engine.last_deck_view && views.deck) {
        deck = views.deck(*engine.last_deck_view);
        // After a tracking error the library counts may be wrong, so they are hidden while the
        // rest of the deck stays visible.
        if (engine.tracking_error) deck = mask_deck_view(std::move(deck));
    }
    out["deck"] = std::move(deck);
    out["gameplay"] = build_or_null<Engine>(views.gameplay, engine);
    out["companion_view"] = text_or_null(engine.companion_view);
    out["tracking_error"] = text_or_null(engine.tracking_error);
    const bool live_for_status = engine.match_tracker.in_game;
    // The argument is true only outside a game: with `in_game` set it is false even if the
    // activity still reads "draft".
    out["draft_status"] = engine.draft_status(!live_for_status && engine.activity == "draft");
    out["sim"] = build_or_null<Engine>(views.sim, engine);
    // During a game the Engine's own activity is not used: the page gets "deck", or "syncing" once
    // there is a tracking error. For example, activity "draft" with `in_game` set and no error
    // gives "deck".
    if (live_for_status) {
        out["activity"] = engine.tracking_error ? "syncing" : "deck";
    } else {
        out["activity"] = engine.activity;
    }
    out["user_hidden"] = engine.user_hidden;
    out["overlay_tab"] = text_or_null(environment.overlay_tab);
    return out;
}

}  // namespace tavo_overlay_lib
