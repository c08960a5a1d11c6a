#pragma once
// Atomic file writes and small whole-file reads.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/result.hpp"

namespace tavo_base {

// Writes `bytes` to a temporary file in the target's folder, flushes, fsyncs, renames it over the
// target and fsyncs the folder. On any failure the temporary file is removed and the target keeps
// its old content.
Result<void> write_atomic(const std::filesystem::path& path, std::string_view bytes,
                          mode_t mode = 0644);

// Reads a whole file; refuses files larger than `max_bytes` (the message names the path and limit).
Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes);

namespace testing_hooks {
// Called between the write and the rename; a failure returned here aborts the write. Tests only.
inline std::function<Result<void>()> before_rename;
}  // namespace testing_hooks

}  // namespace tavo_base
