#pragma once
// Canonical JSON text: no white space, members in ascending byte order of their keys, minimal
// string escapes and one fixed text per number. Content hashes of catalog payloads rest on it.

#include <string>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace tavo_draft::catalog {

// Appends the canonical text of `value`; fails on a non-finite number.
tavo_base::Result<void> write_canonical(const nlohmann::json& value, std::string& out);
tavo_base::Result<std::string> canonical_text(const nlohmann::json& value);

// Shortest round-trip digits; positional for decimal exponents -5..15 (whole values keep ".0"),
// otherwise "d.ddde-N" with no plus sign: 3.0, 0.000034, 1e-6, 1e16, 1000000000000000.0.
std::string canonical_double(double value);

}  // namespace tavo_draft::catalog
