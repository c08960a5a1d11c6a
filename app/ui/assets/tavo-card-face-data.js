// SPDX-License-Identifier: MIT
// TavoCardFaceData: the built-in table of double-faced cards, card id -> { faces, names }.
// It ships empty until the table is generated; pages and the face viewer treat every card as
// single-faced meanwhile.
(function (root) {
  'use strict';
  root.TavoCardFaceData = Object.freeze({});
})(typeof window !== 'undefined' ? window : globalThis);
