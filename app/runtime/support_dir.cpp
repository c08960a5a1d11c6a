#include "app/runtime/support_dir.hpp"

#include <cstdlib>

#include "base/text.hpp"

namespace tavo_overlay_lib {

namespace {

std::filesystem::path home() {
    const char* value = std::getenv("HOME");
    if (value == nullptr || !tavo_base::text::is_valid_utf8(value)) return {};
    return value;
}

}  // namespace

std::filesystem::path support_dir() { return home() / "AppData" / "Roaming" / "Tavo"; }

std::filesystem::path log_path() {
    if (const char* value = std::getenv("TAVO_LOG_PATH")) return value;
    return home() / "AppData" / "LocalLow" / "Wizards Of The Coast" / "MTGA" / "Player.log";
}

}  // namespace tavo_overlay_lib
