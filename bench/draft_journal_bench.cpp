// The draft journal: the live apply of one pick (copy, recompute, save with the concurrency
// check) on journals of 1, 50 and 200 completed drafts of 3 x 14 picks whose every pack carries a
// 20 KB advice view, and the load (`DraftReplayJournal::create`) of those files and of one
// 64 x 64 record (packs of 15 cards, picks among 45 distinct cards). Prints the median and worst time in milliseconds.
//
//   tavo_bench_draft_journal [folder]   (default: a new folder under /tmp, removed at the end)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/draft_replay/draft_replay_journal.hpp"
#include "app/draft_replay/recompute.hpp"

namespace {

namespace fs = std::filesystem;
namespace dr = tavo_overlay_lib::draft_replay;

constexpr std::size_t k_view_bytes = 20 * 1024;

// A draft view of about 20 KB: fifteen ranked cards with scores and notes.
nlohmann::json advice_view(std::uint32_t pack, std::uint32_t pick) {
    nlohmann::json cards = nlohmann::json::array();
    std::size_t bytes = 0;
    for (std::uint32_t i = 0; bytes < k_view_bytes; ++i) {
        nlohmann::json card = {
            {"arena_id", 80000 + i},
            {"name", "Card number " + std::to_string(i)},
            {"score", 0.5 + i * 0.01},
            {"reasons", {"on colour", "curve filler", "removal"}},
            {"note", std::string(1200, 'n')},
        };
        bytes += card.dump().size();
        cards.push_back(std::move(card));
    }
    return {{"pack_number", pack}, {"pick_number", pick}, {"draft_id", nullptr}, {"cards", cards}};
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

void report(const char* what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("%-48s median %9.2f ms  worst %9.2f ms  (%zu runs)\n", what, ms[ms.size() / 2],
                ms.back(), ms.size());
}

double time_ms(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void must(const tavo_base::Result<void>& result) {
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().c_str());
        std::exit(1);
    }
}

void bench_journal(const fs::path& folder, std::size_t drafts) {
    const fs::path path = folder / ("draft-history-" + std::to_string(drafts) + ".json");
    fs::remove(path);
    {
        auto journal = dr::DraftReplayJournal::empty(path);
        const dr::DraftRecord model = completed_draft(0, 3, 14, true);
        for (std::size_t i = 0; i < drafts; ++i) {
            dr::DraftRecord record = model;
            record.id = "draft-" + std::to_string(i);
            journal.drafts().push_back(std::move(record));
        }
        must(journal.persist());
    }
    std::printf("%zu drafts: %.1f MB\n", drafts, static_cast<double>(fs::file_size(path)) / 1e6);

    std::vector<double> loads;
    for (int i = 0; i < (drafts >= 50 ? 2 : 5); ++i) {
        loads.push_back(time_ms([&] {
            if (!dr::DraftReplayJournal::create(path)) std::exit(1);
        }));
    }
    report(("load, " + std::to_string(drafts) + " drafts").c_str(), loads);

    // A new live draft of 14 picks of pack 1 with advice, each observation saved.
    auto journal = std::move(*dr::DraftReplayJournal::create(path));
    std::vector<double> picks;
    const std::uint32_t rounds = drafts >= 200 ? 2 : drafts >= 50 ? 4 : 14;
    for (std::uint32_t pick = 0; pick < rounds; ++pick) {
        std::vector<std::uint32_t> ids;
        for (std::uint32_t q = pick; q < 14; ++q) ids.push_back(5000 + q);
        const dr::DraftObservation pack{dr::DraftObservation::Kind::Pack, 0, pick, std::string("live"),
                                        "PremierDraft_LCI_20231212", ids};
        const dr::DraftObservation chosen{dr::DraftObservation::Kind::Pick, 0, pick,
                                          std::string("live"), "PremierDraft_LCI_20231212",
                                          {5000 + pick}};
        const std::optional<nlohmann::json> advice = advice_view(1, pick + 1);
        picks.push_back(time_ms([&] {
            if (!journal.apply_with(pack, true, advice, resolve)) std::exit(1);
        }));
        picks.push_back(time_ms([&] {
            if (!journal.apply_with(chosen, true, std::nullopt, resolve)) std::exit(1);
        }));
    }
    report(("apply_with per observation, " + std::to_string(drafts) + " drafts").c_str(), picks);
    fs::remove(path);
}

void bench_large_record(const fs::path& folder) {
    const fs::path path = folder / "draft-history-64x64.json";
    fs::remove(path);
    dr::DraftRecord record = completed_draft(0, 64, 64, false);
    std::vector<double> recomputes;
    for (int i = 0; i < 5; ++i) recomputes.push_back(time_ms([&] { dr::recompute_record(record); }));
    report("recompute_record, 64 x 64", recomputes);
    {
        auto journal = dr::DraftReplayJournal::empty(path);
        journal.drafts().push_back(std::move(record));
        must(journal.persist());
    }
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
    for (const std::size_t drafts : {1, 50, 200}) bench_journal(folder, drafts);
    bench_large_record(folder);
    if (own) fs::remove_all(folder);
    return 0;
}
