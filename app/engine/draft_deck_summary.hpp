#pragma once
// The summary of a finished draft with its deck-build options.
//
// Placeholder: deck building replaces this header with the full summary and its JSON form.

namespace tavo_overlay_lib {

struct DraftDeckSummary {};

}  // namespace tavo_overlay_lib
