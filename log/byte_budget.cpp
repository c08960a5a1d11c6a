/*
 * Spends a byte allowance by size alone: the bytes themselves are never kept, and remaining plus
 * written always equals the limit.
 */
#include "log/byte_budget.hpp"

namespace tavo_log::replay {

tavo_base::Result<void> ByteBudget::write_all(std::string_view bytes) {
    const auto size = static_cast<std::uint64_t>(bytes.size());
    if (size == 0) return {};
    if (size > m_remaining) return tavo_base::fail(k_byte_limit_reached);
    m_remaining -= size;
    m_written += size;
    return {};
}

}  // namespace tavo_log::replay
