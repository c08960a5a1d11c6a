// SPDX-License-Identifier: MIT
// The overlay page: mode machine, backend events, the merge of the polled UI snapshot, and the
// draft ranking and deck-build summary views. Views are written into #main as one markup string,
// every backend value escaped first.
(function () {
  'use strict';

  const shell = window.__TAVO__ || null;
  const SEP = ' \u00b7 ';
  const MODES = ['idle', 'draft', 'draft-summary', 'deck', 'syncing'];
  const MANA_NAMES = { W: 'White', U: 'Blue', B: 'Black', R: 'Red', G: 'Green', C: 'Colorless' };
  const BASIC_COLORS = { Plains: 'W', Island: 'U', Swamp: 'B', Mountain: 'R', Forest: 'G' };
  const POLL_MS = 750;
  const PRODUCT_NAME = 'Tavo';
  const PRODUCT_MARK = 'assets/tavo-mark.svg';

  let mode = 'idle';
  let liveSessionActive = false;
  let overlayRevision = 0;
  let draftView = null;
  let draftSummary = null;
  let deckView = null;
  let simView = null;
  let liveGameplaySnapshot = null;
  // Live deck view: spell order, own library or opponent sightings, the lands list, bookmarks.
  let deckSort = 'mana';
  let deckViewMode = 'mine';
  let landsOpen = false;
  let bookmarkRequestToken = 0;
  let bookmarkStatus = { text: '', tone: '' };
  // Card preview: shown and not hidden since; opened by a click and kept until dismissed.
  let previewVisible = false;
  let previewPinned = false;
  const scryfallCache = new Map();
  let draftStatus = { detected: false, error: null, journalUnsaved: null };
  let draftRankingOpen = false;
  let draftRankingKey = '';
  let draftDetailOpen = true;
  let potentialBuildsOpen = false;
  let lastSnapshot = '';
  let lastSnapshotText = '';
  let syncInFlight = false;
  // Window control: the last fitted height and the resize whose completion must fit the height.
  let requestedDeckHeight = 0;
  let deckHeightFrame = 0;
  let pendingExpandResize = null;
  // Title-bar drag: the pointer and its last screen position, movement not yet sent.
  let overlayDrag = null;
  let pendingDragX = 0;
  let pendingDragY = 0;
  let dragRequestInFlight = false;

  const app = document.getElementById('app');
  const main = document.getElementById('main');
  const popup = document.getElementById('power-detail');
  const $ = (id) => document.getElementById(id);

  // A command's answer; a missing shell or a thrown call becomes a rejection.
  const invoke = (command, args) => new Promise((resolve) => resolve(shell.core.invoke(command, args)));
  // Window and panel commands: a failure (also "Command ... not found") is ignored.
  const send = (command, args) => invoke(command, args).catch(() => {});

  // ---- page helpers -------------------------------------------------------------------------

  function esc(value) {
    if (value === null || value === undefined) return '';
    const plain = String(value);
    // Most texts hold none of the five characters: one test instead of five replacements.
    if (!/[&<>'"]/.test(plain)) return plain;
    return plain.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
      .replace(/'/g, '&#39;').replace(/"/g, '&quot;');
  }
  const text = (v) => (typeof v === 'string' ? v : '');
  const list = (v) => (Array.isArray(v) ? v : []);
  const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

  function manaCodes(value, fallback) {
    const source = value === null || value === undefined || String(value) === '' ? fallback : value;
    const out = [];
    for (const ch of String(source === null || source === undefined ? '' : source).toUpperCase()) {
      if ('WUBRGC'.includes(ch) && !out.includes(ch)) out.push(ch);
    }
    return out;
  }
  function symbolOf(code) {
    const mana = window.TavoManaSymbols;
    if (mana && typeof mana.symbol === 'function') return mana.symbol(code, { assetBase: 'assets/' });
    return '<span class="mana-text">' + esc(code) + '</span>';
  }
  function manaSymbols(value, fallback) {
    return manaCodes(value, fallback).map(symbolOf).join('');
  }
  function manaLine(value, fallback, extra) {
    const symbols = manaSymbols(value, fallback);
    if (!symbols) return '';
    return '<span class="mana-line' + (extra ? ' ' + esc(extra) : '') + '">' + symbols + '</span>';
  }
  // A cost's symbols take long to lay out and every row of every update asks again: kept per
  // cost text, a bounded number of them.
  const manaCostCache = new Map();
  const MANA_COST_CACHE_LIMIT = 512;
  function manaCostLine(cost, fallback) {
    const trimmed = cost === null || cost === undefined ? '' : String(cost).trim();
    if (!trimmed && fallback !== undefined && fallback !== null) return manaLine(fallback, '', 'mana-compact');
    const ui = window.TavoCardUI;
    if (!ui) return esc(trimmed);
    return heldMarkup(trimmed, () => ui.manaCostMarkup(trimmed, { assetBase: 'assets/' }));
  }
  // Deck rows draw a symbol as the content image of its 16 px box: no image element per symbol
  // to load while the markup is parsed, drawn as the image would be. The rules, one per symbol
  // image, are made once from the shared symbol table. A line with a symbol that has no image
  // keeps the shared markup (null here).
  let glyphFiles = null;
  const glyphClass = (file) => 'glyph-' + file.replace(/\.png$/, '').replace(/[^A-Za-z0-9-]/g, '-');
  function glyphTable() {
    if (glyphFiles !== null) return glyphFiles;
    const mana = window.TavoManaSymbols;
    glyphFiles = mana && mana.tokenMap ? mana.tokenMap : {};
    const rules = new Set();
    for (const file of Object.values(glyphFiles)) {
      rules.add('.mana.' + glyphClass(file) + ' { content: url("assets/mana-symbols/' + file + '"); }');
    }
    const sheet = document.createElement('style');
    sheet.textContent = Array.from(rules).join('\n');
    document.head.appendChild(sheet);
    return glyphFiles;
  }
  function symbolGlyphs(codes, classes, label) {
    const files = glyphTable();
    if (!codes.length) return null;
    let glyphs = '';
    for (const code of codes) {
      if (!Object.prototype.hasOwnProperty.call(files, code)) return null;
      glyphs += '<span class="mana ' + glyphClass(files[code]) + '" aria-hidden="true"></span>';
    }
    return '<span class="' + esc(classes) + '" role="img" aria-label="' + esc(label) + '">' + glyphs + '</span>';
  }
  function heldMarkup(key, make) {
    const held = manaCostCache.get(key);
    if (held !== undefined) return held;
    const markup = make();
    if (manaCostCache.size >= MANA_COST_CACHE_LIMIT) manaCostCache.clear();
    manaCostCache.set(key, markup);
    return markup;
  }
  // A row's cost of one face whose every symbol has an image, else the shared markup.
  function costGlyphs(cost, fallback) {
    const trimmed = cost === null || cost === undefined ? '' : String(cost).trim();
    if (!trimmed || !window.TavoCardUI) return manaCostLine(trimmed, fallback);
    return heldMarkup('\u0001' + trimmed, () => {
      const codes = [];
      const pattern = /\{([^{}]*)\}/g;
      let match;
      while ((match = pattern.exec(trimmed)) !== null) codes.push(match[1].trim().toUpperCase());
      const glyphs = trimmed.includes('//') ? null : symbolGlyphs(codes, 'mana-cost', 'Mana cost ' + trimmed);
      return glyphs !== null ? glyphs : manaCostLine(trimmed, fallback);
    });
  }
  function colourGlyphs(value, fallback, extra) {
    const codes = manaCodes(value, fallback);
    if (!codes.length) return '';
    const glyphs = symbolGlyphs(codes, 'mana-line ' + extra, codes.map((c) => MANA_NAMES[c] + ' mana').join(', '));
    return glyphs !== null ? glyphs : manaLine(value, fallback, extra);
  }
  function cardName(name, colours) {
    return '<span class="card-name">' + esc(name) + manaLine(colours, '', 'card-mana') + '</span>';
  }
  function faceImagesAttr(card) {
    const faces = list(card && card.image_faces).filter((f) => typeof f === 'string' && f !== '');
    if (!faces.length) return '';
    const name = text(card.name) || 'card';
    return ' data-face-images="' + esc(JSON.stringify(faces)) + '" data-full-image="' +
      esc(text(card.image)) + '" tabindex="0" role="button" aria-label="' +
      esc('Inspect both faces of ' + name) + '"';
  }
  function faceImagesFromRow(row) {
    try {
      const parsed = JSON.parse(row.getAttribute('data-face-images') || '');
      return Array.isArray(parsed) ? parsed : [];
    } catch (e) {
      return [];
    }
  }

  // ---- markup patching ----------------------------------------------------------------------
  // A view as a tree of markup: a string is one element written whole; {open, kids, close} is one
  // element whose children are patched one by one. patchMarkup leaves every element whose markup
  // is unchanged in place and parses only the new ones in one go, so the DOM ends exactly as
  // writing the whole markup would make it, at the cost of the rows that changed.
  const markupKey = (node) => (typeof node === 'string' ? node
    : node.key || '\u0001' + node.open + '\u0001' + node.close);
  // The markup of nodes, gathered piece by piece for one join.
  function appendMarkup(node, out) {
    if (typeof node === 'string') {
      out.push(node);
      return;
    }
    out.push(node.open);
    for (const kid of node.kids) appendMarkup(kid, out);
    out.push(node.close);
  }
  function markupOf(nodes) {
    const out = [];
    for (const node of nodes) appendMarkup(node, out);
    return out.join('');
  }

  // A parsed element with the node it was written from. Its children are matched to the node's
  // only when a patch looks into it, so a view written whole and never patched walks nothing.
  const heldElement = (el, node) => (el && el.nodeType === 1 ? { key: markupKey(node), el, node, kids: undefined }
    : null);
  // The entries of a held element's children, or null when they do not match its node's.
  function heldKids(entry) {
    if (entry.kids !== undefined) return entry.kids;
    const kids = entry.node.kids;
    const children = entry.el.childNodes;
    let matched = children.length === kids.length ? [] : null;
    for (let i = 0; matched !== null && i < kids.length; ++i) {
      const kid = heldElement(children[i], kids[i]);
      if (kid) matched.push(kid);
      else matched = null;
    }
    entry.kids = matched;
    return matched;
  }

  // One group of siblings: each node takes a held element of equal key, the rest wait in `fresh`.
  // A held element whose children no longer match its markup is replaced whole.
  function planSiblings(held, nodes, fresh) {
    const pool = new Map();
    for (const entry of held) {
      const same = pool.get(entry.key);
      if (same) same.push(entry);
      else pool.set(entry.key, [entry]);
    }
    const gone = [];
    const slots = nodes.map((node) => {
      const same = pool.get(markupKey(node));
      let entry = same && same.length ? same.shift() : null;
      let kids = null;
      if (entry && typeof node !== 'string') {
        const heldChildren = heldKids(entry);
        if (heldChildren !== null) {
          kids = planSiblings(heldChildren, node.kids, fresh);
        } else {
          gone.push(entry);
          entry = null;
        }
      }
      const slot = { node, entry, kids };
      if (!entry) fresh.push(slot);
      return slot;
    });
    for (const same of pool.values()) gone.push(...same);
    return { slots, gone };
  }

  function applySiblings(parent, plan) {
    for (const entry of plan.gone) entry.el.remove();
    let cursor = parent.firstChild;
    return plan.slots.map((slot) => {
      const entry = slot.entry;
      if (slot.kids) entry.kids = applySiblings(entry.el, slot.kids);
      entry.node = slot.node;
      if (entry.el === cursor) cursor = cursor.nextSibling;
      else parent.insertBefore(entry.el, cursor);
      return entry;
    });
  }

  // The container still holds exactly what the last patch wrote there.
  function markupIntact(container, written) {
    const present = container.childNodes;
    return written !== null && written.container === container && present.length === written.held.length &&
      written.held.every((entry, i) => present[i] === entry.el);
  }

  // Writes `nodes` into `container`; `written` is what the last call returned for it (stale when
  // anything else wrote the container since). Returns what the next call needs.
  function patchMarkup(container, written, nodes) {
    const present = container.childNodes;
    if (!markupIntact(container, written)) {
      // Nothing to keep: parsed in place, which spares moving every node out of a template.
      container.innerHTML = markupOf(nodes);
      const held = [];
      for (let i = 0; i < nodes.length; ++i) {
        const entry = present.length === nodes.length ? heldElement(present[i], nodes[i]) : null;
        if (!entry) return null;
        held.push(entry);
      }
      return { container, held };
    }
    const fresh = [];
    const plan = planSiblings(written.held, nodes, fresh);
    if (fresh.length) {
      const parsed = document.createElement('template');
      parsed.innerHTML = markupOf(fresh.map((slot) => slot.node));
      const made = Array.from(parsed.content.childNodes);
      const entries = made.length === fresh.length ? fresh.map((slot, i) => heldElement(made[i], slot.node)) : [null];
      if (entries.some((entry) => entry === null)) {
        // Markup that does not parse as one element per node: written whole, patched next time from scratch.
        container.innerHTML = markupOf(nodes);
        return null;
      }
      fresh.forEach((slot, i) => { slot.entry = entries[i]; });
    }
    return { container, held: applySiblings(container, plan) };
  }

  function basicColor(name) {
    return BASIC_COLORS[name] || 'C';
  }
  function cardMetadataLine(card, isLand) {
    const c = card || {};
    const name = text(c.name);
    const known = c.metadata_available === true && name !== 'Unknown card' && !/^#\d+$/.test(name);
    if (!known) {
      return '<span class="card-metadata-note" title="Card metadata unavailable">Card metadata unavailable</span>';
    }
    const cost = text(c.mana_cost).trim();
    if (cost) return costGlyphs(cost, c.colors);
    if (isLand) return colourGlyphs(c.colors, basicColor(name), 'mana-compact');
    return manaCostLine('', undefined);
  }

  // ---- window control -----------------------------------------------------------------------

  function resizeContentOverlay(command, args) {
    const pending = send(command, args);
    pendingExpandResize = pending;
    pending.then(() => {
      if (pendingExpandResize !== pending) return;
      pendingExpandResize = null;
      requestedDeckHeight = 0;
      requestDeckHeight();
    });
  }

  const fitsContent = () => (mode === 'deck' || mode === 'draft-summary') && !app.classList.contains('compact');

  function requestDeckHeight() {
    if (pendingExpandResize || !fitsContent()) return;
    if (deckHeightFrame) cancelAnimationFrame(deckHeightFrame);
    deckHeightFrame = requestAnimationFrame(() => {
      deckHeightFrame = 0;
      // The frame can outlive a resize, a mode change or a collapse.
      if (pendingExpandResize || !fitsContent()) return;
      const height = Math.ceil(app.getBoundingClientRect().height);
      if (height < 38 || Math.abs(height - requestedDeckHeight) < 2) return;
      requestedDeckHeight = height;
      send('fit_overlay_height', { height });
    });
  }

  // Movement gathered while a move is in flight goes out in one request after it.
  function flushOverlayDrag() {
    if (dragRequestInFlight || (pendingDragX === 0 && pendingDragY === 0)) return;
    const dx = pendingDragX;
    const dy = pendingDragY;
    pendingDragX = 0;
    pendingDragY = 0;
    dragRequestInFlight = true;
    send('move_overlay_by', { dx, dy }).then(() => {
      dragRequestInFlight = false;
      flushOverlayDrag();
    });
  }

  function stopOverlayDrag(event) {
    if (!overlayDrag || !event || event.pointerId !== overlayDrag.id) return;
    overlayDrag = null;
    header.style.cursor = 'grab';
  }

  const header = document.querySelector('header');
  header.addEventListener('pointerdown', (event) => {
    const target = event.target instanceof Element ? event.target : null;
    if (event.button !== 0 || !target || target.closest('button, .header-controls')) return;
    overlayDrag = { id: event.pointerId, x: event.screenX, y: event.screenY };
    try {
      header.setPointerCapture(event.pointerId);
    } catch (e) {
      // A synthetic or already released pointer: the drag still follows its moves.
    }
    header.style.cursor = 'grabbing';
    event.preventDefault();
  });
  header.addEventListener('pointermove', (event) => {
    if (!overlayDrag || event.pointerId !== overlayDrag.id) return;
    // Screen coordinates: the window moving under the pointer does not distort the deltas.
    pendingDragX += event.screenX - overlayDrag.x;
    pendingDragY += event.screenY - overlayDrag.y;
    overlayDrag.x = event.screenX;
    overlayDrag.y = event.screenY;
    flushOverlayDrag();
    event.preventDefault();
  });
  header.addEventListener('pointerup', stopOverlayDrag);
  header.addEventListener('pointercancel', stopOverlayDrag);

  function normalizeBadgeLayoutMode(value) {
    return value === 'deck-below' || value === 'deck-right' ? value : 'auto';
  }
  function setBadgeLayoutMode(value) {
    const chosen = normalizeBadgeLayoutMode(value);
    try {
      localStorage.setItem('tavo.badge-layout-mode', chosen);
    } catch (e) {
      // Storage unavailable: the badges page keeps its own choice.
    }
    send('set_badge_layout_mode', { mode: chosen });
    return chosen;
  }

  // ---- state machine ------------------------------------------------------------------------

  function updateDraftView(view) {
    const v = isRecord(view) ? view : null;
    const key = v ? text(v.set) + '|' + text(v.pick_label) : '';
    if (key !== draftRankingKey) {
      draftRankingOpen = false;
      potentialBuildsOpen = false;
    }
    if (!v || !draftView || text(v.set) !== text(draftView.set) || v.pack_pending === true) {
      potentialBuildsOpen = false;
    }
    draftRankingKey = key;
    draftView = v;
  }

  function setMode(next) {
    if (!MODES.includes(next)) return;
    if (next === 'deck') liveSessionActive = true;
    if (next === 'idle') liveSessionActive = false;
    const previous = mode;
    mode = next;
    const changed = previous !== next;
    if (changed && next === 'draft') draftDetailOpen = true;
    if (changed && next === 'deck') requestedDeckHeight = 0;
    if (next !== 'deck' && previewVisible) hideCardPreview();
    const label = $('mode-label');
    label.textContent = { draft: 'Draft assistant', 'draft-summary': 'Deck build', syncing: 'Syncing',
      idle: 'Waiting', deck: '' }[next];
    label.classList.toggle('muted', next === 'idle' || next === 'syncing');
    label.hidden = next === 'deck';
    const compact = app.classList.contains('compact');
    app.className = ({ draft: 'draft-mode', deck: 'deck-mode', idle: 'idle-mode',
      'draft-summary': 'summary-mode', syncing: '' }[next] + (compact ? ' compact' : '')).trim();
    $('badge-layout-mode').hidden = next !== 'draft';
    $('calibrate-badges').hidden = next !== 'draft';
    $('hide-overlay').hidden = next === 'idle' || next === 'syncing';
    $('open-gameplay-panel').hidden = !(next === 'deck' || next === 'idle');
    if (compact) send('set_overlay_compact', { compact: true });
    // Entering the deck view expands the window once; its updates only refit the height.
    else if (next === 'deck') {
      if (changed) resizeContentOverlay('set_overlay_compact', { compact: false });
    }
    else if (next === 'draft-summary') resizeContentOverlay('set_draft_detail', { open: true });
    else if (next === 'draft') send('set_draft_detail', { open: draftDetailOpen });
    render();
  }

  // The draft status of the snapshot or its event; `journalUnsaved` is why this run's drafts are
  // kept in memory only, until the draft history can be saved.
  function readDraftStatus(status) {
    if (!isRecord(status)) return { detected: false, error: null, journalUnsaved: null };
    return { detected: status.detected === true, error: typeof status.error === 'string' ? status.error : null,
      journalUnsaved: typeof status.journal_unsaved === 'string' ? status.journal_unsaved : null };
  }

  // Above the draft pages while the draft history cannot be saved.
  function showJournalUnsaved() {
    if (!draftStatus.journalUnsaved) return;
    main.insertAdjacentHTML('afterbegin', '<div class="alert journal-unsaved" role="status" data-journal-unsaved>' +
      esc('Not saved yet: this run\u2019s drafts are kept in memory and saved as soon as the draft history can be written (' +
        draftStatus.journalUnsaved + ').') + '</div>');
  }

  function emptyState(title, body) {
    return '<div class="empty"><b>' + esc(title) + '</b><span>' + esc(body) + '</span></div>';
  }

  function render() {
    if (mode !== 'deck') updateBookmarkControls();
    if (mode === 'draft') renderDraft();
    else if (mode === 'draft-summary') renderDraftSummary();
    else if (mode === 'deck') renderDeck();
    else if (mode === 'syncing') main.innerHTML = emptyState('Syncing Arena log', 'Loading the current draft or game\u2026');
    else main.innerHTML = emptyState('Waiting for MTG Arena', 'Start a draft or a game to activate the companion.');
    requestDeckHeight();
  }

  // ---- live deck and opponent view ----------------------------------------------------------

  const DECK_ODDS_TITLE = 'At least one land in 1, 2, or 3 random draws without replacement; horizon capped by ' +
    'cards available in the library.';
  const finite = (v) => typeof v === 'number' && Number.isFinite(v);
  const present = (v) => v !== null && v !== undefined;

  const exactCounts = (view) => Boolean(view) && view.remaining_counts_exact === true;
  const verifiedCounts = (view) => exactCounts(view) || (Boolean(view) && view.partial_counts_verified === true);

  function cardIsKnown(card) {
    const name = text(card && card.name);
    return Boolean(card) && card.metadata_available === true && name !== '' && name !== 'Unknown card' &&
      !/^#\d+$/.test(name);
  }

  function opponentCardIsKnown(card) {
    if (!isRecord(card) || card.metadata_available !== true) return false;
    const name = text(card.name).trim();
    return name !== '' && name !== 'Unknown card' && name !== 'Unknown public card' && !/^#\d+$/.test(name);
  }

  function opponentCardCopies(card) {
    const count = isRecord(card) ? card.count : null;
    return Number.isInteger(count) && count > 0 ? count : null;
  }

  function observedOpponentNameCount(cards) {
    return new Set(list(cards).filter(opponentCardIsKnown).map((c) => text(c.name).trim())).size;
  }

  function observedOpponentColors(cards) {
    const seen = new Set();
    for (const card of list(cards).filter(opponentCardIsKnown)) {
      for (const code of manaCodes(card.colors, '')) seen.add(code);
    }
    return ['W', 'U', 'B', 'R', 'G'].filter((c) => seen.has(c)).join('');
  }

  // The note of a tile without artwork breaks inside its word so that all of it fits the tile.
  const ART_MISSING = '<span>Art un<wbr>avail<wbr>able</span>';
  // A deck row's thumbnail gets its address when it comes near the scrolled view: an image
  // element with an address costs several times more to parse, and rows out of view need none yet.
  function cardThumb(card) {
    const image = text(card.art_crop) || text(card.image);
    return image ? '<img class="thumb" data-thumb="' + esc(image) + '" alt="" decoding="async">'
      : '<span class="thumb placeholder art-missing" aria-label="Artwork unavailable">' + ART_MISSING + '</span>';
  }
  const THUMB_MARGIN = '240px 0px';
  const thumbObserver = typeof IntersectionObserver === 'function' ? new IntersectionObserver((entries) => {
    for (const entry of entries) {
      if (!entry.isIntersecting) continue;
      thumbObserver.unobserve(entry.target);
      loadThumb(entry.target);
    }
  }, { root: main, rootMargin: THUMB_MARGIN }) : null;
  function loadThumb(img) {
    const image = img.getAttribute('data-thumb');
    if (image && !img.hasAttribute('src')) img.setAttribute('src', image);
  }
  // Watches the view's thumbnails still without address; after the view was written whole, the
  // ones before it are let go.
  let watchedThumbs = new WeakSet();
  function watchThumbs(whole) {
    if (whole) {
      if (thumbObserver) thumbObserver.disconnect();
      watchedThumbs = new WeakSet();
    }
    for (const img of main.querySelectorAll('img.thumb[data-thumb]:not([src])')) {
      if (watchedThumbs.has(img)) continue;
      watchedThumbs.add(img);
      if (thumbObserver) thumbObserver.observe(img);
      else loadThumb(img);
    }
  }
  const unknownThumb = '<span class="thumb placeholder" aria-label="Identity unavailable">?</span>';
  // A thumbnail that cannot load (offline, the image host down) shows the face its row draws
  // without an image, the artwork note in the deck view and the "?" tile elsewhere; the image
  // stays inside that face with its address, unseen over the same box.
  main.addEventListener('error', (event) => {
    const img = event.target;
    if (!(img instanceof HTMLImageElement) || !img.classList.contains('thumb') || !img.isConnected) return;
    if (img.parentElement && img.parentElement.classList.contains('thumb-face')) return;
    const face = document.createElement('span');
    if (img.closest('.game-card')) {
      face.className = 'thumb-face placeholder art-missing';
      face.setAttribute('aria-label', 'Artwork unavailable');
      face.innerHTML = ART_MISSING;
    } else {
      face.className = 'thumb-face placeholder';
      face.textContent = '?';
    }
    img.replaceWith(face);
    face.append(img);
  }, true);

  // A row's own part (its element, thumbnail, name and cost) is made again only when a field it
  // is made from changed: a draw changes the counts and odds of every row and nothing else. Kept
  // for the cards of the last view written.
  const ROW_FIELDS = ['name', 'metadata_available', 'is_land', 'rarity', 'image', 'art_crop', 'mana_cost', 'colors'];
  let rowParts = new Map();
  let rowPartsBefore = new Map();
  function beginRowParts() {
    rowPartsBefore = rowParts;
    rowParts = new Map();
  }
  function sameFaces(a, b) {
    const x = list(a);
    const y = list(b);
    return x.length === y.length && x.every((face, i) => face === y[i]);
  }
  function cardRowParts(c) {
    const id = finite(c.arena_id) ? c.arena_id : text(c.name);
    const held = rowParts.get(id) || rowPartsBefore.get(id);
    if (held && ROW_FIELDS.every((field) => held.card[field] === c[field]) &&
        sameFaces(held.card.image_faces, c.image_faces)) {
      rowParts.set(id, held);
      return held;
    }
    const known = cardIsKnown(c);
    const name = known ? text(c.name) : 'Identity unavailable';
    const land = known && c.is_land === true;
    const body = known
      ? cardMetadataLine(c, c.is_land === true)
      : '<span class="card-metadata-note" title="Card metadata unavailable">Card metadata unavailable</span>';
    // An unknown card carries no name: a lookup by its placeholder text would find a wrong card.
    const open = '<div class="game-card mana-card' + (land ? ' land' : '') +
      (known && text(c.rarity) ? ' rarity-' + esc(text(c.rarity)) : '') + '" data-img="' +
      esc(known ? text(c.image) : '') + '"' + (known ? ' data-name="' + esc(name) + '"' + faceImagesAttr(c) : '') +
      '>';
    const parts = { card: c, open, key: markupKey({ open, close: '</div>' }), thumb: known ? cardThumb(c) : unknownThumb,
      body: '<span class="game-card-body"><span class="game-card-name">' + esc(name) + '</span>' + body + '</span>' };
    rowParts.set(id, parts);
    return parts;
  }

  function gameDeckCardRow(card) {
    const c = isRecord(card) ? card : {};
    const verified = verifiedCounts(deckView);
    const hasCount = verified && present(c.remaining) && present(c.qty);
    const hasOdds = verified && finite(c.draw_pct);
    const chance = hasOdds ? Math.min(100, Math.max(0, c.draw_pct)) : 0;
    const count = hasCount ? c.remaining + '/' + c.qty : 'Unavailable';
    const odds = hasOdds ? Math.round(chance) + '%' : 'Unavailable';
    const title = hasCount ? c.remaining + ' of ' + c.qty + ' copies remaining' +
      (hasOdds ? '; ' + Math.round(chance) + '% chance to draw next' : '') : 'Remaining copies unavailable';
    const parts = cardRowParts(c);
    return { open: parts.open, key: parts.key, kids: [parts.thumb, parts.body, '<span class="game-card-stats" title="' +
      esc(title) + '"><b>' + esc(count) + '</b><small>' + esc(odds) + '</small></span>'], close: '</div>' };
  }

  function opponentCardRow(card) {
    const c = isRecord(card) ? card : {};
    const copies = opponentCardCopies(c);
    const stats = copies !== null
      ? '<span class="game-card-stats" title="' + esc(copies + ' physical public sightings; one sighting is ' +
        'retained per tracked object') + '"><b>\u00d7' + esc(copies) + '</b><small>observed copies</small></span>'
      : '<span class="game-card-stats" title="Observed copy count unavailable"><b>Unavailable</b>' +
        '<small>copy count unavailable</small></span>';
    if (!opponentCardIsKnown(c)) {
      return { open: '<div class="game-card mana-card opponent-card" data-img="" data-preview-disabled="true">',
        kids: [unknownThumb, '<span class="game-card-body"><span class="game-card-name">Identity unavailable</span>' +
          '<span class="card-metadata-note">Identity unavailable</span></span>', stats],
        close: '</div>' };
    }
    const land = c.is_land === true;
    return { open: '<div class="game-card mana-card opponent-card' + (land ? ' land' : '') + '" data-img="' +
      esc(text(c.image)) + '"' + faceImagesAttr(c) + '>',
    kids: [cardThumb(c), '<span class="game-card-body"><span class="game-card-name">' + esc(text(c.name).trim()) +
      '</span>' + cardMetadataLine(c, land) + '</span>', stats],
    close: '</div>' };
  }

  const cardList = (rows) => ({ open: '<div class="game-list">', kids: rows, close: '</div>' });

  function hudHead(mark, kicker, title, figure, caption, extra) {
    return '<div class="game-hud-head"><span class="deck-mark">' + esc(mark) + '</span><span class="hud-title">' +
      '<span class="kicker">' + esc(kicker) + '</span><b title="' + esc(title) + '">' + esc(title) + '</b></span>' +
      (extra || '') + '<span class="hud-figure"><b>' + esc(figure) + '</b><small>' + esc(caption) +
      '</small></span></div>';
  }

  function landsMarkup(lands, landOdds, nativeLands) {
    const exact = exactCounts(deckView);
    const verified = verifiedCounts(deckView);
    if (!lands.length && nativeLands === null) return [];
    const aggregated = exact && lands.length > 0 && lands.every((c) => finite(c.remaining));
    const sums = { W: 0, U: 0, B: 0, R: 0, G: 0, C: 0 };
    let total = 0;
    if (aggregated) {
      for (const land of lands) {
        sums[basicColor(text(land.name))] += land.remaining;
        total += land.remaining;
      }
    }
    const left = nativeLands !== null ? nativeLands : (aggregated ? total : null);
    let sub;
    if (aggregated) {
      const parts = ['W', 'U', 'B', 'R', 'G'].filter((c) => sums[c] !== 0).map((c) => c + sums[c]);
      sub = parts.length ? parts.join(SEP) : '\u2014';
    } else if (left === 0) {
      sub = 'No lands remaining';
    } else {
      sub = left !== null ? '' : 'remaining counts unavailable';
    }
    const oddsKnown = verified && landOdds.every((v) => v !== null);
    const cells = [1, 2, 3].map((h, i) => '<span class="land-odds-cell"><b>' +
      esc(oddsKnown ? Math.round(landOdds[i]) + '%' : '\u2014') + '</b><small>' + h + (h === 1 ? ' draw' : ' draws') +
      '</small></span>').join('');
    const odds = '<span class="land-odds' + (oddsKnown ? '' : ' unavailable') + '" title="' + esc(DECK_ODDS_TITLE) +
      '" aria-label="' + esc(DECK_ODDS_TITLE) + '"><span class="land-odds-caption">land draw odds</span>' +
      '<span class="land-odds-cells">' + cells + '</span>' +
      (oddsKnown ? '' : '<span class="land-odds-missing">draw odds unavailable</span>') + '</span>';
    const head = '<span class="land-agg-text"><b>' + esc(left !== null ? 'Lands left: ' + left : 'Lands') +
      '</b><small>' + esc(sub) + '</small></span>' + odds;
    if (!lands.length) {
      return ['<div class="land-agg land-agg-static" title="No remaining land cards to expand">' + head + '</div>'];
    }
    return ['<div class="land-agg" data-lands-expand title="Click to ' + (landsOpen ? 'collapse' : 'expand') +
      ' lands">' + head + '<span class="caret">' + (landsOpen ? '\u2303' : '\u2304') + '</span></div>',
    { open: '<div class="land-list' + (landsOpen ? ' open' : '') + '">', kids: lands.map(gameDeckCardRow),
      close: '</div>' }];
  }

  // The deck view is patched, not rewritten: a game update changes a few rows, if any. The view
  // and the choices it was made from: a gameplay record alone changes none of them.
  let deckWritten = null;
  let deckWrittenFrom = [];
  // localeCompare's order from one collator, made once instead of once per comparison.
  const nameCollator = new Intl.Collator();
  const byName = (a, b) => nameCollator.compare(text(a.name), text(b.name));

  function renderDeck() {
    updateBookmarkControls();
    if (!deckView) {
      main.innerHTML = emptyState('Match detected', 'Waiting for Arena to submit your deck.');
      requestDeckHeight();
      return;
    }
    const from = [deckView, deckViewMode, deckSort, landsOpen];
    if (from.every((v, i) => v === deckWrittenFrom[i]) && markupIntact(main, deckWritten)) {
      requestDeckHeight();
      return;
    }
    const view = deckView;
    beginRowParts();
    const exact = exactCounts(view);
    const verified = verifiedCounts(view);
    const cards = list(view.cards).filter(isRecord)
      .filter((c) => !(verified && present(c.remaining) && c.remaining === 0));
    const spells = cards.filter((c) => c.is_land !== true);
    const lands = cards.filter((c) => c.is_land === true);
    const rawOdds = list(view.land_odds);
    const landOdds = verified && rawOdds.length >= 3
      ? rawOdds.slice(0, 3).map((v) => (finite(v) ? v : null)) : [null, null, null];
    const nativeLands = verified && finite(view.lands_remaining) ? view.lands_remaining : null;
    const opponents = list(view.opp_cards).filter(isRecord);
    const known = observedOpponentNameCount(opponents);
    const out = [];
    if (deckViewMode === 'opponent') {
      const colours = observedOpponentColors(opponents);
      out.push(hudHead('\u25c8', 'Cards seen', 'Public sightings', known, 'known names'));
      out.push('<div class="game-note">Observed colors: ' + (colours ? manaSymbols(colours, '') : 'Not identified') +
        '<br>Historical public sightings, not a full deck; current hidden zones remain unknown.</div>');
      const curve = list(view.opp_curve).map((c) => num(Number(c)));
      if (curve.some((c) => c > 0) && known > 0) {
        const max = Math.max(1, ...curve);
        out.push('<div class="opp-curve"><span class="opp-curve-label">Observed curve</span><span class="curve-bars">' +
          curve.map((c, i) => '<span class="curve-bar" title="' + (i === curve.length - 1 ? '6+' : i) + ' mana: ' +
            c + '" style="height:' + Math.max(2, Math.round(c / max * 18)) + 'px"></span>').join('') + '</span></div>');
      }
      out.push(opponents.length ? cardList(opponents.map(opponentCardRow))
        : '<div class="empty small"><span>No public cards revealed yet.</span></div>');
      out.push('<button type="button" class="opp-toggle" data-opponent-deck title="Return to your deck">' +
        '<span class="opp-mark">\u2039</span><b>My deck</b><small>back</small></button>');
    } else {
      const byMana = deckSort === 'mana' || !exact;
      const cmc = (c) => num(c.cmc);
      spells.sort(byMana
        ? (a, b) => cmc(a) - cmc(b) || byName(a, b)
        : (a, b) => num(b.draw_pct) - num(a.draw_pct) || cmc(a) - cmc(b) || byName(a, b));
      const sort = '<button type="button" class="game-sort" data-deck-sort title="Sort cards by ' +
        (deckSort === 'mana' ? 'draw probability' : 'mana value') + '"' + (exact ? '' : ' disabled') + '>' +
        (byMana ? 'MV \u2191' : 'DRAW % \u2193') + '</button>';
      const size = finite(view.library_size) ? view.library_size : null;
      out.push(hudHead(PRODUCT_NAME.charAt(0), text(view.match_kind) || 'Live match', text(view.deck_name) || 'Deck',
        size !== null ? size : 'Unavailable', size === null ? 'library size unavailable' : (exact ? 'left' : 'library size'),
        sort));
      if (!exact) {
        out.push('<div class="game-note partial">' + (verified
          ? 'Tracking partial: only verified counts and odds are shown.'
          : 'Tracking partial: current card allocation is not exact; remaining counts and draw odds unavailable.') +
          '</div>');
      }
      out.push(spells.length ? cardList(spells.map(gameDeckCardRow))
        : '<div class="empty small"><span>' + (exact ? 'No spells remaining.' : 'No submitted spells left in the library.') +
          '</span></div>');
      out.push(...landsMarkup(lands, landOdds, nativeLands));
      if (opponents.length) {
        out.push('<button type="button" class="opp-toggle" data-opponent-deck title="View publicly observed opponent cards">' +
          '<span class="opp-mark">\u25c8</span><b>Cards seen</b><span class="opp-count">' + esc(known) +
          '</span><small>known names</small></button>');
      }
    }
    const whole = !markupIntact(main, deckWritten);
    deckWritten = patchMarkup(main, deckWritten, out);
    deckWrittenFrom = from;
    watchThumbs(whole || deckWritten === null);
    requestDeckHeight();
  }

  // ---- bookmark capture ---------------------------------------------------------------------

  function currentGameEpoch(view) {
    return isRecord(view) && Number.isSafeInteger(view.game_epoch) && view.game_epoch > 0 ? view.game_epoch : null;
  }

  const liveGame = (view) => isRecord(view) && view.in_game === true && view.state === 'game';

  function bookmarkCaptureState() {
    const view = liveGameplaySnapshot;
    const epoch = currentGameEpoch(view);
    const available = mode === 'deck' && liveGame(view) && epoch !== null &&
      (view.tracking_error === null || view.tracking_error === undefined || view.tracking_error === '');
    return { available, epoch };
  }

  function updateBookmarkControls() {
    const button = document.querySelector('[data-bookmark-current]');
    const status = document.querySelector('[data-bookmark-status]');
    const hidden = !(mode === 'deck' && deckView);
    if (button) {
      button.hidden = hidden;
      button.disabled = !bookmarkCaptureState().available;
    }
    if (!status) return;
    const shown = hidden ? '' : bookmarkStatus.text;
    if (status.textContent !== shown) status.textContent = shown;
    status.className = 'bookmark-status' + (shown && bookmarkStatus.tone ? ' ' + bookmarkStatus.tone : '');
  }

  function bookmarkSummaryText(summary) {
    const s = isRecord(summary) ? summary : {};
    return 'Bookmarked ' + (present(s.game_number) ? 'Game ' + s.game_number : 'Current game') + SEP +
      (present(s.turn_number) ? 'Turn ' + s.turn_number : 'Turn unavailable') + SEP +
      (present(s.frame_index) ? 'Frame ' + s.frame_index : 'Exact frame unavailable') +
      (s.partial === true ? SEP + 'Partial' : '');
  }

  function bookmarkCurrentMoment() {
    const capture = bookmarkCaptureState();
    if (!capture.available) {
      bookmarkStatus = { text: 'Bookmark unavailable until a reliable live game snapshot is present.', tone: 'error' };
      render();
      return;
    }
    bookmarkRequestToken += 1;
    const token = bookmarkRequestToken;
    const epoch = capture.epoch;
    bookmarkStatus = { text: 'Saving current moment\u2026', tone: 'pending' };
    render();
    const stillCurrent = () => token === bookmarkRequestToken && mode === 'deck' &&
      liveGame(liveGameplaySnapshot) && currentGameEpoch(liveGameplaySnapshot) === epoch;
    invoke('bookmark_current_game_moment', { expectedGameEpoch: epoch }).then((summary) => {
      if (!stillCurrent()) return;
      bookmarkStatus = { text: bookmarkSummaryText(summary),
        tone: isRecord(summary) && summary.partial === true ? 'pending' : '' };
      render();
    }, (error) => {
      if (!stillCurrent()) return;
      const message = typeof error === 'string' && error !== '' ? error
        : (error && typeof error.message === 'string' && error.message !== '' ? error.message
          : 'native recording unavailable');
      bookmarkStatus = { text: 'Bookmark failed: ' + message, tone: 'error' };
      render();
    });
  }

  // ---- live gameplay record -----------------------------------------------------------------

  function gameplaySnapshotIsOlder(next, previous) {
    const held = arguments.length < 2 ? liveGameplaySnapshot : previous;
    if (!isRecord(next) || !isRecord(held)) return false;
    const a = currentGameEpoch(next);
    const b = currentGameEpoch(held);
    if (a === null || b === null) return false;
    if (a < b) return true;
    return a === b && Number.isSafeInteger(next.event_seq) && Number.isSafeInteger(held.event_seq) &&
      next.event_seq < held.event_seq;
  }

  function updateLiveGameplaySnapshot(view) {
    const next = isRecord(view) ? view : null;
    if (next && gameplaySnapshotIsOlder(next)) return false;
    const held = liveGameplaySnapshot;
    const a = currentGameEpoch(next);
    const b = currentGameEpoch(held);
    if (!liveGame(next) || (a !== null && b !== null && a !== b)) {
      // A game boundary: a pending bookmark answer belongs to another game.
      bookmarkRequestToken += 1;
      bookmarkStatus = { text: '', tone: '' };
    }
    liveGameplaySnapshot = next;
    return true;
  }

  // ---- events -------------------------------------------------------------------------------

  function onDraftUpdate(view) {
    if (liveSessionActive) return;
    updateDraftView(view);
    if (mode === 'draft') render();
  }

  function onDraftStatus(status) {
    overlayRevision += 1;
    draftStatus = readDraftStatus(status);
    if (draftStatus.error) {
      updateDraftView(null);
      draftSummary = null;
    }
    if (mode === 'draft' || mode === 'draft-summary') render();
  }

  function onSimDraft(payload) {
    if (liveSessionActive) return;
    simView = isRecord(payload) && payload.practice === true && isRecord(payload.view) ? payload.view : null;
    if (simView) {
      updateDraftView(simView);
      setMode('draft');
    }
  }

  function onDraftSummary(summary) {
    overlayRevision += 1;
    if (liveSessionActive) {
      window.__tavoSync();
      return;
    }
    draftSummary = isRecord(summary) ? summary : null;
    setMode('draft-summary');
  }

  function onDeckUpdate(view) {
    overlayRevision += 1;
    deckView = isRecord(view) ? view : null;
    liveSessionActive = true;
    setMode('deck');
  }

  function onGameplay(record) {
    updateLiveGameplaySnapshot(record);
    if (mode === 'deck') renderDeck();
  }

  function onActivity(activity) {
    overlayRevision += 1;
    const value = text(activity);
    if (liveSessionActive && value !== 'deck' && value !== 'syncing' && value !== 'idle') return;
    if (value === 'deck') {
      liveSessionActive = true;
      updateLiveGameplaySnapshot(null);
    } else if (value === 'idle') {
      liveSessionActive = false;
      updateLiveGameplaySnapshot(null);
    }
    setMode(value);
  }

  // ---- snapshot -----------------------------------------------------------------------------

  function syncSnapshot() {
    if (syncInFlight) return;
    syncInFlight = true;
    const revision = overlayRevision;
    invoke('get_snapshot').then((snapshot) => applySnapshot(snapshot, revision)).catch(() => {})
      .then(() => { syncInFlight = false; });
  }

  // JSON text with object keys sorted: the bridge does not keep the backend's key order, so two
  // equal snapshots must serialise alike whatever order their keys arrive in.
  function canonicalJson(value) {
    if (Array.isArray(value)) return '[' + value.map(canonicalJson).join(',') + ']';
    if (isRecord(value)) {
      return '{' + Object.keys(value).sort().map((k) => JSON.stringify(k) + ':' + canonicalJson(value[k]))
        .join(',') + '}';
    }
    const out = JSON.stringify(value);
    return out === undefined ? 'null' : out;
  }

  function applySnapshot(snapshot, noted) {
    const revision = noted === undefined ? overlayRevision : noted;
    if (!isRecord(snapshot) || revision !== overlayRevision) return;
    const gameplay = isRecord(snapshot.gameplay) ? snapshot.gameplay : null;
    const current = !gameplay || !gameplaySnapshotIsOlder(gameplay);
    const inGame = current && gameplay !== null && gameplay.in_game === true;
    const nonEmpty = (v) => typeof v === 'string' && v !== '';
    const trackingError = current && ((gameplay && nonEmpty(gameplay.tracking_error)) ||
      nonEmpty(snapshot.tracking_error));
    // The same text as the last snapshot's is the common case and the cheap test; only a
    // different text is compared again with its keys sorted.
    const raw = JSON.stringify(snapshot);
    if (raw === lastSnapshotText) return;
    lastSnapshotText = raw;
    const serialised = canonicalJson(snapshot);
    if (serialised === lastSnapshot) return;
    lastSnapshot = serialised;
    if (Object.prototype.hasOwnProperty.call(snapshot, 'deck_stats') && window.deckStatsView) {
      window.deckStatsView.receive(snapshot.deck_stats);
    }
    const deck = isRecord(snapshot.deck) ? snapshot.deck : null;
    const retainedLiveDeck = liveSessionActive && !deck;
    const activityText = text(snapshot.activity);
    if (current && gameplay && gameplay.in_game === false && !trackingError && !deck &&
        activityText !== 'syncing') {
      liveSessionActive = false;
    } else if (activityText === 'deck' || inGame) {
      liveSessionActive = true;
    }
    updateDraftView(snapshot.draft);
    const status = snapshot.draft_status;
    draftStatus = readDraftStatus(status);
    draftSummary = isRecord(snapshot.draft_summary) ? snapshot.draft_summary : null;
    deckView = deck || (retainedLiveDeck ? deckView : null);
    if (current && gameplay) updateLiveGameplaySnapshot(gameplay);
    const sim = snapshot.sim;
    simView = isRecord(sim) && sim.practice === true && isRecord(sim.view) ? sim.view : null;
    if (!liveSessionActive && simView && activityText === 'draft') updateDraftView(simView);
    let activity = activityText;
    if (!activity) activity = draftSummary ? 'draft-summary' : (draftView ? 'draft' : 'idle');
    const wanted = liveSessionActive ? (trackingError || activity === 'syncing' ? 'syncing' : 'deck') : activity;
    if (wanted !== mode) setMode(wanted);
    else render();
  }

  // ---- draft ranking view -------------------------------------------------------------------

  const cardUI = () => window.TavoCardUI;

  function powerBadge(card, hero, powerMode) {
    const ui = cardUI();
    if (!ui) return '';
    const options = { assetBase: 'assets/' };
    if (powerMode) options.powerMode = powerMode;
    const markup = ui.powerBadge(card, options);
    const opening = '<span class="power-badge';
    if (!markup.startsWith(opening)) return markup;
    return opening + (hero ? ' hero' : '') + '" data-power-id="' + esc(card.arena_id) + '"' +
      markup.slice(opening.length + 1);
  }

  function gihBadge(card, hero) {
    const ui = cardUI();
    const markup = ui ? ui.gihBadge(card) : '';
    return hero ? markup.replace('class="gih-badge"', 'class="gih-badge hero"') : markup;
  }

  function fitChip(card) {
    const delta = typeof card.fit_delta === 'number' && Number.isFinite(card.fit_delta) ? card.fit_delta : 0;
    if (delta === 0) return '';
    const shown = (delta > 0 ? '+' : '') + delta.toFixed(1);
    return '<span class="fit ' + (delta > 0 ? 'up' : 'down') + '" title="' +
      esc('Pool-fit adjustment ' + shown + ' pts \u2014 ' + (text(card.color_fit) || 'color fit')) +
      '">' + esc(shown) + '</span>';
  }

  function colorPowerSignal(row, poolColors) {
    const share = Math.max(0, num(Number(row.share_pct)));
    if (num(Number(row.card_count)) < 2) return 'small sample';
    const colour = text(row.color);
    if (share >= 24) return colour && text(poolColors).includes(colour) ? 'strong lane' : 'pivot watch';
    if (share <= 16) return 'contested';
    return 'steady';
  }

  function colorPowerMarkup(view) {
    const rows = list(view.color_power).filter(isRecord);
    if (!rows.length) return '';
    const weighted = rows.reduce((sum, r) => sum + num(Number(r.card_count)), 0);
    return '<div class="color-power" data-color-power><div class="section-head"><b>Power seen by color</b>' +
      '<small>' + esc(weighted.toFixed(1)) + ' weighted cards \u00b7 20% is even</small></div>' +
      rows.map((row) => {
        const share = Math.max(0, num(Number(row.share_pct)));
        const total = Math.max(0, num(Number(row.total_power)));
        const average = Math.max(0, num(Number(row.average_power)));
        const width = Math.min(100, Math.max(2, Math.round(share / 40 * 100)));
        const signal = colorPowerSignal(row, view.pool_colors);
        const colour = text(row.color);
        return '<div class="color-power-lane" data-color-power-lane="' + esc(colour) + '">' +
          (colour ? manaSymbols(colour, '') || symbolOf('C') : symbolOf('C')) +
          '<span class="cp-bar"><span style="width:' + width + '%"></span></span>' +
          '<span class="cp-total">' + esc(total.toFixed(1)) + '</span>' +
          '<span class="cp-note' + (signal === 'pivot watch' ? ' pivot' : '') + '" title="' +
          esc(Math.round(average) + ' average power \u00b7 ' + Math.round(share) + '% of seen power') +
          '">' + esc(Math.round(share) + '% \u00b7 ' + signal) + '</span></div>';
      }).join('') + '</div>';
  }

  const GAPS = [['missing_creatures', 'creatures'], ['missing_early_bodies', 'early bodies'],
    ['missing_removal', 'removal'], ['missing_card_advantage', 'card advantage'],
    ['missing_fixing', 'fixing'], ['missing_finishers', 'finishers'],
    ['missing_synergy_support', 'synergy support']];

  function potentialBuildMarkup(view) {
    const open = potentialBuildsOpen;
    let out = '<button type="button" class="potential-toggle" data-potential-build aria-expanded="' + open +
      '" title="' + (open ? 'Hide' : 'Show') + ' provisional build lanes">Potential builds \u00b7 ' +
      (open ? 'hide' : 'show') + '</button>';
    if (!open) return out;
    const builds = list(view.potential_builds).filter(isRecord);
    out += '<div class="potential-panel"><p><b>Lanes worth keeping open \u2014 not a final deck.</b></p>';
    if (!builds.length) return out + '<p>No provisional lane data yet; keep ranking the pack.</p></div>';
    for (const b of builds.slice(0, 2)) {
      const gaps = GAPS.filter(([k]) => num(b[k]) > 0).map(([k, label]) => label + ' ' + num(b[k]));
      const playables = list(b.current_playables).slice(0, 3).map((c) => text(c && c.name));
      const warnings = list(b.warnings).map(text);
      const dups = list(b.duplicate_explanations).slice(0, 2).map(text);
      out += '<div class="potential-lane"><div><b>' + esc(text(b.colors) || 'Open lane') + '</b>' +
        (text(b.archetype) ? ' ' + esc(b.archetype) : '') + '</div><div>' +
        esc((text(b.health) || 'Provisional') + SEP + num(b.spell_count) + ' playable spells') + '</div>' +
        '<div class="gaps">' + esc(gaps.length ? 'Still need: ' + gaps.join(SEP) : 'Covered core needs') + '</div>' +
        (playables.length ? '<div>' + esc('Now playable: ' + playables.join(SEP)) + '</div>' : '') +
        (warnings.length ? '<div class="gaps">' + esc('Warning: ' + warnings.join(SEP)) + '</div>' : '') +
        (dups.length ? '<div class="dups"><b>Duplicate notes:</b> ' + esc(dups.join(SEP)) + '</div>' : '') +
        '</div>';
    }
    return out + '</div>';
  }

  function deckStatsMarkup(poolStats, practice) {
    const panel = window.deckStatsView;
    if (!panel) return '';
    if (practice) {
      return isRecord(poolStats) ? panel.markup({ source: 'drafted_pool', stats: poolStats }, 'drafted_pool') : '';
    }
    return panel.markup(panel.current(poolStats), 'drafted_pool');
  }

  function thumb(card) {
    return card.image ? '<img class="thumb" src="' + esc(card.image) + '" alt="" loading="lazy">'
      : '<span class="thumb placeholder">?</span>';
  }

  function cardNote(card, fallback) {
    const reasons = list(card.reasons);
    return text(card.review) || text(reasons[0]) || fallback;
  }

  function renderDraft() {
    drawDraft();
    showJournalUnsaved();
  }

  function drawDraft() {
    const view = draftView;
    const stats = deckStatsMarkup(view ? view.pool_stats : null, Boolean(view) && view === simView);
    if (!view) {
      main.innerHTML = stats + (draftStatus.detected
        ? emptyState('Draft detected', draftStatus.error || 'Waiting for this pack\u2019s advice.')
        : emptyState('No active draft', 'Open a pack in Arena to see suggestions.'));
      return;
    }
    if (view.pack_pending === true) {
      main.innerHTML = stats + emptyState('Loading the next pack', 'Waiting for Arena to confirm the new cards\u2026') +
        colorPowerMarkup(view) + potentialBuildMarkup(view);
      return;
    }
    const cards = list(view.cards).filter(isRecord);
    const best = cards[0] || null;
    if (!draftDetailOpen) {
      main.innerHTML = best
        ? '<button type="button" class="draft-strip" data-draft-detail title="Show full draft details">' +
          '<span class="strip-text"><b>' + esc(best.name) + '</b><span>' +
          esc((text(view.pick_verdict) || text(view.pick_label)) + SEP + text(view.pick_label)) +
          '</span><span class="strip-reason">' + esc(cardNote(best, 'See the evidence behind this pick.')) +
          '</span></span>' + powerBadge(best, false, 'draft') + '</button>'
        : '<div class="empty small"><span>Waiting for this pack\u2019s ratings\u2026</span></div>';
      return;
    }
    const poolColors = text(view.pool_colors);
    let out = '<div class="context-line"><span>' + esc(text(view.set) + SEP + text(view.format) + SEP +
      text(view.pick_label) + SEP + num(view.pool_size) + ' picks') +
      (poolColors ? SEP + manaSymbols(poolColors, '') + ' pool' : SEP + 'open pool') + '</span>' +
      '<button type="button" class="collapse-detail" data-draft-detail title="Back to the compact strip">Collapse</button></div>';
    if (best) {
      const mechanics = list(best.mechanics).map(text).filter(Boolean);
      out += '<div class="draft-hero" data-img="' + esc(text(best.image)) + '">' + thumb(best) +
        '<div class="hero-body"><div class="kicker">' + esc(text(view.pick_verdict) || 'Recommended pick') +
        '</div>' + cardName(best.name, best.color) + '<div class="hero-note">' +
        esc(cardNote(best, 'Best current fit for your pool')) + '</div>' +
        (mechanics.length ? '<div class="mechanics">' + esc(mechanics.join(SEP).toUpperCase()) + '</div>' : '') +
        (text(view.pick_comparison) ? '<div class="comparison">' + esc(view.pick_comparison) + '</div>' : '') +
        (text(best.confidence) ? '<div class="confidence">' + esc(best.confidence) + '</div>' : '') +
        '</div><div class="hero-badges">' + powerBadge(best, true, 'draft') + gihBadge(best, true) + '</div></div>';
    }
    out += stats;
    out += '<div class="plan"><div><b>Draft plan:</b> ' +
      esc(text(view.pool_note) || 'Stay open and prioritize the strongest card.') + '</div>' +
      (text(view.synergy_note) ? '<div><b>Next need:</b> ' + esc(view.synergy_note) + '</div>' : '') + '</div>';
    out += colorPowerMarkup(view) + potentialBuildMarkup(view);
    const signals = list(view.signals).filter(isRecord);
    const curve = list(view.curve);
    if (signals.length || curve.length) {
      out += '<div class="two-col">';
      if (signals.length) {
        const s = signals[0];
        out += '<div class="signal-card">' + manaLine(s.color, '', '') + '<b>' +
          esc(text(s.strength) || 'Signals') + '</b><span class="one-line" title="' + esc(text(s.note)) + '">' +
          esc(text(s.note)) + '</span></div>';
      }
      const counts = curve.map((c) => num(Number(c)));
      const max = Math.max(1, ...counts);
      out += '<div class="shape-card"><b>Deck shape</b><span class="one-line" title="' + esc(text(view.curve_note)) +
        '">' + esc(text(view.curve_note)) + '</span><div class="curve-bars">' + counts.map((c, i) =>
        '<span class="curve-bar' + (i >= 4 ? ' warm' : '') + '" style="height:' +
        Math.max(2, Math.round(c / max * 16)) + 'px" title="' + (i === 5 ? '5+' : i) + ' mana: ' + c +
        '"></span>').join('') + '</div></div></div>';
    }
    if (isRecord(view.last_pick)) {
      out += '<div class="last-pick"><b>Last pick \u00b7 #' + esc(num(view.last_pick.rank)) + '</b> ' +
        esc(text(view.last_pick.picked_name) + ' \u2014 ' + text(view.last_pick.note)) + '</div>';
    }
    const revision = text(view.source_revision);
    const status = text(view.catalog_status) || (view.catalog_offline === true ? 'offline' : 'Unknown');
    out += '<div class="provenance"><div><b>Catalog:</b> ' + esc((text(view.catalog_source) || 'Unknown') + SEP +
      status + SEP + 'source revision ' + (revision ? revision.slice(-16) : 'Unknown') + SEP + 'freshness ' +
      (text(view.catalog_freshness) || 'Unknown')) + '</div><div><b>Ratings:</b> ' +
      esc(list(view.rating_sources).map(text).join(' + ') +
        (typeof view.ratings_age_hours === 'number' ? SEP + 'updated ' + view.ratings_age_hours + 'h ago' : '')) +
      '</div></div>';
    if (best) {
      const rest = cards.slice(1);
      const rows = draftRankingOpen ? rest : rest.slice(0, 5);
      out += '<div class="ranking"><div class="section-head"><b>Pack ranking</b><small>' +
        (draftRankingOpen ? cards.length + ' cards' : 'top ' + Math.min(6, cards.length) + ' of ' + cards.length) +
        '</small></div>' + rows.map((card, i) => {
          const explain = i < 2 ? cardNote(card, '') : '';
          return '<div class="draft-row rarity-' + esc(text(card.rarity)) + '" data-img="' + esc(text(card.image)) +
            '"><span class="rank">' + (i + 2) + '</span>' + thumb(card) + gihBadge(card, false) +
            '<span class="row-name">' + esc(card.name) + '</span>' + fitChip(card) + powerBadge(card, false, 'draft') +
            (manaLine(card.color, '', 'row-mana') || '<span class="mana-line row-mana">' + symbolOf('C') + '</span>') +
            '</div>' + (explain ? '<div class="row-explain" title="' + esc(explain) + '">' + esc(explain) + '</div>' : '');
        }).join('') +
        (rest.length > 5 ? '<button type="button" class="ranking-toggle" data-draft-ranking>' +
          (draftRankingOpen ? 'Show top choices only' : 'Show all ' + cards.length + ' cards') + '</button>' : '') +
        '</div>';
    }
    main.innerHTML = out;
  }

  // ---- power-detail popup -------------------------------------------------------------------

  let popupShown = false;

  function placePopup(x, y) {
    const margin = 6;
    const rect = popup.getBoundingClientRect();
    const w = rect.width || 300;
    const h = rect.height || 220;
    const vw = window.innerWidth;
    const vh = window.innerHeight;
    let left = x + 12;
    if (left + w > vw - margin) left = Math.max(margin, x - 12 - w);
    left = Math.min(left, vw - margin - w);
    left = Math.max(left, margin);
    let top = y + 12;
    if (top + h > vh - margin) top = Math.max(margin, vh - margin - h);
    popup.style.left = left + 'px';
    popup.style.top = top + 'px';
  }

  main.addEventListener('pointerover', (event) => {
    const badge = event.target instanceof Element ? event.target.closest('.power-badge[data-power-id]') : null;
    if (!badge || !draftView) return;
    const id = badge.getAttribute('data-power-id');
    const card = list(draftView.cards).find((c) => isRecord(c) && String(c.arena_id) === id);
    if (!card || !cardUI()) return;
    popup.innerHTML = '<div class="popup-head">' + esc(card.name) + '</div>' +
      cardUI().detailMarkup(card, { assetBase: 'assets/', powerMode: 'draft' });
    popup.hidden = false;
    popupShown = true;
    placePopup(event.clientX, event.clientY);
  });
  main.addEventListener('pointermove', (event) => {
    if (popupShown) placePopup(event.clientX, event.clientY);
  });
  main.addEventListener('pointerout', (event) => {
    const from = event.target instanceof Element ? event.target.closest('.power-badge') : null;
    if (!from) return;
    const to = event.relatedTarget instanceof Element ? event.relatedTarget.closest('.power-badge') : null;
    if (to === from) return;
    popup.hidden = true;
    popupShown = false;
  });

  // ---- draft summary ------------------------------------------------------------------------

  function tile(card, colours) {
    return '<span class="thumb tile">' + (manaSymbols(colours, '') || symbolOf('C')) + '</span>';
  }

  function coreRow(card) {
    const land = card.is_land === true;
    const colours = text(card.colors) || (land ? basicColor(text(card.name)) : '');
    const rated = num(card.power) > 0;
    const score = num(card.score);
    return '<div class="card-row' + (land ? ' land' : '') + '" data-img="' + esc(text(card.image)) + '"' +
      faceImagesAttr(card) + '>' + (card.image ? '<img class="thumb" src="' + esc(card.image) +
      '" alt="" loading="lazy">' : tile(card, colours || 'C')) + '<span class="core-body">' +
      cardName(card.name, colours) + '<span class="score-bar"><span style="width:' +
      (rated ? Math.min(100, Math.max(0, score)) : 0) + '%"></span></span></span><span class="core-side">' +
      '<span class="core-score">' + (rated ? esc(Math.round(score)) : 'Unrated') + '</span><span>' +
      esc(num(card.qty)) + '\u00d7</span></span></div>';
  }

  function manaValueText(value) {
    const v = num(value);
    return Number.isInteger(v) ? String(v) : v.toFixed(1);
  }

  function buildRow(card) {
    const land = card.is_land === true;
    const name = text(card.name);
    const fallbackColours = land ? (text(card.colors) || basicColor(name)) : text(card.colors);
    const image = text(card.art_crop) || text(card.image);
    return '<div class="build-card-row' + (land ? ' land' : '') + '" data-img="' + esc(image) +
      '" data-name="' + esc(name) + '"' + faceImagesAttr(card) + '>' +
      (image ? '<img class="thumb" src="' + esc(image) + '" alt="" loading="lazy">'
        : tile(card, fallbackColours || 'C')) + '<span class="build-body"><span class="build-name">' +
      esc(name) + '</span>' + manaCostLine(card.mana_cost, fallbackColours) + '</span>' +
      '<span class="build-side">' + esc(num(card.qty)) + '\u00d7 <span class="cmc">' +
      esc(manaValueText(card.cmc)) + '</span></span></div>';
  }

  function basicsText(basics) {
    return list(basics).filter(isRecord).map((b) => num(b.qty) + '\u00d7 ' + text(b.name)).join(SEP);
  }

  function buildOptionMarkup(option, index, summary) {
    const o = isRecord(option) ? option : {};
    const confidence = num(summary && summary.confidence);
    const recommended = index === 0;
    const colours = text(o.colors);
    const power = typeof o.power_total === 'number' && typeof o.power_average === 'number'
      ? 'Power ' + o.power_total + SEP + o.power_average.toFixed(1) + ' avg' : 'Power unavailable';
    const warnings = list(o.warnings).map(text).filter(Boolean);
    const basics = basicsText(o.basic_lands);
    const curve = list(o.curve).slice(0, 6).map((c) => num(Number(c)));
    const creatures = list(o.cards).filter((c) => isRecord(c) && c.is_creature === true && c.is_land !== true)
      .reduce((sum, c) => sum + num(c.qty), 0);
    const cards = list(o.cards).filter(isRecord).slice().sort((a, b) =>
      num(a.cmc) - num(b.cmc) || num(b.score) - num(a.score) ||
      text(a.name).localeCompare(text(b.name)));
    const cuts = list(o.cuts).filter(isRecord).slice(0, 5).map((c) => text(c.name));
    const note = recommended
      ? (confidence < 65 ? 'Close lane \u2014 compare the alternatives before locking colors.'
        : 'Best balance of card quality, color fit, and curve.')
      : 'Viable lane from the cards you drafted; compare it with the recommendation.';
    return '<div class="build-option' + (recommended ? ' recommended' : '') + '">' +
      '<div class="option-head"><span class="option-label">' +
      (recommended ? 'Recommended deck' : 'Alternative ' + index) + '</span><span class="option-colors">' +
      (colours ? manaSymbols(colours, '') + ' ' + esc(colours) : symbolOf('C') + ' Colorless') +
      '</span><span class="option-power">' + esc(power) + '</span><span class="option-right">' +
      (recommended ? 'Confidence ' + esc(confidence) + '%' : esc(num(o.spell_count)) + ' spells') +
      '</span></div><div class="option-health"><b>' + esc(text(o.health) || 'Balanced') + '</b>' +
      (text(o.archetype) ? esc(SEP + o.archetype) : '') +
      (warnings.length ? '<span class="option-warn">' + esc(SEP + warnings.join(SEP)) + '</span>' : '') +
      '</div><div class="option-counts">' + esc(num(o.spell_count) + ' spells \u00b7 ' + num(o.land_count) +
        ' lands' + (basics ? SEP + basics : '')) + '</div><div class="option-note">' + esc(note) + '</div>' +
      '<div class="option-chips"><span class="chip">' + esc('curve 0/1/2/3/4/5+ \u00b7 ' +
        (curve.length ? curve.join(SEP) : '\u2014')) + '</span><span class="chip">' + esc(creatures) +
      ' creatures</span></div><div class="decklist">' + cards.map(buildRow).join('') + '</div>' +
      (cuts.length ? '<div class="cuts"><b>Suggested cuts:</b> ' + esc(cuts.join(SEP)) + '</div>' : '') +
      '</div>';
  }

  function section(title, side, body) {
    return '<div class="summary-section"><div class="section-head"><b>' + esc(title) + '</b><small>' +
      esc(side) + '</small></div>' + body + '</div>';
  }

  function renderDraftSummary() {
    drawDraftSummary();
    showJournalUnsaved();
  }

  function drawDraftSummary() {
    const summary = draftSummary;
    if (!summary) {
      main.innerHTML = draftStatus.error
        ? '<div class="empty"><b>Draft complete</b><div class="alert" role="alert">' + esc(draftStatus.error) +
          '</div></div>'
        : emptyState('Draft complete', 'Building your recommendation\u2026');
      return;
    }
    const panel = window.deckStatsView;
    let out = panel ? panel.markup(panel.current(summary.pool_stats), 'drafted_pool') : '';
    out += '<div class="context-line"><span>' + esc(text(summary.set) + SEP + text(summary.format) + SEP +
      num(summary.pool_size) + ' picked cards') + '</span></div>';
    if (summary.capture_complete === false) {
      out += '<div class="status-box">Draft capture is incomplete. Suggestions use only the recorded cards.</div>';
    }
    const limit = num(summary.alternative_limit) || 2;
    const options = list(summary.build_options).slice(0, 1 + limit);
    const confidence = num(summary.confidence);
    if (options.length) {
      out += '<div class="builds-head"><b>Recommended deck builds' +
        (confidence < 65 ? ' \u00b7 low confidence \u2014 showing a third alternative' : '') + '</b><small>' +
        esc(confidence) + '% confidence</small></div>' +
        options.map((o, i) => buildOptionMarkup(o, i, summary)).join('');
    } else {
      const colours = text(summary.colors);
      out += '<div class="deck-core"><div class="kicker">Recommended deck core</div><div class="core-title">' +
        (colours ? manaSymbols(colours, '') + ' limited build' : 'Flexible limited build') + '</div>' +
        '<p>Best on-color cards from your drafted pool, with a transparent 23-spell / 17-land baseline.</p>' +
        '<div class="figures"><span><b>' + esc(num(summary.spell_count)) + '</b> spells</span><span><b>' +
        esc(num(summary.land_count)) + '</b> lands</span><span><b>' +
        esc(num(summary.spell_count) + num(summary.land_count)) + '</b> cards</span></div></div>';
    }
    const basics = list(summary.basic_lands).filter(isRecord);
    if (basics.length) {
      out += section('Suggested basics', 'mana base', '<div class="basics">' + basics.map((b) =>
        '<span class="basic-chip">' + symbolOf(basicColor(text(b.name))) + esc(num(b.qty) + '\u00d7 ' + text(b.name)) +
        '</span>').join('') + '</div>');
    }
    const cards = list(summary.cards).filter(isRecord);
    const spells = cards.filter((c) => c.is_land !== true);
    const lands = cards.filter((c) => c.is_land === true);
    if (!options.length) {
      out += section('Recommended spells', 'best on-color core', spells.length ? spells.map(coreRow).join('')
        : '<div class="empty small"><span>No rated spells were found.</span></div>');
    }
    if (lands.length) out += section('Drafted lands', 'included', lands.map(coreRow).join(''));
    const alternatives = list(summary.alternatives).filter(isRecord);
    if (!options.length && alternatives.length) {
      out += section('Other drafted spells', alternatives.length + ' alternatives / likely cuts',
        alternatives.map(coreRow).join(''));
    }
    main.innerHTML = out;
  }

  // ---- card preview -------------------------------------------------------------------------

  const PREVIEW_ROWS = '.card-row, .draft-row, .draft-hero, .game-card, .build-card-name, .build-card-row';
  const previewRow = (element) => {
    const row = element instanceof Element ? element.closest(PREVIEW_ROWS) : null;
    return row && main.contains(row) ? row : null;
  };
  const pinnableRow = (element) => {
    const row = element instanceof Element ? element.closest('.game-card, [data-face-images]') : null;
    return row && main.contains(row) ? row : null;
  };
  const previewY = (pointer) => num(pointer && pointer.clientY) - 40;
  let hoveredRow = null;

  // The card API's named-card search; a failed or empty lookup is cached as '' too.
  function scryfallImage(name) {
    const key = String(name);
    if (scryfallCache.has(key)) return Promise.resolve(scryfallCache.get(key));
    const url = 'https://api.scryfall.com/cards/named?fuzzy=' + encodeURIComponent(key);
    return Promise.resolve().then(() => fetch(url)).then((response) => {
      if (!response || !response.ok) return '';
      return response.json().then((card) => {
        if (!isRecord(card)) return '';
        if (isRecord(card.image_uris)) return text(card.image_uris.normal);
        const face = list(card.card_faces)[0];
        return isRecord(face) && isRecord(face.image_uris) ? text(face.image_uris.normal) : '';
      });
    }).catch(() => '').then((found) => {
      scryfallCache.set(key, found);
      return found;
    });
  }

  function showCardPreview(row, pointer, pinned, imageOverride) {
    if (!row) return;
    const image = row.getAttribute('data-full-image') || imageOverride || row.getAttribute('data-img') || '';
    if (!image) return;
    previewVisible = true;
    if (pinned) previewPinned = true;
    send('show_card_preview', { image, imageFaces: faceImagesFromRow(row), y: previewY(pointer) });
  }

  function hideCardPreview() {
    previewVisible = false;
    previewPinned = false;
    send('hide_card_preview');
  }

  main.addEventListener('mouseover', (event) => {
    if (previewPinned) return;
    const row = previewRow(event.target);
    hoveredRow = row;
    if (!row) return;
    if (row.hasAttribute('data-preview-disabled')) {
      if (previewVisible) hideCardPreview();
      return;
    }
    const pointer = { clientY: event.clientY };
    if (row.getAttribute('data-img')) {
      showCardPreview(row, pointer, false);
    } else if (row.getAttribute('data-name')) {
      scryfallImage(row.getAttribute('data-name')).then((found) => {
        // A late answer opens nothing for a row the pointer has left.
        if (!row.isConnected || hoveredRow !== row || previewPinned) return;
        showCardPreview(row, pointer, false, found || PRODUCT_MARK);
      });
    } else {
      showCardPreview(row, pointer, false, PRODUCT_MARK);
    }
  });
  main.addEventListener('mousemove', (event) => {
    if (previewVisible && !previewPinned) send('move_card_preview', { y: previewY(event) });
  });
  main.addEventListener('mouseout', (event) => {
    if (previewPinned) return;
    const to = previewRow(event.relatedTarget);
    hoveredRow = to;
    if (!to && previewVisible) hideCardPreview();
  });
  // Outside #main (header, notices) a click dismisses a pinned preview too.
  document.addEventListener('click', (event) => {
    if (previewPinned && !main.contains(event.target) && !pinnableRow(event.target)) hideCardPreview();
  });
  main.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    const target = event.target instanceof Element ? event.target : null;
    if (!target || !target.hasAttribute('data-face-images')) return;
    event.preventDefault();
    target.click();
  });
  window.__tavoCardPreviewDismissed = () => {
    previewVisible = false;
    previewPinned = false;
  };

  // ---- update notice ------------------------------------------------------------------------

  const UPDATE_FIRST_CHECK_MS = 5000;
  const UPDATE_INTERVAL_MS = 21600000;
  const updaterState = { rid: null, bytesRid: null, version: '', downloaded: 0, total: 0, installed: false };
  let updaterCheckRunning = false;

  function showUpdateNotice(message, installReady) {
    const notice = $('update-notice');
    const button = $('update-install');
    $('update-notice-text').textContent = message;
    notice.classList.add('visible');
    button.hidden = !installReady;
    button.disabled = false;
    button.textContent = updaterState.installed ? 'Restart Tavo' : 'Restart to update';
  }
  const hideUpdateNotice = () => $('update-notice').classList.remove('visible');

  function checkForUpdates() {
    const Channel = shell && shell.core ? shell.core.Channel : null;
    if (updaterCheckRunning || updaterState.bytesRid !== null || typeof Channel !== 'function') {
      return Promise.resolve();
    }
    updaterCheckRunning = true;
    const progressText = () => 'Downloading Tavo ' + updaterState.version + '\u2026' +
      (updaterState.total > 0 ? ' ' + Math.round(updaterState.downloaded / updaterState.total * 100) + '%' : '');
    return invoke('plugin:updater|check').then((update) => {
      if (update === null || update === undefined) return null;
      updaterState.rid = update.rid;
      updaterState.version = typeof update.version === 'string' && update.version !== '' ? update.version
        : 'the latest version';
      updaterState.downloaded = 0;
      updaterState.total = 0;
      updaterState.installed = false;
      const channel = new Channel();
      channel.onmessage = (message) => {
        const m = isRecord(message) ? message : {};
        const data = isRecord(m.data) ? m.data : {};
        if (m.event === 'Started') updaterState.total = num(data.contentLength);
        else if (m.event === 'Progress') updaterState.downloaded += num(data.chunkLength);
        showUpdateNotice(progressText(), false);
      };
      showUpdateNotice(progressText(), false);
      return invoke('plugin:updater|download', { rid: updaterState.rid, onEvent: channel }).then((bytesRid) => {
        updaterState.bytesRid = bytesRid;
        showUpdateNotice('Tavo ' + updaterState.version + ' is ready to install.', true);
      });
    }).catch(() => hideUpdateNotice()).then(() => {
      updaterCheckRunning = false;
    });
  }

  function installUpdate() {
    const button = $('update-install');
    button.disabled = true;
    const install = updaterState.installed ? Promise.resolve()
      : invoke('plugin:updater|install', { updateRid: updaterState.rid, bytesRid: updaterState.bytesRid }).then(() => {
        updaterState.installed = true;
        button.textContent = 'Restart Tavo';
      });
    return install.then(() => {
      $('update-notice-text').textContent = 'Update installed. Restarting Tavo\u2026';
      return invoke('plugin:process|restart');
    }).catch(() => {
      button.disabled = false;
      $('update-notice-text').textContent = updaterState.installed ? 'Update installed. Restart Tavo to finish.'
        : 'Update could not be installed. Try again later.';
    });
  }

  $('update-install').addEventListener('click', installUpdate);
  setTimeout(() => {
    checkForUpdates();
    setInterval(checkForUpdates, UPDATE_INTERVAL_MS);
  }, UPDATE_FIRST_CHECK_MS);

  // ---- header, clicks, focus ----------------------------------------------------------------

  function toggleCollapse() {
    const collapsed = !app.classList.contains('compact');
    app.classList.toggle('compact', collapsed);
    const button = $('collapse');
    button.textContent = collapsed ? '\u2304' : '\u2303';
    button.title = collapsed ? 'Expand panel' : 'Collapse panel';
    if (!collapsed && mode === 'draft') {
      draftDetailOpen = true;
      renderDraft();
      send('set_draft_detail', { open: true });
    } else if (!collapsed && (mode === 'deck' || mode === 'draft-summary')) {
      resizeContentOverlay('set_overlay_compact', { compact: false });
    } else {
      send('set_overlay_compact', { compact: collapsed });
    }
  }

  $('collapse').addEventListener('click', toggleCollapse);
  // The reset brings back the default window size; a collapsed panel and the draft view then
  // ask again for their own.
  $('reset-position').addEventListener('click', () => send('reset_overlay_position').then(() => {
    if (app.classList.contains('compact')) send('set_overlay_compact', { compact: true });
    else if (mode === 'draft') send('set_draft_detail', { open: draftDetailOpen });
  }));
  $('calibrate-badges').addEventListener('click', () => send('set_badge_calibration', { enabled: true }));
  $('open-gameplay-panel').addEventListener('click', () => send('open_gameplay_panel'));
  $('hide-overlay').addEventListener('click', () => send('set_overlay_hidden', { hidden: true }));
  document.querySelector('[data-bookmark-current]').addEventListener('click', bookmarkCurrentMoment);
  const layoutSelect = $('badge-layout-mode');
  try {
    layoutSelect.value = normalizeBadgeLayoutMode(localStorage.getItem('tavo.badge-layout-mode'));
  } catch (e) {
    layoutSelect.value = 'auto';
  }
  layoutSelect.addEventListener('change', () => { layoutSelect.value = setBadgeLayoutMode(layoutSelect.value); });

  main.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target : null;
    if (!target) return;
    const pinnable = pinnableRow(target);
    if (pinnable) {
      if (!pinnable.hasAttribute('data-preview-disabled')) {
        const box = pinnable.getBoundingClientRect();
        showCardPreview(pinnable, { clientY: box.top + box.height / 2 }, true,
          pinnable.getAttribute('data-img') || PRODUCT_MARK);
      }
      return;
    }
    if (previewPinned) {
      hideCardPreview();
      return;
    }
    if (target.closest('[data-deck-sort]')) {
      deckSort = deckSort === 'mana' ? 'probability' : 'mana';
      renderDeck();
    } else if (target.closest('[data-lands-expand]')) {
      landsOpen = !landsOpen;
      renderDeck();
    } else if (target.closest('[data-opponent-deck]')) {
      deckViewMode = deckViewMode === 'mine' ? 'opponent' : 'mine';
      renderDeck();
    } else if (target.closest('[data-potential-build]')) {
      potentialBuildsOpen = !potentialBuildsOpen;
      renderDraft();
    } else if (target.closest('[data-draft-detail]')) {
      draftDetailOpen = !draftDetailOpen;
      send('set_draft_detail', { open: draftDetailOpen });
      renderDraft();
    } else if (target.closest('[data-draft-ranking]')) {
      draftRankingOpen = !draftRankingOpen;
      renderDraft();
    }
  });

  // The overlay must not keep keyboard focus from the game.
  const blurFocused = () => {
    const focused = document.activeElement;
    if (focused && focused !== document.body && typeof focused.blur === 'function') focused.blur();
  };
  window.addEventListener('pointerup', blurFocused, true);
  const KEPT_KEYS = ['Tab', 'Enter', ' ', 'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight'];
  window.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && previewPinned) {
      hideCardPreview();
      event.preventDefault();
      event.stopImmediatePropagation();
      return;
    }
    if (KEPT_KEYS.includes(event.key)) return;
    blurFocused();
    event.stopImmediatePropagation();
  }, true);

  // ---- version chip -------------------------------------------------------------------------

  function versionChip(answer) {
    const full = String(answer);
    const hyphen = full.indexOf('-');
    let head = hyphen >= 0 ? full.slice(0, hyphen) : full;
    if (!head.startsWith('v')) head = 'v' + head;
    const hash = /g([0-9a-fA-F]{7})/.exec(full);
    return hash ? head + SEP + hash[1] : head;
  }

  invoke('get_version').then((answer) => {
    const chip = $('ver-chip');
    chip.textContent = versionChip(answer);
    chip.title = String(answer);
  }).catch(() => {});

  // ---- start-up -----------------------------------------------------------------------------

  const handlers = {
    'draft-update': onDraftUpdate, 'draft-status-update': onDraftStatus, 'sim-draft': onSimDraft,
    'draft-summary-update': onDraftSummary, 'deck-update': onDeckUpdate, 'gameplay-update': onGameplay,
    'activity-update': onActivity,
  };
  if (shell && shell.event && typeof shell.event.listen === 'function') {
    for (const [name, handler] of Object.entries(handlers)) {
      try {
        Promise.resolve(shell.event.listen(name, (e) => handler(e ? e.payload : null))).catch(() => {});
      } catch (e) {
        // The poll repairs a missing subscription.
      }
    }
  }

  window.__tavoSync = syncSnapshot;
  window.__tavoDeckStatsRefresh = () => {
    if (mode === 'draft') renderDraft();
    else if (mode === 'draft-summary') renderDraftSummary();
  };
  syncSnapshot();
  setInterval(syncSnapshot, POLL_MS);
})();
