// Replay files: the input is the file of one stored game in a private replay directory. The
// frames line, read one frame at a time, is accepted exactly when the whole line read as one
// array would be, with the same frames; whatever loads saves again and loads back the same.

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/replay/replay_store.hpp"
#include "base/json.hpp"
#include "fuzz/fuzz_support.hpp"

namespace store = tavo_overlay_lib::replay_store;
using tavo_log::replay::ReplayFrame;

namespace {

const std::string k_id(64, 'a');

std::filesystem::path private_dir(const char* name) {
    const std::filesystem::path dir = tavo_fuzz::scratch_dir() / name;
    std::filesystem::create_directories(dir);
    if (::chmod(dir.c_str(), 0700) != 0) std::abort();
    return dir;
}

// The frames line read whole, as the reference.
std::optional<std::vector<ReplayFrame>> whole_array(std::string_view frames) {
    const auto node = tavo_base::json::parse_node(frames);
    if (!node || node->kind != tavo_base::json::Kind::Array) return std::nullopt;
    std::vector<ReplayFrame> out;
    for (const auto& item : node->items) {
        auto frame = ReplayFrame::read_json(item);
        if (!frame) return std::nullopt;
        out.push_back(std::move(*frame));
    }
    return out;
}

}  // namespace

int tavo_fuzz::one_input(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path dir = private_dir("replays");
    static const std::filesystem::path again_dir = private_dir("again");
    const std::string_view text = tavo_fuzz::as_text(data, size);
    const std::filesystem::path file = dir / (k_id + ".jsonl");
    tavo_fuzz::write_file(file, text, false);
    if (::chmod(file.c_str(), 0600) != 0) std::abort();

    store::ReplayStore replays(dir);
    const auto listing = replays.list();
    if (!listing) std::abort();
    const auto game = replays.load(k_id);

    const std::size_t newline = text.find('\n');
    const std::string_view frames =
        newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    if (game) {
        if (listing->replays.size() != 1 || !(listing->replays[0] == game->meta)) std::abort();
        const auto reference = whole_array(frames);
        if (!reference || *reference != game->frames) std::abort();

        std::filesystem::remove(again_dir / (k_id + ".jsonl"));
        store::ReplayStore again(again_dir);
        // The object form written may be longer than an array form read, and pass a limit.
        const auto saved = again.save(*game);
        if (!saved && saved.error() == "Replay exceeds the local recording size limit") return 0;
        if (!saved || !*saved) std::abort();
        const auto back = again.load(k_id);
        if (!back || !(*back == *game)) std::abort();
    } else if (game.error() == "Replay frame data is invalid") {
        if (whole_array(frames)) std::abort();
    }
    return 0;
}
