#include "app/runtime/support_dir.hpp"

#include <cstdlib>
#include <string_view>

#include "base/text.hpp"

namespace tavo_overlay_lib {

std::filesystem::path support_dir() {
    std::string_view home;
    if (const char* value = std::getenv("HOME");
        value != nullptr && tavo_base::text::is_valid_utf8(value)) {
        home = value;
    }
    return std::filesystem::path(home) / "AppData" / "Roaming" / "Tavo";
}

}  // namespace tavo_overlay_lib
