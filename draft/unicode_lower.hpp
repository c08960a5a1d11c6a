#pragma once
// Lower- and upper-casing of UTF-8 text by the Unicode mapping (invalid bytes are kept as they
// are).

#include <string>
#include <string_view>

namespace tavo_draft {

std::string unicode_lower(std::string_view text);
// Full upper-casing: the letters that grow ("\u00DF" to "SS", the ligatures) grow.
std::string unicode_upper(std::string_view text);

}  // namespace tavo_draft
