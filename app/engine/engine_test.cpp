// Building the Engine from its support directory.

#include "app/engine/engine.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "app/engine/engine_test_support.hpp"
#include "app/engine/shared_engine.hpp"
#include "cards/card_testing.hpp"

namespace tavo_overlay_lib {
namespace {

using testing::EngineTest;

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates the folder first, because the support directory may not exist before an Engine is built.
// The stream is a temporary, so it is closed and its text is on file before the next statement
// runs.
void write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Tells whether a file was replaced even when its content stayed the same: a new file renamed over
// the old one has another inode. A missing file gives 0.
ino_t inode(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Passing nullptr leaves the key "run_identity_source" out altogether, which is how a legacy
// record looks. The run id is always "run-" plus the id, so a test can tell whether it was kept.
std::string record_json(const std::string& id, const std::string& event_id,
                        const char* run_identity_source) {
    nlohmann::ordered_json record = {
        {"id", id},
        {"run_id", "run-" + id},
        {"completed_at_ms", 10},
        {"player_name", "Me"},
        {"opponent_name", "You"},
        {"deck_name", "Deck"},
        {"event_id", event_id},
        {"match_kind", "Limited"},
        {"won", true},
        {"games_won", 2},
        {"games_lost", 0},
        {"reason", "Concede"},
    };
    if (run_identity_source != nullptr) record["run_identity_source"] = run_identity_source;
    return record.dump();
}

TEST_F(EngineTest, AFreshSupportDirectoryWithOnlyTheCardListStartsFilled) {
    write(file("scryfall_arena.jsonl.gz"),
          tavo_cards::testing::gzip("{\"arena_id\":1,\"name\":\"One\"}\n"
                                    "{\"arena_id\":2,\"name\":\"Two\"}\n"));
    Engine engine = make_engine();
    // The card list holds two JSON lines and gives two cards. A failed count becomes 0 and cannot
    // pass for the expected value.
    EXPECT_EQ(engine.card_db.count().value_or(0), 2);
    EXPECT_TRUE(engine.matches.empty());
    EXPECT_TRUE(engine.ranks.empty());
    EXPECT_EQ(engine.activity, "");
    // A new Engine starts in the replaying state; set_replaying(false) ends it.
    EXPECT_TRUE(engine.replaying());
    EXPECT_FALSE(engine.user_hidden || engine.force_show || engine.awaiting_full_state);
    EXPECT_FALSE(engine.journal_error.has_value());
    // An empty history is not written at start, so the files appear only with the first record.
    EXPECT_FALSE(std::filesystem::exists(file("matches.json")));
    EXPECT_FALSE(std::filesystem::exists(file("ranks.json")));
}

TEST_F(EngineTest, StartsWithAnEmptyStoreWithoutTheCardListAndCreatesTheFolder) {
    Engine engine = make_engine();
    // The fallback is -1 because 0 is the right answer here: a count that failed must not look
    // like an empty store.
    EXPECT_EQ(engine.card_db.count().value_or(-1), 0);
    EXPECT_TRUE(std::filesystem::is_directory(m_support));
}

TEST_F(EngineTest, ADamagedCardStoreIsKeptAsideAndBuiltAgainFromTheCardList) {
    const std::string card_list = tavo_cards::testing::gzip("{\"arena_id\":1,\"name\":\"One\"}\n");
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path&)> damage;
    } cases[] = {
        {"a folder", [](const std::filesystem::path& p) { std::filesystem::create_directories(p / "x"); }},
        {"not a database", [](const std::filesystem::path& p) { write(p, std::string(4096, 'z')); }},
        {"truncated", [](const std::filesystem::path& p) {
             // The explicit length 16 keeps the zero byte that ends the SQLite signature; a plain
             // C string would stop before it. With 84 more bytes the file has the 100 bytes of a
             // database header, with a valid signature but unusable values.
             write(p, std::string("SQLite format 3\0", 16) + std::string(84, '\x01'));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty folder. Otherwise the damaged store kept by the case
        // before would be counted again below.
        std::filesystem::remove_all(m_support);
        std::filesystem::create_directories(m_support);
        write(file("scryfall_arena.jsonl.gz"), card_list);
        c.damage(file("cards.sqlite"));
        ::testing::internal::CaptureStderr();
        // Calls create() directly instead of make_engine(), so that a failure is reported with its
        // error under the name of the case.
        auto engine = Engine::create(services());
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(engine.has_value()) << engine.error();
        // The one card comes from the card list, which shows that the store was filled again and
        // not merely created empty.
        EXPECT_EQ(engine->card_db.count().value_or(0), 1);
        EXPECT_TRUE(err.starts_with("[cards] cards.sqlite could not be used (")) << err;
        std::size_t kept = 0;
        for (const auto& entry : std::filesystem::directory_iterator(m_support)) {
            if (entry.path().filename().string().starts_with("cards.sqlite.damaged-")) ++kept;
        }
        EXPECT_EQ(kept, 1u);
    }
}

TEST_F(EngineTest, LegacyRunIdsOfLimitedRecordsAreDroppedAndTheFileRewrittenOnce) {
    write(file("matches.json"),
          "[" + record_json("a", "PremierDraft_LCI", nullptr) + "," +
              record_json("b", "Ladder", nullptr) + "," +
              record_json("c", "QuickDraft_LCI", "CurrentHeuristic") + "]");
    const ino_t before = inode(file("matches.json"));
    {
        // The inner scope ends this Engine before the file is examined and before a second one is
        // built on the same folder.
        Engine engine = make_engine();
        ASSERT_EQ(engine.matches.size(), 3u);
        // Only "a" is both limited and without a known source, so only it loses its run id. "b" is
        // a ladder event, although its match kind says "Limited", and "c" names its source.
        EXPECT_EQ(engine.matches[0].run_id, std::nullopt);
        EXPECT_EQ(engine.matches[1].run_id, "run-b");
        EXPECT_EQ(engine.matches[2].run_id, "run-c");
    }
    const ino_t rewritten = inode(file("matches.json"));
    EXPECT_NE(rewritten, before);
    const auto saved = read_match_records(read_all(file("matches.json")));
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(saved->at(0).run_id, std::nullopt);
    // A missing source is read as LegacyOpaque and then written out, so the saved record names it.
    EXPECT_EQ(saved->at(0).run_identity_source, RunIdentitySource::LegacyOpaque);
    EXPECT_EQ(saved->at(1).run_id, "run-b");

    Engine again = make_engine();
    EXPECT_EQ(again.matches, *saved);
    // The second start finds no run id left to drop and leaves the file alone. The unchanged inode
    // proves it, where equal content would not.
    EXPECT_EQ(inode(file("matches.json")), rewritten);
}

TEST_F(EngineTest, ANonLimitedLegacyRecordKeepsItsRunIdAndNothingIsWritten) {
    write(file("matches.json"), "[" + record_json("b", "Ladder", "LegacyOpaque") + "]");
    const ino_t before = inode(file("matches.json"));
    Engine engine = make_engine();
    EXPECT_EQ(engine.matches.at(0).run_id, "run-b");
    // Nothing had to be dropped, so loading must not touch the file.
    EXPECT_EQ(inode(file("matches.json")), before);
}

TEST_F(EngineTest, AnUnreadableHistoryStartsEmptyAndIsKeptAsideAtTheFirstSave) {
    std::string record = record_json("a", "Ladder", nullptr);
    // Cuts out the 11 characters of "won":true, including the comma. The text stays valid JSON,
    // but the record lacks a field the reader requires.
    record.replace(record.find("\"won\":true,"), 11, "");
    const std::string old_matches = "[" + record + "]";
    write(file("matches.json"), old_matches);
    write(file("ranks.json"), "[{\"mode\":\"Limited\"}]");
    Engine engine = make_engine();
    EXPECT_TRUE(engine.matches.empty());
    EXPECT_TRUE(engine.ranks.empty());
    EXPECT_EQ(read_all(file("matches.json")), old_matches);  // nothing is written at start

    tavo_log::CompletedMatch match;
    match.match_id = "m1";
    match.event_id = "Ladder";
    ::testing::internal::CaptureStderr();
    // This first save must not overwrite the unreadable file, so the old one is moved aside before
    // the new history is written.
    EXPECT_TRUE(engine.record_match(match, "Deck"));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("[history] matches.json could not be read")) << err;

    std::vector<std::filesystem::path> aside;
    for (const auto& entry : std::filesystem::directory_iterator(m_support)) {
        if (entry.path().filename().string().starts_with("matches.json.unreadable-")) {
            aside.push_back(entry.path());
        }
    }
    ASSERT_EQ(aside.size(), 1u);
    // The file kept aside holds the old text byte for byte, so nothing of the earlier history is
    // lost.
    EXPECT_EQ(read_all(aside[0]), old_matches);
    EXPECT_EQ(read_match_records(read_all(file("matches.json"))).value(), engine.matches);
    EXPECT_EQ(read_all(file("ranks.json")), "[{\"mode\":\"Limited\"}]");  // not saved yet
}

TEST_F(EngineTest, AnInvalidDraftJournalIsReportedOnceAndLeavesAnEmptyJournal) {
    write(file("draft-history.json"), "{not json");
    ::testing::internal::CaptureStderr();
    Engine engine = make_engine();
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(engine.journal_error.has_value());
    // Compares the whole error output, so a second report or any other line would fail the test.
    EXPECT_EQ(err, "[draft-replay] " + *engine.journal_error + "\n");
    EXPECT_TRUE(engine.journal.drafts().empty());
    EXPECT_EQ(engine.journal.path(), file("draft-history.json"));
    // The invalid journal is left as it was; building the Engine neither repairs nor empties it.
    EXPECT_EQ(read_all(file("draft-history.json")), "{not json");
}

TEST_F(EngineTest, ReplayCardsComeFromTheStoreWithOnlyApprovedImages) {
    Engine engine = make_engine();
    // Opened after the Engine, which has created the table by then. The rows go in through a
    // separate connection to the same file.
    tavo_cards::testing::RawDb raw(file("cards.sqlite"));
    raw.exec(
        "INSERT INTO cards (arena_id, name, mana_cost, cmc, colors, type_line, rarity, set_code, "
        "image, art_crop, image_faces) VALUES "
        "(5, '  Shock ', '{R}', 1, 'R', 'Instant', 'common', 'M21', "
        "'https://cards.scryfall.io/normal/5.jpg', 'https://evil.example/5.jpg', '[]'),"
        "(6, ' 	', '{U}', 1, 'U', 'Instant', 'common', 'M21', "
        "'http://cards.scryfall.io/6.jpg', 'https://cards.scryfall.io/art/6.jpg', '[]')");

    const auto shock = engine.replay_card(5);
    EXPECT_EQ(shock.arena_id, 5u);
    EXPECT_EQ(shock.name, "Shock");
    EXPECT_EQ(shock.mana_cost, "{R}");
    EXPECT_EQ(shock.image, "https://cards.scryfall.io/normal/5.jpg");
    // The crop lies on another host and is left out, while the image of the same card is kept:
    // each address is judged by itself.
    EXPECT_EQ(shock.art_crop, std::nullopt);
    EXPECT_EQ(shock.qty, 1u);

    const auto blank = engine.replay_card(6);
    // A name of only blanks is empty once trimmed, so the card number takes its place. The other
    // columns of the row are still used.
    EXPECT_EQ(blank.name, "Card #6");
    EXPECT_EQ(blank.mana_cost, "{U}");
    // The host is the right one, but the address uses http and not https, so it is refused.
    EXPECT_EQ(blank.image, std::nullopt);
    EXPECT_EQ(blank.art_crop, "https://cards.scryfall.io/art/6.jpg");

    // Id 7 has no row in the store; the result is the placeholder card and not an error.
    EXPECT_EQ(engine.replay_card(7), draft_replay::ReplayCard::unknown(7));
    EXPECT_EQ(engine.replay_card(7).name, "Card #7");
}

TEST_F(EngineTest, ASharedEngineIsUnavailableAfterAHolderWasUnwound) {
    SharedEngine shared(make_engine());
    // The guard is a temporary and is released at the end of this statement, so the lock() below
    // does not wait for it.
    shared.lock()->activity = "draft";
    try {
        // This guard is destroyed while the exception passes through. That marks the Engine as
        // poisoned, because its state may be half changed.
        auto guard = shared.lock();
        guard->activity = "half-changed";
        throw std::runtime_error("failed inside");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(shared.is_poisoned());
    // No guard is alive any more, so it is the poisoning and not a held lock that makes try_lock()
    // give nothing.
    EXPECT_FALSE(shared.try_lock().has_value());
}

}  // namespace
}  // namespace tavo_overlay_lib
