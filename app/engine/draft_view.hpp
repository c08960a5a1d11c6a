#pragma once
// The overlay's draft view of the live or the practice draft.
//
// Placeholder: the draft pipeline replaces this header with the full view (26 keys, with
// `DraftPickRecap` and `DraftSignal`) and its JSON form.

namespace tavo_overlay_lib {

struct DraftView {};

}  // namespace tavo_overlay_lib
