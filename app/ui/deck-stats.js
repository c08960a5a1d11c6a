// SPDX-License-Identifier: MIT
// deckStatsView: the pool or saved-deck statistics panel the overlay places in its draft view and
// its deck-build summary. It keeps the latest "deck-stats" payload and renders markup on request;
// the overlay re-renders through window.__tavoDeckStatsRefresh when the data or the toggle changes.
(function (root) {
  'use strict';

  const COLORS = [['W', 'White'], ['U', 'Blue'], ['B', 'Black'], ['R', 'Red'], ['G', 'Green'],
    ['C', 'Colorless']];
  const FIXING = [['choice_lands', 'Choice lands'], ['conditional_lands', 'Conditional lands'],
    ['other_fixing', 'Other fixing'], ['unknown_sources', 'Unknown sources'],
    ['unknown_costs', 'Unknown costs']];

  let latestPayload = null;
  let hasPayload = false;
  let expanded = false;

  function esc(value) {
    if (value === null || value === undefined) return '';
    return String(value).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
  }

  // Every count: the number rounded down when finite and not negative, else 0.
  function count(value) {
    const n = Number(value);
    return Number.isFinite(n) && n >= 0 ? Math.floor(n) : 0;
  }

  const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

  function refresh() {
    if (typeof root.__tavoDeckStatsRefresh === 'function') root.__tavoDeckStatsRefresh();
  }

  function receive(payload) {
    latestPayload = payload === undefined ? null : payload;
    hasPayload = true;
    refresh();
  }

  function current(poolStats) {
    if (hasPayload) return latestPayload;
    return isRecord(poolStats) ? { source: 'drafted_pool', stats: poolStats } : null;
  }

  function curveMarkup(curve) {
    const list = Array.isArray(curve) ? curve : [];
    const counts = [0, 1, 2, 3, 4, 5, 6].map((i) => count(list[i]));
    const max = Math.max(1, ...counts);
    return '<div class="deck-stats-curve" aria-label="Mana curve">' + counts.map((n, i) =>
      '<div class="deck-stats-bar-cell"><span class="deck-stats-bar-count">' + n + '</span>' +
      '<span class="deck-stats-bar" style="height:' + Math.max(2, Math.round(n / max * 15)) +
      'px"></span><span class="deck-stats-bar-label">' + (i === 6 ? '6+' : i) + '</span></div>')
      .join('') + '</div>';
  }

  function manaMarkup(mana) {
    const byColor = {};
    for (const entry of Array.isArray(mana) ? mana : []) {
      if (isRecord(entry) && typeof entry.color === 'string') {
        const key = entry.color.toUpperCase();
        if (!(key in byColor)) byColor[key] = entry;
      }
    }
    return '<div class="deck-stats-mana">' + COLORS.map(([code, name]) => {
      const e = byColor[code] || {};
      const pips = count(e.pips);
      const flex = count(e.flexible_pips);
      const lands = count(e.land_sources);
      const pipText = pips + ' pips \u00b7 ' + flex + ' flex';
      return '<div class="deck-stats-mana-cell" aria-label="' +
        esc(name + ': ' + pipText + ' \u00b7 ' + lands + ' lands') + '">' +
        '<span class="deck-stats-color color-' + code.toLowerCase() + '">' + code + '</span>' +
        '<span class="deck-stats-mana-text"><b>' + lands + ' lands</b><small>' + esc(pipText) +
        '</small></span></div>';
    }).join('') + '</div>';
  }

  function typesMarkup(types) {
    const kept = (Array.isArray(types) ? types : []).filter((t) => isRecord(t) && count(t.count) > 0);
    if (!kept.length) return '';
    return '<div class="deck-stats-block"><div class="deck-stats-subhead">Types</div>' +
      '<div class="deck-stats-types">' + kept.map((t) =>
        '<span class="deck-stats-chip">' + esc(t.name) + ' ' + count(t.count) + '</span>').join('') +
      '</div><p class="deck-stats-note">Type counts can overlap.</p></div>';
  }

  function markup(payload, fallbackSource) {
    if (!isRecord(payload) || !isRecord(payload.stats)) return '';
    const s = payload.stats;
    const source = payload.source === 'saved_deck' ? 'saved_deck' : (fallbackSource || 'drafted_pool');
    const saved = source === 'saved_deck';
    const action = expanded ? 'Hide' : 'Show';
    const fixing = FIXING.filter(([key]) => count(s[key]) > 0).map(([key, label]) =>
      '<span class="deck-stats-fix">' + label + ' <b>' + count(s[key]) + '</b></span>').join('');
    const unknown = count(s.unknown);
    return '<section class="deck-stats" data-deck-stats data-source="' + esc(source) + '">' +
      '<div class="deck-stats-head"><div><div class="deck-stats-title">' +
      (saved ? 'Last saved deck' : 'Drafted pool') + '</div><div class="deck-stats-context">' +
      (saved ? 'Updates when Arena saves the deck' : 'All picked cards, including off-color and sideboard') +
      '</div></div><button type="button" class="deck-stats-toggle" data-deck-stats-toggle aria-expanded="' +
      expanded + '" aria-controls="deck-stats-details" title="' + action + ' mana and type details">' +
      (expanded ? 'Hide details' : 'Details') + '</button></div>' +
      '<div class="deck-stats-counts">' + [['Total', s.total], ['Creatures', s.creatures],
        ['Other spells', s.noncreature_spells], ['Lands', s.lands]].map(([label, v]) =>
        '<div class="deck-stats-count"><b>' + count(v) + '</b><span>' + label + '</span></div>').join('') +
      '</div>' + curveMarkup(s.curve) +
      '<div id="deck-stats-details" class="deck-stats-details" data-deck-stats-details' +
      (expanded ? '' : ' hidden') + '><div class="deck-stats-subhead">Mana sources</div>' +
      manaMarkup(s.mana) + typesMarkup(s.types) +
      (fixing ? '<div class="deck-stats-fixing">' + fixing + '</div>' : '') +
      '<p class="deck-stats-note">Duals count for both colors. Choice and conditional sources stay ' +
      'separate. Flex pips are alternatives, not mandatory payments.</p>' +
      (unknown > 0 ? '<p class="deck-stats-unknown">Unknown ' + unknown + '</p>' : '') +
      '</div></section>';
  }

  function isExpanded() {
    return expanded;
  }

  document.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target : null;
    const toggle = target ? target.closest('[data-deck-stats-toggle]') : null;
    if (!toggle) return;
    const hadFocus = document.activeElement === toggle;
    expanded = !expanded;
    refresh();
    if (hadFocus) {
      const first = document.querySelector('[data-deck-stats-toggle]');
      if (first) first.focus({ preventScroll: true });
    }
  });

  const shell = root.__TAVO__;
  if (shell && shell.event && typeof shell.event.listen === 'function') {
    try {
      Promise.resolve(shell.event.listen('deck-stats', (e) => receive(e ? e.payload : null)))
        .catch(() => {});
    } catch (e) {
      // No subscription: the snapshot's member keeps the panel current.
    }
  }

  root.deckStatsView = Object.freeze({ receive, markup, current, isExpanded });
})(window);
