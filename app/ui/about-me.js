// SPDX-License-Identifier: MIT
// The dashboard's "About me" view: the backend's personal profile for a chosen scope (set, queue,
// dates, lands), with the Limited statistics panel (colour evidence by run, the deck saved with a
// match, its game log) and the draft conversion panel (draft-to-run links). Every figure is the
// backend's; the module only formats. Defines window.TavoAboutMe.
(function (root) {
  'use strict';

  // The card API's image host and the product's card-asset host.
  const IMAGE_HOSTS = Object.freeze(['cards.scryfall.io', 'assets.tavo.invalid']);
  const COLOURS = ['W', 'U', 'B', 'R', 'G'];
  const SEP = ' \u00b7 ';
  const DASH = '\u2013';
  const EMPTY = '\u2014';
  const QUEUE_NAMES = { PremierDraft: 'Premier Draft', TraditionalDraft: 'Traditional Draft', QuickDraft: 'Quick Draft', Sealed: 'Sealed', Ranked: 'Ranked' };
  const LINK_STATUS = {
    confirmed: 'Confirmed link',
    suggested: 'Compatible run found \u2014 confirmation required',
    ambiguous: 'Several compatible runs \u2014 choose the right one',
    no_compatible_run: 'No compatible recorded run in this scope',
    incomplete_pool: 'Draft pool capture is incomplete',
    conflict: 'Saved association conflicts with the available evidence',
    missing_metadata: 'Card metadata is incomplete',
    outside_scope: 'Linked run is outside this scope or unavailable',
  };

  function esc(value) {
    if (value === null || value === undefined) return '';
    return String(value).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
  }
  const text = (v) => (v === null || v === undefined ? '' : String(v));
  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const own = (table, key) => Object.prototype.hasOwnProperty.call(table, key);
  const objectOr = (v) => (isObject(v) ? v : {});
  const listOf = (v) => (Array.isArray(v) ? v.filter((x) => x !== null && x !== undefined && x !== '') : []);
  const errorText = (e) => (e && typeof e.message === 'string' && e.message) || (typeof e === 'string' ? e : '');
  function numeric(v) {
    if (typeof v === 'number') return Number.isFinite(v) ? v : null;
    if (typeof v === 'string' && v.trim() !== '' && Number.isFinite(Number(v))) return Number(v);
    return null;
  }
  const count = (v) => (numeric(v) === null ? EMPTY : String(numeric(v)));
  const rate = (v) => (numeric(v) === null ? EMPTY : numeric(v).toFixed(1) + '%');
  const oneDecimal = (v) => (numeric(v) === null ? null : numeric(v).toFixed(1));
  function sumKnown(a, b) {
    const x = numeric(a);
    const y = numeric(b);
    return x === null || y === null ? null : x + y;
  }
  const label = (v) => text(v).trim() || 'Unknown';
  const pad = (n) => String(n).padStart(2, '0');

  function dateLabel(ms) {
    const n = numeric(ms);
    if (n === null) return 'Date unavailable';
    try {
      const d = new Date(n);
      if (Number.isNaN(d.getTime())) return 'Date unavailable';
      return d.toLocaleDateString(undefined, { month: 'short', day: 'numeric', year: 'numeric' });
    } catch (e) {
      return 'Date unavailable';
    }
  }
  function dateInputValue(ms) {
    const n = numeric(ms);
    if (n === null) return '';
    const d = new Date(n);
    return Number.isNaN(d.getTime()) ? '' : d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate());
  }
  // The local midnight of a YYYY-MM-DD text, `days` days later; null for anything else.
  function localMidnight(value, days) {
    const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text(value));
    if (!m) return null;
    const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]) + days);
    return Number.isNaN(d.getTime()) ? null : d.getTime();
  }
  function dayBefore(ms) {
    const n = numeric(ms);
    if (n === null) return '';
    const d = new Date(n);
    return dateInputValue(new Date(d.getFullYear(), d.getMonth(), d.getDate() - 1).getTime());
  }
  function timeLabel(ms) {
    const n = numeric(ms);
    if (n === null) return '';
    const d = new Date(n);
    return Number.isNaN(d.getTime()) ? '' : pad(d.getHours()) + ':' + pad(d.getMinutes());
  }

  function humanQueueLabel(v) {
    const t = text(v);
    if (own(QUEUE_NAMES, t)) return QUEUE_NAMES[t];
    return (t.trim() || 'Queue').replace(/([a-z])([A-Z])/g, '$1 $2').replace(/[_-]+/g, ' ').replace(/\s+/g, ' ').trim()
      .replace(/(^|\s)(\S)/g, (all, space, ch) => space + ch.toUpperCase());
  }

  function colors(v) {
    const t = text(v).trim().toUpperCase();
    if (t === 'C' || t === 'COLORLESS') return ['C'];
    if (!t || !/^[WUBRG]+$/.test(t)) return [];
    return COLOURS.filter((c) => t.includes(c));
  }
  function colorLabel(v) {
    const t = text(v).trim();
    const lower = t.toLowerCase();
    if (!t || lower.includes('unknown')) return 'Unknown colors';
    if (lower.includes('mixed')) return 'Mixed colors';
    if (t.toUpperCase() === 'C' || lower.includes('colorless')) return 'Colorless';
    const letters = colors(t);
    return letters.length ? letters.join(SEP) : t;
  }
  function manaMarkup(v) {
    const letters = colors(v);
    const mana = root.TavoManaSymbols;
    if (!letters.length || !mana) {
      return '<span class="about-me-mana-unknown" role="img" aria-label="' + esc(colorLabel(v)) + '">?</span>';
    }
    return '<span class="about-me-mana-group" role="img" aria-label="' + esc(colorLabel(v)) + '">' +
      letters.map((c) => mana.symbol(c, { className: 'about-me-mana', size: 16, assetBase: 'assets/' })).join('') + '</span>';
  }
  function costMarkup(v) {
    const ui = root.TavoCardUI;
    if (ui && typeof ui.manaCostMarkup === 'function') {
      return ui.manaCostMarkup(v, { className: 'about-me-mana-cost', size: 14, assetBase: 'assets/' });
    }
    return '<span class="about-me-mana-cost">' + esc(v) + '</span>';
  }
  function safeImage(card) {
    for (const value of [card && card.image, card && card.art_crop]) {
      const t = text(value).trim();
      if (!t) continue;
      try {
        const url = new URL(t);
        if (url.protocol === 'https:' && IMAGE_HOSTS.includes(url.hostname.toLowerCase())) return url.href;
      } catch (e) {
        // Not an address: try the next one.
      }
    }
    return '';
  }

  function normalize(answer) {
    if (!isObject(answer)) return null;
    const options = objectOr(answer.options);
    const perf = answer.performance;
    return {
      schema_version: answer.schema_version,
      generated_at_ms: answer.generated_at_ms,
      options: {
        sets: Array.isArray(options.sets) ? options.sets.filter((s) => typeof s === 'string') : [],
        queues: Array.isArray(options.queues) ? options.queues.filter((q) => isObject(q) && typeof q.key === 'string')
          .map((q) => ({ key: q.key, label: q.label })) : [],
      },
      scope: objectOr(answer.scope),
      summary: objectOr(answer.summary),
      coverage: objectOr(answer.coverage),
      deck_shape: objectOr(answer.deck_shape),
      support: objectOr(answer.support),
      archetypes: listOf(answer.archetypes),
      cards: listOf(answer.cards),
      trend: listOf(answer.trend),
      draft_conversion: isObject(answer.draft_conversion) ? answer.draft_conversion : null,
      performance: perf === null || perf === undefined ? null : {
        history_matches: numeric(objectOr(perf).history_matches) || 0,
        runs_represented: numeric(objectOr(perf).runs_represented) || 0,
        match_ids: Array.isArray(objectOr(perf).match_ids) ? perf.match_ids.filter((id) => typeof id === 'string') : [],
        colours: listOf(objectOr(perf).colours),
        runs: listOf(objectOr(perf).runs),
      },
    };
  }

  function mount(rootElement, options) {
    const opts = options || {};
    const invoke = typeof opts.invoke === 'function' ? opts.invoke : null;
    const s = {
      active: false, dirty: true, loading: false, error: '', view: null, request: 0,
      filters: { set: null, queue: null, from_ms: null, to_ms: null, include_lands: false },
      filtersOpen: false, secondaryOpen: false, focusKey: null, dialogFocus: null,
      draftRuns: new Map(), linkBusy: false, linkError: '', selectedColour: '', announcement: '',
      deckDialog: null, deckToken: 0, returnFocus: null, returnRecordId: '', scrollY: 0, stops: [],
    };
    let returnElement = null;

    // ---- focus descriptors ------------------------------------------------------------------

    const DESCRIPTORS = [
      ['filter', (el) => el.hasAttribute('data-about-filter') && el.getAttribute('data-about-filter') + ':' + (el.getAttribute('data-value') || '')],
      ['date', (el) => el.getAttribute('data-about-date')],
      ['lands', (el) => el.id === 'about-me-include-lands' && 'lands'],
      ['card', (el) => el.getAttribute('data-about-card')],
      ['run', (el) => el.getAttribute('data-about-run-select')],
      ['action', (el) => el.getAttribute('data-about-link') || el.getAttribute('data-about-unlink')],
      ['colour', (el) => el.getAttribute('data-limited-colour')],
      ['deck', (el) => el.hasAttribute('data-limited-deck') && el.getAttribute('data-record-id')],
      ['review', (el) => el.hasAttribute('data-limited-review') && el.getAttribute('data-record-id')],
      ['clear', (el) => el.hasAttribute('data-about-clear-filters') && 'clear'],
      ['refresh', (el) => el.id === 'about-me-refresh' && 'refresh'],
      ['summary', (el) => el.tagName === 'SUMMARY' && el.parentElement && el.parentElement.id === 'about-me-filters' && 'summary'],
    ];
    function describe(el) {
      if (!(el instanceof Element) || !rootElement.contains(el)) return null;
      for (const [kind, read] of DESCRIPTORS) {
        const value = read(el);
        if (value !== null && value !== undefined && value !== false) return { kind, value: String(value) };
      }
      return null;
    }
    function locate(d) {
      if (!d) return null;
      for (const el of rootElement.querySelectorAll('button, input, select, summary')) {
        const mine = describe(el);
        if (mine && mine.kind === d.kind && mine.value === d.value) return el;
      }
      return null;
    }

    // ---- markup -----------------------------------------------------------------------------

    function scopeValues() {
      const f = s.filters;
      const queues = s.view ? s.view.options.queues : [];
      const known = f.queue === null ? null : queues.find((q) => q.key === f.queue);
      const from = dateInputValue(f.from_ms);
      const to = f.to_ms === null ? '' : dayBefore(f.to_ms);
      const dates = from && to ? from + ' ' + DASH + ' ' + to : from ? 'From ' + from : to ? 'Through ' + to : 'Any date';
      return {
        set: f.set === null ? 'All sets' : f.set,
        queue: f.queue === null ? 'All queues' : (known && text(known.label)) || humanQueueLabel(f.queue),
        dates,
      };
    }

    function filterButton(kind, value, caption, pressed) {
      return '<button type="button" class="about-me-chip" data-about-filter="' + kind + '" data-value="' + esc(value) + '" aria-pressed="' +
        pressed + '">' + esc(caption) + '</button>';
    }
    function dateField(which, caption, value) {
      const shown = value || 'Any date';
      return '<label class="about-me-date"><span>' + caption + '</span><span class="about-me-date-wrap">' +
        '<input type="date" data-about-date="' + which + '" value="' + esc(value) + '"' + (value ? '' : ' class="is-empty"') +
        ' aria-label="' + esc(caption + ' date \u2014 ' + shown) + '">' +
        (value ? '' : '<span class="about-me-date-empty" aria-hidden="true">Any date</span>') + '</span></label>';
    }

    function filterControls() {
      const f = s.filters;
      const v = scopeValues();
      const o = s.view ? s.view.options : { sets: [], queues: [] };
      const anySet = f.set !== null || f.queue !== null || f.from_ms !== null || f.to_ms !== null || f.include_lands;
      return '<details class="about-me-filters" id="about-me-filters"' + (s.filtersOpen ? ' open' : '') + '><summary><span class="about-me-kicker">Scope</span> ' +
        '<b>' + esc(v.set) + '</b>' + SEP + '<b>' + esc(v.queue) + '</b>' + SEP + '<b>' + esc(v.dates) + '</b> <span class="about-me-action">Adjust filters</span></summary>' +
        '<div class="about-me-filter-bar" role="group" aria-label="Profile filters">' +
        '<div class="about-me-filter-group" role="group" aria-label="Set"><span>Set</span>' + filterButton('set', '', 'All sets', f.set === null) +
        o.sets.map((code) => filterButton('set', code, code, f.set === code)).join('') + '</div>' +
        '<div class="about-me-filter-group" role="group" aria-label="Queue"><span>Queue</span>' + filterButton('queue', '', 'All queues', f.queue === null) +
        o.queues.map((q) => filterButton('queue', q.key, text(q.label) || q.key, f.queue === q.key)).join('') + '</div>' +
        '<div class="about-me-filter-group">' + dateField('from', 'From', dateInputValue(f.from_ms)) + dateField('to', 'To', f.to_ms === null ? '' : dayBefore(f.to_ms)) + '</div>' +
        '<label class="about-me-check"><input type="checkbox" id="about-me-include-lands"' + (f.include_lands ? ' checked' : '') + '> Include lands</label>' +
        '<button type="button" class="about-me-btn" data-about-clear-filters' + (anySet ? '' : ' disabled') + '>Clear filters</button>' +
        '<button type="button" class="about-me-btn" id="about-me-refresh">Refresh data</button></div></details>';
    }

    const kickerTitle = (kicker) => '<p class="about-me-kicker">' + kicker + '</p><h1 class="about-me-title">About me</h1>';

    function limitedColourLabel(row) {
      const key = text(row.key);
      if (key.toLowerCase() === 'unknown' || text(row.colors).toLowerCase().includes('unknown')) return 'Unknown colours';
      if (key === 'unlinked') return 'Unlinked matches';
      return key;
    }

    function outcomeHtml(r) {
      const won = r.won === true;
      const id = text(r.id);
      const replays = Array.isArray(r.replay_ids) && r.replay_ids.some((x) => text(x) !== '');
      return '<article class="about-me-outcome" data-limited-outcome data-record-id="' + esc(id) + '">' +
        '<span class="about-me-result ' + (won ? 'win' : 'loss') + '" aria-label="' + (won ? 'Win' : 'Loss') + '">' + (won ? 'W' : 'L') + '</span>' +
        '<div class="about-me-when"><span>' + esc(dateLabel(r.completed_at_ms)) + '</span><small>' + esc(timeLabel(r.completed_at_ms)) + '</small></div>' +
        '<div class="about-me-outcome-actions">' +
        (r.deck_available === true ? '<button type="button" class="about-me-btn" data-limited-deck data-record-id="' + esc(id) + '">Historical deck</button>'
          : '<span class="about-me-muted">Historical deck unavailable</span>') +
        (replays ? '<button type="button" class="about-me-btn" data-limited-review data-record-id="' + esc(id) + '">Review game log</button>'
          : '<span class="about-me-muted">Game log not recorded</span>') + '</div></article>';
    }

    function selectedEvidence(perf, row) {
      const ids = new Set(listOf(row.match_ids).map(text));
      const name = limitedColourLabel(row);
      const runs = perf.runs.filter(isObject).map((run) => ({ run, records: listOf(run.records).filter((r) => isObject(r) && ids.has(text(r.id))) }))
        .filter((x) => x.records.length);
      return '<div class="about-me-section-head"><div><p class="about-me-kicker">Selected evidence</p><h3>' + esc(name) + ' runs</h3></div><span class="about-me-muted">' +
        ids.size + ' matching outcomes</span></div>' + runs.map(({ run, records }) => {
        const w = records.filter((r) => r.won === true).length;
        const l = records.filter((r) => r.won === false).length;
        const m = w + l;
        const pct = m ? (w / m * 100).toFixed(1) + '%' : EMPTY;
        return '<article class="about-me-run" data-limited-run><div class="about-me-section-head"><div><p class="about-me-kicker">' + esc(text(run.event_label) || 'Limited run') +
          '</p><h4>' + (run.run_id !== null && run.run_id !== undefined ? 'Recorded run' : 'Unlinked matches') + '</h4></div><strong>' +
          esc(w + DASH + l + SEP + m + ' selected-colour match' + (m === 1 ? '' : 'es') + SEP + pct) + '</strong></div>' +
          '<p class="about-me-note">Included outcomes for the selected colour. This is not a whole-run total when the scope is partial.</p>' +
          records.map(outcomeHtml).join('') + '</article>';
      }).join('');
    }

    function limitedPanel() {
      const perf = s.view.performance;
      const open = '<section class="about-me-panel" data-limited-performance aria-labelledby="limited-statistics-title">';
      if (s.loading) return open + '<p role="status">Loading Limited statistics for this scope\u2026</p></section>';
      if (s.error) return open + '<div role="alert"><strong>Limited statistics unavailable</strong><p>' + esc(s.error) + '</p></div></section>';
      const head = '<p class="about-me-kicker">Limited statistics</p><h2 id="limited-statistics-title">How did Limited go?</h2>';
      const n = perf.match_ids.length;
      if (!n) {
        return open + head + (perf.history_matches === 0
          ? '<div class="about-me-empty"><strong>No recorded Limited matches yet</strong><p>Complete a recorded Limited match and Tavo will show the result here.</p></div>'
          : '<div class="about-me-empty"><strong>No matches in this scope</strong><p>Try clearing a filter to widen this scope.</p><button type="button" class="about-me-btn" data-about-clear-filters>Clear filters</button></div>') + '</section>';
      }
      const v = scopeValues();
      const sum = s.view.summary;
      const selected = perf.colours.find((row) => isObject(row) && s.selectedColour !== '' && text(row.key) === s.selectedColour) || null;
      return open + '<div class="about-me-section-head"><div>' + head + '<p class="about-me-note">' + esc('Scope: ' + v.set + SEP + v.queue + SEP + v.dates) +
        '</p></div><span class="about-me-muted">' + esc(perf.runs_represented + ' runs represented') + '</span></div>' +
        '<div class="about-me-tiles"><div class="about-me-tile"><span>Match win rate</span><strong>' + esc(rate(sum.win_rate)) + '</strong><small>' +
        esc(count(sum.wins) + DASH + count(sum.losses) + SEP + n + ' matches') + '</small></div>' +
        '<div class="about-me-tile"><span>Matches</span><strong>' + n + '</strong><small>recorded match outcomes</small></div>' +
        '<div class="about-me-tile"><span>Runs represented</span><strong>' + esc(perf.runs_represented) + '</strong><small>distinct authoritative run identities</small></div></div>' +
        '<div class="about-me-section-head"><div><p class="about-me-kicker">Evidence</p><h3>Colours</h3></div>' +
        (selected ? '<button type="button" class="about-me-btn" data-limited-clear-colour>Clear colour</button>' : '') + '</div>' +
        '<div class="about-me-colours" role="group" aria-label="Limited colour results">' + perf.colours.filter(isObject).map((row) => {
          const on = selected === row;
          return '<button type="button" class="about-me-colour-row" data-limited-colour="' + esc(text(row.key)) + '" aria-pressed="' + on + '" aria-selected="' + on + '">' +
            manaMarkup(text(row.colors) || row.key) + '<span class="about-me-colour-name">' + esc(limitedColourLabel(row)) + '</span>' +
            '<span class="about-me-colour-figures"><b>' + esc(count(row.wins) + DASH + count(row.losses)) + '</b><small>' +
            esc(count(row.matches) + ' matches' + SEP + count(row.runs) + ' runs' + SEP + rate(row.win_rate)) + '</small></span></button>';
        }).join('') + '</div>' +
        '<p class="about-me-announcement" data-limited-announcement role="status" aria-live="polite">' + esc(s.announcement) + '</p>' +
        (selected ? selectedEvidence(perf, selected) : '') + '</section>';
    }

    function chosenRun(draft) {
      const candidates = listOf(draft.candidates).filter((c) => isObject(c) && typeof c.run_id === 'string');
      const kept = s.draftRuns.get(draft.draft_id);
      let chosen = '';
      if (kept && candidates.some((c) => c.run_id === kept)) chosen = kept;
      else if (candidates.length === 1) chosen = candidates[0].run_id;
      s.draftRuns.set(draft.draft_id, chosen);
      return { candidates, chosen };
    }

    function conversionPanel() {
      const conv = s.view.draft_conversion;
      const c = conv || {};
      const measured = !!conv && numeric(c.confirmed_drafts) > 0 && numeric(c.picked_copies) > 0 && numeric(c.conversion_rate) !== null;
      const confirmed = numeric(c.confirmed_drafts) > 0;
      const drafts = listOf(c.drafts).filter((d) => isObject(d) && typeof d.draft_id === 'string');
      const busy = s.linkBusy ? ' disabled' : '';
      const rows = drafts.map((d, i) => {
        const { candidates, chosen } = chosenRun(d);
        const linked = d.linked_run_id !== null && d.linked_run_id !== undefined && d.linked_run_id !== '';
        const used = numeric(d.used_copies) !== null ? SEP + count(d.used_copies) + ' used' + SEP + rate(d.conversion_rate) : '';
        let controls = '';
        if (linked) controls += '<button type="button" class="about-me-btn" data-about-unlink="' + esc(d.draft_id) + '"' + busy + '>Undo link</button>';
        if (candidates.length) {
          controls += '<label class="about-me-run-select"><span>Played run</span><select id="about-me-run-' + i + '" data-about-run-select="' + esc(d.draft_id) + '"' + busy + '>' +
            '<option value="">Choose a run</option>' + candidates.map((cand) => '<option value="' + esc(cand.run_id) + '"' + (cand.run_id === chosen ? ' selected' : '') + '>' +
              esc(dateLabel(cand.completed_at_ms) + SEP + count(cand.games) + ' recorded game-decks' + SEP + count(cand.nonbasic_copies) + ' deck copies') + '</option>').join('') +
            '</select></label><button type="button" class="about-me-btn primary" data-about-link="' + esc(d.draft_id) + '"' + (s.linkBusy || !chosen ? ' disabled' : '') + '>' +
            (s.linkBusy ? 'Saving\u2026' : 'Confirm link') + '</button>';
        }
        return '<article class="about-me-draft"><div><h4>' + esc(humanQueueLabel(d.event_name)) + '</h4><p>' +
          esc(own(LINK_STATUS, d.status) ? LINK_STATUS[d.status] : 'Association unavailable') + '</p><p class="about-me-muted">' +
          esc(listOf(d.pool_preview).map(text).join(SEP)) + '</p><p class="about-me-muted">' + esc(count(d.picked_copies) + ' picked' + used) + '</p></div>' +
          (controls ? '<div class="about-me-draft-controls">' + controls + '</div>' : '') + '</article>';
      }).join('');
      return '<section class="about-me-panel" data-draft-conversion><div class="about-me-section-head"><div><p class="about-me-kicker">Confirmed draft \u2192 played run</p><h2>Draft conversion</h2></div>' +
        '<strong>' + esc(measured ? rate(c.conversion_rate) : 'Not measured') + '</strong></div><p class="about-me-note">' +
        esc(measured ? count(c.picked_copies) + ' picked' + SEP + count(c.used_copies) + ' used' + SEP + count(c.confirmed_drafts) + ' confirmed drafts'
          : confirmed ? 'No eligible picked copies in this scope. A confirmed identity does not create a win or inclusion rate without a denominator.'
            : 'Compatible card pools are suggestions, not proven identities. Confirm a link once to measure this draft.') + '</p>' +
        (s.linkError ? '<p class="about-me-alert" role="alert">' + esc(s.linkError) + '</p>' : '') +
        (rows || '<p class="about-me-muted">No recorded draft pools are available in this scope. Record or import a draft and its game logs first.</p>') +
        '<p class="about-me-note">Counts picked copies used at least once in recorded main decks. Each run is counted once, not once per game. The five freely added basic lands are excluded. Links are local and reversible.</p></section>';
    }

    function secondaryMarkup() {
      const v = s.view;
      const sum = v.summary;
      const cov = v.coverage;
      const shape = v.deck_shape;
      const games = sumKnown(sum.games_won, sum.games_lost);
      const cards = oneDecimal(shape.average_cards);
      const lands = oneDecimal(shape.average_lands);
      const maxMatches = Math.max(1, ...v.archetypes.map((a) => numeric(objectOr(a).matches) || 0));
      const archetypes = v.archetypes.filter(isObject).map((a) => {
        const runs = numeric(a.runs);
        const fill = Math.min(100, Math.max(0, (numeric(a.matches) || 0) / maxMatches * 100));
        return '<div class="about-me-archetype">' + manaMarkup(a.colors) + '<span class="about-me-archetype-name">' + esc(colorLabel(text(a.colors) || a.key)) +
          '</span><span class="about-me-muted">' + esc(count(a.matches) + ' matches' + SEP + rate(a.win_rate)) + '</span><div class="about-me-track"><span style="width:' +
          fill.toFixed(1) + '%"></span></div><small>' + esc(count(a.wins) + DASH + count(a.losses) + ' match record' + SEP + count(a.runs) + ' recorded run' + (runs === 1 ? '' : 's')) + '</small></div>';
      }).join('');
      const anyGih = v.cards.some((c) => isObject(c) && numeric(c.gih_win_rate) !== null);
      const cardButtons = v.cards.filter(isObject).map((c) => {
        const img = safeImage(c);
        const avg = oneDecimal(c.avg_copies);
        return '<button type="button" class="about-me-card" data-about-card="' + esc(text(c.name)) + '" aria-label="' + esc('Open full preview for ' + text(c.name)) + '">' +
          '<span class="about-me-art">' + (img ? '<img src="' + esc(img) + '" alt="" width="70" height="100" loading="lazy" referrerpolicy="no-referrer" data-about-art>' +
            '<span class="about-me-art-missing" hidden>Art unavailable</span>' : '<span class="about-me-art-missing">Art unavailable</span>') + '</span>' +
          '<span class="about-me-card-text"><strong>' + esc(label(c.name)) + '</strong><span>' + costMarkup(c.mana_cost) + esc(SEP + count(c.copies) + ' copies' + SEP + count(c.games) + ' games') +
          '</span><small>' + esc(avg === null ? 'Average unavailable' : avg + ' average per recorded game-deck') + '</small>' +
          (numeric(c.gih_win_rate) !== null ? '<small>' + esc('GIH ' + rate(c.gih_win_rate) + SEP + count(c.gih_games) + ' games') + '</small>' : '') + '</span></button>';
      }).join('');
      const trend = v.trend.filter(isObject).map((t) => '<div class="about-me-tile"><strong>' + esc(text(t.period) || 'Period') + '</strong><small>' +
        esc(rate(t.win_rate) + SEP + count(t.matches) + ' matches') + '</small></div>').join('');
      return '<div class="about-me-summary" role="region" aria-label="Profile summary">' +
        '<div class="about-me-tile"><span>Matches</span><strong>' + esc(count(sum.matches)) + '</strong><small>' + esc('match unit' + SEP + count(sum.wins) + DASH + count(sum.losses)) + '</small></div>' +
        '<div class="about-me-tile"><span>Match win rate</span><strong>' + esc(rate(sum.win_rate)) + '</strong><small>not a game win rate</small></div>' +
        '<div class="about-me-tile"><span>Games</span><strong>' + esc(count(sum.games_won) + DASH + count(sum.games_lost)) + '</strong><small>' +
        esc((games === null ? EMPTY : games) + ' recorded game results') + '</small></div>' +
        '<div class="about-me-tile"><span>Game win rate</span><strong>' + esc(rate(sum.game_win_rate)) + '</strong><small>separate from matches</small></div></div>' +
        '<div class="about-me-coverage"><img class="about-me-portrait" src="assets/tavo-mark.svg" alt="Tavo cat shield"><div><p class="about-me-kicker">Recorded coverage</p><strong>' +
        esc(count(cov.matches_with_decks) + ' matches with saved decks') + '</strong><p class="about-me-muted">' +
        esc(count(cov.recorded_game_decks) + ' unique game-decks' + SEP + count(cov.unclassified_matches) + ' unclassified matches') + '</p></div>' +
        '<div class="about-me-shape"><span>Average recorded deck shape</span><strong>' + esc(cards === null ? 'Unavailable' : cards + ' cards') + '</strong><small>' +
        esc(lands === null ? 'Land count unavailable' : lands + ' lands') + '</small></div></div>' +
        '<div class="about-me-columns"><section class="about-me-panel"><div class="about-me-section-head"><div><p class="about-me-kicker">Colour combinations</p><h2>Archetypes</h2></div><span class="about-me-muted">Match frequency</span></div>' +
        (archetypes || '<p class="about-me-muted">No classified archetypes in this scope.</p>') + '</section>' +
        '<section class="about-me-panel"><p class="about-me-kicker">Qualified capture only</p><h2>Personal GIH</h2>' +
        (anyGih ? '<p>Personal games-in-hand measurements are available for selected cards below.</p>'
          : '<div class="about-me-box"><strong>Unavailable from this archive</strong><p>Tavo does not have kept-hand and natural-draw provenance for these recorded games. Overall win rate is not used as a substitute.</p></div>') +
        '<p class="about-me-note">' + (v.support.personal_gih === 'qualified_capture'
          ? 'Only complete games with a retained opening hand, proven draws and an individual result are included.'
          : 'Older archives may lack hand evidence. Use Game logs to import a retained Arena log where available.') + '</p></section></div>' +
        '<section class="about-me-panel"><div class="about-me-section-head"><div><p class="about-me-kicker">Observed deck inclusion</p><h2>Most recorded cards</h2></div><span class="about-me-muted">Keyboard or touch for full preview</span></div>' +
        (cardButtons ? '<div class="about-me-cards">' + cardButtons + '</div>' : '<p class="about-me-muted">No recorded nonland deck cards match this scope.</p>') + '</section>' +
        '<section class="about-me-panel"><p class="about-me-kicker">Filtered cohort</p><h2>Recent trend</h2>' +
        (trend ? '<div class="about-me-trend">' + trend + '</div>' : '<p class="about-me-muted">No trend data is available for this scope.</p>') + '</section>' +
        conversionPanel() +
        '<p class="about-me-footnote">No user names, opponent names, raw course IDs, sideboards, drawn sightings, or inferred decklists are shown.</p>';
    }

    function markup() {
      if (!s.view) {
        if (s.loading) {
          return '<div class="about-me-state" role="status">' + kickerTitle('Native profile') + '<strong>Loading your recorded profile\u2026</strong><p>Tavo is reading the local Limited history and saved game-decks.</p></div>';
        }
        if (s.error) {
          return '<div class="about-me-state" role="alert">' + kickerTitle('Native profile') + '<strong>Profile unavailable</strong><p>' + esc(s.error) +
            '</p><button type="button" class="about-me-btn" data-about-retry>Try again</button></div>';
        }
        return '<div class="about-me-state">' + kickerTitle('Native profile') + '<strong>No recorded Limited profile yet</strong><p>Complete and record a Limited match with a saved game-deck. Tavo will show it here without inventing estimates.</p>' +
          '<button type="button" class="about-me-btn" data-about-retry>Check again</button></div>';
      }
      const v = s.view;
      const hasPerf = v.performance !== null;
      const head = '<header class="about-me-head"><div>' + kickerTitle('Your Limited profile') +
        '<p class="about-me-muted">Recorded Limited performance, deck shape, and card usage on this device.</p></div><span class="about-me-muted">' +
        esc('Updated ' + dateLabel(v.generated_at_ms)) + '</span></header>';
      const archive = text(v.coverage.archive_error) ? '<p class="about-me-alert" role="alert">' + esc('Some archive data could not be read: ' + v.coverage.archive_error) + '</p>' : '';
      const secondary = hasPerf
        ? '<details class="about-me-secondary" data-limited-secondary' + (s.secondaryOpen ? ' open' : '') + (s.loading || s.error ? ' hidden' : '') +
          '><summary>Card usage and game statistics</summary>' + secondaryMarkup() + '</details>'
        : secondaryMarkup();
      return head + filterControls() + archive + (hasPerf ? limitedPanel() : '') + secondary;
    }

    function render(focusOverride) {
      const filters = rootElement.querySelector('#about-me-filters');
      if (filters) s.filtersOpen = filters.open;
      const secondary = rootElement.querySelector('[data-limited-secondary]');
      if (secondary) s.secondaryOpen = secondary.open;
      const focus = focusOverride || s.focusKey || describe(document.activeElement);
      s.focusKey = null;
      rootElement.innerHTML = markup();
      rootElement.dataset.aboutMeReady = 'true';
      rootElement.dataset.aboutMeState = s.loading ? 'loading' : s.error ? 'error' : s.view ? 'ready' : 'empty';
      for (const img of rootElement.querySelectorAll('img[data-about-art]')) {
        img.addEventListener('error', () => {
          img.hidden = true;
          if (img.nextElementSibling) img.nextElementSibling.hidden = false;
        }, { once: true });
      }
      const target = locate(focus);
      if (target && !target.disabled) target.focus({ preventScroll: true });
    }

    // ---- loading ----------------------------------------------------------------------------

    async function refresh() {
      if (!s.active) return;
      const request = ++s.request;
      s.loading = true;
      s.error = '';
      render();
      if (!invoke) {
        s.loading = false;
        s.error = 'Native profile transport is unavailable.';
        render();
        return;
      }
      try {
        const answer = await invoke('get_personal_profile', { filter: Object.assign({}, s.filters) });
        if (!s.active || request !== s.request) return;
        s.view = normalize(answer);
        const perf = s.view && s.view.performance;
        if (s.selectedColour !== '' && !(perf && perf.colours.some((row) => isObject(row) && text(row.key) === s.selectedColour))) {
          s.selectedColour = '';
          s.announcement = 'Colour selection cleared because it is not in the new scope.';
        }
        s.dirty = false;
        s.loading = false;
        s.error = '';
        render();
      } catch (e) {
        if (!s.active || request !== s.request) return;
        s.loading = false;
        s.error = 'The native profile could not be read: ' + (errorText(e) || 'Unknown error');
        render();
      }
    }

    function invalidate() {
      s.dirty = true;
      if (s.active) return refresh();
      return Promise.resolve();
    }

    // ---- dialogs ----------------------------------------------------------------------------

    function ensureDialog(id, titleId) {
      let dialog = rootElement.querySelector('#' + id);
      if (!dialog) {
        dialog = document.createElement('dialog');
        dialog.id = id;
        dialog.className = 'about-me-card-dialog';
        dialog.setAttribute('aria-labelledby', titleId);
        rootElement.appendChild(dialog);
      }
      return dialog;
    }

    function closeCardDialog() {
      const dialog = rootElement.querySelector('#about-me-card-dialog');
      if (dialog && dialog.open) dialog.close();
    }

    function openCardDialog(button) {
      const name = button.getAttribute('data-about-card');
      const card = s.view && s.view.cards.find((c) => isObject(c) && text(c.name) === name);
      if (!card) return;
      s.dialogFocus = button;
      const dialog = ensureDialog('about-me-card-dialog', 'about-me-card-title');
      const img = safeImage(card);
      const avg = oneDecimal(card.avg_copies);
      dialog.innerHTML = '<button type="button" class="about-me-dialog-close" data-about-dialog-close aria-label="Close card preview">\u00d7</button>' +
        '<div class="about-me-dialog-body"><div class="about-me-dialog-art">' + (img ? '<img src="' + esc(img) + '" alt="' + esc(text(card.name)) + '" referrerpolicy="no-referrer">' : '<span>Artwork unavailable</span>') +
        '</div><div><p class="about-me-kicker">Recorded card usage</p><h2 id="about-me-card-title">' + esc(label(card.name)) + '</h2>' + costMarkup(card.mana_cost) +
        '<p>' + esc(count(card.copies) + ' copies across ' + count(card.games) + ' unique recorded game-decks. Average ' + (avg === null ? 'unavailable' : avg) + ' per game-deck.') + '</p>' +
        '<p>' + esc(numeric(card.gih_win_rate) !== null ? 'Qualified personal GIH: ' + rate(card.gih_win_rate) + ' across ' + count(card.gih_games) + ' games.'
          : 'Qualified personal GIH is unavailable for this card.') + '</p></div></div>';
      if (!dialog.open) dialog.showModal();
      dialog.querySelector('[data-about-dialog-close]').focus();
    }

    function closeDeckDialog() {
      const dialog = rootElement.querySelector('#limited-recorded-deck-dialog');
      s.deckToken += 1;
      if (dialog && dialog.open) dialog.close();
    }

    function deckDialogBody(title, body) {
      return '<button type="button" class="about-me-dialog-close" data-limited-deck-close aria-label="Close historical deck">\u00d7</button>' +
        '<p class="about-me-kicker">Historical submitted deck</p><h2 id="limited-recorded-deck-title">' + esc(title) + '</h2>' + body;
    }

    async function openDeckDialog(button) {
      const id = button.getAttribute('data-record-id') || '';
      s.deckDialog = button;
      const token = ++s.deckToken;
      const dialog = ensureDialog('limited-recorded-deck-dialog', 'limited-recorded-deck-title');
      dialog.innerHTML = deckDialogBody('Loading deck\u2026', '<p>Reading the deck saved with this exact match.</p>');
      if (!dialog.open) dialog.showModal();
      const closeButton = '<button type="button" class="about-me-btn" data-limited-deck-close>Close</button>';
      let answer = null;
      let failure = null;
      try {
        if (!invoke) throw new Error('');
        answer = await invoke('get_recorded_match_decks', { recordId: id });
        if (isObject(answer) && !Array.isArray(answer.games) && text(answer.error)) failure = text(answer.error);
      } catch (e) {
        failure = errorText(e) || '';
      }
      if (token !== s.deckToken || !dialog.isConnected) return;
      if (failure !== null) {
        dialog.innerHTML = deckDialogBody('Deck unavailable', '<p>' + esc(failure || 'The historical deck could not be opened.') + '</p>' + closeButton);
        return;
      }
      const games = listOf(objectOr(answer).games).filter(isObject);
      const sections = games.map((g) => {
        const cards = g.status === 'recorded' ? listOf(g.cards).filter(isObject).map((c) => '<li><b>' + esc(count(c.qty)) + '\u00d7</b> ' +
          esc(text(c.name) || 'Unknown card') + (text(c.mana_cost) ? ' ' + costMarkup(c.mana_cost) : '') + '</li>').join('')
          : '<li>Card details are unavailable for this recorded game.</li>';
        return '<section class="about-me-deck-game"><header><strong>Game ' + esc(numeric(g.game_number) === null ? '?' : g.game_number) + '</strong>' +
          (numeric(g.total_cards) !== null ? '<span>' + esc(g.total_cards + ' cards') + '</span>' : '') + '</header><ul class="about-me-deck-list">' + cards + '</ul></section>';
      }).join('');
      dialog.innerHTML = deckDialogBody('Deck for this match', '<p>Exact cards saved with the match. Draft pools and mutable current decks are not substituted.</p>' +
        (sections || '<p>No recorded deck is available for this match.</p>') + closeButton);
    }

    // ---- links ------------------------------------------------------------------------------

    async function saveDraftLink(draftId, unlink) {
      if (s.linkBusy || !invoke) return;
      const runId = unlink ? null : (s.draftRuns.get(draftId) || '');
      if (!unlink && !runId) return;
      const focus = { kind: 'action', value: draftId };
      s.linkBusy = true;
      s.linkError = '';
      render(focus);
      try {
        await invoke('set_draft_run_link', { draftId, runId });
        s.dirty = true;
        if (s.active) await refresh();
      } catch (e) {
        s.linkError = 'The draft association could not be saved: ' + (errorText(e) || 'Unknown error');
      }
      s.linkBusy = false;
      if (s.active) render(focus);
    }

    // ---- user actions -----------------------------------------------------------------------

    function findRunRecord(id) {
      const perf = s.view && s.view.performance;
      for (const run of perf ? perf.runs : []) {
        for (const r of listOf(objectOr(run).records)) if (isObject(r) && text(r.id) === id) return r;
      }
      return null;
    }

    function clearFilters() {
      s.filters = { set: null, queue: null, from_ms: null, to_ms: null, include_lands: false };
      s.selectedColour = '';
      s.announcement = 'Filters cleared.';
      invalidate();
    }

    rootElement.addEventListener('click', (event) => {
      const target = event.target instanceof Element ? event.target : null;
      if (!target) return;
      if (target instanceof HTMLDialogElement && target.classList.contains('about-me-card-dialog')) {
        if (target.id === 'about-me-card-dialog') closeCardDialog(); else closeDeckDialog();
        return;
      }
      const button = target.closest('button');
      if (!button || !rootElement.contains(button) || button.disabled) return;
      if (button.hasAttribute('data-about-filter')) {
        const value = button.getAttribute('data-value') || null;
        if (button.getAttribute('data-about-filter') === 'set') s.filters.set = value; else s.filters.queue = value;
        invalidate();
      } else if (button.hasAttribute('data-about-clear-filters')) {
        clearFilters();
      } else if (button.id === 'about-me-refresh' || button.hasAttribute('data-about-retry')) {
        invalidate();
      } else if (button.hasAttribute('data-about-card')) {
        openCardDialog(button);
      } else if (button.hasAttribute('data-about-dialog-close')) {
        closeCardDialog();
      } else if (button.hasAttribute('data-limited-colour')) {
        const key = button.getAttribute('data-limited-colour');
        if (s.selectedColour === key) {
          s.selectedColour = '';
          s.announcement = 'Colour selection cleared.';
        } else {
          s.selectedColour = key;
          s.announcement = (button.innerText || button.textContent).replace(/\s+/g, ' ').trim() + ' selected.';
        }
        render({ kind: 'colour', value: key });
      } else if (button.hasAttribute('data-limited-clear-colour')) {
        s.selectedColour = '';
        s.announcement = 'Colour selection cleared.';
        render();
      } else if (button.hasAttribute('data-limited-deck')) {
        openDeckDialog(button);
      } else if (button.hasAttribute('data-limited-deck-close')) {
        closeDeckDialog();
      } else if (button.hasAttribute('data-limited-review')) {
        const id = button.getAttribute('data-record-id') || '';
        const record = findRunRecord(id);
        if (!record || !(Array.isArray(record.replay_ids) && record.replay_ids.some((x) => text(x) !== ''))) return;
        s.returnFocus = describe(button);
        returnElement = button;
        s.returnRecordId = id;
        s.scrollY = window.scrollY || 0;
        s.focusKey = s.returnFocus;
        if (typeof opts.openGameLog === 'function') {
          opts.openGameLog(record, { returnView: 'about-me', returnLabel: 'Back to Limited statistics' });
        }
      } else if (button.hasAttribute('data-about-link')) {
        saveDraftLink(button.getAttribute('data-about-link'), false);
      } else if (button.hasAttribute('data-about-unlink')) {
        saveDraftLink(button.getAttribute('data-about-unlink'), true);
      }
    });

    rootElement.addEventListener('change', (event) => {
      const el = event.target;
      if (!(el instanceof HTMLElement)) return;
      if (el.id === 'about-me-include-lands') {
        s.filters.include_lands = el.checked;
        invalidate();
      } else if (el.hasAttribute('data-about-date')) {
        if (el.getAttribute('data-about-date') === 'from') s.filters.from_ms = localMidnight(el.value, 0);
        else s.filters.to_ms = localMidnight(el.value, 1);
        invalidate();
      } else if (el.hasAttribute('data-about-run-select')) {
        s.draftRuns.set(el.getAttribute('data-about-run-select'), el.value);
        render();
      }
    });

    // A dialog closed by Escape, its backdrop or a button gives focus back to its opener.
    rootElement.addEventListener('close', (event) => {
      const dialog = event.target;
      if (!(dialog instanceof HTMLDialogElement)) return;
      if (dialog.id === 'about-me-card-dialog') {
        if (s.dialogFocus && s.dialogFocus.isConnected) s.dialogFocus.focus();
        s.dialogFocus = null;
      } else if (dialog.id === 'limited-recorded-deck-dialog') {
        s.deckToken += 1;
        if (s.deckDialog && s.deckDialog.isConnected) s.deckDialog.focus();
        s.deckDialog = null;
      }
    }, true);

    if (typeof opts.listen === 'function') {
      for (const name of ['history-update', 'game-replays-update', 'draft-history-update']) {
        try {
          Promise.resolve(opts.listen(name, () => { invalidate(); })).then((stop) => { s.stops.push(stop); }).catch(() => {});
        } catch (e) {
          // Without the subscription the view reloads on its own controls.
        }
      }
    }

    const controller = {
      activate() {
        if (s.active) return;
        s.active = true;
        if (s.dirty || !s.view) refresh(); else render();
      },
      deactivate() {
        s.active = false;
        s.request += 1;
        s.loading = false;
        closeCardDialog();
        closeDeckDialog();
      },
      invalidate,
      beforeNavigate() {
        s.scrollY = window.scrollY || 0;
        const focused = document.activeElement;
        const d = describe(focused);
        if (d) s.returnFocus = d;
        if (focused && rootElement.contains(focused) && focused !== rootElement) returnElement = focused;
      },
      restoreAfterReturn() {
        render();
        let target = null;
        if (s.returnRecordId) {
          target = [...rootElement.querySelectorAll('[data-limited-review]')].find((b) => b.getAttribute('data-record-id') === s.returnRecordId) || null;
        }
        if (!target) target = locate(s.returnFocus);
        if (!target && returnElement && returnElement.isConnected) target = returnElement;
        if (target) target.focus({ preventScroll: true });
        window.scrollTo(0, s.scrollY);
      },
    };
    rootElement.__tavoAboutMeController = controller;
    return controller;
  }

  root.TavoAboutMe = Object.freeze({ mount });
})(typeof window !== 'undefined' ? window : globalThis);
