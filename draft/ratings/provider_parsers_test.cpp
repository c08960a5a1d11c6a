/*
 * These tests feed small handwritten documents to the parsers and compare the complete list of
 * rows, so a wrongly kept row fails as surely as a lost one. They cover the script and HTML
 * parsers as well as the sheet and JSON ones from the tier parsers. Most documents mix good
 * entries with ones that must be dropped, and order matters in the comparison.
 */
#include "draft/ratings/provider_parsers.hpp"

#include <gtest/gtest.h>

#include "draft/ratings/tier_parsers.hpp"

namespace tavo_draft {
namespace {

// Builds a row with a number and no grade; its counterpart below builds one with a grade and no
// number.
SupplementalRating scored(std::string name, double score, std::optional<std::string> note = {}) {
    return {std::move(name), score, std::nullopt, std::move(note)};
}

SupplementalRating graded(std::string name, std::string grade,
                          std::optional<std::string> note = {}) {
    return {std::move(name), std::nullopt, std::move(grade), std::move(note)};
}

// Entities outside the decoded five, such as "&nbsp;", stay as written and do not count as white
// space.
TEST(HtmlText, TagsEntitiesAndSpaces) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"Fish&nbsp;&amp;&nbsp;Chips", "Fish&nbsp;&&nbsp;Chips"},
        {"<b>Bold</b>  and\n<i>it</i>", "Bold and it"},
        {"a > b", "a b"},
        {"it&amp;#039;s &quot;x&quot; &#8217;&apos;", "it's \"x\" ''"},
        {"<br><hr/>", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(html_text(c.in), c.out) << c.in;
}

// "1e-400" is kept as 0, while "1e400" is out of range. "No_Rating" takes the "+1e0" of
// "Takes_It", which then has no row of its own. The last name has no closing quote and ends the
// scan.
TEST(Draftsim, PairsAndFilters) {
    const std::string script =
        R"(var cards=[{name:"Tiny",myrating:"1e-400"},{name:"Huge",myrating:"1e400"},)"
        R"({name:"Sun_Blessed_Healer",myrating:"3.5"},{name:"Too_Good",myrating:"5.5"},)"
        R"({name:"Blank",myrating:""},{name:"Word",myrating:"x"},{name:"",myrating:"2"},)"
        R"({name:"No_Rating",cost:1},{name:"Takes_It",myrating:"+1e0"},{name:"Open)";
    EXPECT_EQ(parse_draftsim_ratings(script),
              (std::vector<SupplementalRating>{scored("Tiny", 0.0),  // too small: rounds to 0
                                               scored("Sun Blessed Healer", 3.5),
                                               scored("No Rating", 1.0)}));
    EXPECT_TRUE(parse_draftsim_ratings("no cards here").empty());
}

// "Plain" has no rating, and the blank heading is skipped although a rating follows it. "Bare" has
// an empty paragraph and "Unclosed" has none, so both come without a note. The second paragraph of
// the first card is ignored.
TEST(AetherHub, AiAndProLists) {
    const std::string page =
        "<h3 class=\"card\">Sage&#039;s <b>Row</b></h3><div>AI Rating: 3.0</div>"
        "<div>Pro Rating: 4.5 / 5</div><p class=\"c\">A <em>fine</em> pick.</p><p>second</p>"
        "<h3>Plain</h3>nothing rated here"
        "<h3> <span></span> </h3>AI Rating: 2.0"
        "<h3>Bare</h3>Pro Rating: 1.5 <p></p>"
        "<h3>Unclosed</h3>Pro Rating: 2.5";
    const auto lists = parse_aetherhub_ratings(page);
    EXPECT_EQ(lists.ai, (std::vector<SupplementalRating>{scored("Sage's Row", 3.0)}));
    EXPECT_EQ(lists.pro,
              (std::vector<SupplementalRating>{scored("Sage's Row", 4.5, "A fine pick."),
                                               scored("Bare", 1.5), scored("Unclosed", 2.5)}));
}

// The first table lacks the "tierlist" word. In the second, one row survives, its third cell
// ignored; the others fail for an unknown grade, an empty name or a missing cell.
TEST(CardGameBase, OnlyTierTables) {
    const std::string page =
        "<table class=\"other\"><tr><td>Skipped</td><td>A</td></tr></table>"
        "<table class=\"tierlist\"><tr><th>Card</th><th>Grade</th></tr>"
        "<tr><td><a href=\"#\">Glowcap Lantern</a></td><td> B+ </td><td>extra</td></tr>"
        "<tr><td>Not Graded</td><td>S</td></tr><tr><td></td><td>C</td></tr><tr><td>One "
        "cell</td></tr>"
        "</table>";
    EXPECT_EQ(parse_cardgamebase_tier_list(page),
              (std::vector<SupplementalRating>{graded("Glowcap Lantern", "B+")}));
    EXPECT_TRUE(
        parse_cardgamebase_tier_list("<table><tr><td>X</td><td>A</td></tr></table>").empty());
}

TEST(CommunitySheet, HeaderNotesQuotesAndLineEnds) {
    // The header is not the first line and its names are padded with spaces, so it has to be found
    // by its trimmed cells. The quoted names hold a comma and doubled quotes, and "yes", "y" and "
    // Y " all set a flag.
    const std::string sheet =
        "LCI community ratings,,,,,\n"
        "\n"
        " Name ,CS, Best In ,Poor In,Trick/Removal,Build Around\n"
        "\"Quintorius, Loremaster\",B+,WB,UR,yes,y\n"
        "\"The \"\"Ancient\"\" One\", C ,,, Y ,\n"
        "Unknown Grade,S,,,,\n"
        "No Grade,,WB,,,\n"
        "Short\n";
    const std::vector<SupplementalRating> expected{
        graded("Quintorius, Loremaster", "B+", "best in WB \u00B7 poor in UR \u00B7 build-around"),
        graded("The \"Ancient\" One", "C", "trick/removal"),
    };
    EXPECT_EQ(parse_community_tier_sheet(sheet), expected);
    std::string crlf;
    // The same sheet with CRLF line ends must give the same rows.
    for (const char c : sheet) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(parse_community_tier_sheet(crlf), expected);
    // Without the expected column names nothing is read, even though the row itself looks like a
    // name and a grade.
    EXPECT_TRUE(parse_community_tier_sheet("Card,Grade\nX,A\n").empty());
    EXPECT_EQ(tokenize_sheet("a,\"b\nc\"\n\n").size(), 2u);  // a quoted line feed stays in its cell
}

TEST(LimitedLevelUps, ElementsAndNotes) {
    // A trend is noted only for a whole number with a non-blank starting grade: 2 gives "up from",
    // 0 "unchanged from", -3 "down from", while 1.5 and the blank origin give no note. A flag
    // counts only when true. "Bonus" is dropped for its inclusion type, but entries without that
    // key are kept.
    const std::string doc = R"({"ratings":[
        {"name":" Akawalli ","tier":"B","comment":" Solid. ","trend":2,"trend_from":"C+",
         "flags":{"buildaround":true,"synergy":false},"inclusion_type":"Main Set"},
        {"name":"Bonus","tier":"A","inclusion_type":"Special Guests"},
        {"name":"Steady","tier":"C","trend":0,"trend_from":"C"},
        {"name":"Half","tier":"C-","trend":1.5,"trend_from":"C"},
        {"name":"Blank From","tier":"D","trend":-1,"trend_from":" "},
        {"name":"Falling","tier":"D+","trend":-3,"trend_from":"C","flags":{"synergy":true}},
        {"name":"Bad Tier","tier":"S"}, "not an object", {"tier":"A"}]})";
    EXPECT_EQ(
        parse_limitedlevelups_tier_list(doc),
        (std::vector<SupplementalRating>{
            graded("Akawalli", "B", "Solid. \u00B7 up from C+ \u00B7 build-around"),
            graded("Steady", "C", "unchanged from C"), graded("Half", "C-"),
            graded("Blank From", "D"), graded("Falling", "D+", "down from C \u00B7 synergy")}));
    EXPECT_TRUE(parse_limitedlevelups_tier_list("not json").empty());
    // An object under "ratings" is refused even if it looks like a single valid entry.
    EXPECT_TRUE(parse_limitedlevelups_tier_list(R"({"ratings":{"name":"X","tier":"A"}})").empty());
}

}  // namespace
}  // namespace tavo_draft
