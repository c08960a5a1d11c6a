// Whole drafts in the forms the game wrote over the years (testdata/drafts), read line by line
// through the log watcher's dispatch and through the draft-log import: both must record the same
// draft, and that draft must be the one the log shows.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <tuple>
#include <optional>
#include <string>
#include <vector>

#include "app/draft_replay/draft_log_import.hpp"
#include "app/runtime/watcher_test_support.hpp"
#include "log/log_timestamp.hpp"

namespace tavo_overlay_lib::draft_replay {
namespace {

namespace fs = std::filesystem;

fs::path fixture(const std::string& name) {
    return fs::path(TAVO_SOURCE_DIR) / "testdata" / "drafts" / name;
}

std::vector<std::string> lines_of(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The time stamp in force at the log's first draft line: its first time stamp.
std::optional<std::uint64_t> first_stamp(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        if (const auto ms = tavo_log::parse_log_timestamp_ms(line)) {
            return static_cast<std::uint64_t>(*ms);
        }
    }
    return std::nullopt;
}

std::vector<std::uint32_t> ids(const std::vector<ReplayCard>& cards) {
    std::vector<std::uint32_t> out;
    for (const ReplayCard& card : cards) out.insert(out.end(), card.qty, card.arena_id);
    return out;
}

// What a player sees of a draft record, card names aside (the import has none).
struct Seen {
    std::string id;
    std::string event_name;
    std::string set;
    std::string format;
    std::optional<std::uint64_t> started_at_ms;
    DraftStatus status = DraftStatus::InProgress;
    bool complete = false;
    std::uint64_t pick_count = 0;
    // Per pick: pack, pick, the pack's cards (none without a pack) and the cards taken.
    struct Pick {
        std::uint32_t pack = 0;
        std::uint32_t pick = 0;
        std::optional<std::vector<std::uint32_t>> offered;
        std::vector<std::uint32_t> taken;
        bool operator==(const Pick&) const = default;
    };
    std::vector<Pick> picks;
    std::vector<std::uint32_t> final_pool;
    bool operator==(const Seen&) const = default;
};

Seen seen(const DraftRecord& record) {
    Seen out{record.id, record.event_name, record.set, record.format, record.started_at_ms,
             record.status, record.complete, record.pick_count, {}, ids(record.final_pool)};
    for (const DraftDecision& d : record.decisions) {
        std::optional<std::vector<std::uint32_t>> offered;
        if (d.pack) offered = ids(*d.pack);
        out.picks.push_back({d.pack_number, d.pick_number, offered, ids(d.chosen)});
    }
    return out;
}

class DraftLogForms : public testing::WatcherTest {
  protected:
    // Every line of the log through the watcher's dispatch, as the game writes them.
    void watch(const std::vector<std::string>& lines) {
        for (const std::string& line : lines) dispatch(line);
    }
    void dispatch(const std::string& line) {
        DispatchContext context{*engine, channel.sender, *store, emit};
        ASSERT_EQ(dispatch_line(context, line, false, m_last_timestamp), DispatchResult::Done) << line;
    }
    std::vector<DraftRecord> live_records() { return state().journal.drafts(); }

    EmitFn emit = emitter();

  private:
    std::uint64_t m_last_timestamp = 0;
};

TEST_F(DraftLogForms, WatcherAndImportRecordEachFormAlike) {
    struct Case {
        std::string file;
        std::string event_name;
        std::string set;
        std::uint64_t picks;
        DraftStatus status;
        bool complete;
    };
    const Case cases[] = {
        // The first pick's pack only in the pick's report, every pick reported.
        {"lci-2023-pick-reports.log", "PremierDraft_LCI_20231114", "LCI", 45, DraftStatus::Completed, true},
        {"vow-2021-pick-reports.log", "PremierDraft_VOW_20211111", "VOW", 42, DraftStatus::Completed, true},
        // No join and no event on any line but the deck submitted after the last pick; every
        // pack line twice; no completion line.
        {"otj-2024-no-join.log", "PremierDraft_OTJ_20240416", "OTJ", 42, DraftStatus::Completed, true},
        // A pack re-sent after its pick, and a pack line before the previous pick's line.
        {"lci-2023-reconnect.log", "PremierDraft_LCI_20231114", "LCI", 5, DraftStatus::InProgress, false},
        // The game client restarted in the second pack.
        {"lci-2023-restart.log", "PremierDraft_LCI_20231114", "LCI", 42, DraftStatus::Completed, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // A fresh Engine and journal for each log.
        fs::remove(state().journal.path());
        engine = std::make_shared<SharedEngine>(make_engine());
        const std::vector<std::string> lines = lines_of(fixture(c.file));
        ASSERT_FALSE(lines.empty());
        watch(lines);
        const std::vector<DraftRecord> live = live_records();
        TAVO_ASSERT_OK_AND_ASSIGN(const std::vector<DraftRecord> imported,
                                  parse_draft_log(fixture(c.file)));
        ASSERT_EQ(live.size(), 1U);
        ASSERT_EQ(imported.size(), 1U);
        const Seen watched = seen(live.front());
        EXPECT_EQ(watched, seen(imported.front()));

        EXPECT_EQ(watched.event_name, c.event_name);
        EXPECT_EQ(watched.set, c.set);
        EXPECT_EQ(watched.format, "PremierDraft");
        EXPECT_EQ(watched.started_at_ms, first_stamp(lines));
        EXPECT_EQ(watched.status, c.status);
        EXPECT_EQ(watched.complete, c.complete);
        EXPECT_EQ(watched.pick_count, c.picks);
        ASSERT_EQ(watched.picks.size(), c.picks);
        for (const Seen::Pick& pick : watched.picks) {
            EXPECT_TRUE(pick.offered) << pick.pack << "/" << pick.pick;
            EXPECT_EQ(pick.taken.size(), 1U) << pick.pack << "/" << pick.pick;
        }
        EXPECT_EQ(watched.final_pool.size(), c.picks);
        EXPECT_EQ(live.front().notes, imported.front().notes);
        EXPECT_FALSE(state().journal_error);
    }
}

// The index of the first line at or after `from` that holds `text`.
std::size_t line_with(const std::vector<std::string>& lines, std::string_view text,
                      std::size_t from = 0) {
    for (std::size_t i = from; i < lines.size(); ++i) {
        if (lines[i].find(text) != std::string::npos) return i;
    }
    return lines.size();
}

// The card ids taken by the pick lines among `lines`.
std::vector<std::uint32_t> picked(const std::vector<std::string>& lines) {
    std::vector<std::uint32_t> out;
    for (const std::string& line : lines) {
        const std::size_t at = line.find("GrpIds\\\":[");
        if (line.find("MakePick") == std::string::npos || at == std::string::npos) continue;
        out.push_back(static_cast<std::uint32_t>(std::stoul(line.substr(at + 10))));
    }
    return out;
}

// A game client restarted in the middle of the second pack, or the companion started after the
// join: the next pack is ranked for the draft's set with the pool picked so far.
TEST_F(DraftLogForms, ALostEventAndPoolComeBackFromTheJournal) {
    serve_builtin_lci();
    const std::vector<std::string> lines = lines_of(fixture("lci-2023-restart.log"));
    const std::size_t restart = line_with(lines, "Manifest download complete");
    const std::size_t next_pack = line_with(lines, "Draft.Notify", restart);
    ASSERT_LT(next_pack, lines.size());
    const std::vector<std::string> before(lines.begin(), lines.begin() + static_cast<long>(restart));
    const std::vector<std::uint32_t> pool = picked(before);
    ASSERT_EQ(pool.size(), 18U);  // the first pack and four picks of the second
    for (const bool companion_restarted : {false, true}) {
        SCOPED_TRACE(companion_restarted ? "companion started after the join" : "client restart");
        fs::remove(state().journal.path());
        engine = std::make_shared<SharedEngine>(make_engine());
        state().set_replaying(false);
        watch(before);
        if (companion_restarted) {
            engine = std::make_shared<SharedEngine>(make_engine());  // reads the journal again
            state().set_replaying(false);
        } else {
            dispatch(lines[restart]);
            ASSERT_TRUE(state().draft_event_name.empty());
        }
        for (std::size_t i = restart + 1; i <= next_pack; ++i) dispatch(lines[i]);
        EXPECT_EQ(state().draft_event_name, "PremierDraft_LCI_20231114");
        EXPECT_EQ(state().pool_ids, pool);
        ASSERT_TRUE(state().last_draft_view);
        EXPECT_EQ(state().last_draft_view->set, "LCI");
        EXPECT_EQ(state().last_draft_view->pick_label, "Pack 2 Pick 5");
    }
}

// A pack re-sent after its pick changes nothing, and a pick logged after the next pack's line
// still gets its recap, shown with that next pack.
TEST_F(DraftLogForms, ARepeatedPackKeepsThePoolAndALatePickKeepsItsRecap) {
    serve_builtin_lci();
    engine = std::make_shared<SharedEngine>(make_engine());
    state().set_replaying(false);
    const std::vector<std::string> lines = lines_of(fixture("lci-2023-reconnect.log"));
    const std::size_t second_pack = line_with(lines, "\"SelfPick\":2");
    const std::size_t second_pick = line_with(lines, "\\\"Pick\\\":2");
    ASSERT_LT(second_pick, lines.size());
    watch(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(second_pack) + 1));
    ASSERT_TRUE(state().last_draft_view);
    EXPECT_EQ(state().last_draft_view->pick_label, "Pack 1 Pick 2");
    // The first pack, sent again after its pick, left the first pick in the pool.
    EXPECT_EQ(state().pool_ids, std::vector<std::uint32_t>{picked(lines).front()});
    const std::uint32_t second = picked(lines)[1];
    std::string second_name;
    for (const auto& card : state().last_draft_view->cards) {
        if (card.arena_id == second) second_name = card.name;
    }
    ASSERT_FALSE(second_name.empty());
    for (std::size_t i = second_pack + 1; i <= second_pick; ++i) dispatch(lines[i]);
    ASSERT_TRUE(state().last_draft_view);
    EXPECT_EQ(state().last_draft_view->pick_label, "Pack 1 Pick 3");
    ASSERT_TRUE(state().last_draft_view->last_pick);
    EXPECT_EQ(state().last_draft_view->last_pick->picked_name, second_name);
    EXPECT_FALSE(state().last_draft_view->pack_pending);
    watch(std::vector<std::string>(lines.begin() + static_cast<long>(second_pick) + 1, lines.end()));
    EXPECT_EQ(state().pool_ids, picked(lines));
    EXPECT_EQ(state().pool_ids.size(), 5U);
}

// The card ids of a "Draft.Notify" line's "PackCards".
std::vector<std::uint32_t> pack_cards(const std::string& line) {
    std::vector<std::uint32_t> out;
    const std::string key = "\"PackCards\":\"";
    std::size_t at = line.find(key);
    if (at == std::string::npos) return out;
    at += key.size();
    while (at < line.size() && line[at] != '"') {
        std::size_t used = 0;
        out.push_back(static_cast<std::uint32_t>(std::stoul(line.substr(at), &used)));
        at += used;
        if (at < line.size() && line[at] == ',') ++at;
    }
    return out;
}

// A newer client's draft read from after its join names no event before the deck is submitted:
// its packs are ranked with the set most of their cards belong to in the card store (a bonus
// sheet's card among them aside), as the same pack is ranked after a join line, so its cards are
// rated from the first pick on. No event is made up; the record takes it from the submission.
TEST_F(DraftLogForms, PacksOfADraftWithoutItsEventAreRankedWithTheSetOfTheirCards) {
    serve_builtin_lci();
    const std::vector<std::string> lines = lines_of(fixture("otj-2024-no-join.log"));
    const std::size_t first_pack = line_with(lines, "Draft.Notify");
    ASSERT_LT(first_pack, lines.size());
    std::string lci_pack = R"([UnityCrossThreadLogger]Draft.Notify {"draftId":"7c1d","SelfPick":1,"SelfPack":1,"PackCards":")";
    for (const std::uint32_t id : lci_ids(14)) lci_pack += std::to_string(id) + (id == lci_ids(14).back() ? "" : ",");
    lci_pack += "\"}";
    const auto join = [](const std::string& event) {
        return R"([UnityCrossThreadLogger]==> Event_Join {"id":"1","request":"{\"EventName\":\")" + event + R"(\"}"})";
    };
    struct Case {
        std::string pack_line;
        std::string code;   // the set of the pack's cards in the card store
        std::string bonus;  // the set of one card of the pack
        std::string event;
        std::string set;
        bool powered;  // the set's catalog gives its cards a verified power
    };
    const Case cases[] = {
        {lines[first_pack], "otj", "otp", "PremierDraft_OTJ_20240416", "OTJ", false},
        {lci_pack, "lci", "big", "PremierDraft_LCI_20231114", "LCI", true},
    };
    // What the player sees of the first pack: set, format, and per card in order its id, power
    // and win rate.
    using Shown = std::tuple<std::string, std::string, std::vector<std::tuple<std::uint32_t, int, double>>>;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        const std::vector<std::uint32_t> offered = pack_cards(c.pack_line);
        ASSERT_EQ(offered.size(), 14U);
        const auto first_view = [&](bool joined) -> Shown {
            fs::remove(state().journal.path());
            engine = std::make_shared<SharedEngine>(make_engine());
            state().set_replaying(false);
            std::vector<tavo_cards::MinCard> rows;
            std::vector<std::pair<std::uint32_t, tavo_cards::CardUpdate>> sets;
            for (std::size_t i = 0; i < offered.size(); ++i) {
                const std::string name = "Card " + std::to_string(offered[i]);
                rows.push_back({.arena_id = offered[i], .name = name, .colors = "", .type_line = "Creature",
                                .rarity = "common", .image = std::nullopt});
                sets.emplace_back(offered[i], tavo_cards::CardUpdate{.name = name, .mana_cost = "{2}", .cmc = 2,
                                                                      .colors = "", .type_line = "Creature",
                                                                      .rarity = "common",
                                                                      .set_code = i == 3 ? c.bonus : c.code});
            }
            EXPECT_TRUE(state().card_db.upsert_min(rows));
            EXPECT_TRUE(state().card_db.apply_catalog_card_updates(sets));
            if (joined) dispatch(join(c.event));
            dispatch(c.pack_line);
            if (!joined) {
                EXPECT_TRUE(state().draft_event_name.empty());  // no event made up
            }
            const std::optional<DraftView>& view = state().last_draft_view;
            if (!view) return {};
            Shown shown{view->set, view->format, {}};
            for (const tavo_draft::Suggestion& card : view->cards) {
                std::get<2>(shown).emplace_back(card.arena_id, card.power, card.gih_wr.value_or(-1));
            }
            return shown;
        };
        const Shown alone = first_view(false);
        EXPECT_EQ(alone, first_view(true));
        EXPECT_EQ(std::get<0>(alone), c.set);
        EXPECT_EQ(std::get<1>(alone), "PremierDraft");
        const auto& cards = std::get<2>(alone);
        ASSERT_EQ(cards.size(), offered.size());
        const auto rated = std::count_if(cards.begin(), cards.end(), [](const auto& card) { return std::get<2>(card) > 0; });
        EXPECT_GE(rated, 13);
        if (c.powered) {
            for (const auto& card : cards) EXPECT_GT(std::get<1>(card), 0) << std::get<0>(card);
        }
    }
}

// The records that a player's history lists after each log is imported: the figures of the
// three forms that older and newer game versions write.
TEST(DraftLogFigures, EachWholeDraftImportsCompleteWithEveryPack) {
    struct Case {
        std::string file;
        std::size_t pack_lines;
        std::size_t decisions;
        std::string event_name;
        std::string set;
    };
    const Case cases[] = {
        {"lci-2023-pick-reports.log", 44, 45, "PremierDraft_LCI_20231114", "LCI"},
        {"vow-2021-pick-reports.log", 41, 42, "PremierDraft_VOW_20211111", "VOW"},
        {"otj-2024-no-join.log", 84, 42, "PremierDraft_OTJ_20240416", "OTJ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::size_t pack_lines = 0;
        for (const std::string& line : lines_of(fixture(c.file))) {
            if (line.find("Draft.Notify") != std::string::npos) ++pack_lines;
        }
        EXPECT_EQ(pack_lines, c.pack_lines);
        TAVO_ASSERT_OK_AND_ASSIGN(const std::vector<DraftRecord> records,
                                  parse_draft_log(fixture(c.file)));
        ASSERT_EQ(records.size(), 1U);
        const DraftRecord& record = records.front();
        EXPECT_EQ(record.status, DraftStatus::Completed);
        EXPECT_TRUE(record.complete);
        EXPECT_EQ(record.decisions.size(), c.decisions);
        EXPECT_EQ(std::count_if(record.decisions.begin(), record.decisions.end(),
                                [](const DraftDecision& d) { return d.pack.has_value(); }),
                  static_cast<std::ptrdiff_t>(c.decisions));
        EXPECT_EQ(record.event_name, c.event_name);
        EXPECT_EQ(record.set, c.set);
        EXPECT_EQ(record.format, "PremierDraft");
        EXPECT_TRUE(record.notes.empty()) << record.notes.front();
    }
}

}  // namespace
}  // namespace tavo_overlay_lib::draft_replay
