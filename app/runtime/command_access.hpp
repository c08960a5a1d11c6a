#pragma once
// Which windows may call a command, and the refusal each access class answers. Shared by every
// command family so the texts and the label rule (exact, case-sensitive) exist once.

#include <optional>
#include <string>
#include <string_view>

namespace tavo_overlay_lib {

inline constexpr std::string_view k_dashboard_only_refusal =
    "Replay access is reserved for the companion dashboard";
inline constexpr std::string_view k_bookmark_capture_refusal =
    "Bookmark capture is reserved for the Tavo overlay and companion dashboard";
inline constexpr std::string_view k_seventeenlands_settings_refusal =
    "17Lands settings are reserved for the companion dashboard";

enum class CommandAccess {
    Any,
    // Only the "dashboard" window.
    Dashboard,
    // The overlay ("main") or the "dashboard" window.
    OverlayOrDashboard,
    // Only the "dashboard" window, which alone edits the 17Lands settings.
    SeventeenLandsSettings,
};

// The refusal text for a call from `window_label`, or nothing when the window qualifies.
inline std::optional<std::string> access_refusal(CommandAccess access,
                                                 std::string_view window_label) {
    switch (access) {
        case CommandAccess::Any:
            return std::nullopt;
        case CommandAccess::Dashboard:
            if (window_label == "dashboard") return std::nullopt;
            return std::string(k_dashboard_only_refusal);
        case CommandAccess::OverlayOrDashboard:
            if (window_label == "main" || window_label == "dashboard") return std::nullopt;
            return std::string(k_bookmark_capture_refusal);
        case CommandAccess::SeventeenLandsSettings:
            if (window_label == "dashboard") return std::nullopt;
            return std::string(k_seventeenlands_settings_refusal);
    }
    return std::string(k_dashboard_only_refusal);
}

}  // namespace tavo_overlay_lib
