#pragma once
// The built-in LCI facts document, linked into the program.

#include <string_view>

namespace tavo_draft::lci {

std::string_view facts_document();

}  // namespace tavo_draft::lci
