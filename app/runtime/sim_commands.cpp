/*
 * Runs the simulator draft on the shared engine and offers it as the commands sim_start, sim_pick
 * and sim_reset. A start takes a catalog snapshot, builds the draft and stores draft, ratings and
 * snapshot together; a pick needs all of that state, and a reset clears it. Start and pick build
 * the overlay payload before they store the draft, so a failure there leaves the earlier one in
 * place. While a real game is active the draft still changes, but the activity and the page events
 * are left alone. A start runs as a background task because it may have to load a catalog; the
 * other two answer at once.
 */
#include "app/runtime/sim_commands.hpp"

#include <fmt/format.h>
#include <utility>

#include "app/engine/sim_payload.hpp"
#include "draft/service/catalog_data.hpp"
#include "draft/sim/sim_draft.hpp"

namespace tavo_overlay_lib {

namespace {

using tavo_draft::catalog::Snapshot;
using tavo_shell::Answer;
using tavo_shell::Invocation;

// Passed to the ranking both at the start and at each pick, so the suggestions of a draft are
// weighed the same way throughout.
constexpr tavo_draft::sim::Weights k_neutral_weights{1.0, 1.0, 1.0, 1.0, 1.0};
constexpr const char* k_start_failure = "Simulator draft could not be started";

// The pinned catalog as the page shows it; keys ascending.
nlohmann::json catalog_answer(const std::optional<Snapshot>& snapshot) {
    // Gives JSON null, so the page must expect either null or an object here.
    if (!snapshot) return nullptr;
    nlohmann::json out = nlohmann::json::object();
    out["catalog_revision"] = snapshot->catalog.catalog_revision;
    out["freshness"] = "Unknown";
    out["source"] = snapshot->source;
    out["source_revision"] = snapshot->set.source_revision;
    // Just the source "remote" counts as online; any other text is shown as offline/cache.
    out["state"] = snapshot->source == "remote" ? "online" : "offline/cache";
    return out;
}

// A failed emit changes nothing for the command.
void announce(const SimContext& context, const nlohmann::json* payload,
              std::string_view activity) {
    // Without an emitter nothing is sent. A null payload skips the "sim-draft" event, as on a
    // reset, and sends the activity alone.
    if (!context.emitter) return;
    if (payload != nullptr) (void)context.emitter("sim-draft", *payload);
    (void)context.emitter("activity-update", nlohmann::json(std::string(activity)));
}

}  // namespace

// Both functions hold a reference to the service, so it must outlive the returned source and every
// copy of it.
SimCatalogSource SimCatalogSource::of(tavo_draft::remote_catalog::CatalogService& service) {
    return SimCatalogSource{
        .lookup = [&service](std::string_view set, std::string_view format) {
            return service.lookup_snapshot(set, format, false);
        },
        .load = [&service](std::string_view set, std::string_view format) {
            return service.load_for_sim(set, format);
        },
    };
}

std::string sim_pick_note(std::uint32_t rank, std::string_view recommended_name) {
    // Ranks 2 and 3 are the close ones: 1 gets the match text, and 4 and up the different-choice
    // text. A rank of 0 would also end in the last line.
    if (rank == 1) return "Matched the top recommendation.";
    if (rank >= 4) return fmt::format("Different choice; top recommendation was {}.", recommended_name);
    return fmt::format("Close alternative; top recommendation was {}.", recommended_name);
}

tavo_base::Result<nlohmann::json> sim_start(const SimContext& context, std::string_view set,
                                            std::string_view format, std::uint64_t seed) {
    // The lookup is tried first, and the load runs when it finds nothing. Either function may be
    // unset: no lookup counts as not found, while no load is an error.
    std::optional<Snapshot> snapshot = context.catalog.lookup ? context.catalog.lookup(set, format)
                                                              : std::nullopt;
    if (!snapshot) {
        if (!context.catalog.load) return tavo_base::fail("no catalog source for the simulator");
        auto loaded = context.catalog.load(set, format);
        if (!loaded) return tavo_base::fail(loaded.error());
        snapshot = std::move(*loaded);
    }
    tavo_draft::RatingsMap ratings = tavo_draft::remote_catalog::sim_ratings(*snapshot);
    const tavo_draft::sim::PowerCatalog catalog = snapshot->catalog;
    std::optional<tavo_draft::sim::SimDraft> draft =
        tavo_draft::sim::sim_start_with_catalog(set, format, seed, ratings, catalog);
    if (!draft) return tavo_base::fail(std::string(k_sim_thin_roster));

    // Taken after the catalog load and the building of the draft, so the engine is not held during
    // that work. Without a guard the start fails and stores nothing.
    auto guard = context.engine->try_lock();
    if (!guard) return tavo_base::fail(std::string(k_engine_unavailable));
    Engine& engine = guard->get();
    // Must come before the payload is built, which reads the same card_db.
    if (auto written = tavo_draft::remote_catalog::backfill_metadata(engine.card_db, *snapshot);
        !written) {
        return tavo_base::fail(written.error());
    }
    std::vector<tavo_draft::Suggestion> suggestions =
        tavo_draft::sim::sim_rank_with_catalog(*draft, ratings, {}, k_neutral_weights, catalog);
    const bool in_game = engine.match_tracker.game_active();
    // Built before anything is stored: a failure leaves the earlier draft and activity.
    auto payload = sim_overlay_payload(*draft, ratings, catalog, std::nullopt, snapshot, engine.card_db);
    if (!payload) return tavo_base::fail(payload.error());

    // The event's payload then gives the answer its draft.
    nlohmann::json event = std::move(*payload);
    // The three belong together: sim_pick ranks the stored draft with these ratings and this
    // snapshot. They are moved last because the payload above still needed them.
    engine.sim_ratings = std::move(ratings);
    engine.pinned_drafts.sim_snapshot = std::move(snapshot);
    engine.sim_draft = std::move(*draft);
    if (!in_game) {
        engine.activity = "draft";
        // Has to run before the draft is moved out of `event` for the answer, or the page would
        // receive a payload with an empty draft.
        announce(context, &event, "draft");
    }
    nlohmann::json out = nlohmann::json::object();
    out["catalog"] = catalog_answer(engine.pinned_drafts.sim_snapshot);
    out["draft"] = std::move(event["draft"]);
    out["suggestions"] = nlohmann::json(tavo_draft::to_json(suggestions));
    return out;
}

tavo_base::Result<nlohmann::json> sim_pick(const SimContext& context, std::uint32_t chosen_id) {
    auto guard = context.engine->lock();
    Engine& engine = guard.get();
    if (!engine.sim_draft) return tavo_base::fail(std::string(k_sim_no_draft));
    // A copy, because the pick below consumes the draft it is given. If the pick or the payload
    // fails, the engine still holds the draft as it was.
    tavo_draft::sim::SimDraft draft = *engine.sim_draft;
    if (!engine.sim_ratings) return tavo_base::fail(std::string(k_sim_ratings_missing));
    const tavo_draft::RatingsMap& ratings = *engine.sim_ratings;
    // The pinned snapshot's catalog is read in place, not copied.
    tavo_draft::sim::PowerCatalog rebuilt;
    // `rebuilt` is declared outside the call so that a catalog placed in it lives as long as the
    // reference taken below.
    auto found = sim_catalog_in(draft, engine.pinned_drafts.sim_snapshot, rebuilt);
    if (!found) return tavo_base::fail(found.error());
    const tavo_draft::sim::PowerCatalog& catalog = **found;
    auto result = tavo_draft::sim::sim_pick_with_catalog(std::move(draft), chosen_id, ratings, {},
                                                         k_neutral_weights, catalog);
    if (!result) return tavo_base::fail(result.error());

    DraftPickRecap recap;
    // Stands when the chosen card is not among the suggestions: id 123 is then shown as "#123".
    recap.picked_name = fmt::format("#{}", chosen_id);
    for (const tavo_draft::Suggestion& suggestion : result->suggestions) {
        if (suggestion.arena_id == chosen_id) {
            recap.picked_name = suggestion.name;
            break;
        }
    }
    recap.rank = result->rank;
    recap.recommended_name = result->recommended_name;
    recap.note = sim_pick_note(result->rank, result->recommended_name);
    const bool in_game = engine.match_tracker.game_active();
    // Built before the draft is replaced: a failure leaves the draft and activity as they were.
    auto payload = sim_overlay_payload(result->draft, ratings, catalog, std::move(recap),
                                       engine.pinned_drafts.sim_snapshot, engine.card_db);
    if (!payload) return tavo_base::fail(payload.error());

    // The event's payload then gives the answer its draft.
    nlohmann::json event = std::move(*payload);
    // Moves just the draft out of `result`; its rank, name and suggestions are still read for the
    // answer.
    engine.sim_draft = std::move(result->draft);
    if (!in_game) {
        engine.activity = "draft";
        announce(context, &event, "draft");
    }
    nlohmann::json out = nlohmann::json::object();
    out["draft"] = std::move(event["draft"]);
    out["rank"] = result->rank;
    out["recommended_name"] = result->recommended_name;
    out["suggestions"] = nlohmann::json(tavo_draft::to_json(result->suggestions));
    return out;
}

// Also works when no draft is running. During a game the simulator state is cleared as well, but
// the activity and the page are not touched.
void sim_reset(const SimContext& context) {
    auto guard = context.engine->lock();
    Engine& engine = guard.get();
    const bool in_game = engine.match_tracker.game_active();
    engine.sim_draft.reset();
    engine.sim_ratings.reset();
    engine.pinned_drafts.sim_snapshot.reset();
    if (in_game) return;
    // An activity other than "draft" was not set by the simulator and is kept.
    if (engine.activity == "draft") engine.activity.clear();
    announce(context, nullptr, "idle");
}

void register_sim_commands(tavo_shell::CommandRegistry& registry, SimContext context) {
    // The handlers share one context, which lives as long as any of them or a running start task
    // holds it.
    auto shared = std::make_shared<SimContext>(std::move(context));
    registry.add_async("sim_start", [shared](Invocation call, tavo_shell::Responder responder) {
        auto set = call.get_string("set");
        if (!set) return responder.reject(set.error());
        auto format = call.get_string("format");
        if (!format) return responder.reject(format.error());
        auto seed = call.get_u64("seed");
        if (!seed) return responder.reject(seed.error());
        // The job owns its strings and a share of the context, since it may run after this handler
        // has returned. The arguments were checked before, so a bad one is rejected without
        // starting a task.
        auto work = [shared, set = std::move(*set), format = std::move(*format),
                     seed = *seed]() -> Answer { return sim_start(*shared, set, format, seed); };
        shared->tasks->run(std::move(work), std::move(responder), k_start_failure);
    });
    registry.add_sync("sim_pick", [shared](const Invocation& call) -> Answer {
        auto chosen = call.get_u32("chosenId");
        if (!chosen) return tavo_base::fail(chosen.error());
        return sim_pick(*shared, *chosen);
    });
    registry.add_sync("sim_reset", [shared](const Invocation&) -> Answer {
        sim_reset(*shared);
        return nlohmann::json(nullptr);
    });
}

}  // namespace tavo_overlay_lib
