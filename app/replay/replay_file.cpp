/*
 * Stores a replay as two lines, a JSON header with schema and metadata and then one JSON array of
 * frames, and reads it back under fixed size limits. Reading goes in order: read_header opens and
 * checks the file, parses the first line and hands over the reader placed just after it, and
 * read_frames continues from there, cutting the array into single frames. Writing builds the whole
 * image in memory within the same limits, then puts it in place through an atomic write. Checks on
 * owner and mode work on open descriptors, so they apply to the very object being used.
 */
#include "app/replay/replay_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "base/files.hpp"
#include "base/hash.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "log/compact_writer.hpp"
#include "log/frame_text.hpp"
#include "log/record_fields.hpp"

namespace tavo_overlay_lib::replay_store {
namespace {

using tavo_base::fail;
using tavo_base::Result;
using tavo_log::replay::ReplayFrame;
using tavo_log::replay::ReplayGame;
using tavo_log::replay::ReplayMeta;

// "Invalid" is for frame text that cannot be read, "incomplete" for an array holding more frames
// than were expected.
constexpr const char* k_frames_invalid = "Replay frame data is invalid";
constexpr const char* k_frames_incomplete = "Replay frame data is incomplete";
constexpr const char* k_header_incomplete = "Replay metadata is incomplete";
constexpr const char* k_header_invalid = "Replay metadata is invalid";
constexpr const char* k_too_large = "Replay exceeds the local recording size limit";

bool is_json_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Appends up to a limit and refuses the piece that would pass it.
class CappedSink : public tavo_base::json::Sink {
  public:
    // The limit counts only bytes written through this sink; what `out` already holds is not
    // included.
    CappedSink(std::string& out, std::size_t limit) : m_out(out), m_limit(limit) {}
    bool write(std::string_view bytes) override {
        // The subtraction cannot wrap, since m_written never passes m_limit. With a limit of 10
        // and 8 written, a piece of 3 is refused whole and `out` stays as it was.
        if (bytes.size() > m_limit - m_written) {
            m_exceeded = true;
            return false;
        }
        m_out.append(bytes);
        m_written += bytes.size();
        return true;
    }
    bool exceeded() const { return m_exceeded; }
    std::size_t written() const { return m_written; }

  private:
    std::string& m_out;
    std::size_t m_limit;
    std::size_t m_written = 0;
    // Stays set after the first refusal, so the caller can tell a size problem from other write
    // failures.
    bool m_exceeded = false;
};

// What one frame may hold. A real game draws and reveals far fewer than 2,000 cards and a frame
// lists only what changed since the one before, so a frame past these caps is not a recording:
// refusing it bounds a load to a small multiple of the file's size.
constexpr std::size_t k_max_frame_list = 2000;
constexpr std::size_t k_max_frame_values = 65'536;

// Refuses a frame whose state or events list more entries than a game holds, naming the field.
Result<void> check_frame_lists(const tavo_base::json::Node& frame, std::uint64_t number) {
    const auto too_long = [](const tavo_base::json::Node& list) {
        return list.kind == tavo_base::json::Kind::Array && list.items.size() > k_max_frame_list;
    };
    const auto refuse = [&](std::string_view field) -> Result<void> {
        return fail(fmt::format("Replay frame {} lists more than {} entries in `{}`", number,
                                k_max_frame_list, field));
    };
    if (const auto* events = frame.find("events"); events && too_long(*events)) {
        return refuse("events");
    }
    if (const auto* state = frame.find("state")) {
        for (const auto& member : state->members) {
            if (too_long(member.value)) return refuse(member.key);
        }
    }
    return {};
}

// Splits the frames array into its elements and reads each one on its own, so only one frame's
// text and parse tree are held at a time.
class FrameStream {
  public:
    // `file_bytes` is the room kept for one frame's text from the start: a frame as long as
    // the file then never takes twice its length while its text grows.
    FrameStream(std::uint64_t expected, std::vector<ReplayFrame>& frames, std::size_t file_bytes)
        : m_expected(expected), m_frames(frames) {
        m_element.reserve(file_bytes);
    }

    // Chunks may be cut anywhere, even inside a string or an escape, because phase, depth and
    // string flags carry over between calls. In `[{"a":[1,2]},{}]` the comma between 1 and 2 is at
    // depth 2 and stays in the element, while the one after the first `}` is at depth 0 and ends
    // it.
    Result<void> feed(std::string_view chunk) {
        // Zero is right for a chunk that begins in the middle of an element: its first bytes
        // belong to that element.
        std::size_t run = 0;  // start of the element bytes of this chunk not yet kept
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            const char c = chunk[i];
            switch (m_phase) {
                case Phase::BeforeArray:
                    if (is_json_space(c)) continue;
                    if (c != '[') return fail(k_frames_invalid);
                    m_phase = Phase::BeforeFirst;
                    continue;
                case Phase::BeforeFirst:
                case Phase::BeforeElement:
                    if (is_json_space(c)) continue;
                    // A closing bracket is accepted here only for an empty array; after a comma it
                    // would be a trailing comma, which the next check refuses.
                    if (c == ']' && m_phase == Phase::BeforeFirst) {
                        m_phase = Phase::AfterArray;
                        continue;
                    }
                    if (c == ']' || c == ',') return fail(k_frames_invalid);
                    m_phase = Phase::InElement;
                    m_element.clear();
                    run = i;
                    // Leaves the switch instead of taking the next character, because this one may
                    // itself open a string, object or array and must be counted below.
                    break;
                case Phase::InElement:
                    break;
                case Phase::AfterArray:
                    if (is_json_space(c)) continue;
                    return fail(k_frames_invalid);
            }
            // Inside an element.
            if (m_in_string) {
                // An escaped character never ends the string, so in `"a\"b"` the middle quote is
                // skipped. Brackets and commas inside strings are passed over too.
                if (m_escaped) {
                    m_escaped = false;
                } else if (c == '\\') {
                    m_escaped = true;
                } else if (c == '"') {
                    m_in_string = false;
                }
                continue;
            }
            if (c == '"') {
                m_in_string = true;
            } else if (c == '{' || c == '[') {
                ++m_depth;
            } else if (c == '}' || c == ']') {
                // Both bracket kinds share one counter, so a mismatch such as `{]` is not noticed
                // here but left to the reading of the element. At depth 0 a `]` closes the outer
                // array.
                if (m_depth > 0) {
                    --m_depth;
                    continue;
                }
                if (c == '}') return fail(k_frames_invalid);
                // Adds only the part from this chunk; earlier parts of the element are already in
                // m_element.
                m_element.append(chunk.substr(run, i - run));
                TAVO_TRY(finish_element());
                m_phase = Phase::AfterArray;
            } else if (c == ',' && m_depth == 0) {
                m_element.append(chunk.substr(run, i - run));
                TAVO_TRY(finish_element());
                m_phase = Phase::BeforeElement;
            }
        }
        // The chunk's memory is reused by the next read, so the unfinished element's bytes are
        // copied out now.
        if (m_phase == Phase::InElement) m_element.append(chunk.substr(run));
        return {};
    }

    Result<void> end() const {
        if (m_phase != Phase::AfterArray) return fail(k_frames_invalid);
        // Frames beyond the expected number are counted but not kept: with 3 expected and 5
        // present, 5 differs from 3 and the load fails. Too few frames pass here, as 2 counted and
        // 2 kept are equal; frames_pair_with_meta compares the size with the metadata.
        if (m_count != m_frames.size()) return fail(k_frames_incomplete);
        return {};
    }

  private:
    enum class Phase { BeforeArray, BeforeFirst, BeforeElement, InElement, AfterArray };

    // Expects m_element to hold the text of exactly one frame. Messages use m_count + 1, so the
    // first frame is called frame 1.
    Result<void> finish_element() {
        // The written form is read straight into the records; any other text, and a frame past
        // a cap, goes through the bounded tree, which decides and names what it refuses.
        if (auto frame = tavo_log::replay::read_written_frame(
                m_element, {.max_list = k_max_frame_list, .max_values = k_max_frame_values})) {
            keep(std::move(*frame));
            return {};
        }
        tavo_base::json::ParseOptions options;
        options.max_depth = 127;  // one level is the array around the frames
        options.max_values = k_max_frame_values;
        const auto node = tavo_base::json::parse_node(m_element, options);
        if (!node) {
            // Depends on the opening words of the parser's message; if those change, this case
            // falls back to the general error below.
            if (node.error().starts_with("too many values")) {
                return fail(fmt::format("Replay frame {} holds more than {} values", m_count + 1,
                                        k_max_frame_values));
            }
            return fail(k_frames_invalid);
        }
        TAVO_TRY(check_frame_lists(*node, m_count + 1));
        auto frame = ReplayFrame::read_json(*node);
        if (!frame) return fail(k_frames_invalid);
        keep(std::move(*frame));
        return {};
    }

    void keep(ReplayFrame&& frame) {
        ++m_count;
        // Holds the vector to the expected size however long the array is.
        if (m_frames.size() < m_expected) m_frames.push_back(std::move(frame));
        m_element.clear();
    }

    std::uint64_t m_expected;
    std::vector<ReplayFrame>& m_frames;
    std::uint64_t m_count = 0;
    Phase m_phase = Phase::BeforeArray;
    std::string m_element;
    // Open brackets within the current element; the outer array is not counted.
    std::size_t m_depth = 0;
    bool m_in_string = false;
    bool m_escaped = false;
};

// `meta` is assigned only once its record has been read, so it is unchanged on failure. The schema
// number is returned unchecked and the caller compares it.
Result<std::uint8_t> read_schema_and_meta(const tavo_base::json::Node& node, ReplayMeta& meta) {
    const auto reader =
        TAVO_TRY(tavo_log::record_fields::open_record(node, "StoredHeader", {"schema", "meta"}));
    if (node.kind != tavo_base::json::Kind::Object) return fail(k_header_invalid);
    const auto schema = TAVO_TRY(tavo_log::record_fields::required<std::uint8_t>(reader, "schema"));
    const tavo_base::json::Node* meta_node = reader.raw("meta");
    if (meta_node == nullptr) return fail(k_header_invalid);
    meta = TAVO_TRY(ReplayMeta::read_json(*meta_node));
    return schema;
}

}  // namespace

// Gives a system error a short name for messages. EACCES and EPERM share one, and a code not
// listed becomes "Other".
const char* io_error_kind(int os_error) {
    switch (os_error) {
        case ENOENT: return "NotFound";
        case EACCES:
        case EPERM: return "PermissionDenied";
        case EEXIST: return "AlreadyExists";
        case ENOTDIR: return "NotADirectory";
        case EISDIR: return "IsADirectory";
        case ELOOP: return "FilesystemLoop";
        case ENOTEMPTY: return "DirectoryNotEmpty";
        case EROFS: return "ReadOnlyFilesystem";
        case ENOSPC: return "StorageFull";
        case EDQUOT: return "QuotaExceeded";
        case EFBIG: return "FileTooLarge";
        case ENAMETOOLONG: return "InvalidFilename";
        case EINVAL: return "InvalidInput";
        case EINTR: return "Interrupted";
        case EAGAIN: return "WouldBlock";
        case EBUSY: return "ResourceBusy";
        case ETXTBSY: return "ExecutableFileBusy";
        case EXDEV: return "CrossesDevices";
        case EMLINK: return "TooManyLinks";
        case ENOMEM: return "OutOfMemory";
        case EBADF: return "InvalidHandle";
        default: return "Other";
    }
}

// ENOENT, for example, gives "Replay storage unavailable (NotFound)".
std::string io_error(int os_error) {
    return fmt::format("Replay storage unavailable ({})", io_error_kind(os_error));
}

// The fixed form, 64 lower-case hex digits, leaves no room for a slash or a dot in an id that also
// serves as a file name.
bool is_replay_handle(std::string_view id) {
    return tavo_base::is_lower_hex(id, 64);
}

Result<void> validate_root_handle(int dir_fd) {
    struct stat st {};
    if (::fstat(dir_fd, &st) != 0) return fail(io_error(errno));
    if (!S_ISDIR(st.st_mode)) return fail("Replay storage is not a local directory");
    if (st.st_uid != ::geteuid()) return fail("Replay storage is not owned by the current user");
    // The mask covers all group and other permission bits: mode 0700 passes, while 0750 leaves 050
    // and is refused.
    if ((st.st_mode & 077) != 0) return fail("Replay storage is not private to the current user");
    return {};
}

// The label starts the ownership and mode messages. A mode of 0600 passes; 0644 leaves 044 and is
// refused.
Result<void> check_private_file(int fd, std::string_view label) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(io_error(errno));
    if (st.st_uid != ::geteuid()) {
        return fail(fmt::format("{} is not owned by the current user", label));
    }
    if ((st.st_mode & 077) != 0) {
        return fail(fmt::format("{} is not private to the current user", label));
    }
    return {};
}

// Checks the metadata on its own, before any frame is read: a well-formed id, at least one frame,
// no more turns than frames, and not both complete and truncated.
Result<void> validate_meta(const ReplayMeta& meta) {
    if (!is_replay_handle(meta.id)) return fail("Invalid local replay handle");
    const bool counted = meta.frame_count >= 1 && meta.frame_count <= k_max_stored_frames &&
                         meta.turns.size() <= meta.frame_count &&
                         !(meta.complete && meta.truncated);
    if (!counted) return fail(k_header_invalid);
    for (std::size_t i = 0; i < meta.turns.size(); ++i) {
        if (meta.turns[i].frame_index >= meta.frame_count) return fail(k_header_invalid);
        // Turns must start at strictly rising frames, so 0, 4, 9 is accepted and 0, 4, 4 is not.
        if (i > 0 && meta.turns[i].frame_index <= meta.turns[i - 1].frame_index) {
            return fail(k_header_invalid);
        }
    }
    return {};
}

bool frames_pair_with_meta(const ReplayMeta& meta, const std::vector<ReplayFrame>& frames) {
    if (frames.size() != meta.frame_count) return false;
    // A recording marked complete has to end on a frame that is no longer in a game. The empty
    // test comes first because back() needs an element.
    if (meta.complete && (frames.empty() || frames.back().state->in_game)) return false;
    return true;
}

// Replaces the whole buffer, so it may be called only when everything in it has been used. Returns
// false at the end of the file; a read interrupted by a signal is tried again.
Result<bool> BufferedFile::fill() {
    while (true) {
        const ssize_t n = ::read(m_fd.get(), m_buffer.data(), m_buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(io_error(errno));
        }
        m_pos = 0;
        m_len = static_cast<std::size_t>(n);
        return n > 0;
    }
}

// Appends through the newline, or stops at `max` bytes or the end of the file. All three count as
// success, so the caller has to look at the length and last byte to tell them apart.
Result<void> BufferedFile::read_line(std::string& line, std::size_t max) {
    std::size_t taken = 0;
    while (taken < max) {
        if (m_pos == m_len && !TAVO_TRY(fill())) return {};
        const std::string_view available(m_buffer.data() + m_pos,
                                         std::min(m_len - m_pos, max - taken));
        const std::size_t newline = available.find('\n');
        const std::size_t n = newline == std::string_view::npos ? available.size() : newline + 1;
        line.append(available.substr(0, n));
        m_pos += n;
        taken += n;
        if (newline != std::string_view::npos) return {};
    }
    return {};
}

// The view points into the buffer and holds only until the next read. The first call after
// read_line returns what was buffered behind that line; an empty view means the end of the file.
Result<std::string_view> BufferedFile::next_chunk() {
    if (m_pos == m_len && !TAVO_TRY(fill())) return std::string_view();
    const std::string_view chunk(m_buffer.data() + m_pos, m_len - m_pos);
    m_pos = m_len;
    return chunk;
}

Result<HeaderRead> read_header(int dir_fd, std::string_view name) {
    const std::string file(name);
    // O_NOFOLLOW refuses a symbolic link as the last path component, and O_NONBLOCK keeps the open
    // from waiting on a FIFO, which the regular-file test below then rejects.
    tavo_base::UniqueFd fd(
        ::openat(dir_fd, file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return fail(io_error(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(io_error(errno));
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > k_max_replay_file_bytes) {
        return fail("Replay file is invalid or exceeds its size limit");
    }
    TAVO_TRY(check_private_file(fd.get(), "Replay file"));

    BufferedFile reader(std::move(fd));
    std::string line;
    // Asking for one byte more than allowed makes an overlong line visible: it comes back with a
    // size above the limit instead of looking cut off exactly at it.
    TAVO_TRY(reader.read_line(line, k_max_header_line_bytes + 1));
    if (line.empty() || line.size() > k_max_header_line_bytes || line.back() != '\n') {
        return fail(k_header_incomplete);
    }
    const auto node = tavo_base::json::parse_node(line);
    if (!node) return fail(k_header_invalid);
    ReplayMeta meta;
    const auto schema = read_schema_and_meta(*node, meta);
    if (!schema) return fail(k_header_invalid);

    // The 6 is the length of ".jsonl"; a name without that ending is compared whole.
    const std::string_view stem =
        name.ends_with(".jsonl") ? name.substr(0, name.size() - 6) : name;
    // The file name must agree with the id in the header, so a renamed or copied file is not taken
    // for another replay.
    if (*schema != 1 || !tavo_base::text::is_valid_utf8(stem) || stem != meta.id) {
        return fail("Replay metadata does not match its file");
    }
    TAVO_TRY(validate_meta(meta));
    return HeaderRead{std::move(meta), std::move(reader)};
}

// The reader must already be past the header line, as the one from read_header is. Returning
// frames does not mean their number matches `expected`.
Result<std::vector<ReplayFrame>> read_frames(BufferedFile& reader, std::uint64_t expected) {
    std::vector<ReplayFrame> frames;
    // Capped so that a huge count cannot reserve more than the stored maximum.
    frames.reserve(static_cast<std::size_t>(std::min(expected, k_max_stored_frames)));
    struct stat st {};
    if (::fstat(reader.fd(), &st) != 0) return fail(io_error(errno));
    const auto file_bytes = static_cast<std::size_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0)),
                                k_max_replay_file_bytes));
    FrameStream stream(expected, frames, file_bytes);
    std::uint64_t total = 0;
    while (true) {
        const std::string_view chunk = TAVO_TRY(reader.next_chunk());
        if (chunk.empty()) break;
        // The file was at most 16 MiB when opened; one that grew since is not read on.
        total += chunk.size();
        if (total > k_max_replay_file_bytes) return fail(k_frames_invalid);
        TAVO_TRY(stream.feed(chunk));
    }
    TAVO_TRY(stream.end());
    return frames;
}

Result<std::string> encode_replay_file(const ReplayGame& game) {
    std::string image;
    image.reserve(128);
    {
        // One byte is held back for the newline added below, so the finished line still fits the
        // limit that read_header applies.
        CappedSink sink(image, k_max_header_line_bytes - 1);
        tavo_log::compact::Writer out(sink);
        out.begin_object();
        out.key("schema");
        out.value(std::uint64_t{1});
        out.key("meta");
        game.meta.write_compact(out);
        out.end_object();
        // Tested before the writer's state so that a size refusal is reported as such and not as a
        // serialization failure.
        if (sink.exceeded()) return fail(k_too_large);
        if (!out.ok() || !tavo_base::text::is_valid_utf8(image)) {
            return fail("Replay metadata cannot be serialized");
        }
    }
    image.push_back('\n');
    const std::size_t header_bytes = image.size();
    {
        // Line 1 and the frames within 16 MiB less the two newlines.
        CappedSink sink(image, k_max_replay_file_bytes - 1 - header_bytes);
        tavo_log::compact::Writer out(sink);
        out.begin_array();
        for (const ReplayFrame& frame : game.frames) {
            frame.write_compact(out);
            if (!out.ok()) break;
        }
        out.end_array();
        if (sink.exceeded()) return fail(k_too_large);
        if (!out.ok() ||
            !tavo_base::text::is_valid_utf8(std::string_view(image).substr(header_bytes))) {
            return fail("Replay frames cannot be serialized");
        }
    }
    image.push_back('\n');
    return image;
}

Result<void> atomic_write_file(int dir_fd, std::string_view name, std::string_view bytes,
                               std::string_view label) {
    const std::string file(name);
    struct stat st {};
    // A missing target passes, since the lookup then fails. A symbolic link is looked at itself,
    // not followed, and is refused.
    if (::fstatat(dir_fd, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
        return fail(fmt::format("{} target is not a regular file", label));
    }
    // The name must be a single path component: a slash would lead out of the directory, and a NUL
    // would cut the C string short.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos || !tavo_base::text::is_valid_utf8(name)) {
        return fail(fmt::format("{} path is invalid", label));
    }
    auto written = tavo_base::write_atomic_at(
        dir_fd, name, bytes, 0600,
        [label](int fd) { return check_private_file(fd, label); });
    if (!written) {
        // A zero os_error means there is no system code to name, so the message is passed on as it
        // is.
        if (written.error().os_error != 0) return fail(io_error(written.error().os_error));
        return fail(std::move(written.error().message));
    }
    return {};
}

}  // namespace tavo_overlay_lib::replay_store
