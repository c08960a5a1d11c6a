/*
 * Decodes a gzip file piece by piece and cuts the output into lines, without holding the whole
 * file in memory. `next` asks `read_line` for a line, which calls `fill` whenever the decoded
 * bytes run out; `fill` reads compressed bytes into `m_in` and inflates them into `m_out`. The
 * positions in both buffers are kept in the reader between calls, so a line may span several
 * chunks and a chunk may hold many lines.
 */
#include "cards/gzip_lines.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavo_cards {

using tavo_base::fail;
using tavo_base::Result;

namespace {
constexpr std::size_t k_chunk = 64 * 1024;
}

Result<GzipLineReader> GzipLineReader::open(const std::filesystem::path& path,
                                            std::size_t max_line) {
    GzipLineReader reader;
    reader.m_path = path;
    reader.m_max_line = max_line;
    reader.m_fd = tavo_base::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!reader.m_fd) {
        return fail(fmt::format("cannot open {}: {}", path.string(), std::strerror(errno)));
    }
    // Zeroed by `make_unique`: null allocator fields select zlib's defaults, and `avail_in` of 0
    // makes the first `fill` read the file.
    auto stream = std::make_unique<z_stream>();
    // 16 + MAX_WBITS: gzip wrapper only, so a plain file is refused rather than passed through.
    if (inflateInit2(stream.get(), 16 + MAX_WBITS) != Z_OK) {
        return fail(fmt::format("cannot start gzip decoding of {}", path.string()));
    }
    // Ownership moves only after a successful init, because the deleter of `InflateStream` calls
    // `inflateEnd`.
    reader.m_stream = InflateStream(stream.release());
    reader.m_in.resize(k_chunk);
    reader.m_out.resize(k_chunk);
    return reader;
}

// Overwrites `m_out`, so it may be called only once all decoded bytes are used. True means at
// least one new byte.
Result<bool> GzipLineReader::fill() {
    z_stream& zs = *m_stream;
    while (!m_member_done) {
        // Input left from the last call must be used first, as a read would overwrite it.
        if (zs.avail_in == 0) {
            ssize_t got = 0;
            do {
                got = ::read(m_fd.get(), m_in.data(), m_in.size());
            } while (got < 0 && errno == EINTR);
            if (got < 0)
                return fail(
                    fmt::format("cannot read {}: {}", m_path.string(), std::strerror(errno)));
            if (got == 0)
                return fail(fmt::format("gzip stream of {} is truncated", m_path.string()));
            zs.next_in = m_in.data();
            zs.avail_in = static_cast<uInt>(got);
        }
        zs.next_out = reinterpret_cast<Bytef*>(m_out.data());
        zs.avail_out = static_cast<uInt>(m_out.size());
        // Z_BUF_ERROR with no input left only means that no progress was possible, so the loop
        // reads more.
        const int rc = inflate(&zs, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            m_member_done = true;  // anything after the first member is ignored
        } else if (rc != Z_OK && !(rc == Z_BUF_ERROR && zs.avail_in == 0)) {
            return fail(fmt::format("damaged gzip data in {}: {}", m_path.string(),
                                    zs.msg != nullptr ? zs.msg : zError(rc)));
        }
        m_out_pos = 0;
        m_out_end = m_out.size() - zs.avail_out;
        // A call may yield no output, for instance while still in the header, and then the loop
        // goes on. Output that comes with the end of the member is still returned; the next call
        // gives false.
        if (m_out_end > 0) return true;
    }
    return false;
}

Result<bool> GzipLineReader::read_line() {
    m_line.clear();
    m_line_overlong = false;
    // Tells a last line without a line feed from the end: "a\nb" gives two lines, "a\n" only one.
    bool seen = false;
    for (;;) {
        if (m_out_pos == m_out_end && !TAVO_TRY(fill())) return seen;
        const char* begin = m_out.data() + m_out_pos;
        const std::size_t avail = m_out_end - m_out_pos;
        const auto* lf = static_cast<const char*>(std::memchr(begin, '\n', avail));
        const std::size_t take = lf != nullptr ? static_cast<std::size_t>(lf - begin) : avail;
        m_out_pos += lf != nullptr ? take + 1 : take;
        seen = true;
        // One byte beyond the bound is kept for a carriage return before the line feed.
        if (!m_line_overlong && m_line.size() + take > m_max_line + 1) {
            // The rest of the line is still consumed up to its line feed, but no longer stored.
            m_line_overlong = true;
            m_line.clear();
            m_line.shrink_to_fit();
        }
        if (!m_line_overlong) m_line.append(begin, take);
        if (lf != nullptr) return true;
    }
}

Result<std::optional<std::string_view>> GzipLineReader::next() {
    while (TAVO_TRY(read_line())) {
        ++m_line_number;
        if (!m_line_overlong && !m_line.empty() && m_line.back() == '\r') m_line.pop_back();
        // With a bound of 10, ten characters and a carriage return pass, while eleven characters
        // are skipped. The flag is tested as well because an overlong line has been emptied.
        if (m_line_overlong || m_line.size() > m_max_line) {
            ++m_skipped_overlong;
            continue;
        }
        return std::optional<std::string_view>(m_line);
    }
    return std::nullopt;
}

}  // namespace tavo_cards
