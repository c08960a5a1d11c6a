/*
 * Checks the digests and bookmark ids against a fixed hash and against text put together by hand.
 * The tests go through the public functions and then hash the expected text themselves, so a
 * change in key order, null handling, spacing or domain tag shows up as a different id.
 */
#include "app/replay/replay_digest.hpp"

#include <gtest/gtest.h>

#include "base/hash.hpp"
#include "base/testing.hpp"
#include "log/replay_recorder.hpp"

namespace tavo_overlay_lib::replay_store {
namespace {

using tavo_log::replay::ReplayFrame;

TEST(ReplayDigest, replay_id_for_match_is_the_recorders_id) {
    EXPECT_EQ(replay_id_for_match("m1", 1), tavo_log::replay::replay_id("m1", 1));
    EXPECT_NE(replay_id_for_match("m1", 2), replay_id_for_match("m1", 1));
}

TEST(ReplayDigest, bookmark_id_of_known_coordinates_and_its_domain_tag) {
    BookmarkCoordinates coordinates;
    coordinates.replay_id = replay_id_for_match("m1", 1);
    coordinates.game_number = 1;
    coordinates.frame_index = 0;
    // The digest is hashed as plain text and its form is not checked, so a made-up one will do.
    coordinates.frame_digest = std::string(64, '0');
    TAVO_ASSERT_OK_AND_ASSIGN(const std::string id, bookmark_id(coordinates));
    EXPECT_EQ(id, "8e7c06259bc7103f89dc7a1f62a5764a162a16fa127bdc7013b37e9f0a390596");

    // The tag ends in a backslash and a zero; a NUL byte there gives another id.
    const std::string text =
        R"({"event_ref":null,"frame_digest":")" + coordinates.frame_digest +
        R"(","frame_index":0,"game_number":1,"replay_id":")" + coordinates.replay_id +
        R"(","turn_number":null})";
    EXPECT_EQ(tavo_base::Sha256().update("tavo-game-bookmark-v1\\0").update(text).finish_hex(),
              id);
    // The length is given because a view made from the bare literal would stop at the NUL: 21
    // characters of tag plus the NUL make 22.
    EXPECT_NE(tavo_base::Sha256()
                  .update(std::string_view("tavo-game-bookmark-v1\0", 22))
                  .update(text)
                  .finish_hex(),
              id);

    // Filling both optional fields replaces their nulls, which has to change the id but not its
    // 64-digit form.
    coordinates.turn_number = 3;
    coordinates.event_ref = BookmarkEventRef{1, 17, 0};
    TAVO_ASSERT_OK_AND_ASSIGN(const std::string other, bookmark_id(coordinates));
    EXPECT_NE(other, id);
    EXPECT_TRUE(tavo_base::is_lower_hex(other, 64));
}

TEST(ReplayDigest, canonical_text_sorts_keys_as_text_and_writes_absent_values_as_null) {
    ReplayFrame frame;
    // Numeric order would be 2, 9, 10; as text "10" comes first, because '1' sorts before '2' and
    // '9'.
    frame.state.edit().deck = {{9, 1}, {10, 2}, {2, 3}};
    // Mixes a newline and a control character, which must come out escaped, with a two-byte UTF-8
    // letter, which must stay as raw bytes.
    frame.state.edit().deck_name = "Line\nbreak \x01 caf\xC3\xA9";
    TAVO_ASSERT_OK_AND_ASSIGN(const std::string text,
                              canonical_text(tavo_log::replay::to_json_value(frame)));
    EXPECT_NE(text.find(R"("deck":{"10":2,"2":3,"9":1})"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("deck_name":"Line\nbreak \u0001 caf)" "\xC3\xA9" R"(")"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("life_me":null)"), std::string::npos);
    EXPECT_NE(text.find(R"("turn":{"active_player":"","number":null,"phase":null,"step":null})"),
              std::string::npos)
        << text;
    // A quote, colon and space together would mean the dump put white space after a key.
    EXPECT_EQ(text.find("\": "), std::string::npos);

    TAVO_ASSERT_OK_AND_ASSIGN(const std::string digest, frame_digest(frame));
    EXPECT_EQ(digest, tavo_base::sha256_hex(text));
    frame.state.edit().life_me = 20;
    EXPECT_NE(TAVO_MUST(frame_digest(frame)), digest);
}

TEST(ReplayDigest, a_frame_that_cannot_be_written_fails_with_the_serialization_text) {
    ReplayFrame frame;
    // The byte 0xFF cannot occur in UTF-8, so the frame has no valid JSON text.
    frame.state.edit().deck_name = "\xFF";
    TAVO_EXPECT_ERROR_TEXT(frame_digest(frame), "Replay value cannot be serialized");
}

}  // namespace
}  // namespace tavo_overlay_lib::replay_store
