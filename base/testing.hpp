#pragma once
// Test helpers: unwrap a Result or fail the test with its message; per-test temporary folders.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include "base/result.hpp"

#define TAVO_ASSERT_OK(expr)                                   \
    do {                                                       \
        auto tavo_ok_ = (expr);                                \
        ASSERT_TRUE(tavo_ok_.has_value()) << tavo_ok_.error(); \
    } while (0)

#define TAVO_CONCAT_INNER_(a, b) a##b
#define TAVO_CONCAT_(a, b) TAVO_CONCAT_INNER_(a, b)
#define TAVO_ASSERT_OK_AND_ASSIGN(lhs, expr)                 \
    auto TAVO_CONCAT_(tavo_r_, __LINE__) = (expr);           \
    ASSERT_TRUE(TAVO_CONCAT_(tavo_r_, __LINE__).has_value()) \
        << TAVO_CONCAT_(tavo_r_, __LINE__).error();          \
    lhs = std::move(*TAVO_CONCAT_(tavo_r_, __LINE__))

#define TAVO_EXPECT_ERROR_TEXT(expr, text)                                     \
    do {                                                                       \
        auto tavo_err_ = (expr);                                               \
        ASSERT_FALSE(tavo_err_.has_value()) << "expected failure: " << (text); \
        EXPECT_EQ(tavo_err_.error(), (text));                                  \
    } while (0)

namespace tavo_base::testing {

// A fresh folder under the system temporary folder, removed when the object goes.
class TempDir {
  public:
    TempDir() {
        std::random_device rd;
        m_path = std::filesystem::temp_directory_path() /
                 ("tavo-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(m_path);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

  private:
    std::filesystem::path m_path;
};

// Sets (or, with no value, unsets) an environment variable for the test's duration and restores
// its previous state after.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_previous = old;
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() { restore(); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void restore() {
        if (m_previous) {
            ::setenv(m_name.c_str(), m_previous->c_str(), 1);
        } else {
            ::unsetenv(m_name.c_str());
        }
    }

  private:
    std::string m_name;
    std::optional<std::string> m_previous;
};

// Sets TZ for the test's duration and restores the previous zone after.
class ScopedTimeZone {
  public:
    explicit ScopedTimeZone(const char* zone) : m_tz("TZ", zone) { ::tzset(); }
    ~ScopedTimeZone() {
        m_tz.restore();
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

  private:
    ScopedEnv m_tz;
};

#ifdef TAVO_SOURCE_DIR
// A file below the source tree, such as a fixture in testdata/; a test failure when unreadable.
inline std::string read_source_file(const std::string& relative) {
    std::ifstream in(std::filesystem::path(TAVO_SOURCE_DIR) / relative, std::ios::binary);
    if (!in) ADD_FAILURE() << "cannot read source file " << relative;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
#endif

}  // namespace tavo_base::testing
