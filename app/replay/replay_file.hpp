#pragma once
// The replay file and the checks every file of the replay directory passes: the header line
// ({"schema":1,"meta":{...}}) read through an 8 KiB reader, the frames line streamed one frame at
// a time, the directory and file ownership tests, the atomic writer on the directory handle, and
// the sentence for an operating-system failure.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "log/replay_records.hpp"

namespace tavo_overlay_lib::replay_store {

inline constexpr std::uint64_t k_max_replay_file_bytes = 16'777'216;
inline constexpr std::uint64_t k_max_header_line_bytes = 1'048'576;
inline constexpr std::uint64_t k_max_stored_frames = 6000;

// "Replay storage unavailable (NotFound)" and its siblings: the kind of an errno value.
std::string io_error(int os_error);
// The kind name alone ("NotFound", "PermissionDenied", ...; "Other" for the rest).
const char* io_error_kind(int os_error);

// 64 characters of 0-9 and a-f.
bool is_replay_handle(std::string_view id);

// The open replay directory is a directory of the effective user without group or other bits.
tavo_base::Result<void> validate_root_handle(int dir_fd);
// Owner, then mode, of an open file; `label` names it in the sentences.
tavo_base::Result<void> check_private_file(int fd, std::string_view label);

// The id rule, then the frame count, turn index and flag rules of a stored header.
tavo_base::Result<void> validate_meta(const tavo_log::replay::ReplayMeta& meta);
// As many frames as the header counts; a complete game ends outside the game.
bool frames_pair_with_meta(const tavo_log::replay::ReplayMeta& meta,
                           const std::vector<tavo_log::replay::ReplayFrame>& frames);

// Reads an open file through an 8 KiB buffer.
class BufferedFile {
  public:
    explicit BufferedFile(tavo_base::UniqueFd fd) : m_fd(std::move(fd)) {}
    int fd() const { return m_fd.get(); }
    // Appends up to and including the next newline, at most `max` bytes in all; an empty
    // result at the end of the file. Read failures are answered by `io_error`.
    tavo_base::Result<void> read_line(std::string& line, std::size_t max);
    // The next buffered bytes; empty at the end of the file.
    tavo_base::Result<std::string_view> next_chunk();

  private:
    tavo_base::Result<bool> fill();  // false at the end of the file
    tavo_base::UniqueFd m_fd;
    std::array<char, 8192> m_buffer{};
    std::size_t m_pos = 0;
    std::size_t m_len = 0;
};

struct HeaderRead {
    tavo_log::replay::ReplayMeta meta;
    BufferedFile reader;  // at the start of the frames line
};

// Opens `name` ("{id}.jsonl") in the directory and reads and checks its header line.
tavo_base::Result<HeaderRead> read_header(int dir_fd, std::string_view name);
// The rest of the file as a JSON array of frames, parsed one element at a time; at most
// `expected` frames are kept (more make the pairing rule fail without being held).
tavo_base::Result<std::vector<tavo_log::replay::ReplayFrame>> read_frames(
    BufferedFile& reader, std::uint64_t expected);

// Line 1, a newline, the frames as one array, a newline: within 1 MiB for line 1 and 16 MiB in
// all, written straight into the one buffer.
tavo_base::Result<std::string> encode_replay_file(const tavo_log::replay::ReplayGame& game);

// Replaces `name` in the directory atomically with a private file of the effective user.
tavo_base::Result<void> atomic_write_file(int dir_fd, std::string_view name,
                                          std::string_view bytes, std::string_view label);

}  // namespace tavo_overlay_lib::replay_store
