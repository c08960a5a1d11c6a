// SPDX-License-Identifier: MIT
// The recorded deck dialog of the match history: the deck submitted in each recorded game of one
// match or of every recorded match of a run, card by card, with a card image preview above it.
// It shows only what was saved with the match. Defines window.TavoRecordedDeck; the history's
// "Deck" buttons call its `open`, and the dialog state lives in the history controller's state.
(function (root) {
  'use strict';

  const DECK_ID = 'recorded-deck-dialog';
  const PREVIEW_ID = 'deck-card-preview-dialog';

  function esc(value) {
    if (value === null || value === undefined) return '';
    return String(value).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
  }
  const text = (v) => (v === null || v === undefined ? '' : String(v));
  const list = (v) => (Array.isArray(v) ? v : []);
  const finite = (v) => typeof v === 'number' && Number.isFinite(v);
  const recordIdOf = (r) => text(r && (r.record_id !== undefined && r.record_id !== null ? r.record_id : r.id));
  const failureText = (e) => (e && typeof e.message === 'string' && e.message) || (typeof e === 'string' ? e : '');
  const safeImageUrl = (value) => (root.TavoHistory && typeof root.TavoHistory.safeImageUrl === 'function'
    ? root.TavoHistory.safeImageUrl(value) : '');

  // The one controller whose dialog is showing (the dialogs are shared by the document).
  let active = null;

  function showDialog(dialog) {
    if (dialog.open) return;
    if (typeof dialog.showModal === 'function') dialog.showModal(); else dialog.setAttribute('open', '');
  }
  function hideDialog(dialog) {
    if (!dialog) return;
    if (typeof dialog.close === 'function' && dialog.open) dialog.close();
    dialog.removeAttribute('open');
  }
  const deckDialog = () => document.getElementById(DECK_ID);
  const previewDialog = () => document.getElementById(PREVIEW_ID);
  const isOpen = (dialog) => !!dialog && (dialog.open || dialog.hasAttribute('open'));

  function ensureDeckDialogs() {
    if (deckDialog() && previewDialog()) return;
    for (const [id, title] of [[DECK_ID, 'recorded-deck-title'], [PREVIEW_ID, 'deck-card-preview-title']]) {
      if (document.getElementById(id)) continue;
      const dialog = document.createElement('dialog');
      dialog.id = id;
      dialog.className = 'recorded-deck-dialog' + (id === PREVIEW_ID ? ' deck-card-preview-dialog' : '');
      dialog.setAttribute('aria-labelledby', title);
      dialog.addEventListener('click', onClick);
      // Escape goes through the same close road as the buttons (focus return, token).
      dialog.addEventListener('cancel', (event) => { event.preventDefault(); onEscape(); });
      dialog.addEventListener('keydown', (event) => {
        if (event.key === 'Escape' && onEscape()) { event.preventDefault(); event.stopPropagation(); }
      });
      // A thumbnail that cannot load leaves its button with the placeholder look.
      dialog.addEventListener('error', (event) => {
        const img = event.target;
        if (!(img instanceof HTMLImageElement) || !img.hasAttribute('data-deck-thumb')) return;
        const button = img.parentElement;
        img.remove();
        if (button) { button.classList.add('recorded-deck-thumb-missing'); button.textContent = '?'; }
      }, true);
      document.body.appendChild(dialog);
    }
  }

  // ---- markup -----------------------------------------------------------------------------------

  function head(closeLabel, title) {
    return '<button type="button" class="recorded-deck-close" data-deck-close aria-label="' + esc(closeLabel) + '">\u00d7</button>' +
      '<p class="recorded-deck-kicker">Saved deck</p><h2 id="recorded-deck-title">' + esc(title) + '</h2>';
  }

  function loadingMarkup() {
    return head('Close recorded deck', 'Loading deck\u2026') +
      '<p class="recorded-deck-lede">Loading the deck saved with this match.</p>' +
      '<div class="recorded-deck-loading" role="status"><span class="history-spinner" aria-hidden="true"></span>Checking saved games\u2026</div>';
  }

  function errorMarkup(message) {
    return head('Close saved deck', 'Deck unavailable') +
      '<p class="recorded-deck-error" role="alert">' + esc(message) + '</p>' +
      '<div class="recorded-deck-actions"><button type="button" class="history-btn" data-deck-retry>Try again</button>' +
      '<button type="button" class="history-btn" data-deck-close>Close</button></div>';
  }

  function gameTotal(game, cards) {
    if (game.status === 'unavailable') return null;
    if (finite(game.total_cards)) return game.total_cards;
    if (cards.length) return cards.reduce((sum, c) => sum + Math.max(0, finite(c && c.qty) ? c.qty : 0), 0);
    return null;
  }

  function manaMarkup(card) {
    const cost = text(card.mana_cost);
    if (card.is_land === true && !cost.trim()) return '';
    const symbols = root.TavoManaSymbols;
    if (symbols && typeof symbols.cost === 'function') return symbols.cost(cost, { className: 'history-mana-cost' });
    return '<span class="history-mana-cost">' + esc(cost.trim() || 'Mana cost unavailable') + '</span>';
  }

  function cardRow(card) {
    const c = card && typeof card === 'object' ? card : {};
    const name = text(c.name) || 'Unknown card';
    const qty = finite(c.qty) ? c.qty : 0;
    const image = text(c.image);
    const crop = text(c.art_crop);
    const preview = safeImageUrl(image ? image : crop);
    const thumb = safeImageUrl(crop ? crop : image);
    let art;
    let label;
    if (preview) {
      const data = ' data-deck-preview data-card-name="' + esc(name) + '" data-card-image="' + esc(preview) + '"';
      art = '<button type="button" class="recorded-deck-thumb' + (thumb ? '' : ' recorded-deck-thumb-missing') + '"' + data +
        ' aria-label="' + esc('Preview ' + name) + '">' +
        (thumb ? '<img data-deck-thumb src="' + esc(thumb) + '" alt="" loading="lazy" referrerpolicy="no-referrer">' : '?') + '</button>';
      label = '<button type="button" class="recorded-deck-name"' + data + ' aria-label="' + esc(name + ' card preview') + '">' + esc(name) + '</button>';
    } else {
      art = '<span class="recorded-deck-thumb recorded-deck-thumb-missing" aria-hidden="true">?</span>';
      label = '<span class="recorded-deck-name">' + esc(name) + '</span>';
    }
    return '<li class="recorded-deck-card"><span class="recorded-deck-qty">' + esc(qty + '\u00d7') + '</span>' + art +
      '<span class="recorded-deck-text">' + label + manaMarkup(c) + '</span></li>';
  }

  function gameSection(entry, record) {
    const game = entry.game;
    const cards = list(game.cards);
    const unavailable = game.status === 'unavailable';
    const kicker = record ? 'vs ' + (text(record.opponent_name) || 'Opponent unknown') : 'Match context unavailable';
    const number = finite(game.game_number) && game.game_number !== 0 ? game.game_number : '?';
    const total = gameTotal(game, cards);
    const notes = [];
    if (game.complete === false || game.truncated === true) notes.push('Recording ended early.');
    if (game.metadata_complete === false && !unavailable) notes.push('Some card names are unavailable.');
    let body;
    if (unavailable) body = '<p class="recorded-deck-empty">Deck not recorded for this game.</p>';
    else if (!cards.length) body = '<p class="recorded-deck-empty">Card details are unavailable for this game.</p>';
    else body = '<ul class="recorded-deck-cards">' + cards.map(cardRow).join('') + '</ul>';
    return '<section class="recorded-deck-game" data-deck-record-id="' + esc(entry.recordId) + '">' +
      '<p class="recorded-deck-kicker">' + esc(kicker) + '</p>' +
      '<div class="recorded-deck-game-head"><h3>' + esc('Game ' + number) + '</h3>' +
      (total === null ? '' : '<span class="recorded-deck-total">' + esc(total + ' cards') + '</span>') + '</div>' +
      notes.map((n) => '<p class="recorded-deck-note">' + esc(n) + '</p>').join('') + body + '</section>';
  }

  function resultMarkup(controller, results) {
    const records = list(controller.state.records);
    const byId = new Map();
    for (const r of records) if (r && typeof r === 'object' && !byId.has(recordIdOf(r))) byId.set(recordIdOf(r), r);
    const games = [];
    for (const result of results) {
      for (const game of result.games) {
        if (game && typeof game === 'object') games.push({ recordId: result.record_id, game });
      }
    }
    const body = games.length
      ? games.map((g) => gameSection(g, byId.get(g.recordId) || null)).join('')
      : '<div class="recorded-deck-none"><strong>No saved deck available</strong><p>This match has no deck snapshot to show.</p></div>';
    return head('Close saved deck', 'Deck for this match') +
      '<p class="recorded-deck-lede">Shows only cards saved with this match. Draft picks, pools and sideboards are not included.</p>' +
      body + '<div class="recorded-deck-actions"><button type="button" class="history-btn" data-deck-close>Close</button></div>';
  }

  // ---- loading ----------------------------------------------------------------------------------

  async function loadDeck(controller, invoke, recordIds, focus) {
    ensureDeckDialogs();
    const state = controller.state;
    if (!state.deckDialog) state.deckDialog = { previewFocus: null };
    state.returnFocus = focus;
    state.lastDeckTargets = recordIds.slice();
    const token = ++state.deckToken;
    active = { controller, invoke };
    const dialog = deckDialog();
    showDialog(dialog);
    dialog.innerHTML = loadingMarkup();
    const results = [];
    try {
      if (typeof invoke !== 'function') throw new Error('Recorded deck transport unavailable.');
      for (const id of recordIds) {
        const answer = await invoke('get_recorded_match_decks', { recordId: id });
        if (token !== state.deckToken) return;
        const a = answer && typeof answer === 'object' ? answer : {};
        if (typeof a.error === 'string' && a.error && !Array.isArray(a.games)) throw new Error(a.error);
        results.push({ record_id: id, games: list(a.games) });
      }
    } catch (e) {
      if (token !== state.deckToken) return;
      dialog.innerHTML = errorMarkup(failureText(e) || 'The recorded deck could not be opened.');
      return;
    }
    dialog.innerHTML = resultMarkup(controller, results);
  }

  function open(options) {
    const o = options || {};
    if (!o.controller || !o.controller.state) return;
    const ids = list(o.recordIds).map(text).map((s) => s.trim()).filter(Boolean);
    if (!ids.length) return;
    const describe = typeof o.controller.describeFocus === 'function' ? o.controller.describeFocus : () => null;
    loadDeck(o.controller, o.invoke, ids, o.button ? describe(o.button) : null);
  }

  // ---- preview and closing ------------------------------------------------------------------------

  function openCardPreview(button) {
    const image = safeImageUrl(button.getAttribute('data-card-image'));
    if (!image || !active) return;
    const state = active.controller.state;
    if (!state.deckDialog) state.deckDialog = { previewFocus: null };
    state.deckDialog.previewFocus = button;
    const name = text(button.getAttribute('data-card-name'));
    const dialog = previewDialog();
    dialog.innerHTML = '<button type="button" class="recorded-deck-close" data-preview-close aria-label="Close card preview">\u00d7</button>' +
      '<h2 id="deck-card-preview-title">' + esc(name || 'Card preview') + '</h2>' +
      '<img class="deck-card-preview-image" src="' + esc(image) + '" alt="' + esc(name || 'Card preview') + '" referrerpolicy="no-referrer">';
    showDialog(dialog);
    dialog.querySelector('[data-preview-close]').focus();
  }

  function closePreview() {
    const dialog = previewDialog();
    hideDialog(dialog);
    const state = active && active.controller.state;
    const back = state && state.deckDialog ? state.deckDialog.previewFocus : null;
    if (state && state.deckDialog) state.deckDialog.previewFocus = null;
    if (back && back.isConnected) back.focus({ preventScroll: true });
  }

  function closeDeck() {
    hideDialog(previewDialog());
    hideDialog(deckDialog());
    if (!active) return;
    const controller = active.controller;
    controller.state.deckToken += 1;
    if (controller.state.deckDialog) controller.state.deckDialog.previewFocus = null;
    if (controller.state.returnFocus && typeof controller.restoreFocus === 'function') {
      controller.restoreFocus(controller.state.returnFocus);
    }
  }

  // Escape closes the preview first, then the deck dialog; true when it closed something.
  function onEscape() {
    if (isOpen(previewDialog())) { closePreview(); return true; }
    if (isOpen(deckDialog())) { closeDeck(); return true; }
    return false;
  }

  function onClick(event) {
    const target = event.target instanceof Element ? event.target : null;
    const control = target && target.closest('button');
    if (!control) return;
    if (control.hasAttribute('data-preview-close')) { closePreview(); return; }
    if (control.hasAttribute('data-deck-close')) { closeDeck(); return; }
    if (control.hasAttribute('data-deck-retry') && active) {
      const { controller, invoke } = active;
      loadDeck(controller, invoke, list(controller.state.lastDeckTargets), controller.state.returnFocus);
      return;
    }
    if (control.hasAttribute('data-deck-preview')) openCardPreview(control);
  }

  root.TavoRecordedDeck = Object.freeze({ open, escape: onEscape });
})(typeof window !== 'undefined' ? window : globalThis);
