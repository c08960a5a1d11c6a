#pragma once
// The practice draft in progress.
//
// Placeholder: the draft simulator replaces this header with its own `SimDraft` (in the draft
// library) and the Engine includes that instead.

namespace tavo_draft::sim {

struct SimDraft {};

}  // namespace tavo_draft::sim
