#pragma once
// The application state object: the card store, the live match tracker, the draft journal, the
// match and rank histories, the caches of ratings and card lookups, the draft-tracking state, the
// last views shown and the overlay's visibility flags.
//
// One instance lives for the whole process behind one mutex (a second, import-only instance is
// built for draft-log imports). It is not thread-safe by itself and holds no thread, timer or
// lock of its own. The state fields are public: every operation of the Engine reads and writes
// them directly, under that mutex.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/card_sources/card_metadata_backfill.hpp"
#include "app/draft_replay/draft_replay_journal.hpp"
#include "app/deck/card_resolution.hpp"
#include "app/deck/deck_stats.hpp"
#include "app/engine/deck_view.hpp"
#include "app/engine/deferred_draft_view.hpp"
#include "app/engine/draft_deck_summary.hpp"
#include "app/engine/draft_ratings.hpp"
#include "app/engine/draft_view.hpp"
#include "app/engine/engine_services.hpp"
#include "app/engine/history_file.hpp"
#include "app/engine/live_catalog.hpp"
#include "app/engine/mechanic_labels.hpp"
#include "app/engine/match_record.hpp"
#include "app/engine/native_observations.hpp"
#include "app/engine/pinned_drafts.hpp"
#include "app/engine/rank_point.hpp"
#include "app/engine/seen_draft_pack.hpp"
#include "base/result.hpp"
#include "cards/card_db.hpp"
#include "draft/service/catalog_data.hpp"
#include "draft/sim/sim_draft.hpp"
#include "log/completed_match.hpp"
#include "log/match_tracker.hpp"
#include "log/rank_snapshot.hpp"

namespace tavo_overlay_lib {

class Engine {
  public:
    // Each history keeps at most this many entries (the oldest go).
    static constexpr std::size_t k_max_history = 5000;

    // Creates the support directory, opens "cards.sqlite" (filled from
    // "scryfall_arena.jsonl.gz" when empty), loads the draft journal and the two histories. Fails
    // only when the card store cannot be opened.
    static tavo_base::Result<Engine> create(EngineServices services);
    // With the real collaborators (`real_engine_services`).
    static tavo_base::Result<Engine> create();

    Engine(Engine&&) noexcept = default;
    Engine& operator=(Engine&&) = delete;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // ---- Rank and match records ----

    // Adds a point per play mode unless an equal one (all but the time) is stored; true when one
    // was added. The list stays sorted by capture time and is saved.
    bool record_rank(const std::pair<tavo_log::RankDetails, tavo_log::RankDetails>& snapshot,
                     std::uint64_t captured_at_ms);
    // Adds the finished match, or upgrades an equal stored one to its authoritative course; true
    // when the history changed (and was saved).
    bool record_match(tavo_log::CompletedMatch completed, std::string_view deck_name);

    // ---- Card data ----

    // The journal's card of an id from the card store: its trimmed name ("Card #{id}" when
    // blank or unknown), mana cost, images on an accepted image host, quantity 1.
    draft_replay::ReplayCard replay_card(std::uint32_t arena_id) const;
    // The journal's cards of `arena_ids`, read from the store in one batch.
    std::unordered_map<std::uint32_t, draft_replay::ReplayCard> replay_cards(
        std::span<const std::uint32_t> arena_ids) const;
    // Imports missing cards and fills missing metadata of the ids (see CardMetadataBackfill).
    void ensure_card_metadata(std::span<const std::uint32_t> ids);

    // ---- Live game views (the fallback table is `fallback_ratings_table(ratings_cache)`) ----

    GameCardView game_card_view(std::optional<std::uint32_t> arena_id, std::uint32_t qty,
                                bool is_token, const tavo_draft::RatingsMap& fallback) const;
    std::vector<GameZoneView> game_zone_views(
        std::span<const tavo_log::matchtrack::CardZoneState> zones,
        const tavo_draft::RatingsMap& fallback) const;
    // The deck tracker of the live game; absent outside a game or without a deck.
    std::optional<DeckView> deck_view();
    // Keeps the activity and the cached deck view in step with the live game: (changed, view).
    std::pair<bool, std::optional<DeckView>> reconcile_game_overlay();
    bool live_game_active() const;
    // Imports the cards the gameplay view will show that the store cannot describe.
    void prepare_gameplay_metadata();
    // The live gameplay panel as one value (keys sorted); changes nothing.
    nlohmann::json gameplay_view() const;

    // ---- Draft ratings and the live catalog ----

    // The cached 17Lands ratings of the set and format, reloaded after six hours (may block).
    const tavo_draft::RatingsMap& ratings_for(std::string_view set, std::string_view format);
    // The ratings known without a download: the cache entry whatever its age, or the built-in
    // ones. A missing or stale entry of a downloadable set is queued for the network worker
    // when one runs.
    tavo_draft::RatingsMap known_ratings_for(std::string_view set, std::string_view format);
    // Fills empty fields of the rows of `ids` from the card store, adding rows it knows.
    void enrich_ratings_from_card_db(tavo_draft::RatingsMap& ratings,
                                     std::span<const std::uint32_t> ids) const;
    // Ratings, evidence and supplemental ratings of the cards: the pinned catalog when it serves
    // the set and format, else the rating sources. Never fails.
    tavo_draft::sources::ResolvedRatings draft_ratings(std::string_view set,
                                                       std::string_view format,
                                                       const std::vector<std::uint32_t>& ids);
    void remember_native_observations(std::string_view format, std::span<const std::uint32_t> ids,
                                      const tavo_draft::RatingsMap& ratings,
                                      const tavo_draft::EvidenceMap& evidence);
    // The power catalog of the live draft, or the reason there is none; it may refer to the
    // pinned snapshot's catalog, so it is used before that snapshot changes.
    tavo_base::Result<LiveCatalog> live_catalog(
        std::string_view set, std::string_view format, const std::vector<std::uint32_t>& ids,
        const tavo_draft::EvidenceMap& evidence) const;
    // The power catalog pinned for the practice draft, proven to be the one it was dealt with.
    tavo_base::Result<tavo_draft::sim::PowerCatalog> sim_catalog(
        const tavo_draft::sim::SimDraft& sim) const;
    // The catalog service's view or the built-in manifest lists the set code (exact bytes).
    bool signed_or_bundled_set_is_known(std::string_view set) const;

    // ---- Card resolution and deck statistics ----

    // Name, colours and image of a card id: the card store, then `fallback`, then "#<id>".
    ResolvedCard resolve_full(std::uint32_t arena_id, const tavo_draft::RatingsMap& fallback) const;
    // Statistics of copies per card id (ascending id order), each card read once from the store.
    deck_stats::DeckStats stats_for_quantities(
        const std::map<std::uint32_t, std::uint32_t>& quantities, const ReviewFacts& facts) const;
    // The same over a list of ids, one per copy.
    deck_stats::DeckStats stats_for_pool(std::span<const std::uint32_t> pool,
                                         const ReviewFacts& facts) const;
    // The saved deck's statistics, else the drafted pool's, else none; facts are read anew.
    std::optional<deck_stats::StatsView> deck_stats_view() const;

    // ---- Draft tracking ----

    // One parsed draft event from the log: keeps the proven draft identity, runs the event and
    // returns the new view of the pack on screen (if any) with the journal-changed flag.
    // `record`: the journal records the event and its view (false while replaying). With
    // `JournalSave::Deferred` a change to the journal is saved only by `finish_journal_save`, so
    // that the view can be shown before the disk is written.
    enum class JournalSave { Now, Deferred };
    // How a pack is ranked: at once, or once its view is read (`WhenRead`, for a catch-up, whose
    // packs are nearly all hidden by the next one before anything reads them). A view that waits
    // leaves the returned view empty and `gave_deferred_view` true; it stands for
    // `last_draft_view` until `settle_draft_views` ranks it.
    enum class PackRanking { Now, WhenRead };
    std::pair<std::optional<DraftView>, bool> on_arena_draft(
        tavo_log::DraftEvent event, bool record, JournalSave save = JournalSave::Now,
        PackRanking ranking = PackRanking::Now);
    bool gave_deferred_view() const { return m_gave_deferred_view; }
    // Ranks the packs whose views wait, into `last_draft_view` and `previous_draft_view`, as
    // they would have been had each been ranked when read. Called before those are read, and
    // before anything a waiting ranking reads changes.
    void settle_draft_views();
    // Saves the journal change a deferred `on_arena_draft` left, if any; a failed save puts the
    // journal back and is kept in `journal_error` and written to stderr, as a failed apply is.
    void finish_journal_save();
    // The per-event state machine; `proof` says the event belongs to the proven live draft. A
    // pack is ranked, parked while its card data loads, or dropped; a matching pick gives the
    // last view with its recap.
    std::optional<DraftView> on_draft_with_proof(const tavo_log::Event& event, bool proof);
    // A deck submitted for a course: gives the recorded draft its event when it had none, and
    // completes it after its last pick. True when the draft became complete now, for the caller
    // to close it as a completion line does.
    bool on_deck_submission(const tavo_log::DraftEvent& event);
    // For a pack or pick of a draft whose event this session lost (a client restart) or never
    // saw (reading began after the join): the event and the pool before it from the journal's
    // record of the draft id. True when it restored them.
    bool restore_draft_from_journal(const tavo_log::DraftEvent& event, tavo_log::DraftCards& cards);
    // The pool's copies as the synergy tie-breaker reads them: resolved name and type text.
    std::vector<DraftedCardText> drafted_card_texts(const tavo_draft::RatingsMap& ratings) const;

    // ---- Network requests made by a worker, outside the lock ----

    // From now on no call under the lock reaches the network: card API lookups and ratings
    // downloads are queued, and `wake` is called (under the lock: it may only signal) for the
    // worker to take them out, send them without the lock and apply the answers under it.
    void hand_network_to_worker(std::function<void()> wake);
    bool network_on_worker() const { return static_cast<bool>(m_wake_network); }
    bool has_network_work() const;
    // The queued ratings downloads, each once; they stay in flight until stored.
    std::vector<std::pair<std::string, std::string>> take_ratings_downloads();
    // A download's result kept in the cache as `ratings_for` keeps one.
    void store_ratings_download(const std::string& set, const std::string& format,
                                tavo_base::Result<tavo_draft::RatingsMap> loaded);
    // Up to 75 names of stored cards without metadata, asked once after each stored download.
    std::vector<std::string> take_name_lookups();

    // The pick on screen: the pack of the shown view, for the pool it was ranked with.
    struct ShownPick {
        SeenDraftPack pack;
        std::string set;
        std::string format;
        std::string pick_label;
        std::size_t pool_size = 0;
        bool operator==(const ShownPick&) const = default;
    };
    std::optional<ShownPick> shown_pick() const;
    // The pick ranked again from what is known now, when it is still the one on screen; the new
    // view becomes the last one shown, and the journal's advice for the pick (its choice not yet
    // made) becomes that view: the review shows what was on screen when the pick was made.
    std::optional<DraftView> rerank_shown_pick(const ShownPick& pick);
    void record_reranked_advice(const ShownPick& pick, const DraftView& view);

    // Called under the lock after a change the pages are told of, before they are told: the
    // command table keeps there the snapshot `get_snapshot` answers while the Engine is busy.
    std::function<void(Engine&)> publish_snapshot_hook;
    void publish_snapshot() {
        if (publish_snapshot_hook) publish_snapshot_hook(*this);
    }

    // ---- Flags and collaborators ----

    // True while the log watcher catches up on the backlog: no events, no network card data.
    bool replaying() const { return card_backfill.replaying(); }
    void set_replaying(bool replaying) {
        if (!replaying) settle_draft_views();
        card_backfill.set_replaying(replaying);
        journal.hold_saves(replaying);  // a catch-up saves once, at its end
        hold_history_saves(replaying);
    }
    // Ids already looked up by game card id; never looked up again.
    const std::unordered_set<std::uint32_t>& arena_lookups_tried() const {
        return card_backfill.arena_lookup_attempted();
    }
    // Ids already sent for name and image enrichment; never sent again.
    const std::unordered_set<std::uint32_t>& enrichment_lookups_tried() const {
        return card_backfill.metadata_lookup_attempted();
    }

    const std::filesystem::path& support_dir() const { return m_support_dir; }
    tavo_draft::remote_catalog::CatalogService& catalog() const { return m_catalog.get(); }
    const RatingsLoader& ratings_loader() const { return m_ratings_loader; }

    // ---- Draft capture and retained build ----

    // Records a draft event in the journal with the advice shown for it (`live` false while
    // catching up); an error is kept in `journal_error` and written to stderr.
    tavo_base::Result<draft_replay::ApplyResult> record_draft_observation(
        const tavo_log::Event& event, const std::optional<std::string>& draft_id, bool live,
        const std::optional<nlohmann::json>& advice, JournalSave save = JournalSave::Now,
        bool pick_report = false);
    // The journal record of one handled draft event and its view: true when the journal changed
    // or failed. A proven event's success keeps the journal's active record id as the recorded
    // draft id (after the save, for a deferred one).
    bool journal_draft_event(const tavo_log::DraftEvent& event, bool proof, bool record,
                             const std::optional<DraftView>& view,
                             JournalSave save = JournalSave::Now);
    // Closes the recorded draft and retains its deck-build summary (stored as the record's
    // build); `live_match` leaves `activity` alone. Failures leave a notice in `draft_build_error`.
    std::optional<DraftDeckSummary> complete_recorded_draft(const std::optional<std::string>& draft_id,
                                                            bool live_match);
    // The deck-build summary of `pool_ids` for `draft_event_name`; none without a pool or a catalog.
    std::optional<DraftDeckSummary> draft_summary_for_capture(bool capture_complete);
    // The last completed draft's build for the tray, recomputed when it has none; nothing during
    // a draft or a live match.
    std::optional<nlohmann::json> show_retained_draft_build();
    // Keeps the deck the line saves for the current event's course; true when it changed.
    bool observe_saved_build(std::string_view line);

    // ---- Pending pack and tracking recovery ----

    bool confirmed_draft_for_recovery() const;
    // The catalog snapshot a parked pack or a pending build could run on.
    std::optional<tavo_draft::catalog::Snapshot> snapshot_for_draft_recovery() const;
    // Re-runs the parked pack, or completes the draft whose build waited for a catalog: the
    // resumed view with the journal-changed flag, or none.
    std::optional<std::pair<DraftView, bool>> resume_pending_pack(
        std::optional<tavo_draft::catalog::Snapshot> snapshot);
    // The log is read anew: forgets the session's draft and deck state; histories, journal,
    // caches and flags of the user stay.
    void reset_log_session();
    // `wait`: the match tracker waits for a full game state and a running recording is broken.
    void mark_tracking_error(std::string text, bool wait);
    void recover_tracking();

    // ---- State ----

    // The deck the game last saved for the current course (card id -> quantity).
    std::optional<std::map<std::uint32_t, std::uint32_t>> saved_deck;
    tavo_cards::CardDb card_db;
    tavo_log::matchtrack::MatchTracker match_tracker;
    std::optional<DeckView> last_deck_view;
    // Ids the game card database lacked when the gameplay view imported them; not tried again.
    std::unordered_set<std::uint32_t> game_db_lacking_ids;
    // The current draft: cards drafted in pick order (duplicates kept), packs shown, event name.
    std::vector<std::uint32_t> pool_ids;
    std::vector<SeenDraftPack> seen_packs;
    std::string draft_event_name;
    // The set and count of supplemental source entries last said on stderr: said once, not per pack.
    std::pair<std::string, std::size_t> supplemental_announced;
    // "draft", "deck", "syncing", "draft-summary", or empty when nothing is shown.
    std::string activity;
    // The draft journal bound to "draft-history.json".
    draft_replay::DraftReplayJournal journal;
    // The text of the last journal load, apply or save failure.
    std::optional<std::string> journal_error;
    std::vector<MatchRecord> matches;  // newest first
    std::vector<RankPoint> ranks;      // oldest first
    std::optional<DraftView> last_draft_view;
    // The view shown before `last_draft_view`: a pick logged after the next pack's line takes its
    // recap from it.
    std::optional<DraftView> previous_draft_view;
    // The log's time stamps as the draft handling reads them; the log watcher sets the time.
    draft_replay::DraftStartClock draft_clock;
    std::optional<DraftDeckSummary> draft_summary;
    // The draft notice shown as the draft status error.
    std::optional<std::string> draft_build_error;
    // The draft status the pages show: {"detected", "error": `draft_build_error`,
    // "journal_unsaved": why this run's drafts are kept in memory only (the journal's failed
    // write, tried again until one succeeds), or null}.
    nlohmann::json draft_status(bool detected) const;
    // The dashboard view a page should open ("gameplay").
    std::optional<std::string> companion_view;
    std::optional<std::string> tracking_error;
    // A recorded draft whose build waits for a signed catalog.
    std::optional<std::string> pending_build_draft_id;
    // The practice draft and the ratings it was dealt with, set and cleared together; the live
    // ratings cache never holds the practice ratings.
    std::optional<tavo_draft::sim::SimDraft> sim_draft;
    std::optional<tavo_draft::RatingsMap> sim_ratings;
    remote_catalog::PinnedDrafts pinned_drafts;
    // The JSON of the retained summary or of a stored build, shown in place of `draft_summary`.
    std::optional<nlohmann::json> draft_summary_payload;
    RatingsCache ratings_cache;
    // The live draft's catalog cards written into `card_db`; skips a write that would change nothing.
    tavo_draft::remote_catalog::MetadataBackfill metadata_backfill;
    NativeObservations native_observations;
    // The card API backfill with its tried-id sets and the `replaying` flag.
    CardMetadataBackfill card_backfill;
    bool awaiting_full_state = false;
    bool user_hidden = false;
    bool force_show = false;

  private:
    Engine(EngineServices services, tavo_cards::CardDb store, draft_replay::JournalLoad journal);

    // Saves the history at once, or while saves are held notes that it waits.
    void save_matches();
    void save_ranks();
    // With the journal written in the background (the program), the match and rank histories
    // of a catch-up are saved once at its end, as the journal is: the backlog's matches do not
    // each rewrite and sync the file. Releasing the hold saves what waited.
    void hold_history_saves(bool held);
    bool m_history_holds = false;
    bool m_history_held = false;
    bool m_matches_waiting = false;
    bool m_ranks_waiting = false;
    // The snapshot a recovery may use for the set and format, or none.
    static std::optional<tavo_draft::catalog::Snapshot> recovery_snapshot(
        std::optional<tavo_draft::catalog::Snapshot> snapshot, bool confirmed,
        std::string_view set, std::string_view format);
    // Writes the snapshot's cards into the store and pins it as the live draft's snapshot.
    void pin_recovery_snapshot(tavo_draft::catalog::Snapshot snapshot, std::string set,
                               std::string event_name);

    // The ranked view of a pack that is not parked (or stays parked for an unknown set); none
    // when the live catalog fails.
    std::optional<DraftView> rank_pack(const tavo_log::Pack& pack, const std::string& set,
                                       const std::string& format);
    // What ranking a pack reads of the ratings and the catalog. Reading them writes the cards
    // the store lacked and the observed statistics, ends the parking of a pack, records the
    // pack as seen and sets the draft notice; none when the live catalog fails.
    struct PackInputs {
        std::vector<std::uint32_t> lookup_ids;
        tavo_draft::sources::ResolvedRatings resolved;
        std::uint64_t ratings_ticket = 0;
        LiveCatalog catalog;
    };
    std::optional<PackInputs> pack_inputs(const tavo_log::Pack& pack, const std::string& set,
                                          const std::string& format);
    // The ranked view of the pack from its inputs, the pool and the packs seen; without the
    // review facts when `without_facts`.
    DraftView ranked_view(const tavo_log::Pack& pack, const std::string& set,
                          const std::string& format, PackInputs inputs, bool without_facts);
    // A pack's inputs read now and its ranking left to wait (see `PackRanking::WhenRead`).
    void defer_pack(const tavo_log::Pack& pack, const std::string& set, const std::string& format);
    // The view of a waiting pack, ranked from the pool and packs seen it kept.
    std::optional<DraftView> rank_deferred(const DeferredPack& deferred);
    // Whether a view is shown, ranked or waiting, and its pick label and set.
    bool shows_draft_view() const { return last_draft_view || m_deferred_last; }
    const std::string& shown_pick_label() const {
        return m_deferred_last ? m_deferred_last->pick_label : last_draft_view->pick_label;
    }
    const std::string& shown_set() const {
        return m_deferred_last ? m_deferred_last->pack->set : last_draft_view->set;
    }
    bool has_previous_draft_view() const { return previous_draft_view || m_deferred_previous; }
    const std::string& previous_pick_label() const {
        return m_deferred_previous ? m_deferred_previous->pick_label
                                   : previous_draft_view->pick_label;
    }
    void drop_last_draft_view() {
        last_draft_view.reset();
        m_deferred_last.reset();
    }
    void drop_draft_views() {
        drop_last_draft_view();
        previous_draft_view.reset();
        m_deferred_previous.reset();
    }
    // The handling of a pick for a waiting view; true when it took the pick (then
    // `m_gave_deferred_view` tells whether the view changed).
    bool pick_for_deferred_view(const tavo_log::Pick& pick, const std::string& label);
    // Built-in set attributes, the pinned snapshot's over them, then stored cards of the pool
    // and the pack that have none.
    tavo_draft::strategy::CardAttrMap pack_card_attrs(const tavo_log::Pack& pack) const;

    void note_journal_failure(const std::string& error);

    // What ranking a pack derives from the catalog and from the cards seen, kept from pack to
    // pack and derived again when the catalog, the ratings or the cards change.
    tavo_draft::sim::CatalogDerivations m_catalog_derivations;
    KeptCatalogRatings m_kept_catalog_ratings;
    ConsensusCache m_consensus;

    // The views whose packs wait to be ranked: each stands for `last_draft_view` or
    // `previous_draft_view` (then empty) while it is set.
    std::optional<DeferredDraftView> m_deferred_last;
    std::optional<DeferredDraftView> m_deferred_previous;
    PackRanking m_pack_ranking = PackRanking::Now;
    bool m_gave_deferred_view = false;

    // The worker's signal, set once the network is handed to it, and what it is to do.
    std::function<void()> m_wake_network;
    std::vector<std::pair<std::string, std::string>> m_wanted_downloads;
    std::set<std::string> m_downloads_in_flight;
    bool m_names_wanted = false;
    void wake_network_worker();
    void queue_ratings_download(std::string_view set, std::string_view format);
    // The reload of the ratings cache: its name lookup only queues once the worker has the network.
    RatingsRefresh ratings_refresh();

    // Set while a deferred journal save waits: whether its event was proven.
    std::optional<bool> m_deferred_journal_proof;
    std::filesystem::path m_support_dir;
    std::reference_wrapper<tavo_draft::remote_catalog::CatalogService> m_catalog;
    RatingsLoader m_ratings_loader;
    WallClock m_ratings_clock;
    HistoryFile m_matches_file;
    HistoryFile m_ranks_file;
};

}  // namespace tavo_overlay_lib
