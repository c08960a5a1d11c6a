#include "app/engine/history_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>

#include "base/files.hpp"
#include "base/time.hpp"

namespace tavo_overlay_lib {

std::optional<std::string> HistoryFile::read() {
    std::error_code error;
    const bool exists = std::filesystem::exists(m_path, error);
    if (error) {
        // Cannot tell whether the file is there: protect whatever may be.
        m_unreadable = true;
        return std::nullopt;
    }
    if (!exists) return std::nullopt;
    auto text = tavo_base::read_file(m_path, m_max_bytes);
    if (!text) {
        m_unreadable = true;
        return std::nullopt;
    }
    return std::move(*text);
}

bool HistoryFile::save(std::string_view text) {
    if (m_unreadable) {
        if (!move_aside()) return false;
        m_unreadable = false;
    }
    return tavo_base::write_atomic(m_path, text).has_value();
}

bool HistoryFile::move_aside() {
    std::error_code error;
    if (!std::filesystem::exists(m_path, error) && !error) return true;  // nothing left to keep
    const std::string base =
        fmt::format("{}.unreadable-{}", m_path.string(), tavo_base::time::now_ms());
    std::string target = base;
    int failure = 0;
    // Never replaces an earlier copy: a name already taken gets a counter.
    for (int attempt = 1; attempt <= 100; ++attempt) {
        if (::renameat2(AT_FDCWD, m_path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) ==
            0) {
            std::fprintf(stderr, "[history] %s could not be read; kept as %s\n",
                         m_path.filename().c_str(), target.c_str());
            return true;
        }
        failure = errno;
        if (failure != EEXIST) break;
        target = fmt::format("{}-{}", base, attempt);
    }
    if (!m_move_failure_reported) {
        std::fprintf(stderr, "[history] %s could not be read and not moved aside (%s); not saved\n",
                     m_path.filename().c_str(), std::strerror(failure));
        m_move_failure_reported = true;
    }
    return false;
}

}  // namespace tavo_overlay_lib
