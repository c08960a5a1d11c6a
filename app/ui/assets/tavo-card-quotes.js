// SPDX-License-Identifier: MIT
// TavoCardQuotes: short reviewer quotations shown as "Reviewer notes" when a card's own rating
// sources back them. It ships empty: no quotation has been captured yet.
(function (root) {
  'use strict';
  root.TavoCardQuotes = Object.freeze([]);
})(typeof window !== 'undefined' ? window : globalThis);
