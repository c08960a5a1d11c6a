// The updater's manifest reader and its minisign check. The first input byte picks the form:
//   even: the rest is an update manifest; an accepted one must keep an https package address;
//   odd:  the rest is public-key setting, signature setting and package bytes separated by
//         NUL NUL, checked as given; a fixed key of the target also signs the package, and that
//         signature must verify.

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/shell/updater.hpp"
#include "fuzz/fuzz_support.hpp"

namespace updater = tavo_shell::updater;

namespace {

std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

std::string raw(const unsigned char* bytes, std::size_t size) {
    return {reinterpret_cast<const char*>(bytes), size};
}

struct FixedKey {
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
    std::string id = "tavofuzz";
    std::string setting;

    FixedKey() {
        if (sodium_init() < 0) std::abort();
        std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
        seed.fill(0x3c);
        crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
        setting = base64("untrusted comment: fuzz key\n" + base64("Ed" + id + raw(pk.data(), pk.size())) + "\n");
    }
    std::string sign(std::string_view data) const {
        std::array<unsigned char, crypto_sign_BYTES> sig{};
        crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                             sk.data());
        const std::string comment = "timestamp:0";
        const std::string signed_comment = raw(sig.data(), sig.size()) + comment;
        std::array<unsigned char, crypto_sign_BYTES> global{};
        crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(signed_comment.data()),
                             signed_comment.size(), sk.data());
        return base64("untrusted comment: fuzz\n" + base64("Ed" + id + raw(sig.data(), sig.size())) +
                      "\ntrusted comment: " + comment + "\n" + base64(raw(global.data(), global.size())) + "\n");
    }
};

const FixedKey& fixed_key() {
    static const FixedKey key;
    return key;
}

}  // namespace

int tavo_fuzz::one_input(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest = as_text(data + 1, size - 1);
    if ((data[0] & 1) == 0) {
        auto manifest = updater::parse_manifest(rest);
        if (manifest && !manifest->url.starts_with("https://")) std::abort();
        if (manifest && manifest->signature.empty()) std::abort();
        return 0;
    }
    const auto parts = split(rest, std::string_view("\0\0", 2));
    if (auto key = updater::parse_public_key(parts[0]); key && parts.size() > 2) {
        (void)updater::verify_signature(*key, parts[1], parts[2]);
    }
    const std::string_view package = parts.back().substr(0, 4096);
    auto own = updater::parse_public_key(fixed_key().setting);
    if (!own || !updater::verify_signature(*own, fixed_key().sign(package), package)) std::abort();
    return 0;
}
