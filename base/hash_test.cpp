/*
 * Pins the SHA-256 helpers to fixed digests, then checks the one-call, streamed and domain-tagged
 * forms against each other, so a fault in one shows as a mismatch. The hex helpers are checked on
 * tiny inputs, and the UUID test looks at the shape of the text, since its value is random.
 */
#include "base/hash.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/uuid.hpp"

namespace tavo_base {
namespace {

TEST(Hash, sha256_known_vectors) {
    struct Case {
        std::string input;
        std::string_view digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the padding no longer fits the first block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sha256_hex(c.input), c.digest) << c.input.size() << " bytes";
        EXPECT_EQ(Sha256().update(c.input).finish_hex(), c.digest) << c.input.size() << " bytes";
        // The array returned by sha256 is a temporary that lives until the end of the full
        // expression, long enough for to_hex to read it through the view.
        EXPECT_EQ(to_hex(std::string_view(reinterpret_cast<const char*>(sha256(c.input).data()), 32)),
                  c.digest);
    }
}

TEST(Hash, pieces_of_any_size_hash_as_the_whole) {
    // A million bytes that are not all alike, so that a piece fed twice or skipped shows.
    std::string input(1'000'000, '\0');
    // i * 131 alone repeats every 256 bytes; i / 977 shifts the pattern, so byte 977 is 244 rather
    // than 243.
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
    const std::string whole = sha256_hex(input);
    // Odd sizes cut the 64-byte blocks everywhere; 0 feeds empty pieces in between.
    for (const std::size_t step : {1u, 3u, 63u, 64u, 65u, 1000u, 8191u, 65537u}) {
        Sha256 streamed;
        std::size_t fed = 0;
        // Sizes climb from step to the next multiple of 7, then start again: 64 gives 64 to 70,
        // while 63 stays at 63.
        for (std::size_t size = step; fed < input.size(); size = size % 7 == 0 ? step : size + 1) {
            const std::size_t take = std::min(size, input.size() - fed);
            streamed.update(std::string_view(input).substr(fed, take)).update("");
            fed += take;
        }
        EXPECT_EQ(streamed.finish_hex(), whole) << "pieces from " << step << " bytes";
    }
    EXPECT_EQ(Sha256().update("a").update("bc").finish_hex(),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Hash, domain_hash_puts_one_nul_after_the_tag) {
    const std::string fields = std::string("x") + '\0' + "y";
    EXPECT_EQ(domain_hash_hex("tavo-test", fields), sha256_hex(std::string("tavo-test") + '\0' + fields));
    // Without the NUL both sides would hash the same bytes, "tavo-testa".
    EXPECT_NE(domain_hash_hex("tavo-test", "a"), domain_hash_hex("tavo-tes", "ta"));
}

TEST(Hash, hex_forms) {
    // The explicit length keeps the leading NUL, which would otherwise end the literal at once.
    EXPECT_EQ(to_hex(std::string("\x00\xff\x10", 3)), "00ff10");
    EXPECT_TRUE(is_lower_hex("00ff10", 6));
    EXPECT_FALSE(is_lower_hex("00FF10", 6));
    EXPECT_FALSE(is_lower_hex("00ff1", 6));
}

TEST(Uuid, version_4_lower_case) {
    const std::string id = uuid_v4();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    // The variant's top two bits are 10, which leaves 8, 9, a or b for this digit.
    EXPECT_TRUE(id[19] == '8' || id[19] == '9' || id[19] == 'a' || id[19] == 'b');
    for (const char c : id) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    EXPECT_NE(uuid_v4(), id);
}

}  // namespace
}  // namespace tavo_base
