#include "app/engine/engine.hpp"

#include <fcntl.h>
#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "app/engine/event_kind.hpp"
#include "app/runtime/support_dir.hpp"
#include "base/time.hpp"

namespace tavo_overlay_lib {
namespace {

// The list a history file holds; empty when the file is missing or unreadable (then kept for the
// first save to move aside).
template <class T, class Reader>
std::vector<T> load_history(HistoryFile& file, Reader read_list) {
    const std::optional<std::string> text = file.read();
    if (!text) return {};
    auto list = read_list(*text);
    if (!list) {
        file.mark_unreadable();
        return {};
    }
    return std::move(*list);
}

// Run ids of Limited records written before run identities were kept are not trusted.
bool forget_legacy_run_ids(std::vector<MatchRecord>& records) {
    bool changed = false;
    for (MatchRecord& record : records) {
        if (record.run_identity_source == RunIdentitySource::LegacyOpaque && record.run_id &&
            is_limited_event(record.event_id)) {
            record.run_id.reset();
            changed = true;
        }
    }
    return changed;
}

// Why the card store at `path` cannot be used; none when it opens and answers a query.
std::optional<std::string> card_store_problem(const std::filesystem::path& path) {
    auto store = tavo_cards::CardDb::open(path);
    if (!store) return store.error();
    if (auto count = store->count(); !count) return count.error();
    return std::nullopt;
}

// The card store is a cache rebuilt from the bundled card list, so a damaged one (truncated, not
// a database, a folder in its place) is moved aside and built again instead of stopping start-up.
tavo_base::Result<tavo_cards::CardDb> open_card_store(const std::filesystem::path& path) {
    if (const auto problem = card_store_problem(path)) {
        const std::string aside =
            fmt::format("{}.damaged-{}", path.string(), tavo_base::time::now_ms());
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0) {
            return tavo_base::fail(fmt::format("card store {}: {}; not moved aside: {}",
                                               path.string(), *problem, std::strerror(errno)));
        }
        std::fprintf(stderr, "[cards] %s could not be used (%s); kept as %s and built again\n",
                     path.filename().c_str(), problem->c_str(), aside.c_str());
    }
    return tavo_cards::CardDb::open(path);
}

}  // namespace

EngineServices real_engine_services() {
    return EngineServices{
        .support_dir = tavo_overlay_lib::support_dir(),
        .catalog = tavo_draft::remote_catalog::service(),
        .card_api = std::make_unique<ScryfallCardApi>(CardApiSettings{}),
        .ratings_loader = default_ratings_loader(),
        .journal_in_background = true,
    };
}

Engine::Engine(EngineServices services, tavo_cards::CardDb store,
               draft_replay::JournalLoad journal_load)
    : card_db(std::move(store)),
      journal(std::move(journal_load.journal)),
      journal_error(std::move(journal_load.error)),
      card_backfill(std::move(services.card_api)),
      m_support_dir(std::move(services.support_dir)),
      m_catalog(services.catalog),
      m_ratings_loader(std::move(services.ratings_loader)),
      m_ratings_clock(std::move(services.ratings_clock)),
      m_matches_file(m_support_dir / "matches.json"),
      m_ranks_file(m_support_dir / "ranks.json") {}

tavo_base::Result<Engine> Engine::create() { return create(real_engine_services()); }

tavo_base::Result<Engine> Engine::create(EngineServices services) {
    const std::filesystem::path dir = services.support_dir;
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);

    tavo_cards::CardDb store = TAVO_TRY(open_card_store(dir / "cards.sqlite"));
    if (const auto count = store.count(); !count || *count == 0) {
        const std::filesystem::path source = dir / "scryfall_arena.jsonl.gz";
        if (std::filesystem::exists(source, ignored)) {
            (void)store.build_from_jsonl_gz(source);  // a failed import leaves the store as it was
        }
    }

    const std::filesystem::path journal_path = dir / "draft-history.json";
    if (services.import_only) {
        draft_replay::JournalLoad scratch{draft_replay::DraftReplayJournal::in_memory(journal_path),
                                          std::nullopt};
        return Engine(std::move(services), std::move(store), std::move(scratch));
    }
    draft_replay::JournalLoad journal = draft_replay::DraftReplayJournal::load(journal_path);
    if (journal.error) std::fprintf(stderr, "[draft-replay] %s\n", journal.error->c_str());

    const bool background = services.journal_in_background;
    Engine engine(std::move(services), std::move(store), std::move(journal));
    if (background) {
        engine.journal.write_in_background();
        engine.journal.hold_saves(engine.replaying());
    }
    engine.matches = load_history<MatchRecord>(engine.m_matches_file, read_match_records);
    if (forget_legacy_run_ids(engine.matches)) engine.save_matches();
    engine.ranks = load_history<RankPoint>(engine.m_ranks_file, read_rank_points);
    engine.m_history_holds = background;
    engine.hold_history_saves(engine.replaying());
    return engine;
}

void Engine::ensure_card_metadata(std::span<const std::uint32_t> ids) {
    card_backfill.ensure_card_metadata(card_db, ids);
    if (card_backfill.has_network_work()) wake_network_worker();
}

}  // namespace tavo_overlay_lib
