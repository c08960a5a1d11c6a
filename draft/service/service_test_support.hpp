/*
 * Builds catalog data in memory and stands in for the client, clock, threads and event sink around
 * a CatalogService. Set entries feed the snapshot builders, and a test stores the resulting
 * snapshots in a FakeState, from which FakeClient answers while it logs each call. FakeEnvironment
 * hands the service hooks that queue jobs instead of running them, so background work happens on
 * the thread that calls run_jobs. Both fakes guard their data with a plain mutex and release it
 * before they call a job or callback, because that code may come back in.
 */
#pragma once
// Test helpers for the catalog service: set entries and snapshots made on the spot, browser
// snapshots that parse like published ones, and a catalog client whose answers are set by the
// test and whose calls are recorded.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "cards/card.hpp"
#include "draft/catalog/metadata.hpp"
#include "draft/catalog/power.hpp"
#include "draft/catalog/test_support.hpp"
#include "draft/service/catalog_service.hpp"

namespace tavo_draft::remote_catalog::testing {

using catalog::CatalogSet;
using nlohmann::json;

// The revision "0…0{n}" in 64 hex characters.
inline std::string revision(int n) {
    // Pads on the left to 64 characters: 12 becomes 62 zeros followed by "12". An int has at most
    // 11 characters, so the subtraction cannot wrap. Negative numbers would put a minus sign into
    // the text, so n is zero or more.
    const std::string digits = std::to_string(n);
    return std::string(64 - digits.size(), '0') + digits;
}

// Made for designated initializers such as {.source = 2, .cards = 5}; the names given must follow
// the order of declaration. What is left out keeps the value below.
struct EntryOptions {
    int source = 1;
    std::vector<std::string> formats = {"PremierDraft", "QuickDraft"};
    std::string status = "reviewed";
    std::uint64_t cards = 2;
};

// The options overwrite fields of a JSON entry which read_set then turns into a CatalogSet, so
// tests work with the form that reader yields rather than one filled in by hand.
inline CatalogSet entry(std::string_view code, const EntryOptions& options = {}) {
    json set = catalog::testing::set_json(code, options.cards);
    set["source_revision"] = revision(options.source);
    set["formats"] = options.formats;
    set["status"] = options.status;
    return catalog::testing::read_set(set).value();
}

inline CatalogManifest manifest(std::uint64_t generation, std::vector<CatalogSet> sets) {
    CatalogManifest out;
    out.schema_version = 1;
    out.generation = generation;
    // A fixed time keeps two manifests with the same generation and sets alike from run to run.
    out.published_at = "2026-11-24T16:44:28Z";
    out.sets = std::move(sets);
    return out;
}

// A snapshot of the entry with one rated card; enough for everything but binding.
inline Snapshot snapshot(const CatalogSet& set, std::string source,
                         std::string catalog_format = "Limited") {
    Snapshot out;
    out.set = set;
    out.source = std::move(source);
    out.catalog.set = set.code;
    out.catalog.format = std::move(catalog_format);
    // Takes the last four of the 64 revision characters, so set LCI with source 1 gives
    // "rev-LCI-0001". The source revision needs at least 60 characters or substr throws. Sources
    // that differ only above the last four digits, such as 1 and 10001, get the same catalog
    // revision.
    out.catalog.catalog_revision = "rev-" + set.code + "-" + set.source_revision.substr(60);
    Rating rating;
    rating.mtga_id = 11;
    rating.name = "Card 11";
    rating.avg_seen = 3.5;
    rating.game_count = 900;
    // The same id 11 keys the rating, the power and the evidence, so a lookup that starts from one
    // of them finds the others.
    out.ratings[11] = rating;
    out.catalog.power[11] = 30;
    out.catalog.raw_evidence[11] = {
        {"source_scores", json::array({{{"grade", "B"}}})}, {"grade", "B"}, {"floor", 25}};
    return out;
}

// One card of a browser snapshot.
struct BrowserCard {
    std::uint32_t id;
    std::string name;
    std::string color;
    std::string mana = "{1}{G}";
};

// A browser snapshot of the cards whose payload texts read back as published ones.
inline Snapshot browser_snapshot(const std::vector<BrowserCard>& cards,
                                 std::string_view code = "LCI") {
    // One pass over the cards fills all three collections, so the ratings, power and metadata
    // payloads cover the same ids. Ratings form an array with a numeric id, while the other two
    // are objects keyed by the id as text.
    json ratings = json::array();
    json power_cards = json::object();
    json meta_cards = json::object();
    for (const BrowserCard& card : cards) {
        const std::string key = std::to_string(card.id);
        ratings.push_back({{"mtga_id", card.id},
                           {"name", card.name},
                           {"color", card.color},
                           {"rarity", "common"},
                           {"url", "https://cards.scryfall.io/normal/" + key + ".jpg"},
                           {"types", {"Creature"}},
                           {"avg_seen", 3.5}});
        power_cards[key] = {
            {"intrinsic", 30},
            {"consensus_power", 31},
            {"raw_evidence", {{"floor", 25}, {"ceiling", 35}, {"grade", "B"}, {"source", "test"}}}};
        meta_cards[key] = {{"type_line", "Creature \u2014 Elf"}, {"mana_cost", card.mana}};
    }
    json power = {{"schema_version", 1},
                  {"set", code},
                  {"format", "Limited"},
                  {"ratings", ratings},
                  {"cards", power_cards}};
    // The return value is not used, so sealing works on the payload itself. It therefore comes
    // after the fields are filled in and before the text is dumped.
    catalog::testing::seal_power(power);
    json metadata = catalog::testing::metadata_json(code, "browser", {});
    // Kept equal to the revision of the entry made below, whose options leave the source at 1.
    metadata["identity"]["source_revision"] = revision(1);
    metadata["cards"] = meta_cards;

    Snapshot out;
    // The entry declares as many cards as the payloads hold; the default of 2 would disagree with
    // a list of another length.
    out.set = entry(code, {.cards = cards.size()});
    out.power_text = power.dump();
    out.metadata_text = metadata.dump();
    // Power is parsed first because the metadata parser takes the ratings that come out of it.
    // Both read the dumped texts, so the snapshot's parsed fields and its texts have the same
    // origin.
    auto parsed = catalog::parse_power(out.set, "browser", out.power_text);
    EXPECT_TRUE(parsed.has_value()) << parsed.error();
    out.ratings = parsed->ratings;
    out.catalog = parsed->catalog;
    auto attrs = catalog::parse_metadata(out.set, "browser", out.metadata_text, out.ratings);
    EXPECT_TRUE(attrs.has_value()) << attrs.error();
    out.attrs = *attrs;
    // Where the snapshot claims to come from, which is separate from the "browser" argument given
    // to both parsers.
    out.source = "cache";
    return out;
}

// The default mana cost and type line equal those of browser_snapshot, so a game card and a
// browser card of the same id differ only where a test makes them differ.
inline tavo_cards::Card game_card(std::uint32_t id, std::string name,
                                  std::vector<std::string> colors, std::string mana = "{1}{G}",
                                  std::string type_line = "Creature \u2014 Elf") {
    tavo_cards::Card card;
    card.arena_id = id;
    card.name = std::move(name);
    card.colors = std::move(colors);
    card.mana_cost = std::move(mana);
    card.type_line = std::move(type_line);
    return card;
}

// What a fake client answers and what it was asked. One state may serve several clients.
struct FakeState {
    // FakeClient holds this whenever it reads or writes the members below. It is not recursive, so
    // code that holds it must not call answer or take_calls.
    std::mutex mutex;
    std::vector<std::string> calls;  // "operation code", in call order
    // The three manifests fail until a test sets them, whereas the active sets start as a
    // successful empty list.
    tavo_base::Result<CatalogManifest> manifest = tavo_base::fail("no manifest");
    tavo_base::Result<CatalogManifest> refreshed = tavo_base::fail("manifest fetch failed");
    tavo_base::Result<CatalogManifest> bundled_manifest = tavo_base::fail("no built-in manifest");
    tavo_base::Result<std::vector<std::string>> active = std::vector<std::string>{};
    // operation -> code -> answer; a missing answer fails with "<operation> <code> failed".
    std::map<std::string, std::map<std::string, Snapshot>> answers;
    // Called after each load with its call text, outside the lock: things that happen meanwhile.
    std::function<void(const std::string&)> on_load;

    // Filed under the snapshot's own set code, which a load must then match exactly, case
    // included. A second answer for the same operation and code replaces the first.
    void answer(const std::string& operation, const Snapshot& snapshot) {
        std::lock_guard lock(mutex);
        answers[operation].insert_or_assign(snapshot.set.code, snapshot);
    }
    // Returns the log and empties it under one lock, so a test sees just the calls made since it
    // last asked.
    std::vector<std::string> take_calls() {
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }
};

// Each override passes its own name as the operation, and that name is both the log text and the
// key into the answers. The state is held by shared pointer, so a test can change answers after
// handing the client over, and const methods can still write to the log.
class FakeClient final : public CatalogAccess {
  public:
    explicit FakeClient(std::shared_ptr<FakeState> state) : m_state(std::move(state)) {}

    tavo_base::Result<CatalogManifest> manifest() const override {
        return record("manifest", "", m_state->manifest);
    }
    // Two separate locks are taken: record has released the mutex by the time the result is
    // stored. A failed refresh leaves the earlier manifest in place.
    tavo_base::Result<CatalogManifest> refresh_manifest() override {
        auto result = record("refresh_manifest", "", m_state->refreshed);
        // A fetched manifest is remembered, as the real client does.
        if (result) {
            std::lock_guard lock(m_state->mutex);
            m_state->manifest = result;
        }
        return result;
    }
    tavo_base::Result<Snapshot> load_cached_set(std::string_view code) const override {
        return load("load_cached_set", code);
    }
    tavo_base::Result<Snapshot> load_cached_shared_set(std::string_view code) const override {
        return load("load_cached_shared_set", code);
    }
    tavo_base::Result<Snapshot> load_shared_set(std::string_view code) override {
        return load("load_shared_set", code);
    }
    tavo_base::Result<Snapshot> load_current_native_set(std::string_view code) override {
        return load("load_current_native_set", code);
    }
    tavo_base::Result<Snapshot> load_last_good_shared_set(std::string_view code) const override {
        return load("load_last_good_shared_set", code);
    }
    tavo_base::Result<std::vector<std::string>> active_draft_sets() const override {
        return record("active_draft_sets", "", m_state->active);
    }
    tavo_base::Result<CatalogManifest> bundled_manifest() const override {
        return record("bundled_manifest", "", m_state->bundled_manifest);
    }
    tavo_base::Result<Snapshot> bundled_snapshot(std::string_view code) const override {
        return load("bundled_snapshot", code);
    }

  private:
    // The answer comes in by reference and is copied while the lock is held, so a test that
    // replaces it under the same mutex cannot tear the read.
    template <class T>
    T record(const std::string& operation, std::string_view code, const T& answer) const {
        std::lock_guard lock(m_state->mutex);
        m_state->calls.push_back(code.empty() ? operation : operation + " " + std::string(code));
        return answer;
    }
    tavo_base::Result<Snapshot> load(const std::string& operation, std::string_view code) const {
        const std::string call = operation + " " + std::string(code);
        // Starts as a failure such as "load_shared_set LCI failed" and is replaced only when an
        // answer is found.
        tavo_base::Result<Snapshot> result = tavo_base::fail(call + " failed");
        std::function<void(const std::string&)> on_load;
        {
            std::lock_guard lock(m_state->mutex);
            m_state->calls.push_back(call);
            // Indexing adds an empty map for an operation without answers, which the lookup then
            // simply misses.
            const auto& by_code = m_state->answers[operation];
            if (const auto it = by_code.find(std::string(code)); it != by_code.end()) {
                result = it->second;
            }
            on_load = m_state->on_load;
        }
        // Runs on a copy taken under the lock, after its release, so the callback may call answer
        // or take_calls. The result is already chosen by then; an answer set here serves the next
        // load.
        if (on_load) on_load(call);
        return result;
    }

    std::shared_ptr<FakeState> m_state;
};

// A clock the test moves, a thread starter that keeps the jobs for the test to run, and an
// emitter that records the events.
struct FakeEnvironment {
    std::mutex mutex;
    // Begins far from the clock's epoch, so a default time point lies 1000 hours back instead of
    // at the present.
    std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
    std::vector<std::function<void()>> jobs;
    std::vector<std::pair<std::string, json>> events;
    std::optional<std::filesystem::path> game_database;

    // The hooks capture this object by pointer, as emitters do, so the environment must outlive
    // the service that uses them.
    ServiceHooks hooks() {
        ServiceHooks out;
        out.now = [this] {
            std::lock_guard lock(mutex);
            return now;
        };
        // Returns at once and moves the clock, so a wait of 60 seconds costs no real time yet is
        // visible through now.
        out.sleep = [this](std::chrono::seconds duration) { advance(duration); };
        // Queues the job and reports success; nothing runs until run_jobs.
        out.start_thread = [this](std::function<void()> job) -> tavo_base::Result<void> {
            std::lock_guard lock(mutex);
            jobs.push_back(std::move(job));
            return {};
        };
        out.game_database = [this] {
            std::lock_guard lock(mutex);
            return game_database;
        };
        return out;
    }
    // Several emitters can share one event list, since each puts its name in front: emitter "a"
    // records event "x" as "a:x".
    EventEmitter emitter(std::string name) {
        return
            [this, name](std::string_view event, const json& payload) -> tavo_base::Result<void> {
                std::lock_guard lock(mutex);
                events.emplace_back(name + ":" + std::string(event), payload);
                return {};
            };
    }
    void advance(std::chrono::seconds duration) {
        std::lock_guard lock(mutex);
        now += duration;
    }
    std::size_t job_count() {
        std::lock_guard lock(mutex);
        return jobs.size();
    }
    // True when a request now starts a job; the jobs are then run.
    bool starts_job(CatalogService& service, bool force = false) {
        // Jobs queued earlier count as well, so the queue should be empty beforehand. The count is
        // read before run_jobs, which empties it.
        service.request_refresh(std::nullopt, force);
        const bool started = job_count() > 0;
        run_jobs();
        return started;
    }
    // Runs the kept jobs in start order, including jobs they start.
    void run_jobs() {
        // Each job is taken off the queue and the lock dropped before it runs, because jobs may
        // read the clock, sleep or start further jobs through hooks that take the same mutex. The
        // loop ends only on an empty queue, so jobs that keep starting new ones would keep it
        // going.
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard lock(mutex);
                if (jobs.empty()) return;
                job = std::move(jobs.front());
                jobs.erase(jobs.begin());
            }
            job();
        }
    }
};

}  // namespace tavo_draft::remote_catalog::testing
