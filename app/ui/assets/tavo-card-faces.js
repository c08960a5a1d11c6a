// SPDX-License-Identifier: MIT
// The two-face card viewer (TavoCardFaces) is not part of this build yet: the script is loaded by
// the overlay page and defines nothing, so the card presentation keeps its own URL check and the
// flip buttons it renders stay hidden.
