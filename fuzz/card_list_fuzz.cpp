// The card-list import: a gzip JSON-lines file read line by line into a fresh in-memory card
// store. The first input byte chooses whether the rest is the file itself (damaged gzip data) or
// text the target compresses (so the line reader and the card reader see real lines).

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "cards/card_db.hpp"
#include "cards/gzip_lines.hpp"
#include "fuzz/fuzz_support.hpp"

namespace {

std::string gzip(std::string_view text) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        std::abort();
    }
    std::string out(deflateBound(&stream, text.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) std::abort();
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

}  // namespace

int tavo_fuzz::one_input(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest = tavo_fuzz::as_text(data + 1, size - 1);
    const std::filesystem::path path = tavo_fuzz::scratch_dir() / "cards.jsonl.gz";
    const int mode = data[0] % 4;
    if (mode == 0) {
        tavo_fuzz::write_file(path, rest, false);
    } else {
        tavo_fuzz::write_file(path, gzip(rest), false);
    }
    if (mode == 3) {
        // The line reader alone, with a small line bound so that skipping is reached.
        auto reader = tavo_cards::GzipLineReader::open(path, 64);
        if (!reader) std::abort();
        while (true) {
            auto line = reader->next();
            if (!line || !*line) break;
            if ((*line)->size() > 64) std::abort();
        }
        return 0;
    }
    auto db = tavo_cards::CardDb::open(":memory:");
    if (!db) std::abort();
    const auto rows = db->build_from_jsonl_gz(path);
    if (rows) {
        const auto count = db->count();
        if (!count || static_cast<std::uint64_t>(*count) > *rows) std::abort();
    }
    return 0;
}
