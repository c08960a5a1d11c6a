// "bookmarks.json": the input is the file in a private replay directory. Whatever the store
// accepts writes again, reads back to the same bookmarks and notes and writes the same text; the
// listing, notes and opening run over it without a replay file.

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/replay/replay_store.hpp"
#include "fuzz/fuzz_support.hpp"

namespace store = tavo_overlay_lib::replay_store;

namespace {

std::filesystem::path private_dir(const char* name) {
    const std::filesystem::path dir = tavo_fuzz::scratch_dir() / name;
    std::filesystem::create_directories(dir);
    if (::chmod(dir.c_str(), 0700) != 0) std::abort();
    return dir;
}

}  // namespace

int tavo_fuzz::one_input(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path dir = private_dir("bookmarks");
    static const std::filesystem::path again_dir = private_dir("bookmarks-again");
    const std::filesystem::path file = dir / "bookmarks.json";
    tavo_fuzz::write_file(file, tavo_fuzz::as_text(data, size), false);
    if (::chmod(file.c_str(), 0600) != 0) std::abort();

    store::ReplayStore bookmarks(dir);
    const auto root = bookmarks.check_root(false);
    if (!root || !*root) std::abort();
    const auto stored = bookmarks.load_bookmarks_locked((*root)->get());
    const auto listing = bookmarks.list_bookmarks();
    if (stored.has_value() != listing.has_value()) std::abort();
    if (!stored) return 0;
    if (listing->bookmarks.size() != stored->bookmarks.size()) std::abort();
    for (const store::BookmarkSummary& summary : listing->bookmarks) {
        if (summary.recording_status != store::BookmarkRecordingStatus::Unavailable) std::abort();
    }
    for (const store::GameNoteRecord& note : stored->game_notes) {
        const auto read = bookmarks.get_game_note(note.replay_id);
        if (!read || read->text.empty()) std::abort();
    }
    if (!stored->bookmarks.empty()) {
        const auto opened = bookmarks.resolve_bookmark(stored->bookmarks.front().id);
        if (!opened || !opened->unavailable) std::abort();
    }

    store::ReplayStore again(again_dir);
    const auto again_root = again.check_root(false);
    if (!again_root || !*again_root) std::abort();
    // The object form written may be longer than an array form read, and pass the 1 MiB limit.
    const auto written = again.write_bookmarks_locked((*again_root)->get(), *stored);
    if (!written) {
        if (written.error() == "Replay bookmark metadata exceeds its size limit") return 0;
        std::abort();
    }
    const auto back = again.load_bookmarks_locked((*again_root)->get());
    if (!back || !(*back == *stored)) std::abort();
    const auto text = store::encode_bookmarks(*back);
    const auto first = store::encode_bookmarks(*stored);
    if (!text || !first || *text != *first) std::abort();
    return 0;
}
