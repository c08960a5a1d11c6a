// The draft journal under a live draft: the time the journal holds its caller (the Engine mutex)
// per draft line (pack) and per pick, median and worst, with 1, 30 and 100 completed drafts of
// 3 x 14 picks already in the journal, each pick of them carrying the ranked view the overlay
// showed (about 33 KB, as older files store it). The journal writes in the background, as in the
// application; the same is measured with the write in place for comparison. Also: the size per
// draft of the older file and of the file the journal writes, the load of those files, and the
// recompute and load of one 64 x 64 record.
//
//   tavo_bench_draft_journal [folder]   (default: a new folder under /tmp, removed at the end)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/draft_replay/draft_replay_journal.hpp"
#include "app/draft_replay/recompute.hpp"

namespace {

namespace fs = std::filesystem;
namespace dr = tavo_overlay_lib::draft_replay;

// A ranked card of the overlay's view, with the fields it shows and the rating badges read.
nlohmann::json ranked_card(std::uint32_t id, std::uint32_t rank) {
    return {
        {"arena_id", id},
        {"name", "Card number " + std::to_string(id)},
        {"mana_cost", "{2}{G}{G}"},
        {"qty", 1},
        {"image", "https://cards.scryfall.io/normal/front/a/b/" + std::to_string(id) + ".jpg"},
        {"art_crop", "https://cards.scryfall.io/art_crop/front/a/b/" + std::to_string(id) + ".jpg"},
        {"type_line", "Creature - Dinosaur"},
        {"rarity", "uncommon"},
        {"colors", {"G"}},
        {"intrinsic_power", 61.5 - rank},
        {"power", 63.25 - rank},
        {"gih_wr", 0.571},
        {"alsa", 4.2},
        {"iwd", 0.031},
        {"ata", 3.9},
        {"rating_sources", {"17lands", "builtin"}},
        {"reasons", {"Strong in your colours", "Fills the curve at four", "Removal on a body",
                     "Top common of the set by win rate when drawn"}},
        {"review", "A solid playable that rewards staying green; better in the aggressive decks "
                   "of the format than in the slower ones."},
        {"synergy", {{"tribal", 0.12}, {"curve", 0.08}, {"colour", 0.2}}},
        {"score_breakdown", {{"base", 55.0}, {"colour", 4.0}, {"curve", 2.5}, {"synergy", 1.75},
                             {"signals", 0.0}, {"rarity", 0.0}}},
        {"notes", std::string(900, 'n')},
    };
}

// A ranked view of 15 cards, about 33 KB, as the overlay shows it for one pick.
nlohmann::json advice_view(std::uint32_t pack, std::uint32_t pick) {
    nlohmann::json cards = nlohmann::json::array();
    for (std::uint32_t i = 0; i < 15; ++i) cards.push_back(ranked_card(80000 + i, i));
    return {{"pack_number", pack}, {"pick_number", pick}, {"draft_id", nullptr}, {"cards", cards},
            {"pick_verdict", "Take it"}, {"pick_comparison", "Ahead of the next card by 3.1"},
            {"pool_colors", "GW"}, {"pool_note", "Green is open"}, {"synergy_note", "Dinosaurs"},
            {"pool_stats", {{"creatures", 9}, {"spells", 5}, {"curve", {1, 3, 4, 3, 2, 1}}}}};
}

dr::ReplayCard resolve(std::uint32_t id) {
    return dr::ReplayCard{id, "Card " + std::to_string(id), "https://img/" + std::to_string(id),
                          std::nullopt, "{1}{G}", 1};
}

dr::DraftRecord completed_draft(std::size_t index, std::uint32_t packs, std::uint32_t picks,
                                bool advice) {
    dr::DraftRecord record;
    record.id = "draft-" + std::to_string(index);
    record.event_name = "PremierDraft_LCI_20231212";
    record.set = "LCI";
    record.format = "PremierDraft";
    record.status = dr::DraftStatus::Completed;
    for (std::uint32_t k = 1; k <= packs; ++k) {
        for (std::uint32_t p = 1; p <= picks; ++p) {
            dr::DraftDecision d;
            d.pack_number = k;
            d.pick_number = p;
            // Packs of at most 15 cards; a long record takes its cards from 45 distinct ones.
            std::vector<dr::ReplayCard> pack;
            const std::uint32_t last = std::min(picks, p + 14);
            const auto id = [&](std::uint32_t q) {
                return picks <= 15 ? k * 1000 + q : 1 + (k * 64 + q) % 45;
            };
            for (std::uint32_t q = p; q <= last; ++q) pack.push_back(resolve(id(q)));
            d.pack = std::move(pack);
            d.chosen = {resolve(id(p))};
            if (advice) d.advice = dr::DraftAdvice{"captured", std::nullopt, advice_view(k, p)};
            record.decisions.push_back(std::move(d));
        }
    }
    dr::recompute_record(record);
    return record;
}

struct Figures {
    double median = 0;
    double worst = 0;
};

Figures figures(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return Figures{ms[ms.size() / 2], ms.back()};
}

void report(const std::string& what, const std::vector<double>& ms) {
    const Figures f = figures(ms);
    std::printf("%-58s median %8.3f ms  worst %8.3f ms  (%zu runs)\n", what.c_str(), f.median, f.worst,
                ms.size());
}

double time_ms(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// An older file of `drafts` completed drafts, each pick with its whole ranked view.
void write_older_file(const fs::path& path, std::size_t drafts) {
    const dr::DraftRecord model = completed_draft(0, 3, 14, true);
    std::vector<dr::DraftRecord> records(drafts, model);
    for (std::size_t i = 0; i < drafts; ++i) records[i].id = "draft-" + std::to_string(i);
    const auto bytes = dr::write_store_file(records, std::nullopt);
    if (!bytes) std::exit(1);
    write_file(path, *bytes);
}

// One live draft of 3 x 14 picks: the hold of each pack line and of each pick.
void live_draft(dr::DraftReplayJournal& journal, const std::string& label) {
    std::vector<double> packs;
    std::vector<double> picks;
    for (std::uint32_t k = 0; k < 3; ++k) {
        for (std::uint32_t pick = 0; pick < 14; ++pick) {
            std::vector<std::uint32_t> ids;
            for (std::uint32_t q = pick; q < 14; ++q) ids.push_back(5000 + k * 100 + q);
            const dr::DraftObservation pack{dr::DraftObservation::Kind::Pack, k, pick, std::string("live"),
                                            "PremierDraft_LCI_20231212", ids};
            const dr::DraftObservation chosen{dr::DraftObservation::Kind::Pick, k, pick,
                                              std::string("live"), "PremierDraft_LCI_20231212",
                                              {5000 + k * 100 + pick}};
            const std::optional<nlohmann::json> advice = advice_view(k + 1, pick + 1);
            packs.push_back(time_ms([&] {
                if (!journal.apply_with(pack, true, advice, resolve)) std::exit(1);
            }));
            picks.push_back(time_ms([&] {
                if (!journal.apply_with(chosen, true, std::nullopt, resolve)) std::exit(1);
            }));
        }
    }
    report("hold per pack line, " + label, packs);
    report("hold per pick, " + label, picks);
}

void bench_journal(const fs::path& folder, std::size_t drafts) {
    const fs::path path = folder / ("draft-history-" + std::to_string(drafts) + ".json");
    const std::string n = std::to_string(drafts) + " drafts";
    write_older_file(path, drafts);
    const double older = static_cast<double>(fs::file_size(path));
    std::vector<double> loads;
    for (int i = 0; i < (drafts >= 30 ? 2 : 5); ++i) {
        loads.push_back(time_ms([&] {
            if (!dr::DraftReplayJournal::create(path)) std::exit(1);
        }));
    }
    report("load of the older file, " + n, loads);
    {
        auto journal = std::move(*dr::DraftReplayJournal::create(path));
        journal.write_in_background();
        live_draft(journal, n + ", written in the background");
        const double flush = time_ms([&] {
            if (const auto problem = journal.flush()) {
                std::fprintf(stderr, "%s\n", problem->c_str());
                std::exit(1);
            }
        });
        std::printf("%-58s %8.3f ms\n", ("wait for the last write, " + n).c_str(), flush);
    }
    const double after = static_cast<double>(fs::file_size(path));
    std::printf("size per draft, %s: older file %.3f MB, written %.3f MB\n", n.c_str(),
                older / 1e6 / static_cast<double>(drafts), after / 1e6 / static_cast<double>(drafts + 1));
    std::vector<double> reloads;
    for (int i = 0; i < 3; ++i) {
        reloads.push_back(time_ms([&] {
            if (!dr::DraftReplayJournal::create(path)) std::exit(1);
        }));
    }
    report("load of the written file, " + n, reloads);
    {
        write_older_file(path, drafts);
        auto journal = std::move(*dr::DraftReplayJournal::create(path));
        live_draft(journal, n + ", written in place");
    }
    fs::remove(path);
}

void bench_large_record(const fs::path& folder) {
    const fs::path path = folder / "draft-history-64x64.json";
    fs::remove(path);
    dr::DraftRecord record = completed_draft(0, 64, 64, false);
    std::vector<double> recomputes;
    for (int i = 0; i < 5; ++i) recomputes.push_back(time_ms([&] { dr::recompute_record(record); }));
    report("recompute_record, 64 x 64", recomputes);
    const auto bytes = dr::write_store_file({record}, std::nullopt);
    if (!bytes) std::exit(1);
    write_file(path, *bytes);
    std::printf("64 x 64 record: %.1f MB\n", static_cast<double>(fs::file_size(path)) / 1e6);
    std::vector<double> loads;
    for (int i = 0; i < 5; ++i) {
        loads.push_back(time_ms([&] {
            if (!dr::DraftReplayJournal::create(path)) std::exit(1);
        }));
    }
    report("load, one 64 x 64 record", loads);
    fs::remove(path);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const bool own = argc < 2;
    const fs::path folder = own ? fs::temp_directory_path() /
                                      ("tavo-draft-bench-" + std::to_string(::getpid()))
                                : fs::path(argv[1]);
    fs::create_directories(folder);
    for (const std::size_t drafts : {1, 30, 100}) bench_journal(folder, drafts);
    bench_large_record(folder);
    if (own) fs::remove_all(folder);
    return 0;
}
