#pragma once
// A byte sink that only counts, so a replay header or frame can be measured against the
// recorder's allowance without building its text.

#include <cstdint>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace tavo_log::replay {

inline constexpr const char* k_byte_limit_reached = "replay byte limit reached";

class ByteBudget : public tavo_base::json::Sink {
  public:
    explicit ByteBudget(std::uint64_t limit) : m_remaining(limit) {}

    // n > 0 bytes succeed when n is at most the bytes still allowed; a refused write fails
    // with "replay byte limit reached" and changes nothing. Empty writes always succeed.
    tavo_base::Result<void> write_all(std::string_view bytes);
    // The same rule for the JSON writers; false means refused.
    bool write(std::string_view bytes) override { return take(bytes.size()); }
    // The same for `size` bytes not at hand, as only their count matters.
    bool take(std::uint64_t size) {
        if (size > m_remaining) return false;
        m_remaining -= size;
        m_written += size;
        return true;
    }

    std::uint64_t remaining() const { return m_remaining; }
    std::uint64_t written() const { return m_written; }
    std::uint64_t counted() const { return m_written; }

  private:
    std::uint64_t m_remaining;
    std::uint64_t m_written = 0;
};

}  // namespace tavo_log::replay
