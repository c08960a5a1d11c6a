/*
 * Runs the Engine's network work on one worker thread, so that its requests are made without the
 * Engine locked. The Engine signals through a callback that sets woken, and the worker then does
 * rounds until nothing is queued. A round takes ids, names or downloads under the Engine lock,
 * sends them without it, locks again to store the answers, and may then rank the shown pick anew.
 * Where both locks are held the Engine's comes first, then State's mutex.
 */
#include "app/runtime/line_dispatch_network.hpp"

#include <iostream>
#include <utility>

namespace tavo_overlay_lib {

// Owned jointly by the NetworkWorker and its thread, so the thread can outlive the object. The
// mutex guards the three flags; changed is signalled both for new work and when the worker goes
// idle.
struct NetworkWorker::State {
    std::shared_ptr<SharedEngine> engine;
    EmitFn emit;
    std::mutex mutex;
    std::condition_variable changed;
    bool woken = false;
    bool busy = false;
    bool stopping = false;

    // Runs `step` with the Engine locked; false when the Engine is lost.
    template <class Step>
    bool with_engine(Step&& step) {
        std::optional<SharedEngine::Guard> guard = engine->try_lock();
        if (!guard) return false;
        step(guard->get());
        return true;
    }

    bool stop_requested() {
        const std::lock_guard held(mutex);
        return stopping;
    }
};

namespace {

using State = NetworkWorker::State;

// The card API stages of the queued ids, each sent without the lock; true when one was sent.
bool send_card_lookups(State& state, CardApi* api) {
    if (api == nullptr) return false;
    bool sent = false;
    std::vector<std::uint32_t> ids;
    state.with_engine([&](Engine& engine) { ids = engine.card_backfill.take_arena_lookups(engine.card_db); });
    if (!ids.empty()) {
        std::vector<tavo_cards::MinCard> cards = api->arena_id_cards(ids);
        state.with_engine([&](Engine& engine) { (void)engine.card_db.upsert_min(cards); });
        sent = true;
    }
    std::vector<std::string> names;
    // Each stage asks the Engine only after the answers of the one before are stored, so cards
    // just added can be enriched in the same round.
    state.with_engine([&](Engine& engine) {
        names = engine.card_backfill.take_enrichment_names(engine.card_db);
    });
    if (!names.empty()) {
        std::vector<tavo_cards::CardUpdate> updates = api->name_card_updates(names);
        state.with_engine([&](Engine& engine) { (void)engine.card_db.apply_card_updates(updates); });
        sent = true;
    }
    std::vector<NameAndSet> pairs;
    state.with_engine([&](Engine& engine) { pairs = engine.card_backfill.enrichment_pairs(engine.card_db); });
    if (!pairs.empty()) {
        std::vector<tavo_cards::CardImageUpdate> images = api->name_card_images(pairs);
        state.with_engine([&](Engine& engine) { (void)engine.card_db.apply_image_updates(images); });
        sent = true;
    }
    return sent;
}

// The queued ratings downloads and the name lookup that follows them; true when one was sent.
bool send_ratings_downloads(State& state, CardApi* api) {
    std::vector<std::pair<std::string, std::string>> downloads;
    RatingsLoader load;
    state.with_engine([&](Engine& engine) {
        downloads = engine.take_ratings_downloads();
        load = engine.ratings_loader();
    });
    // A failed download or a missing loader is handed to the Engine as an error result, not
    // dropped.
    for (const auto& [set, format] : downloads) {
        tavo_base::Result<tavo_draft::RatingsMap> loaded =
            load ? load(set, format) : tavo_base::fail("no ratings loader");
        state.with_engine([&](Engine& engine) {
            engine.store_ratings_download(set, format, std::move(loaded));
        });
    }
    std::vector<std::string> names;
    state.with_engine([&](Engine& engine) { names = engine.take_name_lookups(); });
    if (!names.empty() && api != nullptr) {
        std::vector<tavo_cards::CardUpdate> updates = api->name_card_updates(names);
        state.with_engine([&](Engine& engine) { (void)engine.card_db.apply_card_updates(updates); });
    }
    return !downloads.empty() || !names.empty();
}

// One round over what is queued; false when nothing was (or the Engine is lost).
bool run_round(State& state) {
    bool queued = false;
    CardApi* api = nullptr;
    std::optional<Engine::ShownPick> pick;
    if (!state.with_engine([&](Engine& engine) {
            queued = engine.has_network_work();
            api = engine.card_backfill.card_api();
            pick = engine.shown_pick();
        })) {
        return false;
    }
    if (!queued) return false;
    const bool cards_sent = send_card_lookups(state, api);
    const bool ratings_sent = send_ratings_downloads(state, api);
    // True makes the worker look again, since work may have been queued during the requests.
    // Ranking is repeated only if a pick was shown and something was sent.
    if (!pick || !(cards_sent || ratings_sent)) return true;
    state.with_engine([&](Engine& engine) {
        // Copied as JSON before the rerank, so that a result equal to the earlier view sends no
        // event.
        const std::optional<nlohmann::json> before =
            engine.last_draft_view ? std::optional(nlohmann::json(engine.last_draft_view->to_ordered_json()))
                                   : std::nullopt;
        const std::optional<DraftView> view = engine.rerank_shown_pick(*pick);
        if (!view) return;
        nlohmann::json shown(view->to_ordered_json());
        if (before && *before == shown) return;
        engine.publish_snapshot();
        state.emit("draft-update", std::move(shown));
    });
    return true;
}

void run_worker(const std::shared_ptr<State>& state) {
    for (;;) {
        {
            std::unique_lock held(state->mutex);
            // Clearing busy and notifying before the wait is what lets wait_idle return.
            state->busy = false;
            state->changed.notify_all();
            state->changed.wait(held, [&] { return state->woken || state->stopping; });
            if (state->stopping) return;
            // Cleared before the rounds start: a signal that comes during them sets it again, and
            // the worker makes another pass instead of missing it.
            state->woken = false;
            state->busy = true;
        }
        // A stop is noticed only between rounds, so the requests of a round under way finish
        // first.
        while (!state->stop_requested() && run_round(*state)) {
        }
    }
}

}  // namespace

NetworkWorker::NetworkWorker(std::shared_ptr<SharedEngine> engine, EmitFn emit)
    : m_state(std::make_shared<State>()) {
    m_state->engine = std::move(engine);
    m_state->emit = std::move(emit);
    // Busy from the start, or wait_idle could return before the new thread has looked at the
    // queue.
    m_state->busy = true;
    {
        auto guard = m_state->engine->lock();
        // Only a signal: it runs under the Engine's lock.
        guard->hand_network_to_worker([weak = std::weak_ptr<State>(m_state)] {
            const std::shared_ptr<State> state = weak.lock();
            if (!state) return;
            const std::lock_guard held(state->mutex);
            state->woken = true;
            state->changed.notify_all();
        });
        // Work queued before the callback was set gave no signal to this worker, so the queue is
        // checked once here under the same lock.
        m_state->woken = guard->has_network_work();
    }
    m_thread = std::thread([state = m_state] {
        // An exception that left the thread function would end the program. Setting stopping also
        // frees callers of wait_idle, who would otherwise wait for a worker that is gone.
        try {
            run_worker(state);
        } catch (const std::exception& error) {
            std::cerr << "[network] the worker stopped: " << error.what() << "\n";
            const std::lock_guard held(state->mutex);
            state->stopping = true;
            state->changed.notify_all();
        }
    });
}

NetworkWorker::~NetworkWorker() {
    if (!m_thread.joinable()) return;
    {
        const std::lock_guard held(m_state->mutex);
        m_state->stopping = true;
        m_state->changed.notify_all();
    }
    // Destruction does not wait for a request in flight; the thread keeps State through its own
    // shared pointer and ends after its round.
    m_thread.detach();
}

void NetworkWorker::wait_idle() {
    std::unique_lock held(m_state->mutex);
    m_state->changed.wait(held, [&] { return m_state->stopping || (!m_state->woken && !m_state->busy); });
}

// Unlike the destructor this joins the thread, so the worker emits nothing after it returns, but
// the caller may wait out a whole round.
void NetworkWorker::stop() {
    {
        const std::lock_guard held(m_state->mutex);
        m_state->stopping = true;
        m_state->changed.notify_all();
    }
    if (m_thread.joinable()) m_thread.join();
}

}  // namespace tavo_overlay_lib
