// SPDX-License-Identifier: MIT
// The dashboard's match history: saved matches grouped run-first, searched, filtered by format and
// date, paged by 8, each row expandable into its games, with the capture state of every match.
// Defines window.TavoHistory; nothing is invoked until a controller is told to refresh.
(function (root) {
  'use strict';

  const PAGE_SIZE = 8;
  const SEP = ' \u00b7 ';
  const DASH = '\u2013';
  // The card API's image host, its main site and the product's card-asset host.
  const IMAGE_HOSTS = Object.freeze(['cards.scryfall.io', 'api.scryfall.com', 'assets.tavo.invalid']);
  const QUEUES = [
    [['contenderdraft'], 'Contender Draft'],
    [['picktwodraft'], 'Pick-Two Draft'],
    [['premierdraft', 'compdraft', 'draft'], 'Premier Draft'],
    [['quickdraft', 'quick_draft'], 'Quick Draft'],
    [['traditionaldraft', 'traddraft', 'trad_draft'], 'Traditional Draft'],
    [['traditionalsealed', 'tradsealed', 'trad_sealed'], 'Traditional Sealed'],
    [['sealed'], 'Sealed'],
  ];
  const GENERIC_DECKS = ['deck', 'draft deck', 'unknown deck'];

  function esc(value) {
    if (value === null || value === undefined) return '';
    return String(value).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
  }
  const text = (v) => (v === null || v === undefined ? '' : String(v));
  const list = (v) => (Array.isArray(v) ? v : []);
  function number(v) {
    const n = typeof v === 'number' ? v : (typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN);
    return Number.isFinite(n) ? n : 0;
  }
  // JSON text with object keys in sorted order (the bridge does not keep the backend's key
  // order): every key met anywhere, sorted, as the serializer's key list.
  function stableJson(value) {
    const keys = new Set();
    const walk = (v) => {
      if (v === null || typeof v !== 'object') return;
      if (Array.isArray(v)) { for (const x of v) walk(x); return; }
      for (const k of Object.keys(v)) { keys.add(k); walk(v[k]); }
    };
    walk(value);
    return JSON.stringify(value, [...keys].sort());
  }
  // Equality of two JSON values as their JSON texts with sorted keys would find it, without
  // building the texts (a few megabytes at the history's cap).
  function sameJson(a, b) {
    if (a === b) return true;
    if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') return false;
    if (Array.isArray(a) !== Array.isArray(b)) return false;
    if (Array.isArray(a)) {
      if (a.length !== b.length) return false;
      for (let i = 0; i < a.length; i += 1) if (!sameJson(a[i], b[i])) return false;
      return true;
    }
    const keys = Object.keys(a);
    if (keys.length !== Object.keys(b).length) return false;
    for (const k of keys) if (!Object.prototype.hasOwnProperty.call(b, k) || !sameJson(a[k], b[k])) return false;
    return true;
  }
  // Formatters and the collator made once: each toLocale… call with options builds them anew.
  const collator = new Intl.Collator();
  const compareText = (a, b) => collator.compare(a, b);
  const dateFormats = new Map();
  function formatDate(ms, options) {
    const key = JSON.stringify(options);
    let f = dateFormats.get(key);
    if (!f) { f = new Intl.DateTimeFormat(undefined, options); dateFormats.set(key, f); }
    return f.format(ms);
  }
  const SHORT_DAY = Object.freeze({ month: 'short', day: 'numeric', year: 'numeric' });
  const FULL_TIME = Object.freeze({ dateStyle: 'full', timeStyle: 'short' });
  // Locale lower case of the texts met, by text: names, events and queues repeat across records.
  const lowered = new Map();
  function lower(value) {
    let l = lowered.get(value);
    if (l === undefined) {
      if (lowered.size >= 50000) lowered.clear();
      l = value.toLocaleLowerCase();
      lowered.set(value, l);
    }
    return l;
  }
  const plural = (n, one, many) => n + ' ' + (n === 1 ? one : many);
  const recordId = (r) => text(r && (r.record_id !== undefined && r.record_id !== null ? r.record_id : r.id));
  const errorText = (e) => (e && typeof e.message === 'string' && e.message) || (typeof e === 'string' ? e : '');

  // ---- labels ---------------------------------------------------------------------------------

  function explicitQueue(value) {
    const t = text(value).replace(/[\s-]+/g, '').toLowerCase();
    if (!t) return '';
    for (const [keys, label] of QUEUES) {
      if (keys.some((key) => t === key || t.startsWith(key + '_'))) return label;
    }
    return '';
  }

  function humanize(value) {
    const t = text(value);
    if (!t.trim()) return 'Match';
    return t.replace(/([a-z])([A-Z])/g, '$1 $2').replace(/[_-]+/g, ' ').replace(/\s+/g, ' ').trim() || 'Match';
  }

  const isLimitedWord = (t) => /draft|sealed/i.test(t);
  const otherLimited = (t) => 'Other Limited' + SEP + humanize(t.split('_')[0]);

  function limitedEventLabel(item) {
    const x = item || {};
    const eventId = text(x.event_id);
    const queueKind = text(x.queue_kind);
    const fromEvent = explicitQueue(eventId);
    if (fromEvent) return fromEvent;
    if (isLimitedWord(eventId)) return otherLimited(eventId);
    if (x.match_kind === 'Limited' || !eventId) {
      const fromQueue = explicitQueue(queueKind);
      if (fromQueue) return fromQueue;
      if (isLimitedWord(queueKind)) return otherLimited(queueKind);
    }
    return x.match_kind === 'Limited' ? 'Unclassified Limited' : '';
  }

  function formatLabel(item) {
    const x = item || {};
    return limitedEventLabel(x) || humanize(text(x.queue_kind) || text(x.match_kind) || text(x.event_id));
  }

  function limitedEventStatsLabel(record) {
    if (!record || record.match_kind !== 'Limited') return null;
    const known = explicitQueue(record.event_id) || explicitQueue(record.queue_kind);
    if (known) return { key: 'known:' + known.toLowerCase().replace(/[^a-z0-9]+/g, '-'), label: known };
    const eventId = text(record.event_id).trim();
    if (eventId) {
      const identity = eventId.replace(/_\d{8}$/, '');
      return { key: 'event:' + identity, label: 'Other Limited' + SEP + humanize(identity) };
    }
    return { key: 'unclassified-limited', label: 'Unclassified Limited' };
  }

  function safeImageUrl(value) {
    const t = text(value).trim();
    if (!t) return '';
    try {
      const url = new URL(t, document.baseURI);
      if (url.protocol !== 'https:' || !IMAGE_HOSTS.includes(url.hostname.toLowerCase())) return '';
      return url.href;
    } catch (e) {
      return '';
    }
  }

  // ---- dates ----------------------------------------------------------------------------------

  const pad = (n) => String(n).padStart(2, '0');
  function dayText(ms) {
    if (!ms) return '';
    const d = new Date(ms);
    if (Number.isNaN(d.getTime())) return '';
    return d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate());
  }
  function shortDate(day) {
    const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
    if (!m) return day;
    return formatDate(new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])), SHORT_DAY);
  }

  // ---- figures --------------------------------------------------------------------------------

  function recordScore(r) {
    const hasPair = r.wins !== undefined && r.wins !== null && r.losses !== undefined && r.losses !== null;
    if (hasPair) return number(r.wins) + DASH + number(r.losses);
    return r.won === true ? '1' + DASH + '0' : '0' + DASH + '1';
  }
  const gameScore = (r) => number(r.games_won) + DASH + number(r.games_lost);
  const hasBo3Score = (r) => number(r.games_won) + number(r.games_lost) > 1;

  function runGamesSummary(event) {
    const run = event.item;
    if (event.records.some(hasBo3Score)) {
      return plural(event.records.length, 'match', 'matches') + SEP + gameScore(run) + ' games';
    }
    const total = event.records.reduce((sum, r) => sum + number(r.games_won) + number(r.games_lost), 0);
    return plural(total, 'game', 'games');
  }

  // ---- the controller -------------------------------------------------------------------------

  function mount(rootElement, options) {
    const opts = options || {};
    const invoke = typeof opts.invoke === 'function' ? opts.invoke : null;
    const state = {
      records: [], runs: [], recordings: null, recordingsError: '', loading: true, error: '',
      search: '', format: 'all', from: '', to: '', page: 1, pageSize: PAGE_SIZE,
      expanded: new Set(), returnFocus: null, scrollY: 0,
      recordingsToken: 0, deckToken: 0, deckDialog: null, lastDeckTargets: [],
    };
    let running = null;
    let again = false;
    let recordingsSignature = '';
    let composing = false;
    // The events and their search texts, format values and days, rebuilt only with new data.
    let derived = null;

    if (opts.runRoot && opts.runRoot.setAttribute) opts.runRoot.setAttribute('data-history-run-surface', 'compatibility');

    // Runs first (their records oldest first), then the matches no run holds; newest first.
    function events() {
      const byId = new Map();
      for (const r of state.records) if (r && typeof r === 'object') byId.set(recordId(r), r);
      const taken = new Set();
      const out = [];
      const at = (r) => number(r.completed_at_ms);
      for (const run of state.runs) {
        if (!run || typeof run !== 'object') continue;
        const ids = list(run.record_ids);
        const records = [];
        let ordered = true;
        let lastPlayed = Math.max(number(run.completed_at_ms), 0);
        for (const raw of ids) {
          const id = text(raw);
          const r = byId.get(id);
          if (!r || taken.has(id)) continue;
          const played = at(r);
          if (records.length && played < at(records[records.length - 1])) ordered = false;
          if (played > lastPlayed) lastPlayed = played;
          records.push(r);
          taken.add(id);
        }
        if (!records.length && !ids.length) continue;
        if (!ordered) records.sort((a, b) => at(a) - at(b));
        const first = text(ids[0]) || (records.length ? recordId(records[0]) : '') || 'unknown';
        out.push({ type: 'run', key: 'run:' + text(run.event_id) + ':' + first, item: run, records, lastPlayed });
      }
      for (const r of state.records) {
        if (!r || typeof r !== 'object' || taken.has(recordId(r))) continue;
        out.push({ type: 'match', key: 'match:' + recordId(r), item: r, records: [r], lastPlayed: number(r.completed_at_ms) });
      }
      out.sort((a, b) => b.lastPlayed - a.lastPlayed || compareText(b.key, a.key));
      return out;
    }

    function formatValue(event) {
      const x = event.item;
      if (event.type === 'run') return text(x.queue_kind) || text(x.event_id) || 'Limited';
      return text(x.match_kind) || text(x.queue_kind) || text(x.event_id) || 'Match';
    }

    // Search texts and days are made on first use, by the first search or date bound.
    function derive() {
      if (derived) return derived;
      const all = events();
      // Each format is offered under the label of the last event that has it.
      const last = new Map();
      for (const e of all) {
        e.format = formatValue(e);
        e.search = null;
        e.day = null;
        last.set(e.format, e);
      }
      const options = [...last].map(([value, e]) => [value, formatLabel(e.item)]);
      derived = { all, formats: options.sort((a, b) => compareText(a[1], b[1])) };
      return derived;
    }

    // The locale lower case of the texts joined by spaces: each text is lowered alone (the same
    // letters, as a space ends a word) and remembered, since most of them repeat.
    function searchText(event) {
      let out = '';
      const add = (v) => {
        const t = text(v);
        if (t) out += (out ? ' ' : '') + lower(t);
      };
      const x = event.item;
      if (event.type === 'run') {
        add(x.deck_name); add(x.event_id); add(x.queue_kind);
        for (const r of event.records) { add(r.opponent_name); add(r.deck_name); add(r.event_id); add(r.queue_kind); add(r.match_kind); }
      } else {
        add(x.deck_name); add(x.opponent_name); add(x.event_id); add(x.queue_kind); add(x.match_kind);
      }
      return out;
    }

    function isVisible(event, query) {
      if (query) {
        if (event.search === null) event.search = searchText(event);
        if (!event.search.includes(query)) return false;
      }
      if (state.format !== 'all' && event.format !== state.format) return false;
      if (state.from || state.to) {
        if (event.day === null) event.day = dayText(event.lastPlayed);
        const day = event.day;
        if (!day) return false;
        if (state.from && day < state.from) return false;
        if (state.to && day > state.to) return false;
      }
      return true;
    }

    function recordingAvailability(id) {
      const status = state.recordings;
      if (!status || state.recordingsError || !Array.isArray(status.records)) return 'unknown';
      const entry = status.records.find((e) => e && text(e.record_id) === id);
      return entry && list(entry.replays).length ? 'available' : 'missing';
    }
    const pendingText = () => state.recordingsError || 'Checking captures\u2026';

    function logAction(r) {
      const id = recordId(r);
      if (recordingAvailability(id) === 'missing') {
        return '<span class="history-muted" title="No exact game-log archive was reported for this match">Log not recorded</span>';
      }
      return '<button type="button" class="history-btn" data-view-game-log data-record-id="' + esc(id) + '">View log</button>';
    }
    function captureText(r) {
      const a = recordingAvailability(recordId(r));
      return a === 'available' ? 'Log recorded' : a === 'missing' ? 'Log not recorded' : pendingText();
    }
    // Deck buttons follow the listed replays, also while the listing carries an error text.
    function hasCapture(id) {
      const status = state.recordings;
      if (!status || !Array.isArray(status.records)) return false;
      const entry = status.records.find((e) => e && text(e.record_id) === id);
      return !!entry && list(entry.replays).length > 0;
    }
    function deckAction(event) {
      const ids = event.records.map(recordId).filter(hasCapture);
      if (ids.length) {
        return '<button type="button" class="history-btn" data-view-recorded-deck data-record-id="' + esc(ids[0]) +
          '" data-deck-records="' + esc(ids.join(',')) + '">Deck</button>';
      }
      const unknown = recordingAvailability('') === 'unknown';
      return '<span class="history-muted">' + esc(unknown ? pendingText() : 'Deck not available') + '</span>';
    }

    function playedCell(ms) {
      if (!ms) return '<time datetime="" title="Played date unavailable">Date unknown</time>';
      const d = new Date(ms);
      return '<time datetime="' + esc(d.toISOString()) + '" title="' +
        esc(formatDate(d, FULL_TIME)) + '">' + esc(formatDate(d, SHORT_DAY)) + '</time>';
    }

    function secondaryText(event, primary) {
      const x = event.item;
      const deck = text(x.deck_name).trim();
      const generic = !deck || deck.toLocaleLowerCase() === primary.toLocaleLowerCase() ||
        GENERIC_DECKS.includes(deck.toLowerCase());
      if (!generic) return deck;
      if (event.type === 'match') return 'Saved match';
      return x.identity_verified === false ? 'Inferred run' : 'Limited run';
    }

    function gamesMarkup(event) {
      const inner = event.records.length ? event.records.map((r, i) => {
        const won = r.won === true;
        const id = recordId(r);
        const deck = hasCapture(id)
          ? '<button type="button" class="history-btn" data-view-recorded-deck data-record-id="' + esc(id) + '">Deck</button>' : '';
        return '<div class="history-game">' +
          '<span class="history-result ' + (won ? 'win' : 'loss') + '" aria-label="' + (won ? 'Win' : 'Loss') + '">' + (won ? 'W' : 'L') + '</span>' +
          '<div class="history-game-main"><strong>' + (hasBo3Score(r) ? 'Match ' : 'Game ') + (i + 1) + '</strong> ' +
          '<span class="history-opponent">' + esc(text(r.opponent_name) || 'Opponent unknown') + '</span>' +
          '<div class="history-muted">' + esc(formatLabel(r) + SEP + recordScore(r) + ' match result' + SEP + captureText(r)) + '</div></div>' +
          '<div class="history-game-actions">' + logAction(r) + deck + '</div></div>';
      }).join('') : '<p class="history-muted">Individual results were not retained for this run.</p>';
      return '<div class="history-games" id="history-games-' + esc(event.key) + '" data-history-games="' + esc(event.key) + '">' + inner + '</div>';
    }

    function eventRow(event) {
      const x = event.item;
      const primary = formatLabel(x);
      const secondary = secondaryText(event, primary);
      const run = event.type === 'run';
      const open = state.expanded.has(event.key);
      const inferredNote = run && x.identity_verified === false && secondary !== 'Inferred run'
        ? ' <span class="history-note" title="These older results were grouped from saved matches because the run identifier was not recorded.">Inferred run</span>' : '';
      const result = run
        ? '<strong>' + esc(number(x.wins) + DASH + number(x.losses)) + '</strong><div class="history-muted">' + esc(runGamesSummary(event)) + '</div>'
        : '<strong>' + esc((x.won === true ? 'Win ' : 'Loss ') + gameScore(x)) + '</strong><div class="history-muted">' + esc(primary) + '</div>';
      const toggleAttr = run ? 'data-run-toggle' : 'data-match-toggle';
      const actions = '<button type="button" class="history-btn" ' + toggleAttr + '="' + esc(event.key) + '" aria-expanded="' + open +
        '" aria-controls="history-games-' + esc(event.key) + '">Games ' + event.records.length + '</button>' +
        (run ? '' : logAction(x)) + deckAction(event);
      const rowAttr = run ? ' data-history-run-row' : ' data-history-record-row data-history-record="' + esc(recordId(x)) + '"';
      let html = '<tr class="history-event-row" data-event-key="' + esc(event.key) + '"' + rowAttr + '>' +
        '<td data-label="Played">' + playedCell(event.lastPlayed) + '</td>' +
        '<td data-label="Event / deck"><div class="history-event-name">' + esc(primary) + '</div><div class="history-muted">' + esc(secondary) + inferredNote + '</div></td>' +
        '<td data-label="Result">' + result + '</td>' +
        '<td data-label="Actions"><div class="history-actions">' + actions + '</div></td></tr>';
      if (open) html += '<tr class="history-games-row"><td colspan="4">' + gamesMarkup(event) + '</td></tr>';
      return html;
    }

    // The toolbar as the markup before and after the search field's value, so that a render can
    // tell whether anything but the typed text changed.
    function toolbar(sorted) {
      const optionHtml = '<option value="all">All formats</option>' + sorted.map(([v, l]) =>
        '<option value="' + esc(v) + '"' + (v === state.format ? ' selected' : '') + '>' + esc(l) + '</option>').join('');
      const dateField = (id, label, value, hint) =>
        '<label class="history-field"><span>' + label + '</span><input type="date" id="' + id + '" title="Leave empty for any date"' +
        (value ? '' : ' class="is-empty"') + ' value="' + esc(value) + '"><small id="' + id + '-hint">' +
        esc(value ? hint + ' ' + shortDate(value) : 'Any date') + '</small></label>';
      const anyFilter = state.search || state.format !== 'all' || state.from || state.to;
      const before = '<div class="history-toolbar">' +
        '<label class="history-field"><span>Search history</span><input type="search" id="history-search" placeholder="Deck, opponent, event\u2026" autocomplete="off" value="';
      const fields = '"></label>' +
        '<label class="history-field"><span>Format</span><select id="history-format">' + optionHtml + '</select></label>' +
        dateField('history-from', 'From (inclusive)', state.from, 'On or after') +
        dateField('history-to', 'To (inclusive)', state.to, 'On or before') +
        '<button type="button" class="history-btn" data-history-clear';
      const end = '>Clear filters</button></div>';
      // The clear button's state follows the typed text too: set on the kept toolbar instead.
      return { key: before + fields + end, html: before + esc(state.search) + fields + (anyFilter ? '' : ' disabled') + end, search: true, clear: !!anyFilter };
    }

    function summary(all) {
      const note = plural(all.length, 'saved event', 'saved events') + (state.recordingsError ? SEP + state.recordingsError : '');
      return '<div class="history-summary"><p>Revisit your runs, decks and games. <span class="history-muted">Grouped runs keep their full results when you search or filter.</span></p>' +
        '<span class="history-refresh-note">' + esc(note) + '</span></div>';
    }

    const TABLE_OPEN = '<table class="history-table"><caption class="sr-only">Saved match and limited run history</caption>' +
      '<thead><tr><th>Played</th><th>Event / deck</th><th>Result</th><th>Actions</th></tr></thead><tbody>';
    const TABLE_CLOSE = '</tbody></table>';
    const block = (html) => ({ key: html, html });

    // The view as its top-level blocks (each one element) and, when it shows the table, the
    // table's rows (each one event row and its open games row).
    function content() {
      if (state.loading) {
        return { blocks: [block('<div class="history-state" role="status"><span class="history-spinner" aria-hidden="true"></span><strong>Loading saved history\u2026</strong><p>Runs and matches stay local to this device.</p></div>')] };
      }
      if (state.error) {
        return { blocks: [block('<div class="history-state history-error" role="alert"><span class="history-icon" aria-hidden="true">!</span><strong>History couldn\u2019t be loaded</strong><p>' +
          esc(state.error) + '</p><button type="button" class="history-btn" data-history-retry>Try again</button></div>')] };
      }
      const { all, formats } = derive();
      const head = [toolbar(formats), block(summary(all))];
      if (!all.length) {
        return { blocks: [...head, block('<div class="history-state"><span class="history-icon" aria-hidden="true">\u2014</span><strong>No saved history yet</strong><p>Complete a match in Arena and Tavo will show the result here.</p></div>')] };
      }
      const query = state.search.trim().toLocaleLowerCase();
      const visible = all.filter((e) => isVisible(e, query));
      if (!visible.length) {
        return { blocks: [...head, block('<div class="history-state"><strong>No matching events</strong><p>Try clearing a filter or using a shorter search.</p></div>')] };
      }
      const pages = Math.max(1, Math.ceil(visible.length / state.pageSize));
      if (state.page > pages) state.page = pages;
      if (state.page < 1) state.page = 1;
      const start = (state.page - 1) * state.pageSize;
      const shown = visible.slice(start, start + state.pageSize);
      const end = start + shown.length;
      const rows = shown.map((e) => ({ html: eventRow(e), count: state.expanded.has(e.key) ? 2 : 1 }));
      const pagination = '<nav class="history-pagination" aria-label="History pagination"><span>Showing ' + (shown.length ? start + 1 : 0) + DASH + end + ' of ' +
        plural(visible.length, 'event', 'events') + '</span>' +
        '<button type="button" class="history-btn" data-page="prev" aria-label="Previous page"' + (state.page <= 1 ? ' disabled' : '') + '>Previous</button>' +
        '<span>Page ' + state.page + ' of ' + pages + '</span>' +
        '<button type="button" class="history-btn" data-page="next" aria-label="Next page"' + (state.page >= pages ? ' disabled' : '') + '>Next</button></nav>';
      return { blocks: [...head, { key: TABLE_OPEN + TABLE_CLOSE, html: TABLE_OPEN + rows.map((r) => r.html).join('') + TABLE_CLOSE, table: true }, block(pagination)], rows };
    }

    // ---- focus across renders -----------------------------------------------------------------

    function describe(el) {
      if (!el || !rootElement.contains(el) || el === rootElement) return null;
      // A button in an expanded games list belongs to the row of its event.
      const games = el.closest('[data-history-games]');
      const row = el.closest('[data-event-key]');
      const action = el.hasAttribute('data-page') ? 'page:' + el.getAttribute('data-page')
        : el.hasAttribute('data-history-clear') ? 'clear'
          : el.hasAttribute('data-run-toggle') || el.hasAttribute('data-match-toggle') ? 'toggle'
            : el.hasAttribute('data-view-game-log') ? 'log'
              : el.hasAttribute('data-view-recorded-deck') ? 'deck' : '';
      const d = { id: el.id || '', action, eventKey: row ? row.getAttribute('data-event-key') : games ? games.getAttribute('data-history-games') : '', recordId: el.getAttribute('data-record-id') || '' };
      if (typeof el.selectionStart === 'number') {
        try { d.selectionStart = el.selectionStart; d.selectionEnd = el.selectionEnd; } catch (e) { /* not a text field */ }
      }
      return d;
    }

    function locate(d) {
      if (!d) return null;
      if (d.id) { const byId = rootElement.querySelector('#' + CSS.escape(d.id)); if (byId) return byId; }
      if (d.action === 'clear') return rootElement.querySelector('[data-history-clear]');
      if (d.action.startsWith('page:')) return rootElement.querySelector('[data-page="' + CSS.escape(d.action.slice(5)) + '"]');
      if (d.action === 'toggle') {
        return rootElement.querySelector('[data-run-toggle="' + CSS.escape(d.eventKey) + '"],[data-match-toggle="' + CSS.escape(d.eventKey) + '"]');
      }
      if (d.action === 'log' || d.action === 'deck') {
        const attr = d.action === 'log' ? '[data-view-game-log]' : '[data-view-recorded-deck]';
        const rows = [...rootElement.querySelectorAll('[data-event-key]')].filter((r) => r.getAttribute('data-event-key') === d.eventKey);
        for (const row of rows) {
          const games = row.nextElementSibling && row.nextElementSibling.classList.contains('history-games-row') ? row.nextElementSibling : null;
          for (const scope of [row, games]) {
            if (!scope) continue;
            const hit = [...scope.querySelectorAll(attr)].find((b) => b.getAttribute('data-record-id') === d.recordId);
            if (hit) return hit;
          }
        }
      }
      return null;
    }

    function focusDescriptor(d) {
      const el = locate(d);
      if (!el || el.disabled) return;
      el.focus({ preventScroll: true });
      if (typeof d.selectionStart === 'number' && typeof el.setSelectionRange === 'function') {
        try { el.setSelectionRange(d.selectionStart, d.selectionEnd); } catch (e) { /* not a text field */ }
      }
    }

    // What the root shows, block by block, as the last render wrote it; null after new data or
    // when the root holds anything else, so that the next render writes it whole.
    let shown = null;

    function parse(html) {
      const t = document.createElement('template');
      t.innerHTML = html;
      return [...t.content.children];
    }

    // The table's rows grouped by event (an event row and its open games row); null when the
    // table holds other rows than the markup listed.
    function groupRows(table, rows) {
      const cells = [...table.tBodies[0].rows];
      const out = [];
      let i = 0;
      for (const r of rows) { out.push(cells.slice(i, i + r.count)); i += r.count; }
      return i === cells.length ? out : null;
    }

    function writeWhole(next) {
      rootElement.innerHTML = next.blocks.map((b) => b.html).join('');
      const nodes = [...rootElement.children];
      shown = null;
      if (nodes.length !== next.blocks.length) return;
      const at = next.blocks.findIndex((b) => b.table);
      const rowNodes = at >= 0 ? groupRows(nodes[at], next.rows) : null;
      if (at >= 0 && !rowNodes) return;
      shown = { blocks: next.blocks, nodes, rows: next.rows || null, rowNodes };
    }

    // Rewrites only the blocks, and the table rows, whose markup changed: typing in the search
    // keeps the field (its focus, caret and input method) and the rows that still match, so the
    // engine lays out and repaints only what changed. False when the root is not as last written.
    function writeChanged(next) {
      if (!shown || rootElement.children.length !== shown.nodes.length ||
          shown.nodes.some((n) => n.parentNode !== rootElement)) return false;
      const nodes = [];
      let rowNodes = null;
      const count = Math.max(next.blocks.length, shown.blocks.length);
      for (let i = 0; i < count; i += 1) {
        const b = next.blocks[i];
        const was = shown.blocks[i];
        const node = shown.nodes[i];
        if (!b) { node.remove(); continue; }
        if (was && was.key === b.key) {
          if (b.table) rowNodes = writeRows(node.tBodies[0], next.rows);
          if (b.search) {
            const field = node.querySelector('#history-search');
            if (field && field.value !== state.search) field.value = state.search;
            const clear = node.querySelector('[data-history-clear]');
            if (clear && clear.disabled === b.clear) clear.disabled = !b.clear;
          }
          nodes.push(node);
          continue;
        }
        const fresh = parse(b.html);
        if (fresh.length !== 1) { writeWhole(next); return true; }
        if (node) node.replaceWith(fresh[0]); else rootElement.appendChild(fresh[0]);
        nodes.push(fresh[0]);
        if (b.table) {
          rowNodes = groupRows(fresh[0], next.rows);
          if (!rowNodes) { writeWhole(next); return true; }
        }
      }
      shown = { blocks: next.blocks, nodes, rows: next.rows || null, rowNodes };
      return true;
    }

    function writeRows(body, rows) {
      const out = [];
      for (let i = 0; i < Math.max(rows.length, shown.rows.length); i += 1) {
        const r = rows[i];
        const was = shown.rows[i];
        const old = shown.rowNodes[i];
        if (!r) { for (const n of old) n.remove(); continue; }
        if (was && was.html === r.html) { out.push(old); continue; }
        const fresh = parse('<table><tbody>' + r.html + '</tbody></table>')[0].tBodies[0].rows;
        const added = [...fresh];
        const anchor = old ? old[0] : null;
        for (const n of added) body.insertBefore(n, anchor);
        if (old) for (const n of old) n.remove();
        out.push(added);
      }
      return out;
    }

    function render() {
      const d = describe(document.activeElement);
      const next = content();
      if (!writeChanged(next)) writeWhole(next);
      if (d && !rootElement.contains(document.activeElement)) focusDescriptor(d);
    }

    // ---- data ---------------------------------------------------------------------------------

    function setData(records, runs) {
      if (!Array.isArray(records) || !Array.isArray(runs)) {
        state.loading = false;
        state.error = 'The saved history response was incomplete.';
        render();
        return;
      }
      const wasShowing = !state.loading && !state.error;
      state.loading = false;
      state.error = '';
      if (wasShowing && sameJson(records, state.records) && sameJson(runs, state.runs)) return;
      state.records = records.slice();
      state.runs = runs.slice();
      derived = null;
      shown = null;
      render();
    }

    async function loadOnce() {
      try {
        if (!invoke) throw new Error('History transport unavailable.');
        const result = await invoke('get_match_history');
        if (!result || !Array.isArray(result.records) || !Array.isArray(result.runs)) {
          throw new Error('The saved history response was incomplete.');
        }
        if (typeof opts.onData === 'function') opts.onData(result);
        setData(result.records, result.runs);
        refreshRecordings();
      } catch (e) {
        state.loading = false;
        state.error = errorText(e) || 'Saved history is unavailable.';
        render();
      }
    }

    // One load at a time; requests during it collapse into one more load.
    function refresh() {
      if (running) { again = true; return running; }
      running = (async () => {
        do {
          again = false;
          await loadOnce();
        } while (again);
        running = null;
      })();
      return running;
    }

    async function refreshRecordings() {
      if (!invoke) return;
      const token = ++state.recordingsToken;
      let status = null;
      let failure = null;
      try {
        status = await invoke('get_history_recordings');
      } catch (e) {
        failure = errorText(e) || 'Capture status unavailable';
      }
      if (token !== state.recordingsToken) return;
      if (failure !== null || !status || !Array.isArray(status.records)) {
        const message = failure !== null ? failure : 'Capture status unavailable';
        if (state.recordingsError === message && state.recordings === null) return;
        state.recordingsError = message;
        state.recordings = null;
        recordingsSignature = '';
        render();
        return;
      }
      const signature = stableJson(status);
      const error = typeof status.error === 'string' ? status.error : '';
      if (signature === recordingsSignature && state.recordingsError === error) return;
      recordingsSignature = signature;
      state.recordings = status;
      state.recordingsError = error;
      render();
    }

    // ---- user actions -------------------------------------------------------------------------

    function findRecord(id) {
      return state.records.find((r) => r && recordId(r) === id) || null;
    }

    function viewLog(button) {
      const record = findRecord(button.getAttribute('data-record-id') || '');
      if (!record || typeof opts.openGameLog !== 'function') return;
      state.returnFocus = describe(button);
      if (typeof opts.beforeNavigate === 'function') {
        const row = button.closest('[data-event-key]');
        opts.beforeNavigate({ key: row ? row.getAttribute('data-event-key') : '', recordId: recordId(record) });
      }
      opts.openGameLog(record, { returnToHistory: true });
    }

    function openDeck(button) {
      const ids = text(button.getAttribute('data-deck-records') || button.getAttribute('data-record-id'))
        .split(',').map((s) => s.trim()).filter(Boolean);
      const dialog = root.TavoRecordedDeck;
      if (ids.length && dialog && typeof dialog.open === 'function') {
        dialog.open({ controller, recordIds: ids, button, invoke });
      }
    }

    rootElement.addEventListener('click', (event) => {
      const target = event.target instanceof Element ? event.target : null;
      const button = target && target.closest('button');
      if (!button || !rootElement.contains(button) || button.disabled) return;
      if (button.hasAttribute('data-history-retry')) { refresh(); return; }
      if (button.hasAttribute('data-history-clear')) {
        state.search = ''; state.format = 'all'; state.from = ''; state.to = ''; state.page = 1;
        render();
        return;
      }
      if (button.hasAttribute('data-page')) {
        state.page += button.getAttribute('data-page') === 'next' ? 1 : -1;
        render();
        return;
      }
      const key = button.getAttribute('data-run-toggle') || button.getAttribute('data-match-toggle');
      if (key) {
        if (state.expanded.has(key)) state.expanded.delete(key); else state.expanded.add(key);
        render();
        return;
      }
      if (button.hasAttribute('data-view-game-log')) { viewLog(button); return; }
      if (button.hasAttribute('data-view-recorded-deck')) openDeck(button);
    });

    function onField(event) {
      const el = event.target;
      if (!(el instanceof HTMLElement)) return;
      if (el.id === 'history-search') state.search = el.value;
      else if (el.id === 'history-format') state.format = el.value || 'all';
      else if (el.id === 'history-from') state.from = el.value;
      else if (el.id === 'history-to') state.to = el.value;
      else return;
      state.page = 1;
      // An input method composing a character is not interrupted; its end renders once.
      if (event.isComposing || composing) return;
      render();
    }
    // Escape inside the history closes the card preview, else the recorded deck dialog.
    rootElement.addEventListener('keydown', (event) => {
      const dialog = root.TavoRecordedDeck;
      if (event.key !== 'Escape' || !dialog || typeof dialog.escape !== 'function') return;
      if (dialog.escape()) { event.preventDefault(); event.stopPropagation(); }
    });
    rootElement.addEventListener('input', onField);
    rootElement.addEventListener('change', (event) => { if (event.target && event.target.id !== 'history-search') onField(event); });
    rootElement.addEventListener('compositionstart', () => { composing = true; });
    rootElement.addEventListener('compositionend', (event) => {
      composing = false;
      if (event.target && event.target.id === 'history-search') { state.search = event.target.value; render(); }
    });

    const controller = {
      state,
      refresh,
      refreshRecordings,
      setData,
      render,
      // The recorded deck dialog notes its opening button and returns focus to it.
      describeFocus: describe,
      restoreFocus: focusDescriptor,
      beforeNavigate() {
        state.scrollY = window.scrollY || 0;
        const d = describe(document.activeElement);
        if (d) state.returnFocus = d;
      },
      restoreFromReplay() {
        render();
        if (state.returnFocus) focusDescriptor(state.returnFocus);
        window.scrollTo(0, state.scrollY);
      },
    };
    render();
    return controller;
  }

  root.TavoHistory = Object.freeze({ mount, safeImageUrl, limitedEventLabel, limitedEventStatsLabel });
})(typeof window !== 'undefined' ? window : globalThis);
