/*
 * Runs the Scryfall client against a local HTTP server and checks both what it sends and what it
 * makes of the answers. The fixture owns one server and one settings object; a test registers its
 * routes, starts the server, points the settings at it and then calls the client. Captured stderr
 * is part of the expected result, since name requests report failures there while image and arena
 * id requests stay silent. The last tests need no server: they feed parsed cards straight into the
 * image matching.
 */
#include "app/card_sources/scryfall_client.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "base/test_http_server.hpp"
#include "base/testing.hpp"

namespace tavo_overlay_lib {
namespace {

using namespace std::chrono_literals;
using tavo_base::testing::LoopbackServer;
using tavo_cards::CardImageUpdate;
using tavo_cards::CardUpdate;

constexpr const char* k_json = "application/json";
// Image addresses must begin with this to reach an image update; the address cases further down
// show one on another host being dropped.
const std::string k_host = "https://cards.scryfall.io/";

// Compares the whole body as text, so the key order and spacing of the JSON the client writes
// count too. The user agent and the accept header are parameters because name and image requests
// send different ones to the same path.
void expect_collection_request(const tavo_base::testing::RecordedRequest& request,
                               const std::string& user_agent, const std::string& accept,
                               const std::string& body) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/cards/collection");
    EXPECT_EQ(request.user_agent, user_agent);
    EXPECT_EQ(request.accept, accept);
    EXPECT_EQ(request.content_type, "application/json");
    EXPECT_EQ(request.body, body);
}

// A server answering every collection request with `answer` (and `status`).
class ScryfallClientTest : public ::testing::Test {
  protected:
    // Call this once, before the client is used: it adds the route, starts the server and only
    // then takes the base URL. The answer and status are captured by value because the handler
    // runs after this method has returned.
    void answer_collection(std::string answer, int status = 200) {
        m_server.routes().Post("/cards/collection",
                               [answer, status](const httplib::Request&, httplib::Response& res) {
                                   res.status = status;
                                   res.set_content(answer, k_json);
                               });
        m_server.start();
        m_settings.base_url = m_server.base_url();
    }

    // The updates of one name request and what it printed on stderr.
    std::pair<std::vector<CardUpdate>, std::string> name_updates(
        const std::vector<std::string>& names) {
        ::testing::internal::CaptureStderr();
        // The capture has to surround exactly this call. Members of a braced list are evaluated
        // left to right, and reading the captured text also ends the capture, so a test may start
        // another one afterwards.
        std::vector<CardUpdate> updates = scryfall_name_card_updates(m_settings, names);
        return {std::move(updates), ::testing::internal::GetCapturedStderr()};
    }

    // Lives as long as the test, so a test can still read the recorded requests after the client
    // has returned.
    LoopbackServer m_server;
    CardApiSettings m_settings;
};

// Four cards come back and two survive. "A // B" has an empty cost of its own, so its faces' costs
// are joined with " // ". "Blank" has only whitespace in its own cost and its faces', and "Wastes"
// has no cost at all, so both are dropped.
TEST_F(ScryfallClientTest, NameRequestSendsTheNamesAndKeepsCardsWithAManaCost) {
    answer_collection(R"({"object":"list","data":[
        {"name":"A // B","mana_cost":"","cmc":7,"colors":["U"],"type_line":"Creature // Sorcery",
         "rarity":"rare","set":"abc","card_faces":[{"mana_cost":"{1}{U}"},{"mana_cost":"{3}{U}{U}"}]},
        {"name":"Blank","mana_cost":" ","card_faces":[{"mana_cost":""},{"mana_cost":"\t"}]},
        {"name":"Wastes","mana_cost":"","type_line":"Basic Land"},
        {"name":"C","mana_cost":"{W}","colors":["W","U"],"cmc":1.5}]})");
    const auto [updates, err] = name_updates({"A", "B"});

    const auto requests = m_server.requests();
    // An ASSERT, not an EXPECT, because the next statement reads requests[0]. Both names travel in
    // one request, not one request each.
    ASSERT_EQ(requests.size(), 1u);
    expect_collection_request(requests[0], "tavo/0.1 (local card metadata backfill)",
                              "application/json;q=0.9,*/*;q=0.8",
                              R"({"identifiers":[{"name":"A"},{"name":"B"}]})");
    EXPECT_EQ(err, "");

    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0].name, "A // B");
    EXPECT_EQ(updates[0].mana_cost, "{1}{U} // {3}{U}{U}");
    EXPECT_EQ(updates[0].cmc, 7.0f);
    EXPECT_EQ(updates[0].colors, "U");
    EXPECT_EQ(updates[0].type_line, "Creature // Sorcery");
    EXPECT_EQ(updates[0].rarity, "rare");
    EXPECT_EQ(updates[0].set_code, "abc");
    EXPECT_EQ(updates[1].name, "C");
    // Colour letters keep the order of the answer: ["W","U"] gives "WU" here, and ["G","U"] gives
    // "GU" in the arena id test. Neither alphabetical nor WUBRG sorting would satisfy both.
    EXPECT_EQ(updates[1].colors, "WU");
    EXPECT_EQ(updates[1].cmc, 1.5f);
}

TEST_F(ScryfallClientTest, NameRequestOnARealAnswer) {
    answer_collection(
        tavo_base::testing::read_source_file("testdata/cards/scryfall_collection_lci.json"));
    // The answer is the same stored file whatever names are asked for, so this test covers the
    // reading of a full answer and not the request.
    const auto [updates, err] = name_updates({"Bloodthorn Flail", "Aclazotz, Deepest Betrayal",
                                              "Captivating Cave", "Kellan, Daring Traveler"});
    EXPECT_EQ(err, "");
    ASSERT_EQ(updates.size(), 3u);  // the land has no mana cost
    EXPECT_EQ(updates[0].mana_cost, "{B}");
    EXPECT_EQ(updates[0].type_line, "Artifact \u2014 Equipment");
    EXPECT_EQ(updates[0].set_code, "lci");
    // Asked for by its front name, the card comes back under its full two-faced name. Its cost has
    // no " // " because a face without a cost adds nothing, unlike the last card, where both faces
    // have one.
    EXPECT_EQ(updates[1].name, "Aclazotz, Deepest Betrayal // Temple of the Dead");
    EXPECT_EQ(updates[1].mana_cost, "{3}{B}{B}");
    // The colours stay empty although the cost holds {B}, so they are not worked out from the mana
    // cost.
    EXPECT_EQ(updates[1].colors, "");
    EXPECT_EQ(updates[1].cmc, 5.0f);
    EXPECT_EQ(updates[2].mana_cost, "{1}{W} // {G}");
}

// Separates three outcomes that all give no updates: an answer that cannot be read is reported
// with its length, a readable list without "data" passes quietly, and a failed request is reported
// twice, first as the request and then as an empty body.
TEST_F(ScryfallClientTest, NameRequestReportsAnswersItCannotRead) {
    struct Case {
        std::string body;
        int status;
        std::string expected_err;  // "*" stands for the request failure line
    };
    // In the first case "cmc" is text instead of a number, which spoils the whole answer; its body
    // is 33 characters long. The 404 case sends a body too, yet reports body_len=0, because the
    // body of a failed request is not passed on.
    const std::vector<Case> cases = {
        {R"({"data":[{"name":"A","cmc":"3"}]})", 200,
         "[scryfall-enrich] no response parsed; body_len=33\n"},
        {"", 200, "[scryfall-enrich] no response parsed; body_len=0\n"},
        {R"({"object":"list"})", 200, ""},
        {R"({"object":"error"})", 404, "*[scryfall-enrich] no response parsed; body_len=0\n"},
    };
    for (const Case& c : cases) {
        // A new server for each case, as each one needs its own handler on the same path. The
        // handler refers to the loop's case by reference, which holds because the server is
        // destroyed at the end of the same pass.
        LoopbackServer server;
        server.routes().Post("/cards/collection",
                             [&](const httplib::Request&, httplib::Response& res) {
                                 res.status = c.status;
                                 res.set_content(c.body, k_json);
                             });
        server.start();
        m_settings.base_url = server.base_url();
        const auto [updates, err] = name_updates({"A"});
        EXPECT_TRUE(updates.empty()) << c.body;
        // The failure line contains the server's address, known only at run time, so it is put
        // together here and the text after the star is appended.
        if (c.expected_err.starts_with('*')) {
            EXPECT_EQ(err, "[scryfall-enrich] request failed: HTTP status 404 for " +
                               server.base_url() + "/cards/collection\n" +
                               c.expected_err.substr(1));
        } else {
            EXPECT_EQ(err, c.expected_err) << c.body;
        }
    }
}

TEST_F(ScryfallClientTest, AStalledOrOversizedAnswerIsAFailedRequest) {
    // This handler stalls instead of answering, so the client's own timeout has to end the
    // request.
    m_server.routes().Post("/cards/collection",
                           [&](const httplib::Request&, httplib::Response&) { m_server.stall(); });
    m_server.routes().Get(
        R"(/cards/arena/\d+)", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"name":")" + std::string(2000, 'x') + R"("})", k_json);
        });
    m_server.start();
    m_settings.base_url = m_server.base_url();
    // Short enough to keep the test quick. The exact failure text is left open below, where only
    // the start and the end of the output are compared.
    m_settings.timeout = 200ms;
    const auto [updates, err] = name_updates({"A"});
    EXPECT_TRUE(updates.empty());
    EXPECT_TRUE(err.starts_with("[scryfall-enrich] request failed: ")) << err;
    EXPECT_TRUE(err.ends_with("[scryfall-enrich] no response parsed; body_len=0\n")) << err;

    const std::uint32_t ids[] = {1};
    // The same answer is fetched twice to show that the limit alone makes the difference. It is
    // 2011 bytes long: accepted under the default limit, refused once the limit is 1000.
    EXPECT_EQ(scryfall_arena_id_cards(m_settings, ids).size(), 1u);
    m_settings.max_response_bytes = 1000;
    EXPECT_TRUE(scryfall_arena_id_cards(m_settings, ids).empty());
}

// Set codes are lowered for the request, so "ABC" is sent as "abc", and a pair with a blank set is
// left out. "Z" is in the answer but was not asked for, so it gives no update.
TEST_F(ScryfallClientTest, ImageRequestSendsNamesWithLowerCaseSetsAndMatchesTheAnswer) {
    answer_collection(R"({"data":[
        {"name":"A // B","set":"abc","layout":"normal",
         "image_uris":{"normal":"https://cards.scryfall.io/a.jpg","art_crop":"https://cards.scryfall.io/a-art.jpg"}},
        {"name":"Z","set":"abc","image_uris":{"normal":"https://cards.scryfall.io/z.jpg"}}]})");
    const std::vector<NameAndSet> pairs = {{"A", "ABC"}, {"Q", "  "}};
    ::testing::internal::CaptureStderr();
    const std::vector<CardImageUpdate> updates = scryfall_name_card_images(m_settings, pairs);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 1u);
    expect_collection_request(requests[0], "tavo (optional card image enrichment)",
                              "application/json", R"({"identifiers":[{"name":"A","set":"abc"}]})");

    ASSERT_EQ(updates.size(), 1u);
    // The update carries the full name from the answer, not the "A" of the request, which matched
    // as the front name.
    EXPECT_EQ(updates[0].name, "A // B");
    EXPECT_EQ(updates[0].set_code, "abc");
    EXPECT_EQ(updates[0].image, k_host + "a.jpg");
    EXPECT_EQ(updates[0].art_crop, k_host + "a-art.jpg");
    EXPECT_TRUE(updates[0].image_faces.empty());

    // With no usable pair left nothing is sent at all: the request count stays at 1.
    const std::vector<NameAndSet> blank_sets = {{"A", ""}, {"B", " \t"}};
    EXPECT_TRUE(scryfall_name_card_images(m_settings, blank_sets).empty());
    EXPECT_EQ(m_server.requests().size(), 1u);
}

TEST_F(ScryfallClientTest, ImageRequestFailuresAreSilent) {
    // A "cmc" given as text makes the answer unreadable, the kind of failure a name request would
    // report on stderr.
    answer_collection(R"({"data":[{"name":"A","set":"abc","cmc":"x"}]})");
    const std::vector<NameAndSet> pairs = {{"A", "abc"}};
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(scryfall_name_card_images(m_settings, pairs).empty());
    // No route matches below this prefix, so the second call fails by its HTTP status instead of
    // by its content. The count of 2 at the end proves that both calls reached the server.
    m_settings.base_url = m_server.base_url() + "/missing";
    EXPECT_TRUE(scryfall_name_card_images(m_settings, pairs).empty());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(m_server.requests().size(), 2u);
}

TEST_F(ScryfallClientTest, ArenaIdRequestsSkipFailingIdsAndAskForTheRest) {
    // One handler serves every id and picks the answer by the number in the path. Id 404 fails by
    // status and id 5 by its null colours; neither stops the ids around it.
    m_server.routes().Get(R"(/cards/arena/(\d+))", [](const httplib::Request& req,
                                                      httplib::Response& res) {
        const std::string id = req.matches[1];
        if (id == "404") {
            res.status = 404;
            res.set_content(R"({"object":"error","status":404})", k_json);
        } else if (id == "5") {
            res.set_content(R"({"name":"Five","colors":null})", k_json);
        } else if (id == "3") {
            res.set_content(R"({"name":"Three // Back","colors":["G","U"],"type_line":"Creature",
                "rarity":"rare","card_faces":[{"image_uris":{"normal":"face.jpg"}},{}]})",
                            k_json);
        } else {
            res.set_content(R"({"name":"One","rarity":"common","image_uris":{"normal":"one.jpg"}})",
                            k_json);
        }
    });
    m_server.start();
    m_settings.base_url = m_server.base_url() + "/";  // a trailing slash is not doubled
    const std::uint32_t ids[] = {1, 404, 5, 3};
    ::testing::internal::CaptureStderr();
    const std::vector<tavo_cards::MinCard> cards = scryfall_arena_id_cards(m_settings, ids);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 4u);
    // The requests go out together, so they may arrive in any order.
    std::vector<std::string> paths;
    for (const auto& request : requests) paths.push_back(request.path);
    // Sorting makes the comparison independent of arrival order. It is a text sort, so "404" comes
    // before "5".
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"/cards/arena/1", "/cards/arena/3",
                                               "/cards/arena/404", "/cards/arena/5"}));
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].method, "GET");
        EXPECT_EQ(requests[i].user_agent, "tavo/0.1 (live deck card identity backfill)");
        EXPECT_EQ(requests[i].accept, "application/json;q=0.9,*/*;q=0.8");
        EXPECT_FALSE(requests[i].has_content_type);
        EXPECT_EQ(requests[i].body, "");
    }
    // The result follows the order of the ids, not that of arrival: 1, 404, 5, 3 leaves 1 and 3.
    // The answers hold no arena id, so each card gets the one it was requested with.
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].arena_id, 1u);
    EXPECT_EQ(cards[0].name, "One");
    EXPECT_EQ(cards[0].rarity, "common");
    EXPECT_EQ(cards[0].image, "one.jpg");  // the image rule applies when the store writes it
    EXPECT_EQ(cards[1].arena_id, 3u);
    EXPECT_EQ(cards[1].name, "Three // Back");
    EXPECT_EQ(cards[1].colors, "GU");
    EXPECT_EQ(cards[1].type_line, "Creature");
    // The card has no image map of its own, so the first face's image is used.
    EXPECT_EQ(cards[1].image, "face.jpg");
}

// A card of a collection answer, from its JSON text.
ScryfallCard card_of(const std::string& text) {
    // When the text cannot be parsed the test is marked as failed and an empty card is returned,
    // so the caller can go on without reading a missing value.
    auto card = parse_scryfall_card(text);
    EXPECT_TRUE(card.has_value()) << card.error();
    return card.value_or(ScryfallCard{});
}

TEST(ScryfallImageUpdates, MatchByFrontNameAndSetIgnoringAsciiCase) {
    const std::vector<ScryfallCard> cards = {
        card_of(
            R"({"name":"A // B","set":"ABC","image_uris":{"normal":"https://cards.scryfall.io/ab.jpg"}})"),
        card_of(
            R"({"name":"Spaces","set":"  ","image_uris":{"normal":"https://cards.scryfall.io/s.jpg"}})"),
    };
    struct Case {
        NameAndSet pair;
        bool matches;
    };
    // Only "a"/"abc" matches "A // B" in set "ABC". The full two-part name does not match, a
    // leading space in the set is not trimmed, and a blank set matches nothing, not even an equal
    // blank set.
    const Case cases[] = {
        {{"a", "abc"}, true},   {{"A // B", "abc"}, false}, {{"A", "abd"}, false},
        {{"A", " abc"}, false}, {{"Spaces", "  "}, false},  {{"spaces", "  "}, false},
    };
    for (const Case& c : cases) {
        const std::vector<NameAndSet> pairs = {c.pair};
        EXPECT_EQ(scryfall_image_updates(cards, pairs).size(), c.matches ? 1u : 0u)
            << c.pair.first << "/" << c.pair.second;
    }
}

TEST(ScryfallImageUpdates, ImageMapsAndFaceImages) {
    const std::vector<NameAndSet> pairs = {{"T", "s"}};
    struct Case {
        std::string card;
        std::optional<std::string> image;
        std::optional<std::string> art_crop;
        std::vector<std::string> faces;
        // False where neither an image, an art crop nor a face image is left, since such a card
        // gives no update at all.
        bool emitted = true;
    };
    const std::string h = k_host;
    const std::vector<Case> cases = {
        // A transform card without its own map takes the first face's; later faces give images.
        {R"({"name":"T // U","set":"s","layout":"transform","card_faces":[
            {"image_uris":{"normal":")" +
             h + R"(f.jpg","art_crop":")" + h + R"(f-art.jpg"}},
            {"image_uris":{"normal":")" +
             h + R"(b.jpg"}}]})",
         h + "f.jpg",
         h + "f-art.jpg",
         {h + "b.jpg"}},
        // Addresses off the approved host or holding a space are dropped.
        {R"({"name":"T","set":"s","image_uris":{"normal":"https://elsewhere.example/t.jpg",
            "art_crop":")" +
             h + R"(t-art.jpg"}})",
         std::nullopt,
         h + "t-art.jpg",
         {}},
        {R"({"name":"T","set":"s","image_uris":{"normal":")" + h + R"(t .jpg"}})",
         std::nullopt,
         std::nullopt,
         {},
         false},
        // A reversible card whose second face repeats the first face's image has no face images.
        {R"({"name":"T // T","set":"s","layout":"reversible_card","card_faces":[
            {"image_uris":{"normal":")" +
             h + R"(r.jpg"}},{"image_uris":{"normal":")" + h + R"(r.jpg"}}]})",
         h + "r.jpg",
         std::nullopt,
         {}},
        // Repeats among later faces are kept; faces without a map are passed over.
        {R"({"name":"T","set":"s","layout":"modal_dfc","image_uris":{},"card_faces":[{},
            {"image_uris":{"normal":")" +
             h + R"(x.jpg"}},{},{"image_uris":{"normal":")" + h + R"(x.jpg"}}]})",
         std::nullopt,
         std::nullopt,
         {h + "x.jpg", h + "x.jpg"}},
        // Other layouts carry no face images; a card's own map wins over its faces'.
        {R"({"name":"T","set":"s","layout":"adventure","image_uris":{"normal":")" + h + R"(o.jpg"},
            "card_faces":[{"image_uris":{"normal":")" +
             h + R"(1.jpg"}},{"image_uris":{"normal":")" + h + R"(2.jpg"}}]})",
         h + "o.jpg",
         std::nullopt,
         {}},
        {R"({"name":"T","set":"s","card_faces":[{},{"image_uris":{"normal":")" + h +
             R"(2.jpg"}}]})",
         std::nullopt,
         std::nullopt,
         {},
         false},
    };
    // Each card is matched against the same pair "T"/"s", so the cases differ only in layout and
    // images. A card with face images but no main image is still emitted, as the modal_dfc case
    // shows.
    for (const Case& c : cases) {
        const std::vector<ScryfallCard> cards = {card_of(c.card)};
        const std::vector<CardImageUpdate> updates = scryfall_image_updates(cards, pairs);
        if (!c.emitted) {
            EXPECT_TRUE(updates.empty()) << c.card;
            // There is no updates[0] to compare in this case.
            continue;
        }
        ASSERT_EQ(updates.size(), 1u) << c.card;
        EXPECT_EQ(updates[0].name, cards[0].name);
        EXPECT_EQ(updates[0].set_code, "s");
        EXPECT_EQ(updates[0].image, c.image) << c.card;
        EXPECT_EQ(updates[0].art_crop, c.art_crop) << c.card;
        EXPECT_EQ(updates[0].image_faces, c.faces) << c.card;
    }
}

TEST(ScryfallImageUpdates, RealTransformCard) {
    auto answer = parse_scryfall_collection(
        tavo_base::testing::read_source_file("testdata/cards/scryfall_collection_lci.json"));
    ASSERT_TRUE(answer.has_value()) << answer.error();
    const std::vector<NameAndSet> pairs = {{"Aclazotz, Deepest Betrayal", "LCI"},
                                           {"Captivating Cave", "lci"}};
    // The land gives an update here although name requests drop it: images do not depend on a mana
    // cost. The pairs also mix "LCI" and "lci" for the same set.
    const std::vector<CardImageUpdate> updates = scryfall_image_updates(answer->data, pairs);
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0].name, "Aclazotz, Deepest Betrayal // Temple of the Dead");
    EXPECT_TRUE(updates[0].image->starts_with(k_host + "normal/front/"));
    EXPECT_TRUE(updates[0].art_crop->starts_with(k_host + "art_crop/front/"));
    ASSERT_EQ(updates[0].image_faces.size(), 1u);
    // The path tells the sides apart: the main image is the front, and the single face image is
    // the back.
    EXPECT_TRUE(updates[0].image_faces[0].starts_with(k_host + "normal/back/"));
    EXPECT_EQ(updates[1].name, "Captivating Cave");
    EXPECT_TRUE(updates[1].image_faces.empty());
}

}  // namespace
}  // namespace tavo_overlay_lib
