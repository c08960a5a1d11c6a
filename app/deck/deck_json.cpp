/*
 * Writes numbers and ready-made JSON values both as in-memory values and as compact text, with a
 * non-finite number becoming null in either form.
 */
#include "app/deck/deck_json.hpp"

#include <cmath>

namespace tavo_overlay_lib::deck_json {

using Ordered = nlohmann::ordered_json;

Ordered F32::to_ordered_json() const {
    if (!std::isfinite(value)) return Ordered(nullptr);
    // A plain cast would turn 0.1F into 0.10000000149011612, while the text form writes 0.1.
    return Ordered(tavo_base::json::widen_f32(value));
}

void F32::write_compact(tavo_log::compact::Writer& out) const {
    if (!std::isfinite(value)) {
        out.null();
        return;
    }
    out.number_text(tavo_base::json::format_f32(value));
}

Ordered F64::to_ordered_json() const {
    if (!std::isfinite(value)) return Ordered(nullptr);
    return Ordered(value);
}

void F64::write_compact(tavo_log::compact::Writer& out) const {
    if (!std::isfinite(value)) {
        out.null();
        return;
    }
    out.number_text(tavo_base::json::format_f64(value));
}

void Value::write_compact(tavo_log::compact::Writer& out) const {
    tavo_log::compact::write_value(value, out);
}

}  // namespace tavo_overlay_lib::deck_json
