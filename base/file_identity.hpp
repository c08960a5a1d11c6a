#pragma once
// What identifies a file's content without reading it: its device and inode, type and mode, size,
// and modification and change times. A write through a temporary file and a rename gives a new
// inode, an edit in place new times; the change time cannot be set back, and chmod, chown and
// link changes move it too. Two equal identities taken apart in time mean the file was not
// replaced or written in between, except by a write within the file system's clock tick of the
// first: `changed_since` tells when that could still be.

#include <sys/stat.h>

#include <chrono>
#include <cstdint>

namespace tavo_base {

// A file changed less than this before its identity was taken may still be written again within
// the same clock tick: what was read from it is not kept on the strength of its identity.
inline constexpr std::chrono::seconds k_recent_file_change{2};

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint32_t mode = 0;
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;

    bool operator==(const FileIdentity&) const = default;

    // Whether the file was modified or changed at or after `ns` (nanoseconds since the epoch).
    bool changed_since(std::int64_t ns) const { return modified_ns >= ns || changed_ns >= ns; }
};

// The time, in nanoseconds since the epoch, from which on a change counts as recent: a file
// changed at or after it (`changed_since`) may still be written within the same clock tick.
inline std::int64_t recent_change_floor_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               (std::chrono::system_clock::now() - k_recent_file_change).time_since_epoch())
        .count();
}

inline std::int64_t time_ns(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

inline FileIdentity identity_of(const struct stat& info) {
    return FileIdentity{.device = static_cast<std::uint64_t>(info.st_dev),
                        .inode = static_cast<std::uint64_t>(info.st_ino),
                        .mode = static_cast<std::uint32_t>(info.st_mode),
                        .size = static_cast<std::int64_t>(info.st_size),
                        .modified_ns = time_ns(info.st_mtim),
                        .changed_ns = time_ns(info.st_ctim)};
}

}  // namespace tavo_base
