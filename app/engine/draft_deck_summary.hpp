#pragma once
// The summary of a finished draft with its deck-build options.
#include "app/deck/draft_deck_summary.hpp"
