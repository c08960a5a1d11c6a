/*
 * Checks the image address rules on single addresses, on face lists and on the stored JSON form.
 * Most addresses are built by url from the prefix in force, so a case differs from an accepted
 * address just in the part under test. The tables pair each input with its expected result, and
 * the refused ones mostly break one rule at a time.
 */
#include "cards/image_rules.hpp"

#include <gtest/gtest.h>

#include "base/testing.hpp"

namespace tavo_cards {
namespace {

std::string url(std::string_view rest) {
    return std::string(approved_image_prefix()) + std::string(rest);
}

TEST(ApprovedImage, default_prefix_is_the_card_image_host) {
    // Holds for builds that leave TAVO_CARD_IMAGE_PREFIX at its default; a build with another
    // prefix fails here.
    EXPECT_EQ(approved_image_prefix(), "https://cards.scryfall.io/");
}

TEST(ApprovedImage, accepts_only_clean_addresses_under_the_prefix) {
    struct Case {
        std::string address;
        bool approved;
    };
    // The bare prefix passes, since nothing has to follow it. "x \xc3\xa9" is refused for its
    // space, not for the accented letter. The U+00A0 text is split into two literals because a hex
    // escape takes in all hex digits that follow, and "b" is one of them.
    const Case cases[] = {
        {url(""), true},
        {url("normal/front/a.jpg?123"), true},
        {url("x \xc3\xa9"), false},
        {url("x "), false},
        {url("a\tb"), false},
        {url("a\nb"), false},
        {url("a\xc2\xa0"
             "b"),
         false},                    // U+00A0
        {url("a\xc2\x85"), false},  // U+0085
        {url("a\xc2\x9f"), false},  // C1 control
        {url("a\x7f"), false},
        {url("a\xe3\x80\x80"), false},  // U+3000
        {url("\xe2\x80\x8b"), true},    // U+200B is not white space
        {url("\xff"), false},           // not UTF-8
        {"HTTPS://cards.scryfall.io/x", false},
        {"https://evil.example/x", false},
        {"http://cards.scryfall.io/x", false},
        {" " + url("x"), false},
        {"", false},
    };
    for (const Case& c : cases) {
        const auto result = approved_image(c.address);
        EXPECT_EQ(result.has_value(), c.approved) << c.address;
        if (c.approved) {
            // An approved address must come back byte for byte, with nothing trimmed or
            // re-encoded.
            EXPECT_EQ(*result, c.address);
        }
    }
    EXPECT_FALSE(approved_image(std::nullopt));
}

// The "small" entry is an approved address as well, so it would show up in a result if the wrong
// image kind were picked.
std::optional<ImageMap> normal(const std::string& address) {
    return ImageMap{{"normal", address}, {"small", url("small.jpg")}};
}

TEST(CardIdOfImage, reads_the_card_id_an_image_is_filed_under) {
    const std::string id = "40eee689-2514-421a-8056-eb7668be66ff";
    struct Case {
        std::string address;
        std::optional<std::string> card_id;
    };
    // The kind and side folders are free: "large/back" and "grid/front" work like "normal/front".
    // The id ending in "66f" has 35 characters, and the next one has an "x" where the first dash
    // belongs. In the last case the path itself would give the id, so the space before the '?' is
    // the sole reason for refusal.
    const Case cases[] = {
        {url("normal/front/4/0/" + id + ".jpg?1699044511"), id},
        {url("large/back/4/0/" + id + ".jpg"), id},
        {url("grid/front/4/0/" + id + ".webp#x"), id},
        {url("normal/front/0/4/" + id + ".jpg"), std::nullopt},  // folders out of order
        {url("normal/front/4/" + id + ".jpg"), std::nullopt},    // one folder missing
        {url(id + ".jpg"), std::nullopt},
        {url("normal/front/4/0/" + id), std::nullopt},           // no extension
        {url("normal/front/4/0/40EEE689-2514-421A-8056-EB7668BE66FF.jpg"), std::nullopt},
        {url("normal/front/4/0/40eee689-2514-421a-8056-eb7668be66f.jpg"), std::nullopt},
        {url("normal/front/4/0/40eee689x2514-421a-8056-eb7668be66ff.jpg"), std::nullopt},
        {"https://example.org/normal/front/4/0/" + id + ".jpg", std::nullopt},
        {url("normal/front/4/0/" + id + ".jpg ?1"), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(card_id_of_image(c.address), c.card_id) << c.address;
}

TEST(ApprovedImageFaces, keeps_distinct_approved_normal_images_of_face_layouts) {
    const std::string front = url("front.jpg");
    const std::string back = url("back.jpg");
    // The function under test takes its faces by value, so this constant list is copied for each
    // call and can be used again.
    const std::vector<std::optional<ImageMap>> faces = {normal(front), normal(back)};
    for (const char* layout : {"transform", "modal_dfc", "double_faced_token", "reversible_card"}) {
        EXPECT_EQ(approved_image_faces(layout, faces, std::nullopt),
                  (std::vector<std::string>{front, back}))
            << layout;
    }
    // The same two faces now lose the front image, because it is the primary one.
    EXPECT_EQ(approved_image_faces("transform", faces, front), (std::vector<std::string>{back}));
    // "Transform" shows that case counts, and the empty layout is refused like an unknown one.
    for (const char* layout : {"normal", "split", "Transform", ""}) {
        EXPECT_TRUE(approved_image_faces(layout, faces, std::nullopt).empty()) << layout;
    }
}

TEST(ApprovedImageFaces, skips_faces_without_usable_normal_image) {
    const std::string back = url("back.jpg");
    // In order: no image map, a map without "normal", an address outside the prefix, then the same
    // good address twice. One copy of the last must remain.
    const std::vector<std::optional<ImageMap>> faces = {
        std::nullopt,
        ImageMap{{"small", url("s.jpg")}},
        normal("https://evil.example/x.jpg"),
        normal(back),
        normal(back),
    };
    EXPECT_EQ(approved_image_faces("modal_dfc", faces, std::nullopt),
              (std::vector<std::string>{back}));
}

TEST(ApprovedImageFaceUrls, drops_refused_primary_and_repeated_addresses) {
    const std::string a = url("a.jpg");
    const std::string b = url("b.jpg");
    const std::string primary = url("p.jpg");
    // The result starts with b although a sorts before it, which shows that input order is kept.
    // The second b, the primary image, the foreign scheme and the address with a space all drop
    // out.
    EXPECT_EQ(approved_image_face_urls({b, "ftp://x", primary, a, b, url("c d")}, primary),
              (std::vector<std::string>{b, a}));
}

TEST(ImageFacesJson, writes_compact_array) {
    TAVO_ASSERT_OK_AND_ASSIGN(const std::string empty, image_faces_json({}));
    EXPECT_EQ(empty, "[]");
    TAVO_ASSERT_OK_AND_ASSIGN(const std::string two, image_faces_json({url("a"), url("b\"")}));
    // Compact form means no space after the comma, and the quote inside the second address gains a
    // backslash.
    EXPECT_EQ(two, "[\"" + url("a") + "\",\"" + url("b\\\"") + "\"]");
}

}  // namespace
}  // namespace tavo_cards
