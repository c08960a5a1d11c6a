#pragma once
// Content hash of a power payload, binding its rating rows and cards to its set and format.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace tavo_draft::sim {

// SHA-256 (lower-case hex) of "tavo-power-bundle-v1", NUL, set, NUL, format, NUL, canonical
// ratings text, NUL, canonical cards text.
tavo_base::Result<std::string> power_bundle_hash(std::string_view set, std::string_view format,
                                                 const nlohmann::json& ratings,
                                                 const nlohmann::json& cards);

}  // namespace tavo_draft::sim
