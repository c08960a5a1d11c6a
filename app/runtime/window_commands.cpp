/*
 * Connects the pages' command names to the window functions. Each handler reads its arguments from
 * the call by name, returns the reader's error if one is missing or of the wrong type, and
 * otherwise runs the operation and answers with JSON. Commands with a single boolean or number
 * share one template; the rest are written out as lambdas. Handlers that act on the windows hold
 * their own shared pointer to the context, so it lives as long as they do.
 */
#include "app/runtime/window_commands.hpp"

#include "app/runtime/badges_window.hpp"
#include "app/runtime/card_preview.hpp"
#include "app/runtime/overlay_window.hpp"

namespace tavo_overlay_lib {
namespace {

using tavo_shell::Answer;
using tavo_shell::Invocation;

// A successful answer holding JSON null, as distinct from a failed result.
const Answer k_null = nlohmann::json(nullptr);

// A command with one argument `key`, read by `get`, carried out by `apply`.
template <class Value, class Apply>
tavo_shell::SyncHandler with_argument(std::shared_ptr<WindowContext> windows, const char* key,
                                      tavo_base::Result<Value> (Invocation::*get)(std::string_view)
                                          const,
                                      Apply apply) {
    // `key` is kept as a bare pointer, so it must outlive the handler; the string literals passed
    // below do.
    return [windows = std::move(windows), key, get, apply](const Invocation& call) -> Answer {
        auto value = (call.*get)(key);
        if (!value) return tavo_base::fail(value.error());
        apply(*windows, *value);
        return k_null;
    };
}

template <class Apply>
tavo_shell::SyncHandler with_bool(std::shared_ptr<WindowContext> windows, const char* key,
                                  Apply apply) {
    // The member pointer chooses the reader and also fixes `Value`, so `apply` receives the type
    // that reader returns.
    return with_argument(std::move(windows), key, &Invocation::get_bool, apply);
}

template <class Apply>
tavo_shell::SyncHandler with_number(std::shared_ptr<WindowContext> windows, const char* key,
                                    Apply apply) {
    return with_argument(std::move(windows), key, &Invocation::get_number, apply);
}

}  // namespace

void register_window_commands(tavo_shell::CommandRegistry& registry,
                              std::shared_ptr<WindowContext> windows) {
    registry.add_sync("move_overlay_by", [windows](const Invocation& call) -> Answer {
        // Both distances are read before anything moves, so a bad `dy` does not leave the overlay
        // shifted by `dx` alone.
        auto dx = call.get_number("dx");
        if (!dx) return tavo_base::fail(dx.error());
        auto dy = call.get_number("dy");
        if (!dy) return tavo_base::fail(dy.error());
        move_overlay_by(*windows, *dx, *dy);
        return k_null;
    });
    registry.add_sync("set_overlay_hidden", with_bool(windows, "hidden", set_overlay_hidden));
    registry.add_sync("set_overlay_compact", with_bool(windows, "compact", set_overlay_compact));
    registry.add_sync("fit_overlay_height", with_number(windows, "height", fit_overlay_height));
    registry.add_sync("reset_overlay_position", [windows](const Invocation&) -> Answer {
        reset_overlay_position(*windows);
        return k_null;
    });
    registry.add_sync("set_draft_detail", with_bool(windows, "open", set_draft_detail));

    registry.add_sync("show_card_preview", [windows](const Invocation& call) -> Answer {
        // The image, its faces and the height are all checked first; an error in any of them
        // leaves the preview as it was.
        auto image = call.get_string("image");
        if (!image) return tavo_base::fail(image.error());
        auto faces = call.get_strings("imageFaces");
        if (!faces) return tavo_base::fail(faces.error());
        auto y = call.get_number("y");
        if (!y) return tavo_base::fail(y.error());
        show_card_preview(*windows, *image, *faces, *y);
        return k_null;
    });
    registry.add_sync("move_card_preview", with_number(windows, "y", position_card_preview));
    registry.add_sync("hide_card_preview", [windows](const Invocation&) -> Answer {
        hide_card_preview_window(*windows);
        return k_null;
    });

    registry.add_sync("set_badge_layout_mode", [windows](const Invocation& call) -> Answer {
        auto mode = call.get_string("mode");
        if (!mode) return tavo_base::fail(mode.error());
        // The function's own result is the answer here, rather than the shared null.
        return set_badge_layout_mode(*windows, *mode);
    });
    registry.add_sync("set_badge_calibration",
                      with_bool(windows, "enabled", set_badge_calibration));
    registry.add_sync("sync_badge_geometry", [](const Invocation&) -> Answer {
        auto geometry = sync_badge_geometry();
        // No geometry is an ordinary outcome and answers null, not an error.
        return geometry ? nlohmann::json(to_json(*geometry)) : nlohmann::json(nullptr);
    });
    registry.add_sync("cursor_position", [](const Invocation&) -> Answer {
        return nlohmann::json(to_json(cursor_position()));
    });
}

}  // namespace tavo_overlay_lib
