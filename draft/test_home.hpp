/*
 * Copies the old HOME, redirects the variable to a directory owned by the object, and restores it
 * on destruction; the environment is shared by the whole process, so nested instances must end in
 * reverse order.
 */
#pragma once
// Points HOME at a fresh temporary folder for one test and restores it afterwards.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "base/testing.hpp"

namespace tavo_draft::testing {

class TempHome {
  public:
    TempHome() {
        // Copied before `setenv`, which may invalidate the returned pointer. An unset HOME leaves
        // `m_old` empty, so the destructor unsets it again.
        if (const char* old = std::getenv("HOME")) m_old = old;
        ::setenv("HOME", m_dir.path().c_str(), 1);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
    ~TempHome() {
        if (m_old) {
            ::setenv("HOME", m_old->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
    }

    const std::filesystem::path& path() const { return m_dir.path(); }
    std::filesystem::path support() const {
        return path() / "Library" / "Application Support" / "Tavo";
    }

  private:
    tavo_base::testing::TempDir m_dir;
    std::optional<std::string> m_old;
};

}  // namespace tavo_draft::testing
