/*
 * Exercises the loading of supplemental rating packs, mostly by writing JSON files into a
 * temporary folder and comparing the merged ratings and the notices that come back. A pack carries
 * its provider payload, a hash of it and the ratings said to follow from it, so the tests break
 * one of these at a time and expect one notice per refused file. Folder tests also cover names,
 * order, limits and entries that cannot be read. The last tests bypass the folder and call the
 * JSON reader and the provider dispatch directly.
 */
#include "draft/ratings/supplemental_loader.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/files.hpp"
#include "base/hash.hpp"
#include "base/testing.hpp"
#include "draft/test_home.hpp"

namespace tavo_draft {
namespace {
namespace fs = std::filesystem;

// The default payload of draftsim_pack. Its underscored names and quoted numbers must derive to
// exactly the pack's default ratings ("Glowcap_Lantern", "3.5" gives "Glowcap Lantern", 3.5), so
// change both together or the default pack is refused.
constexpr const char* k_script =
    R"({name:"Glowcap_Lantern",myrating:"3.5"},{name:"Hidden_Volcano",myrating:"2.0"})";
// Passed wherever the loader takes a date, so that those results do not depend on the day the
// tests run.
constexpr const char* k_today = "2026-12-15";

using Json = nlohmann::ordered_json;

Json rating(const std::string& name, double score) {
    return {{"name", name}, {"score", score}};
}

// Builds a pack that passes verification. The hash is computed from the script passed in and so
// follows it, but the ratings do not: a test with its own script must also pass matching ratings.
// There is no "format" member, which the loader treats as PremierDraft.
Json draftsim_pack(const std::string& script = k_script,
                   Json ratings = Json::array({rating("Glowcap Lantern", 3.5),
                                               rating("Hidden Volcano", 2.0)})) {
    return {{"source", "Draftsim"},
            {"source_id", "draftsim"},
            {"set", "LCI"},
            {"ratings", std::move(ratings)},
            {"snapshot", "draftsim-lci-2024-01"},
            {"content_sha256", tavo_base::sha256_hex(script)},
            {"provider_payload", script}};
}

// A temporary pack folder that lasts as long as the object, with the loader's usual arguments as
// defaults.
class Folder {
  public:
    // Returns the full path because notices begin with it, which lets a test build the expected
    // text from the result.
    fs::path put_text(const std::string& name, std::string_view text) const {
        TAVO_MUST(tavo_base::write_atomic(m_dir / name, text));
        return m_dir / name;
    }
    fs::path put(const std::string& name, const Json& pack) const {
        return put_text(name, pack.dump());
    }
    SupplementalLoad load(const std::string& set = "LCI",
                          const std::string& format = "PremierDraft") const {
        return load_supplemental_ratings_checked_from_dir(set, format, k_today, m_dir.path());
    }
    const fs::path& path() const { return m_dir.path(); }

  private:
    tavo_base::testing::TempDir m_dir;
};

TEST(SupplementalLoader, MissingFolderAndIgnoredNames) {
    tavo_base::testing::TempDir dir;
    const auto none =
        load_supplemental_ratings_checked_from_dir("LCI", "PremierDraft", k_today, dir / "missing");
    EXPECT_TRUE(none.notices.empty());
    EXPECT_TRUE(none.ratings.empty());
    Folder folder;
    // The three texts are malformed JSON on purpose: a file that was opened would leave a notice,
    // so an empty notice list shows that the names alone ruled them out. The extension is matched
    // with its case, and ".json" is a bare file name with no extension to std::filesystem.
    folder.put_text("notes.txt", "{");
    folder.put_text("pack.JSON", "{");
    folder.put_text(".json", "{");
    const auto ignored = folder.load();
    EXPECT_TRUE(ignored.notices.empty());
    EXPECT_TRUE(ignored.ratings.empty());
}

TEST(SupplementalLoader, VerifiedPacksMergeInFileOrder) {
    Folder folder;
    // The script and the ratings both say 3.0, so this second pack verifies on its own and differs
    // from the default one in score.
    auto b = draftsim_pack(R"({name:"Glowcap_Lantern",myrating:"3.0"})",
                           Json::array({rating("Glowcap Lantern", 3.0)}));
    // Lower-case set and format must still match the "LCI" and "PremierDraft" asked for.
    b["set"] = "lci";
    b["format"] = "premierdraft";
    // Written before a.json, so the order checked below can only come from the file names, not
    // from the order of creation.
    folder.put("b.json", b);
    folder.put("a.json", draftsim_pack());
    const auto load = folder.load();
    // The streamed operand is evaluated only when the check fails, so at(0) does not throw on the
    // empty list of a passing run.
    EXPECT_TRUE(load.notices.empty()) << load.notices.at(0);
    // Ratings are keyed by the card name in lower case without its space, and rows from several
    // packs for one card gather under that key.
    const SupplementalRows& rows = load.ratings.at("glowcaplantern");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].first, "draftsim");
    EXPECT_EQ(rows[0].second.score, 3.5);  // a.json first
    EXPECT_EQ(rows[1].second.score, 3.0);
    EXPECT_TRUE(folder.load("LCI", "QuickDraft").ratings.empty());  // no format means PremierDraft
}

TEST(SupplementalLoader, RefusedFilesOneNoticeEach) {
    Folder folder;
    // The score is edited to 3.0 while the payload still yields 3.5. The hash stays right, so only
    // deriving the ratings again can reveal the change.
    auto changed = draftsim_pack();
    changed["ratings"][0]["score"] = 3.0;
    auto lands = draftsim_pack();
    lands["source_id"] = "17lands";
    auto wrong = draftsim_pack();
    wrong["content_sha256"] = std::string(64, '0');
    // This pack is also for another format, yet it still earns a notice: the missing snapshot is
    // reported before the format filter can pass the file over. The pack in 10.json differs by its
    // format alone and is skipped silently.
    auto no_snapshot = draftsim_pack();
    no_snapshot.erase("snapshot");
    no_snapshot["format"] = "QuickDraft";
    auto no_payload = draftsim_pack();
    no_payload.erase("provider_payload");
    // A blank snapshot is not treated like an absent one: it makes the policy request malformed,
    // while a missing one is denied.
    auto blank = draftsim_pack();
    blank["snapshot"] = " ";
    auto quick = draftsim_pack();
    quick["format"] = "QuickDraft";
    // Initializer lists are evaluated from left to right, so building this table also writes the
    // files. The numbered names fix the order of the notices, which lets entry i be compared with
    // notice i. The texts for 07 and 08 stop at the colon, leaving the parser's own detail open.
    const std::vector<std::pair<fs::path, std::string>> expected{
        {folder.put("01.json", changed), "derived ratings do not match verified provider payload"},
        {folder.put("02.json", lands), "source metadata does not match canonical source id"},
        {folder.put("03.json", wrong), "source content hash mismatch: expected " +
                                           std::string(64, '0') + ", got " +
                                           tavo_base::sha256_hex(k_script)},
        {folder.put("04.json", no_snapshot),
         "supplemental source 'Draftsim' denied: immutable snapshot metadata required"},
        {folder.put("05.json", no_payload), "verified provider payload required"},
        {folder.put("06.json", blank),
         "malformed source policy: source, snapshot, set and format are required"},
        {folder.put_text("07.json", "{\"set\":\"LCI\""), "malformed JSON: "},
        {folder.put_text("08.json", R"({"set":"LCI","source":"x"})"), "malformed pack: "},
    };
    folder.put_text("09.json",
                    R"({"set":"DSK","ratings":7})");  // another set: passed over, however malformed
    folder.put("10.json", quick);
    // A directory with a pack's name passes the name filter and fails only when it is read.
    fs::create_directory(folder.path() / "11.json");
    const auto load = folder.load();
    // Eight refused files plus the directory make nine notices; 09.json and 10.json add none. This
    // must be a fatal assertion, because the loop below indexes the notices.
    ASSERT_EQ(load.notices.size(), expected.size() + 1) << ::testing::PrintToString(load.notices);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::string start = expected[i].first.string() + ": " + expected[i].second;
        EXPECT_TRUE(load.notices[i].starts_with(start)) << load.notices[i] << "\nwanted: " << start;
    }
    EXPECT_TRUE(
        load.notices.back().starts_with((folder.path() / "11.json").string() + ": unreadable: "));
    EXPECT_TRUE(load.ratings.empty());
}

TEST(SupplementalLoader, NotesNeedTheQuoteCapability) {
    // The sheet derives to grade B with the note "best in WG", put together from the column
    // heading and the cell, and the pack's rating has to say the same to verify.
    const std::string sheet = "name,cs,best in\nGlowcap Lantern,B,WG\n";
    Json pack{
        {"source", "community-sheet"},
        {"set", "LCI"},
        {"ratings",
         Json::array({{{"name", "Glowcap Lantern"}, {"grade", "B"}, {"note", "best in WG"}}})},
        {"snapshot", "sheet-1"},
        {"content_sha256", tavo_base::sha256_hex(sheet)},
        {"provider_payload", sheet}};
    Folder folder;
    folder.put("sheet.json", pack);
    const auto plain = folder.load();  // unlisted: the default decision refuses quoting notes
    ASSERT_TRUE(plain.notices.empty()) << plain.notices.at(0);
    EXPECT_EQ(plain.ratings.at("glowcaplantern").at(0).second.note, std::nullopt);

    // The entry names the source, snapshot, hash, set and format of this very pack and grants
    // "quote_notes" on top of ingesting and deriving. The same file that loaded without its note
    // above now keeps it, so the capability alone decides.
    const auto policy = evidence::Policy::from_json(
        R"({"version":1,"default":"deny","entries":[{"source":"community-sheet","snapshot":"sheet-1",)"
        R"("content_sha256":")" +
        tavo_base::sha256_hex(sheet) +
        R"(","set":"LCI","format":"PremierDraft","capabilities":["ingest","derive_score","quote_notes"]}]})");
    ASSERT_TRUE(policy.has_value()) << policy.error().message();
    const auto quoted = load_supplemental_ratings_checked_from_dir_with_policy(
        "LCI", "PremierDraft", k_today, folder.path(), *policy);
    ASSERT_TRUE(quoted.notices.empty()) << quoted.notices.at(0);
    EXPECT_EQ(quoted.ratings.at("glowcaplantern").at(0).second.note, "best in WG");
}

TEST(SupplementalLoader, FolderBounds) {
    Folder folder;
    // Fills the folder to its limit with packs for another set, which load without a notice. The
    // name 000-big.json sorts before 000.json, since '-' comes before '.', and takes the first of
    // the 256 places. That pushes 255.json over the limit.
    for (std::size_t i = 0; i < k_max_supplemental_files; ++i) {
        folder.put_text(fmt::format("{:03}.json", i), R"({"set":"DSK"})");
    }
    const fs::path big = folder.path() / "000-big.json";
    { std::ofstream(big) << ' '; }
    // resize_file needs an existing file, hence the one-byte write before it. Growing the file to
    // one byte past the limit spares the test from building that much text.
    fs::resize_file(big, k_max_supplemental_file_bytes + 1);
    const auto load = folder.load();
    ASSERT_EQ(load.notices.size(), 2u);
    EXPECT_TRUE(load.notices[0].starts_with(big.string() + ": unreadable: ")) << load.notices[0];
    EXPECT_EQ(load.notices[1], (folder.path() / "255.json").string() +
                                   ": refused: the folder holds more than 256 rating files");
}

// Symbolic links to themselves cannot be opened, even by root: each gets its notice and the files
// listed after it still load.
TEST(SupplementalLoader, AnEntryThatCannotBeOpenedDoesNotEndTheFolder) {
    Folder folder;
    const fs::path good = folder.put("good.json", draftsim_pack());
    std::vector<fs::path> loops;
    for (int i = 0; i < 8; ++i) {
        loops.push_back(folder.path() / ("loop" + std::to_string(i) + ".json"));
        // The target is the link's own name, relative to the folder, so resolving it never ends
        // and opening fails.
        fs::create_symlink(loops.back().filename(), loops.back());
    }
    // Directory listing order is unspecified. Unless some link is listed before the good file, the
    // test could pass even with a loader that stops at its first failure, so this condition is
    // checked first.
    bool loop_first = false;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder.path())) {
        if (entry.path() == good) break;
        loop_first = true;
    }
    ASSERT_TRUE(loop_first) << "no loop listed before the good file";
    const auto load = folder.load();
    EXPECT_EQ(load.ratings.at("hiddenvolcano").size(), 1u);
    ASSERT_EQ(load.notices.size(), loops.size()) << ::testing::PrintToString(load.notices);
    // Single-digit numbers keep the name order equal to the order of creation, so loops[i] belongs
    // to notice i.
    for (std::size_t i = 0; i < loops.size(); ++i) {
        EXPECT_TRUE(load.notices[i].starts_with(loops[i].string() + ": unreadable: "))
            << load.notices[i];
    }
}

// A FIFO would block a plain open for ever, inside the Engine's lock: it is refused at once.
TEST(SupplementalLoader, AFifoInTheFolderIsRefusedWithoutWaiting) {
    Folder folder;
    folder.put("good.json", draftsim_pack());
    const fs::path fifo = folder.path() / "pipe.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto load = folder.load();
    EXPECT_EQ(load.ratings.at("hiddenvolcano").size(), 1u);
    ASSERT_EQ(load.notices.size(), 1u);
    // The path appears twice because the loader puts it before a read error that already names the
    // file.
    EXPECT_EQ(load.notices[0],
              fifo.string() + ": unreadable: read " + fifo.string() + ": not a regular file");
}

TEST(SupplementalLoader, SupportFolderAndNoHome) {
    testing::TempHome home;
    // The entry points that take no folder look in "draft-ratings" under the support folder, so
    // the pack has to be placed exactly there.
    const fs::path dir = home.support() / "draft-ratings";
    fs::create_directories(dir);
    TAVO_ASSERT_OK(tavo_base::write_atomic(dir / "a.json", draftsim_pack().dump()));
    EXPECT_EQ(load_supplemental_ratings("LCI", "PremierDraft").at("hiddenvolcano").size(), 1u);
    ::unsetenv("HOME");
    // Without HOME no support folder is found, and the outcome is an empty result rather than a
    // failure.
    EXPECT_TRUE(load_supplemental_ratings_checked("LCI", "PremierDraft", k_today).ratings.empty());
}

// Of five ratings two survive. "A // B" is keyed by its front name and kept with its score of 6; C
// has the same score but no grade and is dropped, so the grade is what keeps A. D shows that
// negative zero is a usable score, E has an unusable grade, and F falls with the blank source of
// its pack.
TEST(SupplementalFromJson, UsableRatingsOnly) {
    TAVO_ASSERT_OK_AND_ASSIGN(
        auto map,
        supplemental_ratings_from_json(
            R"([{"source":"Site","set":"LCI","ratings":[{"name":"A // B","score":6,"grade":"B"},)"
            R"({"name":"C","score":6},{"name":"D","score":-0.0},{"name":"E","grade":"E"}]},)"
            R"({"source":" ","set":"LCI","ratings":[{"name":"F","score":1}]}])"));
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at("a").at(0).second.score, 6.0);
    EXPECT_EQ(map.at("a").at(0).first, "Site");
    EXPECT_TRUE(map.contains("d"));
    auto bad = supplemental_ratings_from_json("\"text\"");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), "data did not match any variant of untagged enum Input");
}

TEST(ProviderDispatch, SourcePairs) {
    // One page holds both numbers, so the score returned shows which of the two the source label
    // selected.
    const std::string page = "<h3>Card</h3>AI Rating: 3.0 Pro Rating: 4.0";
    EXPECT_EQ(supplemental_ratings_from_provider_payload("AetherHub",
                                                         "AetherHub AI (MTGA Assistant)", page)
                  ->at(0)
                  .score,
              3.0);
    // The label is not accepted in place of the source id.
    EXPECT_FALSE(supplemental_ratings_from_provider_payload("AetherHub AI (MTGA Assistant)",
                                                            "AetherHub AI (MTGA Assistant)", page));
    const std::string pro = "AetherHub Pro (Someone Listed)";
    ASSERT_EQ(pro.size(), 30u);
    // A pro label counts only once the settings name it; the same call with the setting below
    // gives 4.0, and letter case does not matter.
    EXPECT_FALSE(supplemental_ratings_from_provider_payload("aetherhub", pro, page));
    SupplementalSettings settings;
    settings.aetherhub_pro_source = pro;
    EXPECT_EQ(supplemental_ratings_from_provider_payload(
                  "aetherhub", "aetherhub pro (someone listed)", page, settings)
                  ->at(0)
                  .score,
              4.0);
    settings.aetherhub_pro_source = "Someone";  // not a pro label: matches nothing
    EXPECT_FALSE(
        supplemental_ratings_from_provider_payload("aetherhub", "Someone", page, settings));
    // A known source with an empty payload gives an empty list, which is distinct from the missing
    // value returned for a refused pair.
    EXPECT_TRUE(supplemental_ratings_from_provider_payload("card-game-base", "Card Game Base", "")
                    ->empty());
    EXPECT_FALSE(supplemental_ratings_from_provider_payload("17lands", "17Lands", "[]"));
}

}  // namespace
}  // namespace tavo_draft
