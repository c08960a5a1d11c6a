/*
 * Writes card attributes as JSON; the object sorts its keys as text, so id 10 comes before id 9.
 */
#include "draft/ranking/card_attr.hpp"

#include <cmath>
#include <string>

namespace tavo_draft::strategy {

nlohmann::json to_json(const CardAttr& attr) {
    nlohmann::json out = nlohmann::json::object();
    out["creature"] = attr.creature;
    // JSON has no infinity or NaN. Both branches are wrapped because the conditional needs one
    // common type.
    out["mana_value"] =
        std::isfinite(attr.mana_value) ? nlohmann::json(attr.mana_value) : nlohmann::json(nullptr);
    return out;
}

nlohmann::json to_json(const CardAttrMap& attrs) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [id, attr] : attrs) {
        out[std::to_string(id)] = to_json(attr);
    }
    return out;
}

}  // namespace tavo_draft::strategy
