/*
 * Computes SHA-256 through libcrypto, in one call or piece by piece, and writes bytes as lowercase
 * hexadecimal. A Sha256 object is started by its constructor, fed by `update` and read once by
 * `finish` or `finish_hex`. A libcrypto failure panics, so callers have no error to handle.
 */
#include "base/hash.hpp"

#include <openssl/evp.h>

#include "base/result.hpp"

namespace tavo_base {
namespace {

// libcrypto's SHA-256, fetched once: it picks the CPU's SHA instructions where there are any. An
// implicit fetch at every digest's start would look the algorithm up again each time.
const EVP_MD* sha256_method() {
    // Initialised once even when threads race to it, and kept until the process ends.
    static const EVP_MD* const method = [] {
        EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        if (fetched == nullptr) panic("libcrypto has no SHA-256");
        return fetched;
    }();
    return method;
}

}  // namespace

void Sha256::ContextFree::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

Sha256::Sha256() : m_context(EVP_MD_CTX_new()) {
    if (!m_context || EVP_DigestInit_ex2(m_context.get(), sha256_method(), nullptr) != 1) {
        panic("SHA-256 could not start");
    }
}

Sha256& Sha256::update(std::string_view bytes) {
    if (EVP_DigestUpdate(m_context.get(), bytes.data(), bytes.size()) != 1) {
        panic("SHA-256 could not take more bytes");
    }
    return *this;
}

// Ends the computation: the context takes no more bytes afterwards.
std::array<std::uint8_t, 32> Sha256::finish() {
    std::array<std::uint8_t, 32> digest{};
    if (EVP_DigestFinal_ex(m_context.get(), digest.data(), nullptr) != 1) {
        panic("SHA-256 could not finish");
    }
    return digest;
}

std::string Sha256::finish_hex() {
    const auto digest = finish();
    return to_hex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
    std::array<std::uint8_t, 32> digest{};
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), nullptr, sha256_method(), nullptr) != 1) {
        panic("SHA-256 failed");
    }
    return digest;
}

std::string sha256_hex(std::string_view bytes) {
    const auto digest = sha256(bytes);
    return to_hex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string domain_hash_hex(std::string_view domain, std::string_view fields) {
    // The zero byte separates the parts, so "ab" with "c" hashes differently from "a" with "bc",
    // provided the domain holds no zero byte. Its length is given because a C string would end
    // before it.
    return Sha256().update(domain).update(std::string_view("\0", 1)).update(fields).finish_hex();
}

std::string to_hex(std::string_view bytes) {
    static constexpr char k_digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // Unsigned, so that a high byte cannot give a negative index: 0xA5 splits into 10 and 5,
        // written "a5".
        const auto b = static_cast<unsigned char>(c);
        out.push_back(k_digits[b >> 4]);
        out.push_back(k_digits[b & 0x0F]);
    }
    return out;
}

// The length must match exactly, and uppercase digits are refused.
bool is_lower_hex(std::string_view s, std::size_t length) {
    if (s.size() != length) return false;
    for (const char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace tavo_base
