#pragma once
// The live deck view of the game being played.
//
// Placeholder: deck building and statistics replace this header with the full view.

namespace tavo_overlay_lib {

struct DeckView {};

}  // namespace tavo_overlay_lib
