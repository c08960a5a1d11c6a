#include "base/hash.hpp"

#include <sodium.h>

#include <cstring>
#include <mutex>

#include "base/result.hpp"

namespace tavo_base {
namespace {

static_assert(sizeof(crypto_hash_sha256_state) <= 256);

void ensure_sodium() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0) panic("libsodium failed to initialise");
    });
}

crypto_hash_sha256_state* state_of(unsigned char* buffer) {
    return reinterpret_cast<crypto_hash_sha256_state*>(buffer);
}

}  // namespace

Sha256::Sha256() {
    ensure_sodium();
    crypto_hash_sha256_init(state_of(m_state));
}

Sha256& Sha256::update(std::string_view bytes) {
    crypto_hash_sha256_update(state_of(m_state), reinterpret_cast<const unsigned char*>(bytes.data()),
                              bytes.size());
    return *this;
}

std::array<std::uint8_t, 32> Sha256::finish() {
    std::array<std::uint8_t, 32> digest{};
    crypto_hash_sha256_final(state_of(m_state), digest.data());
    return digest;
}

std::string Sha256::finish_hex() {
    const auto digest = finish();
    return to_hex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::array<std::uint8_t, 32> sha256(std::string_view bytes) { return Sha256().update(bytes).finish(); }

std::string sha256_hex(std::string_view bytes) { return Sha256().update(bytes).finish_hex(); }

std::string domain_hash_hex(std::string_view domain, std::string_view fields) {
    return Sha256().update(domain).update(std::string_view("\0", 1)).update(fields).finish_hex();
}

std::string to_hex(std::string_view bytes) {
    static constexpr char k_digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out.push_back(k_digits[b >> 4]);
        out.push_back(k_digits[b & 0x0F]);
    }
    return out;
}

bool is_lower_hex(std::string_view s, std::size_t length) {
    if (s.size() != length) return false;
    for (const char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace tavo_base
