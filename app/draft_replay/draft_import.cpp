// The draft-log import command and the preparation of the imported records.
#include "app/draft_replay/draft_import.hpp"

#include <exception>
#include <unordered_map>
#include <utility>

#include "app/draft_replay/draft_log_import.hpp"
#include "app/draft_replay/recompute.hpp"
#include "app/engine/draft_capture_engine.hpp"
#include "draft/service/catalog_data.hpp"

namespace tavo_overlay_lib {
namespace {

using draft_replay::DraftRecord;
using draft_replay::ReplayCard;
using tavo_base::fail;
using tavo_base::Result;

// Used for a picker that returns an error and for a picker job that throws, so both answers read
// alike.
constexpr std::string_view k_picker_failed = "draft log picker failed: ";
constexpr std::string_view k_task_failed = "draft log import task failed: ";

// Restores the Engine's replaying flag when the preparation ends, however it ends.
class ReplayingScope {
public:
    // The old flag is read in the initializer list, before the body overwrites it.
    explicit ReplayingScope(Engine& engine) : m_engine(engine), m_previous(engine.replaying()) {
        engine.set_replaying(true);
    }
    ~ReplayingScope() { m_engine.set_replaying(m_previous); }
    ReplayingScope(const ReplayingScope&) = delete;
    ReplayingScope& operator=(const ReplayingScope&) = delete;

private:
    Engine& m_engine;
    bool m_previous;
};

// A card still shown by its placeholder name (or none) takes the store's card, keeping its count.
void fill_cards(std::vector<ReplayCard>& cards, const std::unordered_map<std::uint32_t, ReplayCard>& known) {
    for (ReplayCard& card : cards) {
        const bool placeholder = card.name.empty() || (card.name.size() >= 6 && card.name.starts_with("Card #"));
        if (!placeholder) continue;
        const auto found = known.find(card.arena_id);
        // An id with no entry keeps its placeholder; this is not an error.
        if (found == known.end()) continue;
        // The assignment replaces the whole card, and one known entry serves packs, picks and
        // pools with different counts. A "Card #7" held 3 times must come out named and still with
        // qty 3, so the count is saved first.
        const std::uint32_t qty = card.qty;
        card = found->second;
        card.qty = qty;
    }
}

// Works in a fixed order: catalog metadata goes into the card store, the store's cards replace
// placeholders in the record, and a completed draft then gets its build. Changes the record in
// place, and leaves the pinned snapshot and lookup keys on the Engine for the next call to
// overwrite.
Result<void> prepare_record(Engine& engine, DraftRecord& record) {
    remote_catalog::PinnedDrafts& pinned = engine.pinned_drafts;
    pinned.live_snapshot = engine.catalog().lookup_snapshot(record.set, record.format, false);
    pinned.last_lookup_set = record.set;  // the record's own set is kept as it is
    pinned.last_lookup_event = record.event_name;
    // No snapshot is tolerated, and the cards then come from what the store can give; a failed
    // write ends the import.
    if (pinned.live_snapshot) {
        // The Engine's backfill skips a snapshot it wrote already into rows unchanged since: the
        // drafts of one set write its cards once.
        const auto written = engine.metadata_backfill.write(engine.card_db, *pinned.live_snapshot);
        if (!written) return fail("draft display metadata failed: " + written.error());
    }
    const std::vector<std::uint32_t> ids = draft_replay::recorded_card_ids(record);
    // Must come before the replay_card calls below, which read the cards into the lookup table.
    engine.ensure_card_metadata(ids);
    std::unordered_map<std::uint32_t, ReplayCard> known;
    for (const std::uint32_t id : ids) known.emplace(id, engine.replay_card(id));
    for (draft_replay::DraftDecision& decision : record.decisions) {
        // A decision without a recorded pack stays without one.
        if (decision.pack) fill_cards(*decision.pack, known);
        fill_cards(decision.chosen, known);
        fill_cards(decision.pool_before, known);
    }
    fill_cards(record.final_pool, known);

    // An unfinished draft, or one with an empty pool, succeeds here with its names filled and no
    // new build.
    if (record.status != draft_replay::DraftStatus::Completed || record.final_pool.empty()) return {};
    // All records of one import share this Engine, so the pool, the event and the seen packs are
    // set anew before the summary is taken; otherwise one draft's state could leak into the next.
    // A pool over the review limit fails here: 4096 copies pass, 4097 do not.
    engine.pool_ids = TAVO_TRY(recorded_pool_ids(record.final_pool));
    engine.draft_event_name = record.event_name;
    engine.seen_packs.clear();
    const std::optional<DraftDeckSummary> summary =
        engine.draft_summary_for_capture(record.final_pool_complete);
    // Having no summary is no failure; the record is kept without a new build.
    if (!summary) return {};
    const Result<std::string> text = summary->to_json_text();
    if (!text) return fail("draft build serialization failed: " + text.error());
    std::optional<nlohmann::json> view = json_of_text(text);
    if (!view) return fail(std::string("draft build serialization failed: the summary is not JSON"));
    record.build = draft_replay::DraftBuild{std::string(k_reanalysis_build), std::move(*view)};
    return {};
}

// Queues one job; a job that throws, or that cannot be queued, answers "{prefix}{description}".
void run_stage(TaskPool& tasks, const tavo_shell::Responder& reply, std::string_view prefix,
               std::function<void()> work) {
    // An owned copy, since the job runs after this call has returned and the prefix is only a
    // view.
    std::string failure(prefix);
    // The reply is captured by copy, which leaves the caller's one usable if the submission below
    // fails.
    auto job = [reply, failure, work = std::move(work)] {
        try {
            work();
        } catch (const std::exception& error) {
            reply.reject(failure + error.what());
        } catch (...) {
            reply.reject(failure + "the task ended without an answer");
        }
    };
    if (!tasks.submit(std::move(job))) reply.reject(failure + "the blocking-task pool is full or stopping");
}

void merge_prepared(const DraftImportContext& context, std::vector<DraftRecord> records,
                    const tavo_shell::Responder& reply) {
    // An empty guard means the Engine cannot be used; the prepared records are then dropped and
    // the journal stays as it was.
    std::optional<SharedEngine::Guard> guard = context.engine->try_lock();
    if (!guard) return reply.reject(std::string(k_engine_unavailable));
    Engine& engine = **guard;
    Result<draft_replay::ImportReceipt> receipt = engine.journal.merge_records(std::move(records));
    if (!receipt) {
        // Kept on the Engine so that the draft history can show it too. It is copied here, before
        // the answer below moves the text away.
        engine.journal_error = receipt.error();
        // Releases the Engine before answering, so no reply runs under its lock; the engine
        // reference must not be used after this.
        guard.reset();
        return reply.reject(std::move(receipt.error()));
    }
    // Only an import that changed something clears an earlier error. A receipt of 0 imported and 0
    // updated does not show that saving works again.
    if (receipt->drafts_imported > 0 || receipt->drafts_updated > 0) engine.journal_error.reset();
    guard.reset();
    // Sent even when nothing changed, and before the answer.
    if (context.emit) context.emit("draft-history-update", nullptr);
    reply.resolve(nlohmann::json(draft_replay::to_json(*receipt)));
}

}  // namespace

tavo_shell::OpenFileDialog draft_log_dialog() {
    return tavo_shell::OpenFileDialog{
        .title = std::nullopt,
        .folder = std::nullopt,
        .filters = {tavo_shell::FileFilter{.name = "Arena log", .extensions = {"log", "txt"}}},
    };
}

Result<std::vector<DraftRecord>> prepare_draft_import(const std::filesystem::path& path,
                                                      const ImportEngineFactory& make_engine) {
    // Parsing comes first, so an unreadable log fails before an Engine is built.
    std::vector<DraftRecord> records = TAVO_TRY(draft_replay::parse_draft_log(path));
    Result<Engine> made = make_engine();
    if (!made) return fail("draft import initialization failed: " + made.error());
    Engine& engine = *made;
    // Declared after the Engine's owner, so it is destroyed first and restores the flag on a live
    // Engine.
    const ReplayingScope replaying(engine);
    // The first record that fails ends the whole import; no partial list is returned.
    for (DraftRecord& record : records) TAVO_TRY(prepare_record(engine, record));
    return records;
}

// Runs as two pool jobs, the dialog first and then the preparation with the merge. The first job
// queues the second without waiting for it, so even a single pool thread could run both. The
// shared context and the copied reply keep each job's data alive.
void import_draft_log(std::shared_ptr<const DraftImportContext> context, tavo_shell::Responder reply) {
    TaskPool& tasks = *context->tasks;
    run_stage(tasks, reply, k_picker_failed, [context, reply] {
        const tavo_shell::FilePick picked = context->pick_file(draft_log_dialog());
        if (!picked) return reply.reject(std::string(k_picker_failed) + picked.error());
        // A pick has two levels: the outer one holds an error, the inner one is empty when the
        // user cancels.
        if (!*picked) return reply.resolve(nullptr);
        Result<std::filesystem::path> path = (*picked)->to_path();
        if (!path) return reply.reject("draft log picker returned invalid path: " + path.error());
        // A separate stage, so an exception in parsing or merging carries the task prefix and not
        // the picker's.
        run_stage(*context->tasks, reply, k_task_failed, [context, reply, path = std::move(*path)] {
            Result<std::vector<DraftRecord>> records = prepare_draft_import(path, context->make_engine);
            if (!records) return reply.reject(std::move(records.error()));
            merge_prepared(*context, std::move(*records), reply);
        });
    });
}

}  // namespace tavo_overlay_lib
