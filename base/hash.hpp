#pragma once
// SHA-256 in lower-case hex, and the domain form used for derived identifiers.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

// libcrypto's digest context, kept opaque here.
struct evp_md_ctx_st;

namespace tavo_base {

std::array<std::uint8_t, 32> sha256(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

// Incremental SHA-256 for data that arrives in pieces; the same digest as one call over the
// joined pieces.
class Sha256 {
public:
    Sha256();
    Sha256& update(std::string_view bytes);
    std::string finish_hex();
    std::array<std::uint8_t, 32> finish();

private:
    struct ContextFree {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, ContextFree> m_context;
};

// SHA-256 over the domain tag, one NUL byte, then `fields` as given (callers put their own NULs
// between fields where their format says so).
std::string domain_hash_hex(std::string_view domain, std::string_view fields);

// Lower-case hex of arbitrary bytes; is_lower_hex checks an exact length of [0-9a-f] only.
std::string to_hex(std::string_view bytes);
bool is_lower_hex(std::string_view s, std::size_t length);

}  // namespace tavo_base
