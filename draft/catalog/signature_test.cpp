/*
 * Runs the manifest signature check, and the strict reader behind it, against stored fixture
 * files, the RFC 8032 vectors and keys that `TestKey` makes at run time. With a `TestKey` the
 * manifest is dumped first and those exact bytes are signed, because a signature covers bytes and
 * not JSON values. The refusal tests compare error texts, which also shows which check ran first.
 * The reader tests sign faulty manifests correctly, so that the error can come only from the step
 * after the signature.
 */
#include "draft/catalog/signature.hpp"

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "base/testing.hpp"
#include "draft/catalog/test_support.hpp"
#include "draft/catalog/text_rules.hpp"

namespace tavo_draft::catalog {
namespace {

using testing::TestKey;

std::string fixture(const char* name) {
    return TAVO_MUST(tavo_base::read_file(
        std::string(TAVO_SOURCE_DIR) + "/draft/catalog/testdata/" + name, 1 << 20));
}

TEST(ManifestSignature, openssl_signed_manifest_verifies) {
    const auto manifest = verify_manifest_with_key(fixture("openssl-manifest.json"),
                                                   fixture("openssl-manifest.sig"),
                                                   fixture("openssl-public-key.hex"));
    ASSERT_TRUE(manifest.has_value()) << manifest.error();
    EXPECT_EQ(manifest->generation, 7u);
    // ASSERT_ rather than EXPECT_, because the next lines index `sets[0]`, which must exist.
    ASSERT_EQ(manifest->sets.size(), 1u);
    EXPECT_EQ(manifest->sets[0].code, "FRA");
    EXPECT_TRUE(manifest->sets[0].compatible());
}

TEST(ManifestSignature, rfc8032_vectors) {
    const struct {
        const char* key;
        const char* message_hex;
        const char* signature;
    } vectors[] = {
        {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
        {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
        {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
         "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    };
    for (const auto& v : vectors) {
        // The messages are raw bytes written in hex: "af82" becomes the two bytes AF 82, and "" an
        // empty message.
        const std::string message = TAVO_MUST(decode_hex("message", v.message_hex));
        TAVO_ASSERT_OK(verify_manifest_signature(message, v.signature, v.key));
        // One added byte must break the signature, even for the first vector, whose empty message
        // becomes "x".
        TAVO_EXPECT_ERROR_TEXT(verify_manifest_signature(message + "x", v.signature, v.key),
                               "manifest signature verification failed");
    }
}

// Adds the group order L to the little-endian scalar S (the second half of the signature).
std::array<unsigned char, 64> malleate(std::array<unsigned char, 64> signature) {
    // Little-endian, so the last byte, 0x10, is the highest one and stands for 2^252.
    static constexpr unsigned char k_order[32] = {
        0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
    // Bytewise addition with carry: 0x20 + 0xED is 0x10D, which stores 0x0D and carries 1. A
    // signer's S is below L, so S + L fits in 32 bytes and no carry is left at the end. L times
    // the base point is the identity, so the new S satisfies the same curve equation, and only a
    // range check on S can refuse it.
    unsigned carry = 0;
    for (std::size_t i = 0; i < 32; ++i) {
        const unsigned sum = signature[32 + i] + k_order[i] + carry;
        signature[32 + i] = static_cast<unsigned char>(sum & 0xFF);
        carry = sum >> 8;
    }
    return signature;
}

TEST(ManifestSignature, refusals_in_order) {
    const TestKey key;
    const std::string text = tavo_base::json::dump(testing::manifest_json()).value();
    const std::string sig = key.sign_hex(text);
    auto small_order_r = key.sign(text);
    std::fill(small_order_r.begin(), small_order_r.begin() + 32, 0);
    small_order_r[0] = 1;  // the identity point as R
    // The identity point again, now as the public key: 32 bytes of valid hex, so it passes the
    // form check and must be refused as a key.
    const std::string identity_key = "01" + std::string(62, '0');
    std::string upper_key = key.public_hex();
    // The bytes stay the same and only the spelling changes. The test needs at least one letter in
    // the random key; 64 digits without one occur about once in 10^13 keys.
    for (char& c : upper_key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string upper_sig = sig;
    for (char& c : upper_sig) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    // The first row is too long and also has a malformed signature, and the size error must win.
    // Cutting two digits leaves 31 key bytes and adding "00" makes 65 signature bytes; both texts
    // keep an even length, so testing the digit pairs alone would accept them.
    const struct {
        std::string manifest;
        std::string signature;
        std::string key;
        std::string error;
    } cases[] = {
        {std::string(262'145, ' '), "not hex", key.public_hex(), "manifest exceeds 256 KiB"},
        {text, sig, upper_key, "invalid public key hex"},
        {text, sig, key.public_hex().substr(2), "invalid public key hex"},
        {text, upper_sig, key.public_hex(), "invalid signature hex"},
        {text, sig + "00", key.public_hex(), "invalid signature hex"},
        {text + "\n", sig, key.public_hex(), "manifest signature verification failed"},
        {text, TestKey::hex(malleate(key.sign(text)).data(), 64), key.public_hex(),
         "manifest signature verification failed"},
        {text, TestKey::hex(small_order_r.data(), 64), key.public_hex(),
         "manifest signature verification failed"},
    };
    for (const auto& c : cases) {
        TAVO_EXPECT_ERROR_TEXT(verify_manifest_with_key(c.manifest, c.signature, c.key), c.error);
    }
    // Kept out of the table because only the start of this error text is fixed here.
    const auto identity = verify_manifest_with_key(text, sig, identity_key);
    ASSERT_FALSE(identity.has_value());
    EXPECT_TRUE(identity.error().starts_with("invalid public key: ")) << identity.error();
}

TEST(ManifestSignature, trims_key_and_signature_but_not_manifest) {
    const TestKey key;
    const std::string text = tavo_base::json::dump(testing::manifest_json()).value();
    TAVO_ASSERT_OK(verify_manifest_with_key(text, " " + key.sign_hex(text) + "\n",
                                            key.public_hex() + "\n"));
    // Exactly 256 KiB passes the size test; the signature then covers every byte.
    std::string padded = text + std::string(262'144 - text.size(), ' ');
    // Trailing spaces are JSON white space, so the padded text still reads as a manifest. It needs
    // a signature of its own, because the padding is signed too.
    TAVO_ASSERT_OK(verify_manifest_with_key(padded, key.sign_hex(padded), key.public_hex()));
}

TEST(ManifestSignature, reader_errors_are_prefixed) {
    const TestKey key;
    auto with_extra = testing::manifest_json();
    with_extra["sets"][0]["notes"] = "x";
    auto without_prerelease = testing::manifest_json();
    without_prerelease["sets"][0].erase("prerelease");
    // Written as text, because a nlohmann object cannot hold the same key twice.
    const std::string duplicate = R"({"schema_version":1,"schema_version":1})";
    for (const std::string& text : {tavo_base::json::dump(with_extra).value(), duplicate,
                                    std::string("{} x")}) {
        const auto result = verify_manifest_with_key(text, key.sign_hex(text), key.public_hex());
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(result.error().starts_with("invalid manifest: ")) << result.error();
    }
    const std::string text = tavo_base::json::dump(without_prerelease).value();
    const auto manifest = verify_manifest_with_key(text, key.sign_hex(text), key.public_hex());
    ASSERT_TRUE(manifest.has_value()) << manifest.error();
    // A missing `prerelease` is accepted and reads as false, and the written form then states it.
    EXPECT_FALSE(manifest->sets[0].prerelease);
    EXPECT_NE(manifest->sets[0].to_json_text().value().find("\"prerelease\":false"),
              std::string::npos);
}

}  // namespace
}  // namespace tavo_draft::catalog
