// SPDX-License-Identifier: MIT
// The dashboard's "Game details" view: a read-only picture of the live game as the backend's
// gameplay view describes it (state, turn, own zones card by card, the opponent's public zones,
// qualified signals, the public event log), the submitted deck with manual draw targets and their
// exact odds, and one action, bookmarking the current moment. Defines window.TavoGameplay.
(function (root) {
  'use strict';

  const ZONES = Object.freeze(['library', 'hand', 'battlefield', 'graveyard', 'exile', 'stack', 'command']);
  const LABELS = Object.freeze(['Library', 'Hand', 'Battlefield', 'Graveyard', 'Exile', 'Stack', 'Command']);
  const OPPONENT_ZONES = Object.freeze(['battlefield', 'graveyard', 'exile', 'stack', 'command']);
  // The product's card-asset host, the card API's image host and its main host.
  const IMAGE_HOSTS = Object.freeze(['assets.tavo.invalid', 'cards.scryfall.io', 'api.scryfall.com']);
  // Local asset paths are resolved against this never-resolving origin to prove they stay under /assets/.
  const ASSET_ORIGIN = 'https://tavo-assets.invalid';
  const ASSET_CHARS = /^[A-Za-z0-9._~!$&'()*+,;=@/-]+$/;
  const EVENT_LIMIT = 50;
  const SEP = ' \u00b7 ';
  const PAUSED = 'Tracking is paused; waiting for reliable Arena state.';
  const NO_ART = 'Artwork unavailable; full-card image unavailable';
  const CROP_ONLY = 'Artwork crop; full-card image unavailable';
  const ODDS_UNAVAILABLE = 'Exact odds unavailable until the current snapshot recovers.';
  const CAPTURE_UNAVAILABLE = 'Bookmark unavailable until a reliable live game snapshot is present.';
  const DIALOG_ID = 'gameplay-card-preview-dialog';

  const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
  // The game's phase and step names as a player reads them; the event keeps the raw names.
  const PHASE_WORDS = { Beginning: 'Beginning phase', Main1: 'First main phase', Combat: 'Combat phase',
    Main2: 'Second main phase', Ending: 'Ending phase' };
  const STEP_WORDS = { Untap: 'Untap step', Upkeep: 'Upkeep step', Draw: 'Draw step',
    BeginCombat: 'Beginning of combat step', DeclareAttack: 'Declare attackers step',
    DeclareBlock: 'Declare blockers step', FirstStrikeDamage: 'First-strike damage step',
    CombatDamage: 'Combat damage step', EndCombat: 'End of combat step', End: 'End step', Cleanup: 'Cleanup step' };
  function stageWords(raw) {
    const m = /^(Phase|Step)_([A-Za-z0-9]+)$/.exec(raw);
    if (!m) return raw;
    const known = (m[1] === 'Phase' ? PHASE_WORDS : STEP_WORDS)[m[2]];
    if (known) return known;
    const words = m[2].replace(/([a-z])([A-Z0-9])/g, '$1 $2').toLowerCase();
    return words.charAt(0).toUpperCase() + words.slice(1) + (m[1] === 'Phase' ? ' phase' : ' step');
  }
  // "Turn 3: Phase_Beginning / Step_Draw." reads "Turn 3: Beginning phase · Draw step.".
  function readableDetail(detail) {
    const m = /^(Turn [^:]+: )(\S+) \/ (\S+)\.$/.exec(detail);
    return m ? m[1] + stageWords(m[2]) + SEP + stageWords(m[3]) + '.' : detail;
  }

  function esc(value) {
    if (value === null || value === undefined) return '';
    const s = String(value);
    return /[&<>"']/.test(s) ? s.replace(/[&<>"']/g, (c) => ENTITIES[c]) : s;
  }
  const text = (v) => (v === null || v === undefined ? '' : String(v));
  const list = (v) => (Array.isArray(v) ? v : []);
  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const own = (o, key) => isObject(o) && Object.prototype.hasOwnProperty.call(o, key);
  const errorText = (e) => (e && typeof e.message === 'string' ? e.message : typeof e === 'string' ? e : '');
  const validCount = (v) => typeof v === 'number' && Number.isSafeInteger(v) && v >= 0;
  const plural = (n, word) => n + ' ' + word + (n === 1 ? '' : 's');
  const zoneLabel = (zone) => (ZONES.includes(zone) ? LABELS[ZONES.indexOf(zone)] : text(zone));
  // A number only when the value converts to a finite one; null, booleans and blanks are unknown.
  function finiteOf(v) {
    if (typeof v === 'number') return Number.isFinite(v) ? v : null;
    if (typeof v !== 'string' || !v.trim()) return null;
    const n = Number(v);
    return Number.isFinite(n) ? n : null;
  }

  // ---- image-address policy -----------------------------------------------------------------

  // Pure functions of a short text, kept in bounded memos: a render of a full view asks the same
  // image addresses and mana costs hundreds of times.
  const MEMO_LIMIT = 4096;
  const MEMO_KEY_LIMIT = 2048;
  function memoized(memo, key, compute) {
    if (key.length > MEMO_KEY_LIMIT) return compute(key);
    let value = memo.get(key);
    if (value === undefined) {
      if (memo.size >= MEMO_LIMIT) memo.clear();
      value = compute(key);
      memo.set(key, value);
    }
    return value;
  }

  const imageMemo = new Map();
  function safeImageUrl(value) {
    if (value === null || value === undefined) return '';
    return memoized(imageMemo, String(value), checkedImageUrl);
  }
  function checkedImageUrl(raw) {
    const trimmed = raw.trim();
    if (!trimmed) return '';
    if (/^(\.\/|\/)?assets\//.test(trimmed)) {
      if (/[\u0000-\u001f\u007f]/.test(raw) || /[%\\?#]/.test(trimmed) || !ASSET_CHARS.test(trimmed)) return '';
      const relative = trimmed.replace(/^(\.\/|\/)/, '');
      if (relative.split('/').some((segment) => segment === '.' || segment === '..')) return '';
      try {
        const url = new URL(trimmed, ASSET_ORIGIN + '/');
        if (url.origin !== ASSET_ORIGIN || !url.pathname.startsWith('/assets/')) return '';
      } catch (e) {
        return '';
      }
      return trimmed;
    }
    try {
      const url = new URL(trimmed);
      // Credentials or a port in an image address are refused as well: no allowed host needs them.
      if (url.protocol !== 'https:' || url.username || url.password || url.port) return '';
      return IMAGE_HOSTS.includes(url.hostname.toLowerCase()) ? url.href : '';
    } catch (e) {
      return '';
    }
  }

  // ---- draw-target odds ---------------------------------------------------------------------

  function exactAtLeastOneTargetPct(librarySize, targetCopies, draws) {
    if (!validCount(librarySize) || !validCount(targetCopies) || !validCount(draws) || targetCopies > librarySize) return null;
    if (targetCopies === 0 || draws === 0) return 0;
    const h = Math.min(draws, librarySize);
    if (h === librarySize) return 100;
    // The chance of missing: C(L - T, h) / C(L, h), as a product over the shorter of h and T, which
    // gives the same value; it stops once the miss no longer changes the percentage.
    let miss = 1;
    if (h <= targetCopies) {
      for (let i = 0; i < h && miss > 1e-18; i += 1) miss *= (librarySize - targetCopies - i) / (librarySize - i);
    } else {
      for (let j = 0; j < targetCopies && miss > 1e-18; j += 1) miss *= (librarySize - h - j) / (librarySize - j);
    }
    return Math.min(100, Math.max(0, (1 - miss) * 100));
  }

  function selectedTargetOdds(deck, selectedIds) {
    if (!isObject(deck) || deck.remaining_counts_exact !== true) return null;
    const ids = selectedIds instanceof Set ? [...selectedIds] : list(selectedIds);
    if (!ids.length || !validCount(deck.library_size) || !Array.isArray(deck.cards)) return null;
    const { index, ambiguous } = indexRows(deck.cards);
    let copies = 0;
    for (const raw of ids) {
      const id = String(raw);
      const row = index.get(id);
      if (ambiguous.has(id) || !row || row.metadata_available !== true || !validCount(row.remaining)) return null;
      copies += row.remaining;
    }
    if (!Number.isSafeInteger(copies) || copies > deck.library_size) return null;
    return {
      librarySize: deck.library_size,
      targetCopies: copies,
      percentages: [1, 2, 3].map((draws) => exactAtLeastOneTargetPct(deck.library_size, copies, draws)),
    };
  }

  // Rows by card id (the first row of an id), and the ids found on more than one row.
  function indexRows(rows) {
    const index = new Map();
    const ambiguous = new Set();
    for (const row of list(rows)) {
      if (!isObject(row) || !validCount(row.arena_id)) continue;
      const id = String(row.arena_id);
      if (index.has(id)) ambiguous.add(id); else index.set(id, row);
    }
    return { index, ambiguous };
  }

  function submittedDeckSignature(deck) {
    if (!isObject(deck) || !Array.isArray(deck.cards)) return null;
    const pairs = [];
    for (const row of deck.cards) {
      if (!isObject(row) || !validCount(row.arena_id) || !validCount(row.qty)) return null;
      pairs.push([String(row.arena_id), row.qty]);
    }
    pairs.sort((a, b) => a[0].localeCompare(b[0]) || a[1] - b[1]);
    return JSON.stringify(pairs);
  }

  // ---- payloads -----------------------------------------------------------------------------

  // An envelope (a `gameplay` key, even null) or a bare gameplay view, as one record.
  function normalized(raw) {
    const envelope = own(raw, 'gameplay') ? raw : { gameplay: raw === undefined ? null : raw };
    const view = isObject(envelope.gameplay) ? envelope.gameplay : null;
    const pick = (key) => {
      const outer = own(envelope, key) ? envelope[key] : null;
      if (outer !== null && outer !== undefined) return outer;
      const inner = view && own(view, key) ? view[key] : null;
      return inner === undefined ? null : inner;
    };
    return {
      view,
      deck: isObject(pick('deck')) ? pick('deck') : null,
      draftStatus: isObject(pick('draft_status')) ? pick('draft_status') : null,
      hasDeckKey: own(envelope, 'deck') || own(view, 'deck'),
    };
  }

  const trackingErrorOf = (view) => (view ? text(view.tracking_error) : '');

  function snapshotError(detail, retained) {
    return 'Gameplay snapshot unavailable' + (detail ? ': ' + detail : '') + '.' +
      (retained ? ' LAST KNOWN game details are retained while current authority is unavailable.' : '');
  }

  function nativeCardMetadataAvailable(card) {
    if (!isObject(card) || card.metadata_available !== true) return false;
    const name = text(card.name).trim();
    return name !== '' && name !== 'Unknown card' && name !== 'Unknown public card' && !/^#\d+$/.test(name);
  }

  function uniqueEvents(view) {
    const epoch = finiteOf(view.game_epoch);
    const seen = new Set();
    const kept = [];
    for (const event of list(view.events)) {
      if (!isObject(event)) continue;
      if (epoch !== null && finiteOf(event.game_epoch) !== epoch) continue;
      const epochKey = event.game_epoch === null || event.game_epoch === undefined ? '?' : String(event.game_epoch);
      const seqKey = event.seq === null || event.seq === undefined ? JSON.stringify(event) : String(event.seq);
      const key = epochKey + ':' + seqKey;
      if (seen.has(key)) continue;
      seen.add(key);
      kept.push(event);
    }
    const seqOf = (e) => finiteOf(e.seq) ?? 0;
    kept.sort((a, b) => seqOf(a) - seqOf(b));
    return kept.slice(-EVENT_LIMIT);
  }

  // Whether two JSON values are equal, key order aside, without building their texts (a payload
  // repeated ten times a second is compared with the shown one); nesting deeper than the bound
  // counts as a change.
  function sameJson(a, b, depth = 0) {
    if (a === b) return true;
    if (!a || !b || typeof a !== 'object' || typeof b !== 'object' || depth > 64) return false;
    if (Array.isArray(a) !== Array.isArray(b)) return false;
    if (Array.isArray(a)) {
      if (a.length !== b.length) return false;
      for (let i = 0; i < a.length; ++i) if (!sameJson(a[i], b[i], depth + 1)) return false;
      return true;
    }
    let keys = 0;
    for (const k in a) {
      if (!Object.prototype.hasOwnProperty.call(a, k)) continue;
      if (!Object.prototype.hasOwnProperty.call(b, k) || !sameJson(a[k], b[k], depth + 1)) return false;
      keys += 1;
    }
    for (const k in b) if (Object.prototype.hasOwnProperty.call(b, k)) keys -= 1;
    return keys === 0;
  }

  // ---- the panel ----------------------------------------------------------------------------

  function mount(rootElement, options) {
    const opts = options || {};
    const invoke = typeof opts.invoke === 'function' ? opts.invoke : null;
    const listen = typeof opts.listen === 'function' ? opts.listen : null;
    const showView = typeof opts.showView === 'function' ? opts.showView : null;
    const emptyState = () => ({ view: null, deck: null, draftStatus: null, error: '', snapshotUnavailable: false });

    let current = emptyState();
    // Whether the accepted view, deck and draft status in `current` are shown as they came.
    let acceptedShown = false;
    let activeTab = 'library';
    let revision = 0;
    let refreshRequest = 0;
    let bookmarkRequestToken = 0;
    let bookmarkStatus = { text: '', tone: '' };
    let mounted = true;
    let diagnosticsOpen = false;
    const selectedLibraryIds = new Set();
    const unlisten = [];
    const preview = { returnFocus: false, identity: null, timer: 0 };

    const unavailable = () => current.snapshotUnavailable === true;
    const paused = () => unavailable() || trackingErrorOf(current.view) !== '';

    function shownState(view) {
      if (paused()) return 'syncing';
      if (text(view.state)) return text(view.state);
      return view.in_game === true ? 'game' : 'idle';
    }

    function captureAvailable() {
      const view = current.view;
      if (!view || unavailable() || view.in_game !== true || view.state !== 'game') return false;
      const epoch = finiteOf(view.game_epoch);
      return Number.isSafeInteger(epoch) && epoch > 0 && trackingErrorOf(view) === '';
    }

    // -- markup --

    function refreshButton() {
      return '<button type="button" class="gameplay-refresh" data-gameplay-refresh>Refresh details</button>';
    }
    function alertMarkup(message) {
      return '<div class="gameplay-alert" role="alert"><span>' + esc(message) + '</span>' + refreshButton() + '</div>';
    }
    function draftAlert() {
      const error = current.draftStatus ? text(current.draftStatus.error) : '';
      if (!error) return '';
      return '<div class="gameplay-alert gameplay-draft-alert" role="status"><strong>Draft detected, catalog unavailable:</strong> ' +
        esc(error) + '</div>';
    }

    function waitingMarkup() {
      const draftError = current.draftStatus ? text(current.draftStatus.error) : '';
      const paragraph = current.error ? 'Use Refresh details to request the latest native snapshot.'
        : draftError ? 'Draft activity is visible while catalog data remains unavailable.'
          : 'Waiting for the native snapshot; no game controls are available here.';
      return '<div class="gameplay-state pending"><p class="gameplay-kicker">Game details</p><h2>' +
        (draftError ? 'Draft detected' : 'Syncing game details') + '</h2>' +
        (current.error ? alertMarkup(current.error) : '') + draftAlert() + '<p>' + esc(paragraph) + '</p></div>';
    }

    function headerMarkup(state) {
      const line = unavailable()
        ? 'Current snapshot unavailable. LAST KNOWN game details are retained while syncing; current authority is unavailable.'
        : state === 'idle' ? 'No active game. Current zones will appear when native telemetry detects one.'
          : state === 'post_game' ? 'Game complete. Historical public events remain available; active signals are cleared by native state.'
            : state === 'syncing' ? 'Waiting for reliable Arena telemetry; current details may be incomplete.'
              : 'Current public game details from locally observed Arena telemetry.';
      const chips = { syncing: ['Syncing', 'pending'], idle: ['Waiting', 'quiet'], game: ['Live game', 'good'], post_game: ['Post-game', 'good'] };
      const [chip, tone] = Object.prototype.hasOwnProperty.call(chips, state) ? chips[state] : ['State unknown', 'quiet'];
      return '<header class="gameplay-header"><div><p class="gameplay-kicker">Native companion' + SEP + 'Game details</p>' +
        '<h2>Game details</h2><p class="gameplay-lede">' + esc(line) + '</p></div>' +
        '<span class="gameplay-chip ' + tone + '">' + esc(chip) + '</span></header>';
    }

    function trackingStatuses(view) {
      const broken = trackingErrorOf(view) !== '';
      const deck = current.deck;
      let count;
      if (unavailable()) count = ['Current counts unavailable: LAST KNOWN data retained; current authority unavailable', false];
      else if (!broken && deck && deck.remaining_counts_exact === true) count = ['Current counts exact', true];
      else if (broken || (deck && deck.remaining_counts_exact === false)) count = ['Current counts unavailable: card allocation is not exact', false];
      else count = ['Current count precision unavailable', false];
      let zone;
      const partial = list(view.zones).filter((z) => isObject(z) && z.complete !== true);
      if (unavailable()) zone = ['LAST KNOWN zone identities; current authority unavailable', false];
      else if (view.zone_tracking_complete === true) zone = ['Zone identities complete', true];
      else if (partial.length) {
        zone = ['Zone identities partial: ' + partial.map((z) => zoneLabel(text(z.zone))).join(', ') +
          ' need more membership or identity evidence', false];
      } else zone = ['Zone identities unavailable: no complete zone snapshot', false];
      return [count, zone];
    }

    function metaMarkup(view) {
      const turn = isObject(view.turn) ? view.turn : {};
      const number = finiteOf(turn.number);
      const word = unavailable() ? 'LAST KNOWN turn' : 'Turn';
      const turnText = number === null ? word + ' unknown' : word + ' ' + number;
      const player = text(turn.active_player) || 'unknown';
      return '<div class="gameplay-meta"><span><strong>' + esc(turnText) + '</strong>' + SEP + 'active player ' + esc(player) + '</span>' +
        trackingStatuses(view).map(([label, complete]) =>
          '<span class="gameplay-status ' + (complete ? 'complete' : 'partial') + '">' + esc(label) + '</span>').join('') + '</div>';
    }

    function bookmarkMarkup() {
      return '<section class="gameplay-bookmark" aria-label="Bookmark current game moment">' +
        '<button type="button" class="gameplay-bookmark-button" data-gameplay-bookmark-current' + (captureAvailable() ? '' : ' disabled') +
        '>Bookmark current moment</button>' + statusElement() + '</section>';
    }
    function statusClass() {
      return 'gameplay-bookmark-status' + (bookmarkStatus.tone ? ' ' + bookmarkStatus.tone : '');
    }
    function statusElement() {
      return '<p class="' + statusClass() + '" data-gameplay-bookmark-status role="status" aria-live="polite">' + esc(bookmarkStatus.text) + '</p>';
    }

    // Card rows are pure functions of their fields: a bounded memo spares the image checks and
    // mana markup of rows that did not change between payloads.
    const cardMemo = new Map();
    function cardMarkup(card, zone) {
      const c = isObject(card) ? card : {};
      const key = [zone, c.arena_id, c.name, c.metadata_available, c.qty, c.mana_cost, c.image, c.art_crop, c.is_token]
        .map((v) => typeof v + ':' + text(v)).join('\u0000') + (root.TavoCardUI ? '\u0000ui' : '');
      return memoized(cardMemo, key, () => cardRowMarkup(c, zone));
    }

    const manaMemo = new Map();
    function cardRowMarkup(card, zone) {
      const known = nativeCardMetadataAvailable(card);
      const c = isObject(card) ? card : {};
      const name = text(c.name).trim() ? text(c.name) : 'Unknown card';
      const qty = finiteOf(c.qty);
      const qtyText = (qty === null || typeof c.qty !== 'number' ? '?' : String(Math.max(0, qty))) + '\u00d7';
      const quantity = '<span class="gameplay-card-qty">' + esc(qtyText) + '</span>';
      if (!known) {
        return '<div class="gameplay-card unknown"><span class="gameplay-card-placeholder unknown" aria-hidden="true">?</span>' +
          '<span class="gameplay-card-text"><span class="gameplay-card-name">Identity unavailable</span>' +
          '<span class="gameplay-card-meta">Card metadata unavailable</span></span>' + quantity + '</div>';
      }
      const full = safeImageUrl(c.image);
      const crop = safeImageUrl(c.art_crop);
      const thumb = crop || full;
      const image = full || crop;
      const role = full ? 'full' : crop ? 'crop' : 'none';
      const artStatus = full ? '' : crop ? CROP_ONLY : NO_ART;
      const label = image && role !== 'crop' ? 'Inspect ' + name : 'Inspect ' + name + '; ' + artStatus;
      const ui = root.TavoCardUI;
      const cost = text(c.mana_cost).trim();
      const meta = !cost ? 'No printed cost supplied'
        : ui && typeof ui.manaCostMarkup === 'function' ? null : cost;
      const id = validCount(c.arena_id) ? String(c.arena_id) : '';
      return '<button type="button" class="gameplay-card" data-gameplay-card-preview data-card-name="' + esc(name) +
        '" data-card-image="' + esc(image) + '" data-card-crop="' + esc(crop) + '" data-card-image-role="' + role +
        '" data-card-art-status="' + esc(artStatus) + '" data-card-arena-id="' + esc(id) + '" data-card-zone="' + esc(zone) +
        '" data-card-token="' + (c.is_token === true ? '1' : '0') + '" aria-label="' + esc(label) + '">' +
        (thumb ? '<img class="gameplay-card-thumb" data-gameplay-card-image src="' + esc(thumb) + '" alt="" loading="lazy" referrerpolicy="no-referrer">'
          : '<span class="gameplay-card-placeholder">No art</span>') +
        '<span class="gameplay-card-text"><span class="gameplay-card-name">' + esc(name) + '</span><span class="gameplay-card-meta">' +
        (meta === null ? memoized(manaMemo, String(c.mana_cost), (cost) => ui.manaCostMarkup(cost)) : esc(meta)) + '</span></span>' + quantity + '</button>';
    }

    function tabAttributes(zone, tab) {
      return tab ? ' id="gameplay-panel-' + esc(zone) + '" role="tabpanel" aria-labelledby="gameplay-tab-' + esc(zone) + '" tabindex="0"' : '';
    }

    function zoneMarkup(zoneView, tab) {
      const zone = text(zoneView.zone);
      const cards = list(zoneView.cards).filter((c) => !(isObject(c) && c.qty === 0));
      const count = validCount(zoneView.count) ? zoneView.count : null;
      const complete = zoneView.complete === true;
      const countText = (unavailable() ? 'LAST KNOWN' + SEP : '') + (count === null ? 'count unknown' : count + ' cards');
      const reason = unavailable() ? 'LAST KNOWN snapshot; current authority unavailable'
        : complete ? 'Count and identities complete'
          : count !== null && cards.length ? 'Count known' + SEP + 'some identities unavailable'
            : count !== null ? 'Count known' + SEP + 'card identities unavailable'
              : cards.length ? 'Known cards only' + SEP + 'total membership unavailable'
                : 'Count and identities unavailable';
      const body = cards.length ? '<div class="gameplay-card-list">' + cards.map((c) => cardMarkup(c, zone)).join('') + '</div>'
        : '<p class="gameplay-empty">' + (complete ? 'No cards known in this zone.' : 'Zone membership is not fully known.') + '</p>';
      return '<section class="gameplay-zone" data-gameplay-zone="' + esc(zone) + '"' + tabAttributes(zone, tab) + '>' +
        '<div class="gameplay-zone-head"><h3>' + esc(zoneLabel(zone)) + '</h3><span class="gameplay-zone-note">' +
        esc(countText + SEP + reason) + '</span></div>' + body + '</section>';
    }

    function originalMarkup() {
      const rows = current.deck ? list(current.deck.cards).filter(isObject) : [];
      const head = (note) => '<section class="gameplay-zone gameplay-original" data-gameplay-zone="original"' + tabAttributes('original', true) +
        '><div class="gameplay-zone-head"><h3>Original deck</h3><span class="gameplay-zone-note">' + esc(note) + '</span></div>';
      if (!rows.length) return head('Reference only') + '<p class="gameplay-empty">Original deck reference is unavailable.</p></section>';
      const seen = new Set();
      const body = rows.map((row) => {
        const id = validCount(row.arena_id) ? String(row.arena_id) : '';
        const first = id !== '' && !seen.has(id);
        if (id) seen.add(id);
        let control = '';
        if (first && nativeCardMetadataAvailable(row)) {
          control = '<label class="gameplay-target-control"><input type="checkbox" data-gameplay-target data-gameplay-target-id="' + esc(id) +
            '" aria-label="' + esc('Select ' + text(row.name) + ' as a draw target') + '"' + (selectedLibraryIds.has(id) ? ' checked' : '') +
            '><span>Target</span></label>';
        }
        return '<div class="gameplay-original-row">' + cardMarkup(row, 'original') + control + '</div>';
      }).join('');
      return head('Submitted reference' + SEP + 'not current library') + '<div class="gameplay-card-list">' + body + '</div></section>';
    }

    function targetMarkup() {
      const deck = current.deck;
      const rows = deck ? list(deck.cards) : [];
      const n = selectedLibraryIds.size;
      const open = '<section class="gameplay-target-panel" data-gameplay-target-panel aria-label="Manual draw targets">';
      const clear = '<button type="button" class="gameplay-target-clear" data-gameplay-target-clear>Clear</button>';
      const heading = (extra) => '<div class="gameplay-target-head"><h3>Manual draw targets</h3>' + extra + '</div>';
      if (n === 0) {
        const anyKnown = rows.some((r) => nativeCardMetadataAvailable(r) && validCount(r.arena_id));
        return open + heading('<span class="gameplay-note">' + (anyKnown ? 'Choose known cards' : 'No known submitted identities') + '</span>') +
          '<p class="gameplay-target-summary empty" data-gameplay-target-summary>Select known cards in Original deck to see their exact union chance. No automatic targets or answers.</p></section>';
      }
      const selected = plural(n, 'selected target');
      const odds = paused() ? null : selectedTargetOdds(deck, selectedLibraryIds);
      if (!odds) {
        return open + heading(clear) + '<p class="gameplay-target-summary" data-gameplay-target-summary>' + esc(selected + ' retained. ') +
          (unavailable() ? 'Current snapshot unavailable; LAST KNOWN game and deck reference retained. ' : '') + ODDS_UNAVAILABLE + '</p></section>';
      }
      const { index } = indexRows(rows);
      const names = [...index.entries()].filter(([id]) => selectedLibraryIds.has(id)).map(([, row]) => text(row.name));
      const cells = odds.percentages.map((p, i) => '<span class="gameplay-target-odd" data-gameplay-target-odds>' +
        esc(plural(i + 1, 'draw') + ': ' + (p === null ? '\u2014' : p.toFixed(1) + '%')) + '</span>').join('');
      return open + heading(clear) + '<p class="gameplay-target-summary" data-gameplay-target-summary><strong>' + esc(selected) + '</strong> (' +
        odds.targetCopies + ' remaining) <span class="gameplay-target-names">' + esc(names.join(', ')) + '</span>' + SEP +
        'Exact chance of at least one in the next 1, 2, or 3 random draws. Without replacement; no known-top information; no replacement, mulligan, scry, search, or future-action model. No automatic answers.' +
        (odds.librarySize === 0 ? ' No available draws in the current library.' : '') + '</p>' +
        '<div class="gameplay-target-odds" role="group" aria-label="Exact target odds"><p class="gameplay-target-rounding">Displayed rounded to the nearest 0.1 percentage point.</p>' +
        cells + '</div></section>';
    }

    function certaintyBadge(certainty) {
      const [label, cls] = certainty === 'observed' ? ['Observed', 'observed'] : certainty === 'possible' ? ['Possible', 'possible'] : ['Unverified', 'unverified'];
      return '<span class="gameplay-badge ' + cls + '">' + label + '</span>';
    }
    const certaintyClass = (c) => (c === 'observed' || c === 'possible' ? c : 'unverified');

    function signalsMarkup(view) {
      const signals = list(view.signals).filter(isObject);
      const stop = paused();
      const notice = view.kept_top_supported === false
        ? '<p class="gameplay-notice">Kept-on-top evidence is not verifiable from current public telemetry.</p>' : '';
      const body = signals.length ? signals.map((s) => {
        const active = !stop && s.active === true;
        const count = !stop && validCount(s.count) ? '<span class="gameplay-signal-count">Observed count: ' + s.count + '</span>' : '';
        const detail = stop ? PAUSED : text(s.detail) || 'No qualified signal detail available.';
        return '<article class="gameplay-signal ' + certaintyClass(s.certainty) + (active ? ' active' : ' inactive') + '">' +
          certaintyBadge(s.certainty) + '<strong class="gameplay-signal-kind">' + esc(text(s.kind).replace(/_/g, ' ') || 'Signal') + '</strong>' +
          '<p>' + esc(detail) + '</p>' + count + '</article>';
      }).join('') : '<p class="gameplay-empty">No active signals. Unknown coverage is not a confident zero.</p>';
      return '<section class="gameplay-signals"><div class="gameplay-section-head"><h4>Signals</h4><span class="gameplay-note">qualified only</span></div>' +
        notice + body + '</section>';
    }

    function eventsMarkup(view) {
      const events = uniqueEvents(view);
      const rows = events.map((e) => {
        const turn = finiteOf(e.turn);
        const card = isObject(e.card) && text(e.card.name) ? '<span class="gameplay-event-card">' + esc(e.card.name) + '</span>' : '';
        return '<li class="gameplay-event ' + certaintyClass(e.certainty) + '" data-gameplay-event><div class="gameplay-event-head"><span>' +
          esc((turn === null ? 'Turn unknown' : 'Turn ' + turn) + SEP + (text(e.actor) || 'unknown')) + '</span>' + certaintyBadge(e.certainty) +
          '</div><strong class="gameplay-event-kind">' + esc(text(e.kind).replace(/_/g, ' ') || 'event') + '</strong>' + card +
          '<p>' + esc(readableDetail(text(e.detail)) || 'No public detail available.') + '</p></li>';
      }).join('');
      return '<section class="gameplay-events"><div class="gameplay-section-head"><h4>Public event log</h4><span class="gameplay-note">Last ' +
        events.length + SEP + 'bounded</span></div>' +
        (rows ? '<ol class="gameplay-event-list" data-gameplay-event-list>' + rows + '</ol>'
          : '<p class="gameplay-empty">No public events recorded for this game.</p>') + '</section>';
    }

    function opponentMarkup(view) {
      const zones = list(view.opponent_public_zones).filter((z) => isObject(z) && OPPONENT_ZONES.includes(z.zone));
      return '<section class="gameplay-side-panel gameplay-opponent"><div class="gameplay-section-head"><h3>Public opponent zones</h3>' +
        '<span class="gameplay-note">identity-safe</span></div>' +
        (zones.length ? zones.map((z) => zoneMarkup(z, false)).join('') : '<p class="gameplay-empty">No public opponent zone data is available.</p>') +
        '</section>';
    }

    function viewMarkup(view) {
      const state = shownState(view);
      const zones = new Map();
      for (const z of list(view.zones)) if (isObject(z) && text(z.zone)) zones.set(text(z.zone), z);
      const tabs = ZONES.filter((z) => zones.has(z)).concat('original');
      if (!tabs.includes(activeTab)) activeTab = tabs[0];
      const error = current.error || (unavailable()
        ? 'Current gameplay snapshot unavailable: LAST KNOWN game details retained while current authority is unavailable.'
        : trackingErrorOf(view));
      const tabButtons = tabs.map((z) => {
        const active = z === activeTab;
        return '<button type="button" role="tab" id="gameplay-tab-' + z + '" class="gameplay-tab' + (active ? ' active' : '') +
          '" data-gameplay-tab="' + z + '" aria-selected="' + active + '" aria-controls="gameplay-panel-' + z + '" tabindex="' +
          (active ? '0' : '-1') + '">' + (z === 'original' ? 'Original deck' : zoneLabel(z)) + '</button>';
      }).join('');
      const panels = tabs.map((z) => {
        if (z === activeTab) return z === 'original' ? originalMarkup() : zoneMarkup(zones.get(z), true);
        return '<section class="gameplay-zone" data-gameplay-zone="' + z + '"' + tabAttributes(z, true) + ' hidden></section>';
      });
      return {
        top: headerMarkup(state) + (error ? alertMarkup(error) : '') + draftAlert() + metaMarkup(view) +
          '<p class="gameplay-privacy">Public and locally-visible information only. Hidden opponent hand and library identities are never rendered.</p>' +
          bookmarkMarkup() + (view.in_game === true ? targetMarkup() : ''),
        tabs: tabButtons,
        panels,
        opponent: opponentMarkup(view),
        open: diagnosticsOpen,
        signals: signalsMarkup(view),
        events: eventsMarkup(view),
      };
    }

    // The view's markup is made of parts (the top lines, the tab strip, each zone panel, the
    // opponent's zones, signals and events), each one element or a run of elements, so that a
    // render writes only the parts that changed.
    function joinParts(p) {
      return '<div class="gameplay-view">' + p.top +
        '<div class="gameplay-grid"><div class="gameplay-main"><div class="gameplay-tabs" role="tablist" aria-label="Own zones">' + p.tabs + '</div>' +
        p.panels.join('') + '</div><div class="gameplay-side">' + p.opponent +
        '<details class="gameplay-diagnostics" data-gameplay-diagnostics' + (p.open ? ' open' : '') + '><summary>Diagnostics</summary>' +
        p.signals + p.events + '</details></div></div></div>';
    }

    const parts = () => (current.view ? viewMarkup(current.view) : null);
    const markup = () => { const p = parts(); return p ? joinParts(p) : waitingMarkup(); };

    // The parts the DOM shows now, or null when it shows something else (the waiting state).
    let shownParts = null;
    function noteShown(p, html) {
      shownParts = p;
      rootElement.__tavoGameplayMarkup = html;
    }

    // The nodes of a markup string, parsed inert: nothing in a template loads or runs.
    function parsed(html) {
      const t = document.createElement('template');
      t.innerHTML = html;
      return [...t.content.childNodes];
    }
    function sameShape(a, b) {
      if (a.nodeType !== b.nodeType || a.nodeName !== b.nodeName) return false;
      if (a.nodeType !== Node.ELEMENT_NODE) return true;
      const x = a.getAttributeNames();
      const y = b.getAttributeNames();
      return x.length === y.length && x.every((name, i) => name === y[i]);
    }
    // Brings `el` to what `model` (a parsed node of the new markup) reads as. An equal subtree is
    // left alone; a node of the same tag and attribute names keeps its identity and takes the new
    // values and texts, so that a renamed card updates its row in place instead of building the
    // row and its images again; any other node is replaced by a copy of the model.
    function morph(el, model) {
      if (el.isEqualNode(model)) return;
      if (!sameShape(el, model)) {
        el.replaceWith(document.importNode(model, true));
        return;
      }
      if (el.nodeType !== Node.ELEMENT_NODE) {
        el.nodeValue = model.nodeValue;
        return;
      }
      for (const name of model.getAttributeNames()) {
        const value = model.getAttribute(name);
        if (el.getAttribute(name) !== value) el.setAttribute(name, value);
      }
      if (el instanceof HTMLInputElement && el.checked !== model.hasAttribute('checked')) el.checked = model.hasAttribute('checked');
      morphRun(el, [...el.childNodes], [...model.childNodes], null);
    }
    // Morphs the run of nodes `have` of `parent` into `want`, position by position; extra nodes
    // are removed, missing ones inserted before `before` (the end when null).
    function morphRun(parent, have, want, before) {
      const n = Math.min(have.length, want.length);
      for (let i = 0; i < n; ++i) morph(have[i], want[i]);
      for (let i = n; i < have.length; ++i) have[i].remove();
      for (let i = n; i < want.length; ++i) parent.insertBefore(document.importNode(want[i], true), before);
    }

    // Writes the changed parts of `next` over the DOM made from `shownParts`; false when the
    // DOM is not in the shape those parts made, so that the caller writes the whole markup.
    function patch(next) {
      const prev = shownParts;
      if (!prev || !next || prev.panels.length !== next.panels.length) return false;
      const view = rootElement.firstElementChild;
      if (!view || rootElement.childElementCount !== 1 || !view.classList.contains('gameplay-view')) return false;
      const grid = view.lastElementChild;
      const main = grid && grid.classList.contains('gameplay-grid') ? grid.firstElementChild : null;
      const side = main ? main.nextElementSibling : null;
      const tabs = main ? main.firstElementChild : null;
      const opponent = side ? side.firstElementChild : null;
      const details = opponent ? opponent.nextElementSibling : null;
      if (!tabs || !details || main.childElementCount !== 1 + next.panels.length || details.childElementCount !== 3) return false;
      const replace = (el, html) => morphRun(el.parentNode, [el], parsed(html), el.nextSibling);
      if (next.top !== prev.top) {
        const top = [];
        for (let n = view.firstChild; n !== grid; n = n.nextSibling) top.push(n);
        morphRun(view, top, parsed(next.top), grid);
      }
      if (next.tabs !== prev.tabs) morphRun(tabs, [...tabs.childNodes], parsed(next.tabs), null);
      const panels = [...main.children].slice(1);
      next.panels.forEach((html, i) => { if (html !== prev.panels[i]) replace(panels[i], html); });
      if (next.opponent !== prev.opponent) replace(opponent, next.opponent);
      if (next.open !== details.open) details.open = next.open;
      const [, signals, events] = details.children;
      if (next.signals !== prev.signals) replace(signals, next.signals);
      if (next.events !== prev.events) replace(events, next.events);
      return true;
    }

    // -- focus and scroll across renders --

    function focusKind(el) {
      if (!el || !rootElement.contains(el)) return null;
      const d = el.dataset || {};
      if (el.matches('[data-gameplay-card-preview]')) return { kind: 'card', id: d.cardArenaId, zone: d.cardZone, token: d.cardToken };
      if (el.matches('[data-gameplay-tab]')) return { kind: 'tab', zone: d.gameplayTab };
      if (el.matches('[data-gameplay-refresh]')) return { kind: 'refresh' };
      if (el.matches('[data-gameplay-bookmark-current]')) return { kind: 'bookmark' };
      if (el.matches('[data-gameplay-target]')) return { kind: 'target', id: d.gameplayTargetId };
      if (el.matches('[data-gameplay-target-clear]')) return { kind: 'clear' };
      if (el.matches('details[data-gameplay-diagnostics] > summary')) return { kind: 'summary' };
      if (el.matches('[role="tabpanel"]')) return { kind: 'panel', zone: d.gameplayZone };
      return null;
    }

    function attr(name, value) { return '[' + name + '="' + CSS.escape(text(value)) + '"]'; }
    function cardButton(id, zone, token) {
      return rootElement.querySelector('[data-gameplay-card-preview]' + attr('data-card-arena-id', id) + attr('data-card-zone', zone) +
        attr('data-card-token', token));
    }
    function tabButton(zone) { return rootElement.querySelector('[data-gameplay-tab]' + attr('data-gameplay-tab', zone)); }

    function findFocus(target) {
      switch (target.kind) {
        case 'card': return cardButton(target.id, target.zone, target.token);
        case 'tab': return tabButton(target.zone);
        case 'refresh': return rootElement.querySelector('[data-gameplay-refresh]');
        case 'bookmark': return rootElement.querySelector('[data-gameplay-bookmark-current]');
        case 'target': return rootElement.querySelector('[data-gameplay-target]' + attr('data-gameplay-target-id', target.id)) || tabButton('original');
        case 'clear': return rootElement.querySelector('[data-gameplay-target-clear]') || tabButton('original');
        case 'summary': return rootElement.querySelector('details[data-gameplay-diagnostics] > summary');
        case 'panel': return rootElement.querySelector('[role="tabpanel"]:not([hidden])' + attr('data-gameplay-zone', target.zone));
        default: return null;
      }
    }

    const usable = (el) => el && rootElement.contains(el) && !el.closest('[hidden]') && el.getClientRects().length > 0 && !el.disabled;

    function captureInteraction() {
      const scrolls = [];
      const doc = document.scrollingElement || document.documentElement;
      for (let el = rootElement.parentElement; el; el = el.parentElement) scrolls.push([el, el.scrollTop, el.scrollLeft]);
      if (doc && !scrolls.some(([el]) => el === doc)) scrolls.push([doc, doc.scrollTop, doc.scrollLeft]);
      const events = rootElement.querySelector('[data-gameplay-event-list]');
      return { focus: focusKind(document.activeElement), scrolls, eventsTop: events ? events.scrollTop : null };
    }

    function restoreInteraction(saved, focusTarget) {
      const target = focusTarget || (saved && saved.focus);
      if (target) {
        const el = findFocus(target);
        if (usable(el)) el.focus({ preventScroll: true });
      }
      if (!saved) return;
      for (const [el, top, left] of saved.scrolls) {
        if (el.scrollTop !== top) el.scrollTop = top;
        if (el.scrollLeft !== left) el.scrollLeft = left;
      }
      const events = rootElement.querySelector('[data-gameplay-event-list]');
      if (events && saved.eventsTop !== null) events.scrollTop = saved.eventsTop;
    }

    function bindThumbnails() {
      for (const img of rootElement.querySelectorAll('img[data-gameplay-card-image]')) {
        if (img.__tavoBound) continue;
        img.__tavoBound = true;
        img.addEventListener('error', () => {
          if (!img.isConnected) return;
          const placeholder = document.createElement('span');
          placeholder.className = 'gameplay-card-placeholder';
          placeholder.textContent = 'No art';
          img.replaceWith(placeholder);
        }, { once: true });
      }
    }

    function render(options) {
      const o = options || {};
      for (const name of ['data-gameplay-ready', 'data-gameplay-root']) {
        if (rootElement.getAttribute(name) !== 'true') rootElement.setAttribute(name, 'true');
      }
      const p = parts();
      const next = p ? joinParts(p) : waitingMarkup();
      if (next === rootElement.__tavoGameplayMarkup) {
        if (o.focus) restoreInteraction(null, o.focus);
        return;
      }
      const saved = o.preserve === false ? null : captureInteraction();
      if (!patch(p)) rootElement.innerHTML = next;
      noteShown(p, next);
      bindThumbnails();
      if (saved || o.focus) restoreInteraction(saved, o.focus);
    }

    // -- the card preview dialog --

    function previewDialog() {
      let dialog = document.getElementById(DIALOG_ID);
      if (!dialog) {
        dialog = document.createElement('dialog');
        dialog.id = DIALOG_ID;
        dialog.className = 'gameplay-card-preview-dialog';
        dialog.setAttribute('aria-labelledby', 'gameplay-card-preview-title');
        dialog.addEventListener('click', (event) => {
          if (event.target === dialog || event.target.closest('[data-gameplay-preview-close]')) closeDialog(dialog);
        });
        dialog.addEventListener('close', () => { if (typeof dialog.__tavoOnClose === 'function') dialog.__tavoOnClose(); });
        document.body.appendChild(dialog);
      }
      return dialog;
    }
    function closeDialog(dialog) {
      if (typeof dialog.close === 'function' && dialog.open) dialog.close();
      else if (dialog.hasAttribute('open')) {
        dialog.removeAttribute('open');
        if (typeof dialog.__tavoOnClose === 'function') dialog.__tavoOnClose();
      }
    }

    function captionMarkup(status) {
      if (!status) return '';
      const shown = status === NO_ART ? 'No art' : status;
      return '<p class="gameplay-preview-caption" aria-label="' + esc(status) + '">' + esc(shown) + '</p>';
    }

    function openCardPreview(button) {
      const d = button.dataset;
      const dialog = previewDialog();
      clearTimeout(preview.timer);
      preview.identity = { id: text(d.cardArenaId), zone: text(d.cardZone) || 'library', token: text(d.cardToken) || '0' };
      preview.returnFocus = true;
      dialog.__tavoOnClose = previewClosed;
      const image = safeImageUrl(d.cardImage);
      const crop = safeImageUrl(d.cardCrop);
      const role = text(d.cardImageRole);
      const status = role === 'crop' ? CROP_ONLY : text(d.cardArtStatus) || (role === 'none' ? NO_ART : '');
      dialog.innerHTML = '<button type="button" class="gameplay-preview-close" data-gameplay-preview-close aria-label="Close card preview">\u00d7</button>' +
        (image ? '<img class="gameplay-preview-image" src="' + esc(image) + '" alt="' + esc(d.cardName) + '" referrerpolicy="no-referrer">' : '') +
        '<h3 id="gameplay-card-preview-title">' + esc(text(d.cardName) || 'Card preview') + '</h3>' +
        '<div data-gameplay-preview-caption>' + captionMarkup(status) + '</div>';
      const img = dialog.querySelector('.gameplay-preview-image');
      const caption = dialog.querySelector('[data-gameplay-preview-caption]');
      if (img) {
        img.addEventListener('error', () => {
          if (crop && img.getAttribute('src') !== crop) {
            img.setAttribute('src', crop);
            caption.innerHTML = captionMarkup(CROP_ONLY);
          } else {
            img.remove();
            caption.innerHTML = captionMarkup(NO_ART);
          }
        });
      }
      if (typeof dialog.showModal === 'function') {
        if (!dialog.open) dialog.showModal();
      } else {
        dialog.setAttribute('open', '');
      }
      const close = dialog.querySelector('[data-gameplay-preview-close]');
      if (close) close.focus();
    }

    function previewReturnTarget() {
      const who = preview.identity;
      if (!who) return null;
      const button = cardButton(who.id, who.zone, who.token);
      if (button && !button.disabled && usable(button)) return button;
      const tab = tabButton(who.zone);
      if (usable(tab)) return tab;
      return [...rootElement.querySelectorAll('[data-gameplay-tab]')].find(usable) || null;
    }

    function previewClosed() {
      if (!preview.returnFocus) return;
      preview.returnFocus = false;
      clearTimeout(preview.timer);
      preview.timer = setTimeout(() => {
        const target = previewReturnTarget();
        if (target) target.focus();
      }, 0);
    }

    function closePreviewForBoundary() {
      clearTimeout(preview.timer);
      preview.returnFocus = false;
      preview.identity = null;
      const dialog = document.getElementById(DIALOG_ID);
      if (!dialog || dialog.__tavoOnClose !== previewClosed) return;
      closeDialog(dialog);
      dialog.innerHTML = '';
    }

    // -- accepting payloads and refreshing --

    function apply(raw) {
      const next = normalized(raw);
      const held = current.view;
      const gone = !next.view;
      const heldEpoch = held ? finiteOf(held.game_epoch) : null;
      const newEpoch = next.view ? finiteOf(next.view.game_epoch) : null;
      const bothEpochs = heldEpoch !== null && newEpoch !== null;
      const sameGame = bothEpochs && heldEpoch === newEpoch;
      if (bothEpochs && newEpoch < heldEpoch) return false;
      if (sameGame) {
        const heldSeq = finiteOf(held.event_seq);
        const newSeq = finiteOf(next.view.event_seq);
        if (heldSeq !== null && newSeq !== null && newSeq < heldSeq) return false;
      }
      if (!next.hasDeckKey && sameGame) next.deck = current.deck;
      // The payload shown again (a poll or an event repeating it) changes nothing on the page.
      if (sameGame && acceptedShown && !unavailable() && !current.error && sameJson(next.view, current.view) &&
          sameJson(next.deck, current.deck) && sameJson(next.draftStatus, current.draftStatus)) {
        revision += 1;
        return true;
      }
      const epochChanged = bothEpochs && heldEpoch !== newEpoch;
      const deactivated = Boolean(held && held.in_game === true && next.view && next.view.in_game !== true);
      const heldSignature = sameGame ? submittedDeckSignature(current.deck) : null;
      const newSignature = sameGame ? submittedDeckSignature(next.deck) : null;
      const deckChanged = heldSignature !== null && newSignature !== null && heldSignature !== newSignature;
      if (epochChanged || deactivated || deckChanged) selectedLibraryIds.clear();
      if (epochChanged || deactivated) {
        activeTab = 'library';
        closePreviewForBoundary();
      }
      if (gone || epochChanged || deactivated) {
        bookmarkRequestToken += 1;
        bookmarkStatus = { text: '', tone: '' };
      }
      revision += 1;
      if (gone && held) {
        current = { view: held, deck: current.deck, draftStatus: next.draftStatus, error: snapshotError('', true), snapshotUnavailable: true };
        acceptedShown = false;
      } else {
        current = { view: next.view, deck: next.deck, draftStatus: next.draftStatus, error: '', snapshotUnavailable: false };
        acceptedShown = next.view !== null;
      }
      render({ preserve: !(epochChanged || deactivated) });
      return true;
    }

    async function refresh() {
      refreshRequest += 1;
      const request = refreshRequest;
      const startRevision = revision;
      const fresh = () => request === refreshRequest && startRevision === revision;
      if (!invoke) {
        current.error = 'Native gameplay transport is unavailable.';
        render();
        return;
      }
      let first;
      let firstError = null;
      try {
        first = await invoke('get_gameplay_snapshot');
      } catch (e) {
        firstError = errorText(e);
      }
      if (!fresh()) return;
      if (firstError === null && own(first, 'gameplay')) {
        apply(first);
        return;
      }
      let envelope;
      let secondError = null;
      try {
        envelope = await invoke('get_snapshot');
      } catch (e) {
        secondError = errorText(e);
      }
      if (!fresh()) return;
      if (firstError === null) {
        if (secondError !== null) {
          apply(first === undefined ? null : first);
        } else {
          const merged = isObject(envelope) ? Object.assign({}, envelope) : {};
          if (first !== null && first !== undefined) merged.gameplay = first;
          else if (!own(merged, 'gameplay')) merged.gameplay = null;
          apply(merged);
        }
        return;
      }
      if (secondError === null) {
        apply(envelope === undefined ? null : envelope);
        return;
      }
      revision += 1;
      const detail = secondError || firstError;
      if (current.view) {
        current.snapshotUnavailable = true;
        current.error = snapshotError(detail, true);
      } else {
        current = emptyState();
        current.error = snapshotError(detail, false);
      }
      render();
    }

    // -- bookmarks --

    function setBookmarkStatus(message, tone) {
      bookmarkStatus = { text: message, tone };
      const status = rootElement.querySelector('[data-gameplay-bookmark-status]');
      if (!status) {
        render();
        return;
      }
      status.textContent = message;
      status.className = statusClass();
      const button = rootElement.querySelector('[data-gameplay-bookmark-current]');
      if (button) button.disabled = !captureAvailable();
      // The DOM now shows what this state's markup would: keep the unchanged-markup check exact.
      const p = parts();
      noteShown(p, p ? joinParts(p) : waitingMarkup());
    }

    const viewVisible = () => rootElement.isConnected && !rootElement.closest('[hidden]');

    async function bookmarkCurrentMoment() {
      if (!invoke || !captureAvailable()) {
        setBookmarkStatus(CAPTURE_UNAVAILABLE, 'error');
        return;
      }
      bookmarkRequestToken += 1;
      const token = bookmarkRequestToken;
      const epoch = finiteOf(current.view.game_epoch);
      const visibleAtStart = viewVisible();
      setBookmarkStatus('Saving current moment\u2026', 'pending');
      let summary = null;
      let failure = null;
      try {
        summary = await invoke('bookmark_current_game_moment', { expectedGameEpoch: epoch });
      } catch (e) {
        failure = errorText(e);
      }
      if (!mounted || !rootElement.isConnected || token !== bookmarkRequestToken || !visibleAtStart || !viewVisible() ||
          !captureAvailable() || finiteOf(current.view.game_epoch) !== epoch) return;
      if (failure !== null) {
        setBookmarkStatus('Bookmark failed: ' + (failure || 'native recording unavailable'), 'error');
        return;
      }
      const s = isObject(summary) ? summary : {};
      const partial = s.partial === true;
      setBookmarkStatus('Bookmarked ' + (validCount(s.game_number) ? 'Game ' + s.game_number : 'Current game') + SEP +
        (validCount(s.turn_number) ? 'Turn ' + s.turn_number : 'Turn unavailable') + SEP +
        (validCount(s.frame_index) ? 'Frame ' + s.frame_index : 'Exact frame unavailable') + (partial ? SEP + 'Partial' : ''),
      partial ? 'pending' : '');
    }

    // -- input --

    function selectTab(zone) {
      activeTab = zone;
      render({ focus: { kind: 'tab', zone } });
    }

    rootElement.addEventListener('click', (event) => {
      const target = event.target instanceof Element ? event.target : null;
      if (!target || !rootElement.contains(target)) return;
      if (target.closest('[data-gameplay-bookmark-current]')) { bookmarkCurrentMoment(); return; }
      if (target.closest('[data-gameplay-refresh]')) { refresh(); return; }
      const box = target.closest('input[data-gameplay-target]');
      if (box) {
        const id = text(box.dataset.gameplayTargetId);
        if (box.checked) selectedLibraryIds.add(id); else selectedLibraryIds.delete(id);
        render({ focus: { kind: 'target', id } });
        return;
      }
      if (target.closest('[data-gameplay-target-clear]')) {
        selectedLibraryIds.clear();
        render({ focus: { kind: 'clear' } });
        return;
      }
      const card = target.closest('[data-gameplay-card-preview]');
      if (card) { openCardPreview(card); return; }
      const tab = target.closest('[data-gameplay-tab]');
      if (tab) selectTab(text(tab.dataset.gameplayTab));
    });

    rootElement.addEventListener('keydown', (event) => {
      const tab = event.target instanceof Element ? event.target.closest('[data-gameplay-tab]') : null;
      if (!tab || !['ArrowRight', 'ArrowLeft', 'Home', 'End'].includes(event.key)) return;
      event.preventDefault();
      const tabs = [...rootElement.querySelectorAll('[data-gameplay-tab]')].map((b) => text(b.dataset.gameplayTab));
      const at = tabs.indexOf(text(tab.dataset.gameplayTab));
      const next = event.key === 'Home' ? 0 : event.key === 'End' ? tabs.length - 1
        : (at + (event.key === 'ArrowRight' ? 1 : -1) + tabs.length) % tabs.length;
      selectTab(tabs[next]);
    });

    // The disclosure's state is kept across renders.
    rootElement.addEventListener('toggle', (event) => {
      if (event.target instanceof Element && event.target.matches('details[data-gameplay-diagnostics]')) {
        diagnosticsOpen = event.target.open;
        const p = parts();
        noteShown(p, p ? joinParts(p) : waitingMarkup());
      }
    }, true);

    // -- subscriptions and teardown --

    function subscribe(name, handler) {
      if (!listen) return;
      try {
        Promise.resolve(listen(name, handler)).then((stop) => {
          if (typeof stop !== 'function') return;
          if (mounted) unlisten.push(stop); else stop();
        }).catch(() => {});
      } catch (e) {
        // A failed subscription leaves the panel on refreshes.
      }
    }

    subscribe('gameplay-update', (event) => { if (mounted) apply(event ? event.payload : null); });
    subscribe('gameplay-open', () => {
      if (!mounted) return;
      if (showView) showView('gameplay');
      refresh();
    });
    subscribe('draft-status-update', (event) => {
      if (!mounted) return;
      revision += 1;
      const payload = event ? event.payload : null;
      current.draftStatus = isObject(payload) ? payload : null;
      acceptedShown = false;
      if (current.view) render(); else refresh();
    });

    rootElement.__tavoGameplayDestroy = () => {
      mounted = false;
      bookmarkRequestToken += 1;
      closePreviewForBoundary();
      for (const stop of unlisten.splice(0)) {
        try { stop(); } catch (e) { /* already stopped */ }
      }
    };

    render();
    refresh();
    return { refresh, apply };
  }

  root.TavoGameplay = Object.freeze({ mount, safeImageUrl, exactAtLeastOneTargetPct, selectedTargetOdds });
})(typeof window !== 'undefined' ? window : globalThis);
