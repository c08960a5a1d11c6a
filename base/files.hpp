#pragma once
// Atomic file writes and small whole-file reads.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/result.hpp"

namespace tavo_base {

// Writes `bytes` to a temporary file in the target's folder, flushes, fsyncs, renames it over the
// target and fsyncs the folder. On any failure the temporary file is removed and the target keeps
// its old content. A target that is a symbolic link to a regular file (a synced folder) is
// written through: the temporary file goes beside the link's final target and replaces it, so
// the link stays and keeps pointing at the new content.
Result<void> write_atomic(const std::filesystem::path& path, std::string_view bytes,
                          mode_t mode = 0644);

// Why an atomic write in a folder handle failed: the operating system's error number (0 when the
// failure is not one, such as a refused check of the new file) and a message.
struct WriteFailure {
    int os_error = 0;
    std::string message;
};

// Checks the freshly created temporary file (by its open descriptor) before anything is written.
using NewFileCheck = std::function<Result<void>(int fd)>;

// The same write as `write_atomic`, for the file `name` inside the folder open as `dir_fd`: the
// temporary file ".<name>.tmp-XXXXXX" is created exclusively in that folder without following a
// symbolic link, and the rename and any clean-up go through the handle too.
[[nodiscard]] std::expected<void, WriteFailure> write_atomic_at(int dir_fd, std::string_view name,
                                                                std::string_view bytes,
                                                                mode_t mode = 0600,
                                                                const NewFileCheck& check = {});

// Reads a whole regular file; refuses files larger than `max_bytes` (the message names the path
// and limit) and anything else (a FIFO, a device, a folder), which is opened without blocking
// and never read.
Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes);

// Removes the temporary files that an interrupted atomic write of this program leaves in
// `folder` (".<name>.tmp-" followed by letters, digits or '-'), when they are regular files last
// changed at least `min_age` ago. Anything else is left alone; returns how many were removed.
std::size_t remove_stale_temporaries(const std::filesystem::path& folder,
                                     std::chrono::seconds min_age);

namespace testing_hooks {
// Called between the write and the rename; a failure returned here aborts the write. Tests only.
inline std::function<Result<void>()> before_rename;
}  // namespace testing_hooks

}  // namespace tavo_base
