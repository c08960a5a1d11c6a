#include "base/hash.hpp"

#include <gtest/gtest.h>

#include "base/uuid.hpp"

namespace tavo_base {
namespace {

TEST(Hash, sha256_known_vectors) {
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256().update("a").update("bc").finish_hex(), sha256_hex("abc"));
}

TEST(Hash, domain_hash_puts_one_nul_after_the_tag) {
    const std::string fields = std::string("x") + '\0' + "y";
    EXPECT_EQ(domain_hash_hex("tavo-test", fields), sha256_hex(std::string("tavo-test") + '\0' + fields));
    EXPECT_NE(domain_hash_hex("tavo-test", "a"), domain_hash_hex("tavo-tes", "ta"));
}

TEST(Hash, hex_forms) {
    EXPECT_EQ(to_hex(std::string("\x00\xff\x10", 3)), "00ff10");
    EXPECT_TRUE(is_lower_hex("00ff10", 6));
    EXPECT_FALSE(is_lower_hex("00FF10", 6));
    EXPECT_FALSE(is_lower_hex("00ff1", 6));
}

TEST(Uuid, version_4_lower_case) {
    const std::string id = uuid_v4();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    EXPECT_TRUE(id[19] == '8' || id[19] == '9' || id[19] == 'a' || id[19] == 'b');
    for (const char c : id) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    EXPECT_NE(uuid_v4(), id);
}

}  // namespace
}  // namespace tavo_base
