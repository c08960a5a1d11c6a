// The Engine's history and review-fact costs: `record_match` on a full history of 5000 records
// (the save of the whole file included), and `load_card_review_facts` of a 300-fact file. Prints
// the median and worst time of each.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/engine/engine.hpp"
#include "app/engine/review_facts.hpp"
#include "bench/offline_engine.hpp"

namespace {

using tavo_base::Result;
using tavo_draft::catalog::CatalogManifest;
using tavo_draft::catalog::Snapshot;

// Used by both the timed saves and the text-building loop, so the two medians rest on equally many
// samples.
constexpr int k_match_rounds = 200;
constexpr int k_fact_rounds = 1000;
constexpr int k_facts = 300;

// A catalog without sets: the built-in manifest is an empty one, every load fails.
class NoCatalog final : public tavo_draft::remote_catalog::CatalogAccess {
  public:
    Result<CatalogManifest> manifest() const override { return tavo_base::fail("none"); }
    Result<CatalogManifest> refresh_manifest() override { return tavo_base::fail("none"); }
    Result<Snapshot> load_cached_set(std::string_view) const override { return fail(); }
    Result<Snapshot> load_cached_shared_set(std::string_view) const override { return fail(); }
    Result<Snapshot> load_shared_set(std::string_view) override { return fail(); }
    Result<Snapshot> load_current_native_set(std::string_view) override { return fail(); }
    Result<Snapshot> load_last_good_shared_set(std::string_view) const override { return fail(); }
    Result<std::vector<std::string>> active_draft_sets() const override {
        return std::vector<std::string>{};
    }
    // Unlike the cached and the refreshed manifest, this one succeeds. Only header fields are
    // filled in, so it lists no set.
    Result<CatalogManifest> bundled_manifest() const override {
        CatalogManifest out;
        out.schema_version = 1;
        out.generation = 1;
        out.published_at = "2026-01-01T00:00:00Z";
        return out;
    }
    Result<Snapshot> bundled_snapshot(std::string_view) const override { return fail(); }

  private:
    static Result<Snapshot> fail() { return tavo_base::fail("none"); }
};

// Builds the n-th match. Id and time both follow from n, so records stay distinct and one minute
// apart: n = 2 is a win dated 120,000 ms after the base, as even numbers win.
tavo_log::CompletedMatch completed(int n) {
    tavo_log::CompletedMatch out;
    out.match_id = "match-" + std::to_string(n) + "-0123456789abcdef";
    out.event_id = "PremierDraft_LCI_20231212";
    out.player_name = "Player#12345";
    out.opponent_name = "Opponent#67890";
    out.won = n % 2 == 0;
    out.games_won = 2;
    out.games_lost = 1;
    out.reason = "ResultReason_Game";
    out.timestamp = 1'700'000'000'000ull + static_cast<std::uint64_t>(n) * 60'000;
    out.authoritative_course_id = std::string(64, 'a');
    out.course_authoritative = true;
    return out;
}

// Sorts the caller's vector in place and needs at least one entry. With 200 rounds the median
// printed is the entry at index 100, the upper of the two middle ones.
void report(const char* what, std::vector<double>& micros) {
    std::sort(micros.begin(), micros.end());
    std::printf("%s, %zu rounds: median %.1f us, worst %.1f us\n", what, micros.size(),
                micros[micros.size() / 2], micros.back());
}

// Runs the callable exactly once on the monotonic clock, so a change of the system time cannot
// distort a round.
template <class F>
double time_us(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
        .count();
}

}  // namespace

int main() {
    const auto dir = std::filesystem::temp_directory_path() / "tavo-engine-bench";
    // The folder name is fixed, so leftovers of an aborted run have to go first; otherwise an old
    // history could add to the 5000 records.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);

    // Declared before the engine, so it is destroyed after it.
    tavo_draft::remote_catalog::CatalogService catalog(std::make_unique<NoCatalog>());
    auto engine = tavo_overlay_lib::Engine::create(tavo_overlay_lib::EngineServices{
        .support_dir = dir,
        .catalog = catalog,
        .card_api = std::make_unique<tavo_bench::NoCardApi>(),
        .ratings_loader = {},
    });
    if (!engine) {
        std::fprintf(stderr, "engine: %s\n", engine.error().c_str());
        return 1;
    }
    // Untimed fill, so that the rounds below measure a history that is already long.
    for (int n = 0; n < 5000; ++n) engine->record_match(completed(n), "Dinosaurs");
    std::vector<double> micros;
    // Numbering goes on at 5000, so no timed call repeats a match id from the fill.
    for (int n = 5000; n < 5000 + k_match_rounds; ++n) {
        micros.push_back(time_us([&] { engine->record_match(completed(n), "Dinosaurs"); }));
    }
    report("record_match on 5000 records, save included", micros);
    micros.clear();
    // Lives outside the timed lambda so that the size can be printed; a failed conversion shows up
    // as 0 bytes.
    std::size_t bytes = 0;
    for (int round = 0; round < k_match_rounds; ++round) {
        micros.push_back(time_us([&] {
            bytes = tavo_overlay_lib::match_records_text(engine->matches).value_or("").size();
        }));
    }
    report("of which the text of 5000 records", micros);
    std::printf("(%zu bytes)\n", bytes);

    // One object keyed card0 to card299, each entry with the same text, so the cost per fact is
    // even.
    nlohmann::json facts = nlohmann::json::object();
    for (int n = 0; n < k_facts; ++n) {
        facts["card" + std::to_string(n)] = {
            {"name", "Card " + std::to_string(n)},
            {"schema_version", 1},
            {"mana_cost", "{2}{G}{G}"},
            {"mana_value", 4},
            {"oracle_text", "When this creature enters, search your library for a basic land card, "
                            "put it onto the battlefield tapped, then shuffle. Trample."},
            {"keywords", {"Trample", "Landfall"}}};
    }
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the first load reads it.
    std::ofstream(dir / "card-review-facts.json") << facts.dump(2);
    micros.clear();
    // Adds up the facts of all rounds, so the loads have a visible result: 1000 rounds of 300
    // facts print 300000 when every fact is accepted.
    std::size_t sink = 0;
    for (int round = 0; round < k_fact_rounds; ++round) {
        micros.push_back(
            time_us([&] { sink += tavo_overlay_lib::load_card_review_facts(dir).size(); }));
    }
    report("load_card_review_facts of 300 facts", micros);
    std::printf("(%zu facts read)\n", sink);
    std::filesystem::remove_all(dir);
    return 0;
}
