#pragma once
// Reads the first member of a gzip file as a stream of lines, with a bound on the line length.

#include <zlib.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace tavo_cards {

// Owns an inflate stream in gzip mode; ends it on destruction.
struct InflateEnd {
    void operator()(z_stream* stream) const noexcept {
        inflateEnd(stream);
        delete stream;
    }
};
using InflateStream = std::unique_ptr<z_stream, InflateEnd>;

class GzipLineReader {
  public:
    // Lines longer than `max_line` bytes are skipped whole, so memory stays bounded.
    static tavo_base::Result<GzipLineReader> open(const std::filesystem::path& path,
                                                  std::size_t max_line);

    // The next line without its line feed (and a carriage return before it), or nothing at the
    // end of the first gzip member. The view lasts until the next call. A plain (not gzip) file,
    // damaged data or a stream that ends before the member is complete is an error.
    tavo_base::Result<std::optional<std::string_view>> next();

    // The 1-based number of the line last returned, counting skipped lines too.
    std::size_t line_number() const { return m_line_number; }
    // How many overlong lines have been skipped so far.
    std::size_t skipped_overlong() const { return m_skipped_overlong; }

  private:
    GzipLineReader() = default;
    tavo_base::Result<bool> fill();       // false at the end of the member
    tavo_base::Result<bool> read_line();  // false when no line is left

    std::filesystem::path m_path;
    tavo_base::UniqueFd m_fd;
    InflateStream m_stream;
    std::vector<unsigned char> m_in;
    std::vector<char> m_out;
    std::size_t m_out_pos = 0;
    std::size_t m_out_end = 0;
    bool m_member_done = false;
    std::size_t m_max_line = 0;
    std::string m_line;
    bool m_line_overlong = false;
    std::size_t m_skipped_overlong = 0;
    std::size_t m_line_number = 0;
};

}  // namespace tavo_cards
