// SPDX-License-Identifier: MIT
// The dashboard's draft review: the drafts of the local journal and a read-only replay of one of
// them pick by pick (pack, choice, pool before, warnings, the advice shown then), its final pool
// and build summary, and the import of a game log. Defines window.TavoDraftReview.
(function (root) {
  'use strict';

  const SEP = ' \u00b7 ';
  const UNKNOWN = 'Unknown / not recorded';
  // The card API's image host and the product's card-asset host.
  const ART_HOSTS = Object.freeze(['cards.scryfall.io', 'assets.tavo.invalid']);
  const STATUS = {
    in_progress: ['In progress', 'status-in-progress'],
    completed: ['Completed', 'status-completed'],
    interrupted: ['Interrupted', 'status-interrupted'],
  };
  const SOURCES = { imported: 'Imported', live: 'Live capture' };
  const ADVICE_KINDS = { captured: 'Captured advice', reanalysis: 'Reanalysis' };
  const BUILD_KINDS = { captured: 'Captured build', reanalysis: 'Reanalysis' };

  function esc(value) {
    if (value === null || value === undefined) return '';
    return String(value).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
  }
  const text = (v) => (v === null || v === undefined ? '' : String(v));
  const list = (v) => (Array.isArray(v) ? v : []);
  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const finite = (v) => typeof v === 'number' && Number.isFinite(v);
  const own = (table, key) => Object.prototype.hasOwnProperty.call(table, key);
  const errorText = (e) => (e && typeof e.message === 'string' && e.message) || (typeof e === 'string' ? e : '');
  const $ = (id) => document.getElementById(id);

  const cardId = (c) => (c && finite(c.arena_id) ? c.arena_id : 0);
  function cardName(c) {
    if (c && text(c.name)) return text(c.name);
    const id = cardId(c);
    return 'Card #' + (id ? id : 'unknown');
  }
  function copyCount(cards) {
    return list(cards).reduce((sum, c) => sum + Math.max(1, c && finite(c.qty) ? c.qty : 1), 0);
  }
  const numberOr0 = (v) => (finite(v) ? v : 0);
  const decisionKey = (d) => numberOr0(d && d.pack_number) + '-' + numberOr0(d && d.pick_number);
  function canonicalPower(card) {
    for (const v of [card && card.intrinsic_power, card && card.power]) {
      if (finite(v)) return Number.isInteger(v) ? String(v) : v.toFixed(2);
    }
    return UNKNOWN;
  }
  const plural = (n, one, many) => n + ' ' + (n === 1 ? one : many);
  function dateLabel(ms) {
    if (ms === null || ms === undefined || !finite(Number(ms))) return 'Date unknown';
    return new Date(Number(ms)).toLocaleString(undefined, { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });
  }
  const statusOf = (v) => (own(STATUS, v) ? STATUS[v] : ['Draft status unknown', 'status-unknown']);
  const captureOf = (complete) => (complete === true ? ['Complete capture', 'complete'] : ['Incomplete capture', 'partial']);
  const sourceLabel = (v) => (own(SOURCES, v) ? SOURCES[v] : 'Source unknown');

  function safeArt(card) {
    for (const field of ['image', 'art_crop']) {
      const value = text(card && card[field]).trim();
      if (!value) continue;
      try {
        const url = new URL(value);
        if (url.protocol === 'https:' && !url.username && !url.password && !url.port &&
            ART_HOSTS.includes(url.hostname.toLowerCase())) return url.href;
      } catch (e) {
        // Not an absolute address: try the next field.
      }
    }
    return '';
  }

  function renderArt(card) {
    const src = safeArt(card);
    if (!src) return '<div class="draft-art-fallback" aria-label="Card art unavailable">Art unavailable</div>';
    return '<img class="draft-art" loading="lazy" referrerpolicy="no-referrer" src="' + esc(src) + '" alt="' + esc(cardName(card)) + '">' +
      '<div class="draft-art-fallback" hidden>Art unavailable</div>';
  }

  const state = {
    invoke: null, listen: null, history: [], historyError: null, selectedId: null, record: null,
    pickIndex: 0, loaded: false, opened: false, loadingHistory: false, loadingRecord: false, importBusy: false,
  };
  let mounted = false;
  let historyRun = null;
  let historyPending = false;
  let historyWaiters = [];
  let generation = 0;
  let draftRun = null;
  let draftPending = false;

  // ---- list ---------------------------------------------------------------------------------

  function renderList() {
    const el = $('draft-review-list');
    if (!el) return;
    if (state.historyError !== null) {
      el.innerHTML = '<div class="draft-review-error" role="alert"><strong>Draft history unavailable</strong><p>' + esc(state.historyError) +
        '</p><button type="button" class="sim-btn secondary" id="draft-review-retry">Retry</button></div>';
      return;
    }
    if (state.loadingHistory && !state.loaded) { el.innerHTML = '<p class="draft-review-empty">Loading local draft history\u2026</p>'; return; }
    if (!state.history.length) {
      el.innerHTML = '<div class="draft-review-empty"><strong>No recorded drafts yet</strong><p>Completed and in-progress Arena drafts will appear here when Tavo records them.</p></div>';
      return;
    }
    el.innerHTML = '<div class="draft-list">' + state.history.map((d) => {
      const item = isObject(d) ? d : {};
      const id = text(item.id);
      const [statusLabel, statusClass] = statusOf(item.status);
      const [captureLabel, captureClass] = captureOf(item.complete);
      const picks = numberOr0(item.pick_count);
      return '<button type="button" class="draft-list-row' + (id === state.selectedId ? ' is-selected' : '') + '" data-draft-id="' + esc(id) + '">' +
        '<span class="draft-list-main"><strong>' + esc(text(item.event_name) || 'Unnamed draft') + '</strong><small>' +
        esc((text(item.set) || 'Set unknown') + SEP + (text(item.format) || 'Format unknown') + SEP + sourceLabel(item.source)) + '</small></span>' +
        '<span class="draft-list-picks"><b>' + picks + '</b> ' + (picks === 1 ? 'pick' : 'picks') + '</span>' +
        '<span class="draft-badge ' + statusClass + '">' + esc(statusLabel) + '</span>' +
        '<span class="draft-badge capture ' + captureClass + '">' + esc(captureLabel) + '</span>' +
        '<span class="draft-list-date">' + esc(dateLabel(item.started_at_ms)) + '</span></button>';
    }).join('') + '</div>';
  }

  async function performHistoryLoad() {
    state.loadingHistory = true;
    state.historyError = null;
    renderList();
    try {
      const answer = await state.invoke('get_draft_history');
      const a = isObject(answer) ? answer : {};
      state.history = list(a.drafts);
      state.historyError = typeof a.error === 'string' && a.error ? a.error : null;
      state.loaded = true;
      if (state.selectedId !== null && !state.history.some((d) => isObject(d) && text(d.id) === state.selectedId)) {
        state.selectedId = null;
        state.record = null;
        generation += 1;
        state.loadingRecord = false;
      }
      renderList();
      renderRecord();
    } catch (e) {
      state.historyError = errorText(e) || 'Unknown error';
      state.loaded = true;
      renderList();
    } finally {
      state.loadingHistory = false;
    }
  }

  // One list load at a time; any number of requests during it cause exactly one more.
  function loadHistory() {
    if (!state.invoke) return Promise.resolve();
    if (historyRun) {
      historyPending = true;
      return new Promise((resolve) => historyWaiters.push(resolve));
    }
    historyRun = (async () => {
      do {
        historyPending = false;
        await performHistoryLoad();
      } while (historyPending);
      historyRun = null;
      const waiting = historyWaiters;
      historyWaiters = [];
      for (const release of waiting) release();
    })();
    return historyRun;
  }

  // ---- one draft ----------------------------------------------------------------------------

  function setStatus(message, kind) {
    const el = $('draft-review-status');
    if (!el) return;
    el.textContent = message;
    el.className = 'live-status' + (kind ? ' is-' + kind : '');
  }

  async function performOpenDraft(id, gen) {
    const current = () => gen === generation && state.selectedId === id;
    const keepKey = state.record && text(state.record.id) === id ? decisionKey(list(state.record.decisions)[state.pickIndex]) : null;
    if (!current()) return;
    state.loadingRecord = true;
    renderList();
    renderRecord();
    try {
      const record = await state.invoke('get_draft_replay', { id });
      if (!current()) return;
      state.record = isObject(record) ? record : null;
      const decisions = list(state.record && state.record.decisions);
      const at = keepKey === null ? -1 : decisions.findIndex((d) => decisionKey(d) === keepKey);
      state.pickIndex = at >= 0 ? at : 0;
      setStatus('', '');
    } catch (e) {
      if (!current()) return;
      state.record = null;
      setStatus('Could not load draft: ' + (errorText(e) || 'Unknown error'), 'error');
    } finally {
      if (current()) {
        state.loadingRecord = false;
        renderList();
        renderRecord();
      }
    }
  }

  function openDraft(rawId) {
    if (rawId === null || rawId === undefined || rawId === '' || !state.invoke) return Promise.resolve();
    const id = String(rawId);
    if (draftRun && state.selectedId === id) { draftPending = true; return draftRun; }
    generation += 1;
    const gen = generation;
    state.selectedId = id;
    const run = (async () => {
      do {
        draftPending = false;
        await performOpenDraft(id, gen);
      } while (draftPending && state.selectedId === id && gen === generation);
      if (draftRun === run) draftRun = null;
    })();
    draftRun = run;
    return run;
  }

  // ---- detail -------------------------------------------------------------------------------

  function cardHtml(card, options) {
    const o = options || {};
    const c = isObject(card) ? card : {};
    const chosen = o.chosenIds && o.chosenIds.has(cardId(c));
    const ui = root.TavoCardUI;
    const badges = o.recommended && ui && typeof ui.badges === 'function'
      ? '<span class="tavo-rating-badges" data-tavo-card-ui-compact>' + ui.badges(c, { assetBase: 'assets/' }) + '</span>' +
        '<div class="draft-score">Recorded score ' + esc(canonicalPower(c)) + '</div>' : '';
    const qty = finite(c.qty) && c.qty > 1 ? '<span class="draft-qty">\u00d7' + c.qty + '</span>' : '';
    return '<article class="draft-card' + (chosen ? ' is-chosen' : '') + '" data-card-id="' + cardId(c) + '" title="' + esc(cardName(c)) + '">' +
      '<div class="draft-art-box">' + renderArt(c) + (chosen ? '<span class="draft-chosen">Chosen</span>' : '') + '</div>' +
      '<div class="draft-card-name">' + esc(cardName(c)) + '</div><div class="draft-card-cost">' + esc(text(c.mana_cost) || 'Mana unknown') + '</div>' +
      badges + qty + '</article>';
  }

  function poolHtml(cards, emptyText, className) {
    const items = list(cards);
    if (!items.length) return '<p class="draft-review-empty">' + esc(emptyText || 'No recorded cards') + '</p>';
    return '<div class="draft-pool-grid ' + (className || '') + '">' + items.map((c) => cardHtml(c)).join('') + '</div>';
  }

  const field = (label, value) => '<div class="draft-field"><span>' + esc(label) + '</span><strong>' +
    esc(text(value).trim() ? text(value) : UNKNOWN) + '</strong></div>';

  function recommendationHtml(view) {
    const cards = list(view.cards);
    const top = isObject(cards[0]) ? cards[0] : null;
    const reasons = top ? list(top.reasons).map(text).filter(Boolean) : [];
    const review = top && text(top.review).trim() ? '<div class="draft-field"><span>Review</span><p>' + esc(top.review) + '</p></div>' : '';
    return '<div class="draft-recommendation-head"><strong>Captured recommendation</strong><span>' + (top ? 'Top recorded card' : UNKNOWN) + '</span></div>' +
      '<div class="draft-recommendation"><div class="draft-recommendation-card">' +
      (top ? cardHtml(top, { recommended: true }) : '<div class="draft-review-empty"><strong>Top recommendation unknown</strong><p>' + UNKNOWN + '</p></div>') +
      '</div><div class="draft-recommendation-text">' + field('Verdict', view.pick_verdict) + field('Comparison', view.pick_comparison) +
      '<div class="draft-field"><span>Reasons</span><ul>' + (reasons.length ? reasons : [UNKNOWN]).map((r) => '<li>' + esc(r) + '</li>').join('') + '</ul></div>' +
      review + '</div></div><div class="draft-context">' + field('Pool colors', view.pool_colors) + field('Pool context', view.pool_note) +
      field('Synergy context', view.synergy_note) + '</div>';
  }

  function adviceHtml(advice) {
    if (!isObject(advice)) {
      return '<div class="draft-advice draft-advice-none"><strong>No captured advice</strong><p>No live advice was captured before this pick.</p></div>';
    }
    const kind = text(advice.kind);
    const label = own(ADVICE_KINDS, kind) ? ADVICE_KINDS[kind] : 'Advice status unknown';
    const at = advice.captured_at_ms === null || advice.captured_at_ms === undefined ? 'Capture time unknown' : dateLabel(advice.captured_at_ms);
    return '<div class="draft-advice draft-advice-' + esc(kind.replace(/[^a-z0-9_-]/gi, '') || 'unknown') + '"><div class="draft-advice-head"><strong>' + esc(label) +
      '</strong><span>' + esc(at) + '</span></div>' + recommendationHtml(isObject(advice.view) ? advice.view : {}) + '</div>';
  }

  function renderDecision(d) {
    const pack = Array.isArray(d.pack) ? d.pack : null;
    const chosen = list(d.chosen);
    const chosenIds = new Set(chosen.map(cardId));
    const warnings = list(d.warnings).map(text).filter(Boolean);
    const poolBefore = list(d.pool_before);
    return '<section class="draft-pick" data-draft-pick="' + esc(decisionKey(d)) + '">' +
      '<div class="draft-section-head"><div><span class="draft-eyebrow">Pack ' + numberOr0(d.pack_number) + SEP + 'Pick ' + numberOr0(d.pick_number) +
      '</span><h3>Recorded pack</h3></div><span>' + (pack ? plural(pack.length, 'card', 'cards') : 'Pack not captured') + '</span></div>' +
      (pack ? '<div class="draft-pack-grid">' + pack.map((c) => cardHtml(c, { chosenIds })).join('') + '</div>'
        : '<div class="draft-review-empty"><strong>Missing pack</strong><p>The journal recorded this pick without a pack payload.</p></div>') +
      (chosen.length ? '<p class="draft-choice"><strong>Recorded choice' + (chosen.length > 1 ? 's' : '') + '</strong> ' + esc(chosen.map(cardName).join(', ')) + '</p>'
        : '<div class="draft-review-empty"><strong>Missing choice</strong><p>No card choice was recorded for this slot.</p></div>') +
      (warnings.length ? '<ul class="draft-warnings">' + warnings.map((w) => '<li>' + esc(w) + '</li>').join('') + '</ul>' : '') +
      '<div class="draft-section-head"><h4 class="draft-pool-head">' + (d.pool_before_complete === false ? 'Pool before is partial' : 'Recorded pool before this pick') +
      '</h4><span>' + plural(copyCount(poolBefore), 'card', 'cards') + '</span></div>' +
      poolHtml(poolBefore, 'No earlier choices were recorded') + adviceHtml(d.advice) + '</section>';
  }

  function buildSummaryHtml(build) {
    const view = isObject(build.view) ? build.view : {};
    const count = (v) => (finite(v) ? String(v) : UNKNOWN);
    const deck = ['cards', 'main_deck', 'deck', 'library'].map((k) => view[k]).find(Array.isArray);
    const basics = list(view.basic_lands).filter(isObject);
    const basicsHtml = basics.length
      ? '<strong>' + basics.reduce((s, b) => s + (finite(b.qty) ? b.qty : 0), 0) + ' basics</strong> ' + basics.map((b) =>
        '<span class="draft-chip">' + esc(text(b.name) || UNKNOWN) + ' ' + esc(finite(b.qty) ? '\u00d7' + b.qty : UNKNOWN) + '</span>').join('')
      : esc(UNKNOWN);
    return '<div class="draft-build-facts">' + field('Colors', view.colors) + field('Spells', count(view.spell_count)) +
      field('Lands', count(view.land_count)) + field('Pool', count(view.pool_size)) + '</div>' +
      poolHtml(deck, 'No deck cards were recorded', 'is-small') + '<div class="draft-basics"><span>Basic land plan</span> ' + basicsHtml + '</div>';
  }

  function renderRecord() {
    const el = $('draft-review-detail');
    if (!el) return;
    if (state.loadingRecord) { el.dataset.loaded = 'false'; el.innerHTML = '<p class="draft-review-empty">Loading recorded draft\u2026</p>'; return; }
    const r = state.record;
    if (!r) {
      el.dataset.loaded = 'false';
      el.innerHTML = '<div class="draft-review-empty"><strong>Select a draft to review</strong><p>Choose a local draft from the list to inspect recorded decisions.</p></div>';
      return;
    }
    const decisions = list(r.decisions).filter(isObject);
    state.pickIndex = decisions.length ? Math.min(Math.max(0, state.pickIndex), decisions.length - 1) : 0;
    const [statusLabel] = statusOf(r.status);
    const [captureLabel] = captureOf(r.complete);
    const picks = numberOr0(r.pick_count);
    const current = decisions[state.pickIndex];
    const options = decisions.map((d, i) => '<option value="' + esc(decisionKey(d)) + '"' + (i === state.pickIndex ? ' selected' : '') + '>Pack ' +
      numberOr0(d.pack_number) + SEP + 'Pick ' + numberOr0(d.pick_number) + '</option>').join('');
    const finalPool = Array.isArray(r.final_pool) ? r.final_pool : null;
    const build = isObject(r.build) ? r.build : null;
    const buildKind = build && own(BUILD_KINDS, build.kind) ? BUILD_KINDS[build.kind] : 'Build status unknown';
    el.dataset.loaded = 'true';
    el.innerHTML = '<div class="draft-detail-toolbar"><button type="button" class="sim-btn secondary" id="draft-back">\u2190 All drafts</button>' +
      '<div class="draft-detail-title"><span class="draft-eyebrow">' + esc((text(r.set) || 'Set unknown') + SEP + (text(r.format) || 'Format unknown')) + '</span><h2>' +
      esc(text(r.event_name) || 'Unnamed draft') + '</h2><small>' + esc(sourceLabel(r.source) + SEP + statusLabel + SEP + captureLabel + SEP + picks + ' recorded ' + (picks === 1 ? 'pick' : 'picks')) +
      '</small></div><div class="draft-pick-nav"><button type="button" class="sim-btn secondary" id="draft-pick-prev"' + (state.pickIndex <= 0 ? ' disabled' : '') + '>\u2190 Prev</button>' +
      '<select id="draft-pick-selector" aria-label="Recorded pick">' + options + '</select>' +
      '<button type="button" class="sim-btn secondary" id="draft-pick-next"' + (state.pickIndex >= decisions.length - 1 ? ' disabled' : '') + '>Next \u2192</button></div></div>' +
      '<p class="draft-capture-note">' + esc((r.complete === true ? 'Capture coverage is complete.' : 'Capture is incomplete; unknown slots are not inferred.') +
        (list(r.notes).length ? ' ' + list(r.notes).map(text).join(SEP) : '')) + '</p>' +
      (current ? renderDecision(current) : '<div class="draft-review-empty"><strong>No recorded decisions</strong><p>This draft has no pick payloads to review.</p></div>') +
      '<div class="draft-lower"><section class="section" id="draft-final-pool"><div class="draft-section-head"><div><span class="draft-eyebrow">' +
      (r.final_pool_complete === true ? 'Complete' : 'Partial') + '</span><h3>Final pool</h3></div><span>' + plural(copyCount(finalPool), 'card', 'cards') + '</span></div>' +
      poolHtml(finalPool, 'No final pool was recorded', 'is-small') + '</section>' +
      '<section class="section" id="draft-build-summary"><div class="draft-section-head"><div><span class="draft-eyebrow">' + esc(build ? buildKind : 'No build') +
      '</span><h3>Existing build summary</h3></div></div>' + (build ? buildSummaryHtml(build) : '<p class="draft-review-empty">No existing build summary was recorded.</p>') +
      '</section></div>';
    bindArtFallbacks(el);
  }

  function bindArtFallbacks(el) {
    for (const img of el.querySelectorAll('img.draft-art')) {
      img.addEventListener('error', () => {
        img.hidden = true;
        if (img.nextElementSibling) img.nextElementSibling.hidden = false;
      }, { once: true });
    }
  }

  function movePick(step) {
    const decisions = list(state.record && state.record.decisions).filter(isObject);
    if (!decisions.length) return;
    state.pickIndex = Math.min(decisions.length - 1, Math.max(0, state.pickIndex + step));
    renderRecord();
  }

  // ---- import -------------------------------------------------------------------------------

  async function importLog() {
    if (!state.invoke || state.importBusy) return;
    state.importBusy = true;
    const button = $('draft-import');
    if (button) button.disabled = true;
    setStatus('Choose an Arena log in the native file picker\u2026', 'busy');
    try {
      const receipt = await state.invoke('import_draft_log');
      if (receipt === null || receipt === undefined) {
        setStatus('Import cancelled \u2014 no changes made.', '');
      } else {
        const n = finite(receipt.drafts_imported) ? receipt.drafts_imported : 0;
        const m = finite(receipt.drafts_updated) ? receipt.drafts_updated : 0;
        const warnings = list(receipt.warnings).map(text).filter(Boolean);
        setStatus('Imported ' + n + ' draft' + (n === 1 ? '' : 's') + '; updated ' + m + '.' +
          (warnings.length ? ' Warnings: ' + warnings.join(SEP) : ''), warnings.length ? 'warning' : 'success');
        await loadHistory();
      }
    } catch (e) {
      setStatus('Import failed: ' + (errorText(e) || 'Unknown error'), 'error');
    } finally {
      state.importBusy = false;
      if (button) button.disabled = false;
    }
  }

  // ---- mount --------------------------------------------------------------------------------

  function mount(options) {
    if (mounted) return;
    mounted = true;
    const o = options || {};
    state.invoke = typeof o.invoke === 'function' ? o.invoke : null;
    state.listen = typeof o.listen === 'function' ? o.listen : null;
    document.addEventListener('click', (event) => {
      const target = event.target instanceof Element ? event.target : null;
      if (!target) return;
      if (target.closest('#draft-refresh')) { loadHistory(); return; }
      if (target.closest('#draft-import')) { importLog(); return; }
      const scope = $('draft-review-root');
      if (!scope || !scope.contains(target)) return;
      if (target.closest('#draft-review-retry')) { loadHistory(); return; }
      const row = target.closest('button.draft-list-row');
      if (row) { openDraft(row.getAttribute('data-draft-id')); return; }
      if (target.closest('#draft-back')) {
        state.selectedId = null; state.record = null; state.pickIndex = 0;
        generation += 1;
        state.loadingRecord = false;
        renderList();
        renderRecord();
        return;
      }
      const prev = target.closest('#draft-pick-prev');
      if (prev && !prev.disabled) { movePick(-1); return; }
      const next = target.closest('#draft-pick-next');
      if (next && !next.disabled) movePick(1);
    });
    document.addEventListener('change', (event) => {
      if (!(event.target instanceof HTMLSelectElement) || event.target.id !== 'draft-pick-selector') return;
      const decisions = list(state.record && state.record.decisions).filter(isObject);
      const at = decisions.findIndex((d) => decisionKey(d) === event.target.value);
      if (at >= 0) { state.pickIndex = at; renderRecord(); }
    });
    document.addEventListener('keydown', (event) => {
      if (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight') return;
      const view = $('draft-review');
      if (!state.opened || !view || view.hidden) return;
      const focused = document.activeElement;
      if (focused && /^(INPUT|TEXTAREA|SELECT)$/.test(focused.tagName)) return;
      event.preventDefault();
      movePick(event.key === 'ArrowLeft' ? -1 : 1);
    });
    if (state.listen) {
      try {
        Promise.resolve(state.listen('draft-history-update', async () => {
          const before = state.selectedId;
          await loadHistory();
          if (before !== null && state.selectedId === before) await openDraft(before);
        })).catch(() => {});
      } catch (e) {
        // Without the subscription the list still loads on open and on refresh.
      }
    }
    renderList();
    renderRecord();
  }

  function open() {
    state.opened = true;
    return loadHistory();
  }

  root.TavoDraftReview = Object.freeze({ mount, open, refresh: loadHistory });
})(typeof window !== 'undefined' ? window : globalThis);
