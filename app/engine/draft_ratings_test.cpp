/*
 * Drives the ratings cache, the store enrichment and the draft resolution offline, and checks
 * which sources were reached as well as what came back. A fixture owns the inputs: a card store, a
 * hand-set clock, a download result, resolver tables and a pinned snapshot; its callbacks log
 * their calls. A test sets those members and then calls `run`, which builds a context from their
 * present values and resolves through it. Cache, store and remembered observations carry over from
 * call to call within a test, so loops over cases clear or replace what the next case depends on.
 */
#include "app/engine/draft_ratings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "cards/card_testing.hpp"

namespace tavo_overlay_lib {
namespace {

using namespace std::chrono_literals;
using tavo_draft::EvidenceMap;
using tavo_draft::Rating;
using tavo_draft::RatingEvidence;
using tavo_draft::RatingsMap;
using tavo_draft::catalog::Snapshot;
using tavo_draft::sources::ResolvedRatings;

// The note's wording matters: with "17Lands FRA QuickDraft (GIH)" as the source, ObservedRateMerge
// expects the remembered format QuickDraft although PremierDraft was asked for. `proxy` is
// expected back as `gih_proxy`, and `observed` is what closes the download gate in FetchGate.
RatingEvidence noted(std::string note, bool proxy = false, bool observed = false) {
    RatingEvidence evidence;
    evidence.source = std::move(note);
    evidence.proxy = proxy;
    evidence.observed = observed;
    return evidence;
}

// Holds a rate alone. Tests plant it before a run to see whether the entry is kept, dropped or
// replaced, so its rate should differ from the ones the sources give.
NativeGihObservation seen(double rate) {
    NativeGihObservation observation;
    observation.gih_wr = rate;
    return observation;
}

// Colour, rarity and types are filled, so a test of enrichment has to blank them itself; the image
// is left empty. Without `gih` the row carries no observed rate, so it can supply a card but gives
// nothing to merge or remember.
Rating row(std::uint32_t id, std::string name, std::optional<double> gih = std::nullopt) {
    Rating rating;
    rating.mtga_id = id;
    rating.name = std::move(name);
    rating.color = "W";
    rating.rarity = "common";
    rating.types = {"Creature"};
    rating.ever_drawn_win_rate = gih;
    return rating;
}

// A pinned snapshot of `set` whose catalog has the given format and rows.
Snapshot snapshot(std::string set, std::string catalog_format, std::vector<std::string> offered,
                  const RatingsMap& ratings) {
    Snapshot pinned;
    // Copied here because the same string is moved into the catalog below; swapping the two would
    // leave the set code moved-from. The offered formats are separate from the catalog's own
    // format, which lets a "Limited" catalog offer PremierDraft and QuickDraft.
    pinned.set.code = set;
    pinned.set.formats = std::move(offered);
    pinned.catalog.set = std::move(set);
    pinned.catalog.format = std::move(catalog_format);
    for (const auto& [id, rating] : ratings) {
        pinned.catalog.power[id] = 40;
        // The source "Signed" marks evidence that came from the catalog, so a test can tell it
        // from what the resolver supplies through `m_evidence`.
        pinned.catalog.evidence[id] = {.source = "Signed", .grade = "B"};
    }
    pinned.ratings = ratings;
    return pinned;
}

// GoogleTest builds a new fixture for each test, so no cache entry, log or stored card leaks from
// one test to the next. The callbacks capture `this`, which ties them to the fixture's lifetime.
class DraftRatingsTest : public tavo_cards::testing::CardStoreTest {
  protected:
    DraftRatingsTest() {
        // The callbacks read `m_download`, `m_now` and `m_name_updates` when called, not when
        // installed, so a test can change the answer or the time between two calls without
        // touching `m_refresh`.
        m_refresh.load = [this](std::string_view set, std::string_view format) {
            // Logged in the shape of a cache key, so a log entry can be compared directly with the
            // key the load should fill.
            m_loads.emplace_back(std::string(set) + "_" + std::string(format));
            return m_download;
        };
        m_refresh.now = [this] { return m_now; };
        m_refresh.name_updates = [this](std::span<const std::string> names) {
            // The names are copied because the span only borrows them for the length of the call.
            m_name_calls.emplace_back(names.begin(), names.end());
            return m_name_updates;
        };
    }

    // Resolves from the table it is handed, plus `m_archive` for cards that table lacks, with
    // `m_evidence` as the evidence.
    ResolvedRatings resolve(std::string_view, std::string_view,
                            const std::vector<std::uint32_t>& ids, RatingsMap current) {
        // Logged before anything is looked up, with order and repeats kept. The log's size
        // therefore counts resolver passes, and its entries show exactly which ids each pass asked
        // for.
        m_resolves.push_back(ids);
        ResolvedRatings resolved;
        for (const std::uint32_t id : ids) {
            // The handed table wins over the archive. That lets a test tell a row that came
            // through the cache from one the sources hold themselves.
            if (auto found = current.find(id); found != current.end()) {
                resolved.ratings[id] = found->second;
            } else if (auto kept = m_archive.find(id); kept != m_archive.end()) {
                resolved.ratings[id] = kept->second;
            }
            // Evidence is added even when the card has no row, so a first pass can report an
            // observed card before any rating is known; FetchGate relies on that.
            if (auto proof = m_evidence.find(id); proof != m_evidence.end()) {
                resolved.evidence[id] = proof->second;
            }
        }
        return resolved;
    }

    // Store, cache, observations, snapshot and refresh go in by reference, so what a resolution
    // changes is visible to the test afterwards. The replay flag, the deferral and the two
    // pointers are copied, so they must be set before this is called. `resolve_rows` stays empty,
    // which sends the pinned catalog's observed pass through `resolve` and into `m_resolves`.
    DraftRatingsContext context() {
        return DraftRatingsContext{
            .store = m_db,
            .cache = m_cache,
            .observations = m_observations,
            .pinned = m_pinned,
            .replaying = m_replaying,
            .refresh = m_refresh,
            .resolve = [this](std::string_view set, std::string_view format,
                              const std::vector<std::uint32_t>& ids,
                              RatingsMap current) { return resolve(set, format, ids, current); },
            .resolve_rows = {},
            .game_database = std::nullopt,
            .ensure_card_metadata = [this](std::span<const std::uint32_t> ids) {
                m_ensured.emplace_back(ids.begin(), ids.end());
            },
            .defer_download = m_defer_download,
            .derivations = m_derivations,
            .kept = m_kept,
        };
    }

    ResolvedRatings run(std::string_view set, std::string_view format,
                        const std::vector<std::uint32_t>& ids) {
        // A named local, because `draft_ratings` takes the context by non-const reference and
        // cannot bind a temporary.
        DraftRatingsContext ctx = context();
        return draft_ratings(ctx, set, format, ids);
    }

    // The rarity is "uncommon" where `row` writes "common", so the rarity in a result tells which
    // source filled it. A failed assertion returns from this helper only, and the test goes on.
    void store_card(std::uint32_t id, std::string name, std::string colors, std::string type,
                    std::optional<std::string> image = std::nullopt) {
        const tavo_cards::MinCard card{id, std::move(name), std::move(colors), std::move(type),
                                       "uncommon", std::move(image)};
        ASSERT_TRUE(m_db.upsert_min(std::span(&card, 1)));
    }

    // A fixed start; the tests derive ages by adding to or subtracting from it, so no result
    // depends on the real clock.
    RatingsClock::time_point m_now = RatingsClock::time_point(1'700'000'000s);
    // The default is a successful download with no rows, not an error, so a test that never sets
    // it takes the path of an answered load.
    tavo_base::Result<RatingsMap> m_download = RatingsMap{};
    std::vector<std::string> m_loads;
    std::vector<std::vector<std::string>> m_name_calls;
    std::vector<tavo_cards::CardUpdate> m_name_updates;
    RatingsRefresh m_refresh;

    RatingsCache m_cache;
    NativeObservations m_observations;
    std::optional<Snapshot> m_pinned;
    // The opposite of the context's own default of true: downloads are open here unless a test
    // turns replaying on.
    bool m_replaying = false;
    RatingsMap m_archive;
    EvidenceMap m_evidence;
    std::vector<std::vector<std::uint32_t>> m_resolves;
    std::vector<std::vector<std::uint32_t>> m_ensured;
    // Empty by default, which makes a needed download run at once through `m_refresh.load`.
    std::function<void(std::string_view, std::string_view)> m_defer_download;
    // With both pointers null, evidence is derived on each call and the snapshot's ratings are
    // copied on each call. Only the test of reused packs sets them.
    tavo_draft::sim::CatalogDerivations* m_derivations = nullptr;
    KeptCatalogRatings* m_kept = nullptr;
};

// The first download has one row and the second has two, so the size of the returned map shows
// which one is being served. The step just past the limit is one nanosecond, which needs a system
// clock with ticks that fine.
TEST_F(DraftRatingsTest, CacheReloadsOnlyAfterSixHours) {
    m_download = RatingsMap{{1, row(1, "First")}};
    const RatingsClock::time_point stored = m_now;
    EXPECT_EQ(ratings_for(m_cache, m_db, m_refresh, "FRA", "PremierDraft").size(), 1u);
    EXPECT_EQ(m_cache.begin()->first, "FRA_PremierDraft");
    EXPECT_EQ(m_cache.begin()->second.first, stored);

    m_download = RatingsMap{{1, row(1, "First")}, {2, row(2, "Second")}};
    // (age of the entry, loads after the call)
    const std::pair<RatingsClock::duration, std::size_t> ages[] = {
        {-1h, 1},  // stored in the future
        {21'600s, 1},
        {21'600s + 1ns, 2},
    };
    for (const auto& [age, loads] : ages) {
        m_now = stored + age;
        const RatingsMap& got = ratings_for(m_cache, m_db, m_refresh, "FRA", "PremierDraft");
        EXPECT_EQ(m_loads.size(), loads) << age.count();
        // Comparing the size with the load count works because one load means the one-row map and
        // two loads mean the two-row map.
        EXPECT_EQ(got.size(), loads) << age.count();
    }
    // A reload stamps the entry with the time of the reload, so the next six hours run from there
    // and not from the first store.
    EXPECT_EQ(m_cache.at("FRA_PremierDraft").first, stored + 21'600s + 1ns);
    // Keys are taken as given: another case is another entry.
    static_cast<void>(ratings_for(m_cache, m_db, m_refresh, "fra", "PremierDraft"));
    EXPECT_EQ(m_loads.back(), "fra_PremierDraft");
    EXPECT_EQ(m_cache.size(), 2u);
}

// HTTP 503 is an answer, so the empty map keeps the full six hours. At exactly 6h the entry is
// still in use, and the good download now on offer is not fetched.
TEST_F(DraftRatingsTest, FailedLoadCachesEmptyMapWithoutRetry) {
    m_download = tavo_base::fail("17Lands: HTTP 503");
    EXPECT_TRUE(ratings_for(m_cache, m_db, m_refresh, "FRA", "QuickDraft").empty());
    m_now += 6h;
    m_download = RatingsMap{{1, row(1, "First")}};
    EXPECT_TRUE(ratings_for(m_cache, m_db, m_refresh, "FRA", "QuickDraft").empty());
    EXPECT_EQ(m_loads.size(), 1u);
}

// The two errors that are retried share the words "(no answer)"; the other three tell of a reply
// that had no usable ratings. The checks at four and six minutes lie on either side of the
// five-minute retry limit.
TEST_F(DraftRatingsTest, OnlyAnUnansweredDownloadIsTriedAgainWithinMinutes) {
    struct Case {
        const char* error;
        std::size_t loads_after_six_minutes;
    };
    const Case cases[] = {
        {"17Lands request failed (no answer): Timeout was reached", 2},
        {"17Lands request failed (no answer): Couldn't connect to server", 2},
        {"17Lands returned no card ratings", 1},
        {"17Lands request failed: HTTP status 503 for https://www.17lands.com/x", 1},
        {"parse 17Lands ratings: expected an array", 1},
    };
    for (const Case& test : cases) {
        // Each case needs its own failing first load, so the entry of the case before must go. The
        // clock is not reset; it runs on, and the ages are counted from `failed_at`.
        m_cache.clear();
        m_loads.clear();
        m_download = tavo_base::fail(test.error);
        EXPECT_TRUE(ratings_for(m_cache, m_db, m_refresh, "FRA", "QuickDraft").empty());
        const RatingsClock::time_point failed_at = m_now;
        m_download = RatingsMap{{1, row(1, "First")}};
        m_now = failed_at + 4min;
        EXPECT_TRUE(ratings_for(m_cache, m_db, m_refresh, "FRA", "QuickDraft").empty()) << test.error;
        EXPECT_EQ(m_loads.size(), 1u) << test.error;
        m_now = failed_at + 6min;
        const std::size_t shown = ratings_for(m_cache, m_db, m_refresh, "FRA", "QuickDraft").size();
        EXPECT_EQ(m_loads.size(), test.loads_after_six_minutes) << test.error;
        // Two loads mean the good one-row map arrived, so 2 - 1 = 1 row is shown; one load means
        // the failed entry still serves, so 1 - 1 = 0.
        EXPECT_EQ(shown, test.loads_after_six_minutes - 1) << test.error;
        m_now = failed_at + 6h + 1s;
        // Both kinds end with one row, by different routes. A retried entry was stored at six
        // minutes and is only 5h 54min 1s old, so it is still fresh; the others are one second
        // past six hours and reload now.
        EXPECT_EQ(ratings_for(m_cache, m_db, m_refresh, "FRA", "QuickDraft").size(), 1u) << test.error;
    }
}

// Follows one card through a stale entry, a fresh entry, a built-in set and a stored answer. The
// card's name shows which of them served it, and `m_loads` shows whether the loader ran in place.
TEST_F(DraftRatingsTest, ADeferredDownloadIsHandedOnAndTheKnownRatingsServeMeanwhile) {
    std::vector<std::string> deferred;
    m_defer_download = [&](std::string_view set, std::string_view format) {
        deferred.push_back(std::string(set) + "_" + std::string(format));
    };
    m_download = RatingsMap{{1, row(1, "Downloaded", 0.61)}};
    // (cached entry, its age, downloads deferred after the call, name of card 1)
    m_cache["FRA_PremierDraft"] = {m_now - 7h, RatingsMap{{1, row(1, "Stale", 0.52)}}};
    ResolvedRatings got = run("FRA", "PremierDraft", {1});
    EXPECT_TRUE(m_loads.empty());
    EXPECT_EQ(deferred, std::vector<std::string>{"FRA_PremierDraft"});
    EXPECT_EQ(got.ratings.at(1).name, "Stale");

    // A fresh entry is used without anything handed on.
    m_cache["FRA_PremierDraft"] = {m_now - 1h, RatingsMap{{1, row(1, "Fresh", 0.55)}}};
    got = run("FRA", "PremierDraft", {1});
    EXPECT_EQ(deferred.size(), 1u);
    EXPECT_EQ(got.ratings.at(1).name, "Fresh");

    // Built-in ratings are read at once, never handed on.
    got = run("LCI", "PremierDraft", {1});
    EXPECT_EQ(deferred.size(), 1u);
    EXPECT_EQ(m_loads, std::vector<std::string>{"LCI_PremierDraft"});
    EXPECT_EQ(got.ratings.at(1).name, "Downloaded");

    // The stored answer gives the same ratings the synchronous path gives.
    m_cache.erase("FRA_PremierDraft");
    static_cast<void>(store_loaded_ratings(m_cache, m_db, m_refresh, "FRA", "PremierDraft", m_download));
    got = run("FRA", "PremierDraft", {1});
    EXPECT_EQ(deferred.size(), 1u);
    EXPECT_EQ(got.ratings.at(1).name, "Downloaded");
    EXPECT_EQ(got.ratings.at(1).ever_drawn_win_rate, 0.61);
}

TEST_F(DraftRatingsTest, ReloadFillsStoreAndLooksUpFirst75NamesOnce) {
    RatingsMap download;
    for (std::uint32_t id = 1; id <= 100; ++id) download[id] = row(id, "Card " + std::to_string(id));
    m_download = download;
    static_cast<void>(ratings_for(m_cache, m_db, m_refresh, "FRA", "PremierDraft"));

    const auto missing = m_db.names_missing_metadata();
    ASSERT_TRUE(missing);
    ASSERT_EQ(missing->size(), 100u);  // every rated card got a minimal row
    ASSERT_EQ(m_name_calls.size(), 1u);
    // The look-up follows the order of the store's own list of names lacking metadata, cut after
    // 75 of the 100, and not the order of the downloaded map.
    EXPECT_EQ(m_name_calls[0], std::vector<std::string>(missing->begin(), missing->begin() + 75));

    // A reused entry neither downloads nor looks names up again.
    static_cast<void>(ratings_for(m_cache, m_db, m_refresh, "FRA", "PremierDraft"));
    EXPECT_EQ(m_name_calls.size(), 1u);

    // The updates a lookup yields are written into the store.
    tavo_cards::CardUpdate update;
    update.name = "Card 7";
    update.mana_cost = "{1}{W}";
    update.cmc = 2;
    update.colors = "W";
    update.type_line = "Creature";
    m_name_updates = {update};
    // Another format is another cache key, so this call loads again and makes the second name
    // look-up.
    static_cast<void>(ratings_for(m_cache, m_db, m_refresh, "FRA", "QuickDraft"));
    ASSERT_EQ(m_name_calls.size(), 2u);
    const auto seven = m_db.get(7);
    // Two layers are checked before use: whether the store's read succeeded, and whether it found
    // a card.
    ASSERT_TRUE(seven && *seven);
    EXPECT_EQ((*seven)->mana_cost, "{1}{W}");
}

// A non-breaking space separates words like an ordinary one, and only ASCII letters are lowered,
// so "Æ" keeps its case. A name that is blank before the first "//" gives an empty key, which
// matches nothing.
TEST_F(DraftRatingsTest, IdentityKey) {
    EXPECT_EQ(card_identity_key("Fire // Ice"), "fire");
    EXPECT_EQ(card_identity_key("  fire   //  ICE"), "fire");
    EXPECT_EQ(card_identity_key("Lightning\u00a0  BOLT"), "lightning bolt");
    EXPECT_EQ(card_identity_key("Ærie  Worshippers"), "Ærie worshippers");
    EXPECT_EQ(card_identity_key("   "), "");
    EXPECT_EQ(card_identity_key("// Back"), "");
}

// Card 1 has a row with gaps, cards 2 and 3 exist only in the store, and card 4 is in neither.
// Card 1 keeps its colour "R" although the store says "RG", since only empty fields are filled.
TEST_F(DraftRatingsTest, EnrichFromStore) {
    store_card(1, "Real Name", "RG", "Creature — Goblin", k_host + "1.jpg");
    store_card(2, "Snow-Covered Forest", "", "Basic Snow Land — Forest");
    store_card(3, "Plains Swamp Dual", "", "Land");
    RatingsMap ratings;
    ratings[1] = row(1, "  ");
    ratings[1].color = "R";
    ratings[1].rarity.clear();
    ratings[1].types.clear();
    ratings[1].ever_drawn_win_rate = 0.61;
    const Rating numbers_before = ratings[1];
    const std::vector<std::uint32_t> ids{1, 2, 3, 4};
    enrich_ratings_from_card_db(m_db, ratings, ids);

    const Rating& first = ratings.at(1);
    EXPECT_EQ(first.name, "Real Name");
    EXPECT_EQ(first.color, "R");
    EXPECT_EQ(first.rarity, "uncommon");
    EXPECT_EQ(first.url, k_host + "1.jpg");
    EXPECT_EQ(first.types, std::vector<std::string>{"Creature — Goblin"});
    EXPECT_EQ(first.ever_drawn_win_rate, numbers_before.ever_drawn_win_rate);

    Rating land;
    land.mtga_id = 2;
    land.name = "Snow-Covered Forest";
    // The stored card has no colours; the expected green comes from its land type, Forest.
    land.color = "G";
    land.rarity = "uncommon";
    land.types = {"Basic Snow Land — Forest"};
    EXPECT_EQ(ratings.at(2), land);
    // Here the type line is just "Land", so white and black can only come from the words Plains
    // and Swamp in the name.
    EXPECT_EQ(ratings.at(3).color, "WB");
    EXPECT_FALSE(ratings.contains(4));
}

// The cases vary one condition at a time. "TradDraft" passes where "TraditionalDraft" does not,
// "BLBXYZ" and "BL" miss the length of 3 to 5, and "B-B" has the length but not the characters.
TEST_F(DraftRatingsTest, FetchGate) {
    m_download = RatingsMap{{1, row(1, "Downloaded", 0.6)}};
    // set, format, replaying, observed evidence already found, downloads
    const std::tuple<std::string, std::string, bool, bool, std::size_t> cases[] = {
        {"BLB", "PremierDraft", false, false, 1}, {"FDN1", "QuickDraft", false, false, 1},
        {"M21", "TradDraft", false, false, 1},    {"DSK", "Sealed", false, false, 1},
        {"blb", "PremierDraft", false, false, 0}, {"BLB", "ContenderDraft", false, false, 0},
        {"BLB", "TraditionalDraft", false, false, 0}, {"BLBXYZ", "PremierDraft", false, false, 0},
        {"BL", "PremierDraft", false, false, 0},  {"BLB", "PremierDraft", true, false, 0},
        {"BLB", "PremierDraft", false, true, 0},  {"B-B", "PremierDraft", false, false, 0},
    };
    for (const auto& [set, format, replaying, observed, downloads] : cases) {
        // Without this, the fresh BLB entry of the first case would rate the card in later BLB
        // cases that expect no rating.
        m_cache.clear();
        m_loads.clear();
        m_resolves.clear();
        m_replaying = replaying;
        // Evidence is present in each case and only its observed flag changes, so the flag closes
        // the gate, not the mere presence of evidence.
        m_evidence = {{1, noted("x", false, observed)}};
        const ResolvedRatings got = run(set, format, {1});
        EXPECT_EQ(m_loads.size(), downloads) << set << " " << format;
        // One pass runs on what is cached. When the gate opens, the download follows and a second
        // pass runs on its rows, giving two.
        EXPECT_EQ(m_resolves.size(), 1 + downloads) << set << " " << format;
        // The cache was cleared and the archive is empty, so a rate can only have come from the
        // download.
        const bool rated = got.ratings.contains(1) && got.ratings.at(1).ever_drawn_win_rate;
        EXPECT_EQ(rated, downloads == 1) << set << " " << format;
    }
}

TEST_F(DraftRatingsTest, FallbackUsesStaleCacheEnrichesAndRemembers) {
    m_replaying = true;  // no download: the stale entry is used as it is
    m_cache["LCI_PremierDraft"] = {m_now - 48h, RatingsMap{{1, row(1, "Cached", 0.58)}}};
    store_card(2, "Stored", "U", "Instant");
    m_evidence = {{1, noted("17Lands LCI PremierDraft (GIH)")},
                  {2, noted("unrated")}};
    // Card 2 is asked for and has no rate, so its old observation must go. Card 9 is not asked
    // for, so its observation must stay.
    m_observations[2] = seen(0.4);
    m_observations[9] = seen(0.4);
    const ResolvedRatings got = run("LCI", "PremierDraft", {1, 2});

    EXPECT_EQ(m_ensured, (std::vector<std::vector<std::uint32_t>>{{1, 2}}));
    EXPECT_TRUE(m_loads.empty());
    EXPECT_EQ(got.ratings.at(1).name, "Cached");
    // Neither the cache nor the archive has card 2; its row comes from the store's enrichment.
    EXPECT_EQ(got.ratings.at(2).name, "Stored");
    ASSERT_TRUE(m_observations.contains(1));
    EXPECT_EQ(m_observations.at(1).gih_format, "PremierDraft");
    EXPECT_FALSE(m_observations.contains(2));
    EXPECT_TRUE(m_observations.contains(9));
    EXPECT_EQ(m_cache.size(), 1u);
}

// Each card has a different origin: 1 the catalog, 2 the cache, 3 the store, and 4 none, so it
// stays without a row. The cached entry is 48 hours old and is still used, with no download and no
// metadata import.
TEST_F(DraftRatingsTest, CatalogPathFillsMissingCards) {
    m_pinned = snapshot("FRA", "PremierDraft", {"PremierDraft"}, {{1, row(1, "Signed Card")}});
    m_cache["FRA_PremierDraft"] = {m_now - 48h, RatingsMap{{2, row(2, "Cached Card")}}};
    store_card(3, "Stored Card", "B", "Sorcery", k_host + "3.jpg");
    const ResolvedRatings got = run("FRA", "PremierDraft", {1, 2, 3, 4});

    EXPECT_TRUE(m_ensured.empty());
    EXPECT_TRUE(m_loads.empty());
    EXPECT_EQ(got.ratings.at(1).name, "Signed Card");
    EXPECT_EQ(got.ratings.at(2).name, "Cached Card");
    Rating minimal;
    minimal.mtga_id = 3;
    minimal.name = "Stored Card";
    minimal.color = "B";
    minimal.rarity = "uncommon";
    minimal.url = k_host + "3.jpg";
    minimal.types = {"Sorcery"};
    EXPECT_EQ(got.ratings.at(3), minimal);
    EXPECT_FALSE(got.ratings.contains(4));
    EXPECT_EQ(got.evidence.size(), 1u);
    EXPECT_EQ(got.evidence.at(1).source, "Signed");
    // The missing cards, then every card for the observed numbers.
    EXPECT_EQ(m_resolves, (std::vector<std::vector<std::uint32_t>>{{2, 3, 4}, {1, 2, 3, 4}}));
}

// A pack's look-up names the pool's cards again and every card seen so far: a repeated card
// rates, proves and is observed as when named once.
TEST_F(DraftRatingsTest, RepeatedCardsResolveAsWhenNamedOnce) {
    Rating signed_first = row(1, "Signed First");
    signed_first.game_count = 10;
    m_pinned = snapshot("FRA", "PremierDraft", {"PremierDraft"},
                        {{1, signed_first}, {2, row(2, "Signed Second")}});
    m_cache["FRA_PremierDraft"] = {m_now, RatingsMap{{3, row(3, "Cached Third")}}};
    // Spacing and case differ from the signed name, but both reduce to "signed first", so this row
    // counts as an observation of card 1.
    Rating observed_first = row(1, "signed  FIRST", 0.61);
    observed_first.game_count = 700;
    m_archive = {{1, observed_first}, {2, row(2, "Someone Else", 0.58)}, {4, row(4, "Four", 0.55)}};
    m_evidence = {{1, noted("17Lands FRA PremierDraft snapshot")},
                  {3, noted("17Lands FRA QuickDraft snapshot", true)}};

    const auto resolve_with = [&](const std::vector<std::uint32_t>& ids) {
        // A run changes the remembered observations, so both runs must start from the same two
        // entries or the comparison would mean nothing.
        m_observations = {{2, seen(0.3)}, {9, seen(0.4)}};
        m_resolves.clear();
        const ResolvedRatings got = run("FRA", "PremierDraft", ids);
        // The tuple holds copies, so the second run cannot alter what the first one returned.
        return std::tuple(got.ratings, got.evidence, m_observations, m_resolves);
    };
    const auto once = resolve_with({3, 1, 4, 2});
    const auto repeated = resolve_with({3, 1, 1, 4, 2, 3, 1, 4});
    EXPECT_EQ(repeated, once);

    const auto& [ratings, evidence, observations, resolves] = once;
    EXPECT_EQ(ratings.at(1).ever_drawn_win_rate, 0.61);
    EXPECT_EQ(ratings.at(1).game_count, 700u);
    EXPECT_EQ(ratings.at(1).name, "Signed First");
    EXPECT_FALSE(ratings.at(2).ever_drawn_win_rate);  // another card under its id
    EXPECT_EQ(ratings.at(3).name, "Cached Third");
    EXPECT_EQ(ratings.at(4).name, "Four");
    EXPECT_EQ(observations.at(1).gih_wr, 0.61);
    EXPECT_FALSE(observations.contains(2));
    EXPECT_TRUE(observations.contains(9));
    // The first pass asks only for the cards the catalog lacks, the second for all of them. Both
    // keep the order of first mention, and repeats are gone before the resolver is called.
    EXPECT_EQ(resolves, (std::vector<std::vector<std::uint32_t>>{{3, 4}, {3, 1, 4, 2}}));
}

// Each step resolves the same pack twice, first from a fresh copy and then from the rows the last
// pack handed back, and wants equal ratings, evidence and supplemental rows. The steps add and
// drop both observed and filled cards, so a changed row that was not restored would show as a
// difference.
TEST_F(DraftRatingsTest, PacksStartingFromTheLastPacksRowsResolveAsFreshCopiesDo) {
    tavo_draft::sim::CatalogDerivations derivations;
    m_derivations = &derivations;
    KeptCatalogRatings kept;
    Rating alpha = row(1, "Alpha");
    alpha.game_count = 10;
    // The catalog scores card 3, which the snapshot has no row for: its supplemental rows come
    // and go with the store's row of it.
    const nlohmann::json scored = {{"source_scores",
                                    {{{"source", "17Lands GIH WR FRA PremierDraft"},
                                      {"source_id", "17lands"},
                                      {"native_grade", "55.0% GIH WR"},
                                      {"score", 3.0}}}}};
    m_pinned = snapshot("FRA", "PremierDraft", {"PremierDraft"}, {{1, alpha}, {2, row(2, "Beta")}});
    m_pinned->catalog.raw_evidence[3] = scored;
    store_card(3, "Gamma", "B", "Sorcery");
    m_cache["FRA_PremierDraft"] = {m_now, RatingsMap{{4, row(4, "Delta")}}};

    struct Step {
        std::vector<std::uint32_t> ids;
        RatingsMap observed;  // what the rating sources hold
        bool replace_snapshot = false;
    };
    const Step steps[] = {
        // 1 observed, 3 filled from the store
        {.ids = {1, 2, 3}, .observed = {{1, row(1, "Alpha", 0.6)}}},
        // 3 no longer asked, 1 no longer observed: both as the snapshot has them
        {.ids = {1, 2}, .observed = {}},
        // 2 observed, 4 filled from the cache
        {.ids = {2, 4}, .observed = {{2, row(2, "Beta", 0.55)}}},
        {.ids = {1, 2, 4}, .observed = {{1, row(1, "Alpha", 0.52)}}},
        // a new snapshot: its rows, not the last pack's
        {.ids = {1, 2}, .observed = {}, .replace_snapshot = true},
        {.ids = {1, 3}, .observed = {{1, row(1, "Alpha", 0.61)}}},
    };
    std::size_t index = 0;
    for (const Step& step : steps) {
        ++index;
        if (step.replace_snapshot) {
            Rating renamed = row(1, "Alpha");
            renamed.color = "G";
            // Assigning to a filled optional reuses its storage, so the new snapshot sits at the
            // old one's address. The kept pointer alone cannot tell them apart; only the colour
            // "G" and the missing card 2 show that the new rows are in use.
            m_pinned = snapshot("FRA", "PremierDraft", {"PremierDraft"}, {{1, renamed}});
            // The helper builds a catalog without raw evidence, so the scores of card 3 have to be
            // set again.
            m_pinned->catalog.raw_evidence[3] = scored;
        }
        m_archive = step.observed;
        m_kept = nullptr;
        const ResolvedRatings fresh = run("FRA", "PremierDraft", step.ids);
        m_kept = &kept;
        ResolvedRatings reused = run("FRA", "PremierDraft", step.ids);
        EXPECT_EQ(reused.ratings, fresh.ratings) << "step " << index;
        EXPECT_EQ(reused.evidence, fresh.evidence) << "step " << index;
        EXPECT_EQ(reused.supplemental, fresh.supplemental) << "step " << index;
        // The ticket is read right after the run it belongs to, so the rows are accepted and the
        // next step starts from them.
        kept.give_back(std::move(reused), kept.ticket);
    }
    // What the last step shows: the new snapshot's colour, the observed rate, the stored card.
    m_kept = &kept;
    const ResolvedRatings last = run("FRA", "PremierDraft", {1, 3});
    EXPECT_EQ(last.ratings.at(1).color, "G");
    EXPECT_EQ(last.ratings.at(1).ever_drawn_win_rate, 0.61);
    EXPECT_EQ(last.ratings.at(3).name, "Gamma");
    // Cards 2 and 4 were filled or changed in earlier steps; neither may survive in a pack that
    // did not ask for them.
    EXPECT_FALSE(last.ratings.contains(2));
    EXPECT_FALSE(last.ratings.contains(4));
    ASSERT_EQ(last.supplemental.size(), 1u);
    EXPECT_EQ(last.supplemental.begin()->second.front().second.name, "Gamma");

    // Rows handed back after another resolution came between are not taken.
    ResolvedRatings stale = run("FRA", "PremierDraft", {1});
    // The ticket is saved before the next run raises the count. Handing the altered row back under
    // it must do nothing, so the last run still reads "Alpha".
    const std::uint64_t stale_ticket = kept.ticket;
    stale.ratings.at(1).name = "Changed";
    static_cast<void>(run("FRA", "PremierDraft", {1}));
    kept.give_back(std::move(stale), stale_ticket);
    EXPECT_EQ(run("FRA", "PremierDraft", {1}).ratings.at(1).name, "Alpha");
}

// "Limited" is the catalog's own format but not among the offered ones, so the resolver is not
// called at all. The fresh cache entry does not supply card 2 either, while the store still fills
// card 3. Observations are cleared entirely, including card 50, which was not asked for.
TEST_F(DraftRatingsTest, CatalogOnlyRequestClearsObservations) {
    m_pinned = snapshot("LCI", "Limited", {"PremierDraft", "QuickDraft"},
                        {{1, row(1, "Signed Card")}});
    m_cache["LCI_Limited"] = {m_now, RatingsMap{{2, row(2, "Cached Card", 0.6)}}};
    store_card(3, "Stored Card", "B", "Sorcery");
    m_observations[1] = seen(0.5);
    m_observations[50] = seen(0.5);
    const ResolvedRatings got = run("LCI", "Limited", {1, 2, 3});

    EXPECT_TRUE(m_resolves.empty());
    EXPECT_TRUE(m_observations.empty());
    EXPECT_FALSE(got.ratings.contains(2));
    EXPECT_EQ(got.ratings.at(3).name, "Stored Card");

    // The same catalog asked for an offered format is no catalog-only request.
    m_observations[50] = seen(0.5);
    static_cast<void>(run("LCI", "QuickDraft", {1}));
    // Card 1 is in the catalog, so there is no pass for missing cards and the single call is the
    // one for observed numbers.
    EXPECT_EQ(m_resolves.size(), 1u);
    EXPECT_TRUE(m_observations.contains(50));
}

// A rate merges when it is above 0 and at most 1, so NaN and 1.0000001 are refused. Identity
// fields stay as signed, while the rate, game count and average seen come from the observed row.
TEST_F(DraftRatingsTest, ObservedRateMerge) {
    constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();
    // observed rate, merged
    const std::pair<double, bool> cases[] = {
        {1.0, true}, {0.57, true}, {0.0, false}, {-0.1, false}, {k_nan, false}, {1.0000001, false}};
    for (const auto& [rate, merged] : cases) {
        Rating signed_row = row(1, "Fire // Ice");
        signed_row.color = "R";
        signed_row.game_count = 10;
        signed_row.seen_count = 20;
        m_pinned = snapshot("FRA", "PremierDraft", {"PremierDraft"}, {{1, signed_row}});
        Rating observed = row(1, "  fire   //  ICE");
        observed.color = "U";
        observed.ever_drawn_win_rate = rate;
        observed.ever_drawn_game_count = 140;
        observed.game_count = 900;
        observed.avg_seen = 4.2;
        m_archive = {{1, observed}};
        m_evidence = {{1, noted("17Lands FRA QuickDraft (GIH)", true)}};
        // Card 1 starts with an old observation that a refused rate must remove; card 2 is not
        // asked for and must keep its own.
        m_observations = {{1, seen(0.3)}, {2, seen(0.3)}};
        const ResolvedRatings got = run("FRA", "PremierDraft", {1});

        const Rating& result = got.ratings.at(1);
        EXPECT_EQ(m_observations.contains(1), merged) << rate;
        EXPECT_TRUE(m_observations.contains(2)) << rate;
        EXPECT_EQ(result.name, "Fire // Ice") << rate;
        EXPECT_EQ(result.color, "R") << rate;
        // The observed row leaves this count unset, and the signed 20 stays.
        EXPECT_EQ(result.seen_count, 20u) << rate;
        if (merged) {
            EXPECT_EQ(result.ever_drawn_win_rate, rate);
            EXPECT_EQ(result.game_count, 900u);
            EXPECT_EQ(result.avg_seen, 4.2);
            EXPECT_EQ(m_observations.at(1).gih_format, "QuickDraft");
            EXPECT_TRUE(m_observations.at(1).gih_proxy);
            // The sample size is the 140 games behind the rate, not the row's 900 games overall.
            EXPECT_EQ(m_observations.at(1).gih_sample_size, 140u);
        } else {
            // Comparing the whole row shows that a refused rate also keeps the observed game count
            // and average out.
            EXPECT_EQ(result, signed_row) << rate;
        }
    }

    // Names of only spaces never match, not even each other.
    Rating blank = row(1, "   ");
    m_pinned = snapshot("FRA", "PremierDraft", {"PremierDraft"}, {{1, blank}});
    blank.ever_drawn_win_rate = 0.6;
    m_archive = {{1, blank}};
    m_observations = {{1, seen(0.3)}};
    EXPECT_FALSE(run("FRA", "PremierDraft", {1}).ratings.at(1).ever_drawn_win_rate);
    EXPECT_TRUE(m_observations.empty());

    // Another card under the same id is no observation of this one.
    m_pinned = snapshot("FRA", "PremierDraft", {"PremierDraft"}, {{1, row(1, "Fire // Ice")}});
    m_archive = {{1, row(1, "Firebolt", 0.6)}};
    EXPECT_FALSE(run("FRA", "PremierDraft", {1}).ratings.at(1).ever_drawn_win_rate);
}

TEST_F(DraftRatingsTest, DeckBackfillUsesSmallestKeyAndStopsAt75) {
    RatingsMap first;
    RatingsMap second;
    for (std::uint32_t id = 1; id <= 100; ++id) {
        first[id] = row(id, "First " + std::to_string(id));
        second[id] = row(id, "Second " + std::to_string(id));
    }
    // Stored first on purpose: the map orders by key, so "AAA_PremierDraft" is the first entry
    // whatever the order of insertion.
    m_cache["ZZZ_PremierDraft"] = {m_now, second};
    m_cache["AAA_PremierDraft"] = {m_now, first};
    // Card 500 leads the deck but has no rating, so it must not use up one of the 75 places.
    std::vector<std::uint32_t> deck{500};
    for (std::uint32_t id = 100; id >= 1; --id) deck.push_back(id);
    backfill_active_deck_ratings(m_db, deck, m_cache);

    const auto count = m_db.count();
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, 75);
    // The deck runs from 100 down to 1, so 75 rated cards cover 100 to 26; card 26 is the last one
    // stored and 25 the first left out.
    const auto last = m_db.get(26);
    ASSERT_TRUE(last && *last);
    EXPECT_EQ((*last)->name, "First 26");
    EXPECT_FALSE(*m_db.get(25));

    backfill_active_deck_ratings(m_db, deck, {});  // an empty cache does nothing
    EXPECT_EQ(*m_db.count(), 75);
}

}  // namespace
}  // namespace tavo_overlay_lib
