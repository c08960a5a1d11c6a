// Steam's library list: any text is read or refused without a crash, the folders taken stay
// within the bound, and each is absolute and named once.

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "app/runtime/support_dir_steam.hpp"
#include "fuzz/fuzz_support.hpp"

namespace overlay = tavo_overlay_lib;

int tavo_fuzz::one_input(const std::uint8_t* data, std::size_t size) {
    auto folders = overlay::steam_library_folders(tavo_fuzz::as_text(data, size));
    if (!folders) return 0;
    if (folders->size() > overlay::k_max_steam_libraries) std::abort();
    for (auto it = folders->begin(); it != folders->end(); ++it) {
        if (!it->is_absolute()) std::abort();
        if (std::find(folders->begin(), it, *it) != it) std::abort();
    }
    return 0;
}
