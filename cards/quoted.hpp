#pragma once
// Quoting of outside values inside error messages.

#include <string>
#include <string_view>

namespace tavo_cards {

// `text` in double quotes, with backslash escapes for quotes, backslashes and control characters.
std::string quote(std::string_view text);

}  // namespace tavo_cards
