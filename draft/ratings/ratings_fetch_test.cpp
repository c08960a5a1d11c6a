/*
 * These tests drive the ratings fetch and the card backfill end to end: most of them set up a
 * temporary home, a loopback service with one canned answer, or both. A test may first plant a
 * cache file and set its age, then calls the fetch with the service's settings. It judges the
 * result by which card name or id came back, how many requests arrived and which files now exist.
 * Fixtures are created afresh inside each loop round, because a cached answer or request count
 * left from one case would decide the next.
 */
#include "draft/ratings/ratings_fetch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>

#include "base/files.hpp"
#include "base/test_http_server.hpp"
#include "base/testing.hpp"
#include "draft/test_home.hpp"

namespace tavo_draft {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempHome;

// The id and name differ from those in k_served, so the returned list itself shows which source
// answered.
constexpr const char* k_cached = R"([{"mtga_id":1,"name":"Cached Card"}])";
// The odd spacing, the final newline and the additional nested field are deliberate: a cache file
// written from parsed data would lose them and fail the byte comparison.
constexpr const char* k_served =
    "[ {\"mtga_id\":2,\"name\":\"Served Card\",\"extra\":{\"k\":[1]}} ]\n";

// A fresh home has no Library folder yet, so the parent folders have to be made before the file.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    TAVO_ASSERT_OK(tavo_base::write_atomic(path, text));
}

// Backdates the file instead of waiting; a negative `by` puts its time in the future.
void age(const fs::path& path, std::chrono::seconds by) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - by);
}

std::string read(const fs::path& path) {
    return TAVO_MUST(tavo_base::read_file(path, 1 << 20));
}

// A 17Lands stand-in that answers every ratings request with one status and body.
class FakeService {
  public:
    FakeService(int status, std::string body) {
        // The handler outlives this constructor call, so it copies status and body; only the
        // members are reached through `this`.
        m_server.routes().Get(
            "/card_ratings/data",
            [this, status, body](const httplib::Request& req, httplib::Response& res) {
                // The handler runs on a server thread while the test reads from its own, hence the
                // lock here and in the two getters.
                std::lock_guard lock(m_mutex);
                // The raw target keeps the percent-encoding, which lets a test check the exact
                // query that was sent.
                m_target = req.target;
                m_agent = req.get_header_value("User-Agent");
                res.status = status;
                res.set_content(body, "application/json");
            });
        // The route is registered before the start, so no request can arrive without a handler.
        m_server.start();
        m_settings.base_url = m_server.base_url();
        m_settings.https_only = false;
    }
    const FetchSettings& settings() const { return m_settings; }
    int requests() const { return m_server.request_count(); }
    std::string target() {
        std::lock_guard lock(m_mutex);
        return m_target;
    }
    std::string agent() {
        std::lock_guard lock(m_mutex);
        return m_agent;
    }

  private:
    FetchSettings m_settings;
    std::mutex m_mutex;
    std::string m_target;
    std::string m_agent;
    tavo_base::testing::LoopbackServer m_server;  // stopped first, before what its handler uses
};

TEST(SupportDir, PrefersTavoThenLegacyAndCreatesNothing) {
    TempHome home;
    // The three checks walk through the states in order: neither folder, only the legacy one, then
    // both, where the legacy folder loses.
    const fs::path base = home.path() / "Library" / "Application Support";
    EXPECT_EQ(support_dir(), base / "Tavo");
    EXPECT_FALSE(fs::exists(base));
    fs::create_directories(base / "kelbrin");
    EXPECT_EQ(support_dir(), base / "kelbrin");
    fs::create_directories(base / "Tavo");
    EXPECT_EQ(support_dir(), base / "Tavo");
}

TEST(SupportDir, AbsentWithoutHome) {
    TempHome home;
    ::unsetenv("HOME");
    EXPECT_EQ(support_dir(), std::nullopt);
}

TEST(FetchRatings, CacheAgeDecidesWhetherToAsk) {
    // The lifetime is 21,600 seconds: 5h is 18,000 and needs no request, while 6h + 1s is 21,601
    // and asks the service. At -1h the file is dated in the future, which counts as fresh.
    const struct {
        std::chrono::seconds age;
        int requests;
        const char* name;
    } cases[] = {{5h, 0, "Cached Card"}, {6h + 1s, 1, "Served Card"}, {-1h, 0, "Cached Card"}};
    for (const auto& c : cases) {
        TempHome home;
        FakeService service(200, k_served);
        const fs::path cache = home.support() / "ratings_WOE_PremierDraft.json";
        write(cache, k_cached);
        age(cache, c.age);
        TAVO_ASSERT_OK_AND_ASSIGN(auto list,
                                  fetch_ratings("WOE", "PremierDraft", service.settings()));
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].name, c.name) << c.age.count();
        EXPECT_EQ(service.requests(), c.requests) << c.age.count();
    }
}

TEST(FetchRatings, AnswerIsCachedByteForByteWithTheRequestAsSent) {
    TempHome home;
    FakeService service(200, k_served);
    // Only PremierDraft is built in for LCI, so this format goes to the service. Its space becomes
    // %20 in the query but stays a space in the cache file name.
    TAVO_ASSERT_OK_AND_ASSIGN(auto list, fetch_ratings("LCI", "Quick Draft", service.settings()));
    EXPECT_EQ(list.at(0).mtga_id, 2u);
    EXPECT_EQ(service.target(), "/card_ratings/data?expansion=LCI&format=Quick%20Draft");
    EXPECT_EQ(service.agent(), "tavo/0.1");
    EXPECT_EQ(read(home.support() / "ratings_LCI_Quick Draft.json"), k_served);

    TAVO_ASSERT_OK(fetch_ratings("LCI", "PremierDraft", service.settings()));
    EXPECT_EQ(service.requests(), 1);  // the built-in archive answers LCI PremierDraft
    TAVO_ASSERT_OK(fetch_ratings("MKM", "PremierDraft", service.settings()));
    EXPECT_EQ(service.target(), "/card_ratings/data?expansion=MKM&format=PremierDraft");
}

TEST(FetchRatings, StaleCacheServesWhenTheServiceFailsAndStaysUntouched) {
    // Three kinds of failure: an error status, a well-formed but empty list, and broken JSON under
    // status 200.
    for (const auto& [status, body] :
         {std::pair{500, std::string("oops")}, {200, "[]"}, {200, "{"}}) {
        TempHome home;
        FakeService service(status, body);
        const fs::path cache = home.support() / "ratings_WOE_PremierDraft.json";
        write(cache, k_cached);
        age(cache, 7h);
        // Taken after the backdating, so the last check shows that a failed request does not renew
        // the old file's age.
        const auto before = fs::last_write_time(cache);
        TAVO_ASSERT_OK_AND_ASSIGN(auto list,
                                  fetch_ratings("WOE", "PremierDraft", service.settings()));
        EXPECT_EQ(list.at(0).name, "Cached Card");
        EXPECT_EQ(service.requests(), 1);
        EXPECT_EQ(read(cache), k_cached);
        EXPECT_EQ(fs::last_write_time(cache), before);
    }
}

TEST(FetchRatings, FailuresWithoutUsableCache) {
    // Each expected prefix names the stage that failed. The planted cache files are newly written,
    // yet their unusable content neither prevents the request nor supplies the error. The third
    // body lacks an id, and the byte 0xFF of the last one can never occur in UTF-8.
    const struct {
        int status;
        const char* body;
        const char* cache;  // nullptr: no file
        const char* error_start;
    } cases[] = {
        {200, "[]", nullptr, "17Lands returned no card ratings"},
        {503, "busy", "[]", "17Lands request failed: "},  // a cached empty list is no cache
        {200, "[{\"name\":\"x\"}]", "[tru", "parse 17Lands ratings: "},
        {200, "[\"\xFF\"]", nullptr, "read 17Lands ratings: "},
    };
    for (const auto& c : cases) {
        TempHome home;
        FakeService service(c.status, c.body);
        const fs::path cache = home.support() / "ratings_WOE_PremierDraft.json";
        if (c.cache) write(cache, c.cache);
        auto result = fetch_ratings("WOE", "PremierDraft", service.settings());
        ASSERT_FALSE(result.has_value()) << c.body;
        EXPECT_TRUE(result.error().starts_with(c.error_start)) << result.error();
        // A failed answer creates no cache file, and an unusable one is not deleted.
        EXPECT_EQ(fs::exists(cache), c.cache != nullptr);
    }
}

TEST(FetchRatings, BuiltInLciNeedsNoFolder) {
    TempHome home;
    // The mixed case shows that the set code is matched without regard to case.
    TAVO_ASSERT_OK_AND_ASSIGN(auto list, fetch_ratings("LcI", "PremierDraft"));
    EXPECT_GT(list.size(), 250u);
    EXPECT_FALSE(fs::exists(home.path() / "Library"));
}

TEST(FetchRatings, PathChangingNamesFormNoFile) {
    using Names = std::pair<std::string_view, std::string_view>;
    // Through the folder "ratings_x", "x/../../.." would name a file beside the support folder.
    const Names cases[] = {{"x/../../..", "PremierDraft"},
                           {"..\\..\\x", "PremierDraft"},
                           {"LCI", ".."},
                           {".", "Q"},
                           {"a\\b", "Q"},
                           {"LCI", std::string_view("Q\0x", 3)}};
    for (const auto& [set, format] : cases) {
        TempHome home;
        // With this folder present the ".." steps could really be followed; without it a bad write
        // might fail by itself and the test would prove nothing.
        fs::create_directories(home.support() / "ratings_x");
        FakeService service(200, k_served);
        TAVO_ASSERT_OK(fetch_ratings(set, format, service.settings()));
        EXPECT_EQ(service.requests(), 1);
        // Counts regular files in the whole home, not just in the support folder, because an
        // escaped name would land elsewhere.
        std::size_t files = 0;
        for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
            files += entry.is_regular_file() ? 1 : 0;
        }
        EXPECT_EQ(files, 0u) << set << " " << format;
    }
    EXPECT_EQ(ratings_cache_file_name("LCI", "PremierDraft"), "ratings_LCI_PremierDraft.json");
}

TEST(FetchRatings, NoHomeStillAsksTheService) {
    TempHome home;
    ::unsetenv("HOME");
    FakeService service(200, k_served);
    TAVO_ASSERT_OK_AND_ASSIGN(auto map, ratings_map("WOE", "PremierDraft", service.settings()));
    EXPECT_TRUE(map.contains(2));
}

TEST(BackfillCards, MinimalRowsForUnknownCards) {
    tavo_base::testing::TempDir dir;
    TAVO_ASSERT_OK_AND_ASSIGN(auto db, tavo_cards::CardDb::open(dir / "cards.sqlite"));
    Rating elf;
    elf.mtga_id = 7;
    elf.name = "Elf";
    elf.color = "G";
    elf.rarity = "common";
    elf.types = {"Creature - Elf", "Druid"};
    Rating bare;
    bare.mtga_id = 8;
    bare.name = "Bare";
    // An empty first type still gets its separator, so the expected type line starts with a space.
    Rating gap = bare;
    gap.mtga_id = 9;
    gap.name = "Gap";
    gap.types = {"", "Artifact"};
    TAVO_ASSERT_OK_AND_ASSIGN(auto inserted, backfill_cards(db, {elf, bare, gap}));
    EXPECT_EQ(inserted, 3u);
    TAVO_ASSERT_OK_AND_ASSIGN(auto card, db.get(7));
    ASSERT_TRUE(card.has_value());
    EXPECT_EQ(card->type_line, "Creature - Elf Druid");
    EXPECT_FALSE(card->image.has_value());  // an empty url hands no image
    TAVO_ASSERT_OK_AND_ASSIGN(auto joined, db.get(9));
    ASSERT_TRUE(joined.has_value());
    EXPECT_EQ(joined->type_line, " Artifact");
    // The second backfill brings a known id under a new name: the stored row wins and nothing is
    // counted as inserted.
    elf.name = "Renamed";
    TAVO_ASSERT_OK_AND_ASSIGN(auto again, backfill_cards(db, {elf}));
    EXPECT_EQ(again, 0u);
    TAVO_ASSERT_OK_AND_ASSIGN(auto kept, db.get(7));
    EXPECT_EQ(kept->name, "Elf");
}

}  // namespace
}  // namespace tavo_draft
