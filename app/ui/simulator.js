// SPDX-License-Identifier: MIT
// The dashboard's draft simulator: the catalog state of the chosen set, the start of a practice
// draft against bots, its packs ranked by the coaching engine pick by pick with a recap of the
// last pick, and its end. The backend holds the draft; this view keeps only the answers of its own
// commands. Defines window.TavoSimulatorView.
(function (root) {
  'use strict';

  const SEP = ' \u00b7 ';
  const DASH = '\u2014';
  // The card API's image host and the product's card-asset host.
  const IMAGE_HOSTS = Object.freeze(['cards.scryfall.io', 'assets.tavo.invalid']);

  function esc(value) {
    if (value === null || value === undefined) return '';
    return String(value).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
  }
  const text = (v) => (v === null || v === undefined ? '' : String(v));
  const list = (v) => (Array.isArray(v) ? v : []);
  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const finite = (v) => typeof v === 'number' && Number.isFinite(v);
  const count = (v) => (finite(v) && v >= 0 ? Math.floor(v) : 0);
  const errorText = (e) => (e && typeof e.message === 'string' && e.message) || (typeof e === 'string' ? e : '') ||
    'The command failed.';
  const lastChars = (value, n) => text(value).slice(-n);
  const usable = (set) => Boolean(set) && (set.available === true || set.compatible === true);
  const draftFormats = (set) => list(set && set.formats).map(text).filter((f) => /draft/i.test(f));

  function imageUrl(card) {
    const value = text(card && card.image).trim();
    if (!value) return '';
    try {
      const url = new URL(value);
      if (url.protocol === 'https:' && !url.username && !url.password && !url.port &&
          IMAGE_HOSTS.includes(url.hostname.toLowerCase())) return url.href;
    } catch (e) {
      // Not an absolute address: no image.
    }
    return '';
  }

  // A seed the backend takes: a positive safe integer, else 1.
  function seedOf(value) {
    const raw = text(value).trim();
    const n = raw === '' ? NaN : Number(raw);
    return Number.isSafeInteger(n) && n > 0 ? n : 1;
  }

  // The ranked card with `id`, or a card with only that id.
  function cardFor(id, ranking) {
    const found = ranking.find((c) => c && c.arena_id === id);
    return found || { arena_id: id, name: '#' + id };
  }

  function simCardHtml(card, rank) {
    const id = count(card && card.arena_id);
    const name = text(card && card.name) || '#' + id;
    const ui = root.TavoCardUI;
    const src = imageUrl(card);
    const ranked = finite(rank) && rank >= 1;
    const badges = ranked && ui && typeof ui.badges === 'function'
      ? '<span class="tavo-rating-badges" data-tavo-card-ui-compact>' + ui.badges(card, { assetBase: 'assets/', powerMode: 'draft' }) + '</span>'
      : '';
    return '<button type="button" class="sim-card" data-sim-pick="' + id + '" title="' + esc(name + ' ' + DASH + ' ' + text(card && card.review)) + '">' +
      (ranked ? '<span class="sim-rank' + (rank === 1 ? ' top' : '') + '">#' + rank + '</span>' : '') +
      (src ? '<img class="sim-card-image" loading="lazy" referrerpolicy="no-referrer" src="' + esc(src) + '" alt="">'
        : '<span class="sim-card-image sim-card-blank" aria-hidden="true"></span>') +
      '<span class="sim-card-name">' + esc(name) + '</span>' + badges + '</button>';
  }

  function mount(container, options) {
    const opts = options || {};
    const invoke = typeof opts.invoke === 'function' ? opts.invoke : () => Promise.reject(new Error('No backend'));

    let simDraft = null;
    let simSuggestions = [];
    let simRecap = null;
    let simGeneration = 0;
    let simSets = [];
    let simCatalog = { refreshing: true };
    let simPinnedCatalog = null;
    // The generation of a start whose answer is awaited, or -1.
    let startingGeneration = -1;
    // Every ranked card of the running draft by id, so the pool names its earlier picks.
    let known = new Map();
    let catalogRequest = 0;
    let written = null;
    // The configuration chosen last, for a redraw that finds no form (after a draft or an error).
    let choice = { set: '', format: '', seed: '1' };

    const byId = (id) => container.querySelector('#' + id);

    function write(html, seed) {
      if (html === written) return;
      const focused = document.activeElement && container.contains(document.activeElement) ? document.activeElement.id : '';
      container.innerHTML = html;
      written = html;
      const input = byId('sim-seed');
      if (input && seed !== undefined) input.value = seed;
      if (focused) {
        const again = byId(focused);
        if (again && typeof again.focus === 'function') again.focus();
      }
    }
    function showBlock(title, message) {
      write('<div class="sim-message" role="alert"><strong>' + esc(title) + '</strong><p>' + esc(message) + '</p></div>');
    }
    function remember(cards) {
      for (const c of list(cards)) if (c && finite(c.arena_id)) known.set(c.arena_id, c);
    }
    function clearDraft() {
      simDraft = null;
      simSuggestions = [];
      simRecap = null;
      simPinnedCatalog = null;
      known = new Map();
    }

    // ---- catalog state ----------------------------------------------------------------------

    function applyCatalog(view) {
      if (!isObject(view)) return;
      catalogRequest += 1;
      simCatalog = view;
      simSets = list(view.sets).filter((s) => isObject(s) && (s.recommended === true || s.compatible === true));
      if (!simDraft) renderSim();
    }

    function refreshCatalog(force) {
      catalogRequest += 1;
      const token = catalogRequest;
      return invoke(force ? 'refresh_catalog' : 'get_catalog').then((view) => {
        if (token !== catalogRequest) return;
        if (isObject(view)) { applyCatalog(view); return; }
        throw new Error('The catalog answer is not a catalog view.');
      }).catch((e) => {
        if (token !== catalogRequest) return;
        simCatalog = Object.assign({}, simCatalog, { last_error: errorText(e) });
        if (!simDraft) renderSim();
      });
    }

    function statusLine(set) {
      if (!set) return '';
      if (set.available !== true) return 'Card data downloads automatically when you start.';
      const source = text(set.source);
      const mode = source === 'remote' ? 'online' : 'offline/' + source;
      const revision = lastChars(set.source_revision, 16) || 'Unknown';
      const freshness = text(set.freshness) || 'Unknown';
      let line = source + SEP + mode + SEP + count(set.card_count) + ' rated cards' + SEP + 'source revision ' + revision +
        SEP + 'freshness ' + freshness;
      if (set.update_pending === true) line += SEP + 'newer data pending';
      if (text(simCatalog.last_error)) line += SEP + 'offline / last good data';
      return line;
    }

    // ---- the three states -------------------------------------------------------------------

    function renderConfiguration() {
      const setMenu = byId('sim-set');
      const formatMenu = byId('sim-format');
      const seedInput = byId('sim-seed');
      const wantedSet = setMenu ? setMenu.value : choice.set;
      const wantedFormat = formatMenu ? formatMenu.value : choice.format;
      const seed = seedInput ? seedInput.value : choice.seed;

      const chosen = simSets.find((s) => text(s.code) === wantedSet && usable(s)) || simSets.find(usable) || null;
      const formats = draftFormats(chosen);
      const format = formats.includes(wantedFormat) ? wantedFormat : (formats[0] || '');
      const starting = startingGeneration === simGeneration;
      const canStart = usable(chosen) && formats.length > 0 && !starting;
      const refreshing = simCatalog.refreshing === true;
      choice = { set: chosen ? text(chosen.code) : '', format, seed };

      const setOptions = simSets.map((s) => {
        const name = text(s.name) || text(s.code);
        return '<option value="' + esc(s.code) + '"' + (usable(s) ? '' : ' disabled') + (s === chosen ? ' selected' : '') + '>' +
          esc(usable(s) ? name : name + ' ' + DASH + ' unavailable') + '</option>';
      }).join('');
      const formatOptions = formats.map((f) => '<option value="' + esc(f) + '"' + (f === format ? ' selected' : '') + '>' + esc(f) + '</option>').join('');
      const html = '<div class="sim-config">' +
        '<div class="sim-fields">' +
        '<label class="sim-field"><span>Set</span><select id="sim-set">' + setOptions + '</select></label>' +
        '<label class="sim-field"><span>Format</span><select id="sim-format">' + formatOptions + '</select></label>' +
        '<label class="sim-field"><span>Seed</span><input id="sim-seed" type="number" min="0" step="1" inputmode="numeric"></label>' +
        '<button type="button" class="sim-btn" id="sim-start"' + (canStart ? '' : ' disabled') + '>Start draft</button>' +
        '<button type="button" class="sim-btn secondary" id="catalog-refresh"' + (refreshing ? ' disabled' : '') + '>' +
        (refreshing ? 'Checking data\u2026' : 'Refresh data') + '</button>' +
        '</div>' +
        '<p class="note sim-status" id="catalog-status" role="status">' + esc(starting ? 'Loading cards\u2026' : statusLine(chosen)) + '</p>' +
        '</div>' +
        '<section class="section sim-intro"><div class="section-head"><h2>Practice a draft</h2></div>' +
        '<p class="note">Ratings and sets update independently of the app. Your draft pins its starting revision.</p></section>';
      write(html, seed);
    }

    function renderRunning(draft) {
      const pack = list(draft.current_pack).filter(finite);
      const pool = list(draft.pool).filter(finite);
      const pinnedSource = text(simPinnedCatalog && simPinnedCatalog.source) || 'local';
      const tiles = pack.map((id) => {
        const index = simSuggestions.findIndex((c) => c && c.arena_id === id);
        return simCardHtml(cardFor(id, simSuggestions), index >= 0 ? index + 1 : 0);
      }).join('');
      const chips = pool.length
        ? pool.map((id) => '<span class="sim-pool-chip">' + esc(text((known.get(id) || {}).name) || '#' + id) + '</span>').join('')
        : '<p class="note">No picks yet</p>';
      const recap = simRecap
        ? '<p class="sim-recap"><b>Last pick:</b> ' + esc(simRecap.picked_name) + ' ' + DASH + ' ' + esc(simRecap.note) + '</p>'
        : '';
      write('<div class="sim-running">' +
        '<p class="sim-status" role="status"><b>' + esc(text(draft.set) + SEP + text(draft.format)) + '</b> ' + DASH +
        ' Pack ' + (count(draft.pack_number) + 1) + ' of 3' + SEP + 'Pick ' + (count(draft.pick_number) + 1) + ' of 15' +
        SEP + 'seed ' + esc(text(draft.seed)) + '</p>' +
        '<p class="note">Pinned ' + esc(pinnedSource) + ' ratings' + SEP + 'revision ' + esc(lastChars(draft.catalog_revision, 16)) + '</p>' +
        recap +
        '<div class="sim-layout"><div class="sim-pack">' + tiles + '</div>' +
        '<div class="sim-pool"><h3>Your pool (' + pool.length + ')</h3><div class="sim-pool-chips">' + chips + '</div></div></div>' +
        '<button type="button" class="sim-btn secondary" id="sim-abandon">Abandon draft</button>' +
        '</div>');
    }

    function renderDone(draft) {
      const n = list(draft.pool).length;
      write('<section class="section sim-done"><h2>Draft complete</h2>' +
        '<p>You drafted ' + n + ' cards from ' + esc(draft.set) + ' (' + esc(draft.format) + ').</p>' +
        '<button type="button" class="sim-btn" id="sim-again">Start a new draft</button></section>');
    }

    function renderSim() {
      if (!simDraft) renderConfiguration();
      else if (simDraft.done === true) renderDone(simDraft);
      else renderRunning(simDraft);
    }

    // ---- commands ---------------------------------------------------------------------------

    function start() {
      const setMenu = byId('sim-set');
      const formatMenu = byId('sim-format');
      const seedInput = byId('sim-seed');
      const set = setMenu ? setMenu.value : '';
      const format = formatMenu ? formatMenu.value : '';
      if (!set || !format) return;
      simGeneration += 1;
      const generation = simGeneration;
      startingGeneration = generation;
      renderSim();
      invoke('sim_start', { set, format, seed: seedOf(seedInput ? seedInput.value : '') }).then((answer) => {
        if (generation !== simGeneration) return;
        startingGeneration = -1;
        const a = isObject(answer) ? answer : {};
        clearDraft();
        simDraft = isObject(a.draft) ? a.draft : null;
        simSuggestions = list(a.suggestions);
        remember(simSuggestions);
        simPinnedCatalog = isObject(a.catalog) ? a.catalog : null;
        renderSim();
      }).catch((e) => {
        if (generation !== simGeneration) return;
        startingGeneration = -1;
        showBlock("Couldn't start", errorText(e));
      });
    }

    // The ranking of the pack now in front of the player, from the snapshot's practice view when
    // it shows the same moment of the same draft.
    function currentRanking(draft) {
      return invoke('get_snapshot').then((snapshot) => {
        const sim = isObject(snapshot) && isObject(snapshot.sim) ? snapshot.sim : null;
        const shown = sim && isObject(sim.draft) ? sim.draft : null;
        const same = shown && shown.pack_number === draft.pack_number && shown.pick_number === draft.pick_number &&
          JSON.stringify(list(shown.current_pack)) === JSON.stringify(list(draft.current_pack));
        return same && isObject(sim.view) ? list(sim.view.cards) : null;
      }).catch(() => null);
    }

    function pick(id) {
      const generation = simGeneration;
      invoke('sim_pick', { chosenId: id }).then((answer) => {
        if (generation !== simGeneration) return null;
        const a = isObject(answer) ? answer : {};
        const taken = list(a.suggestions);
        remember(taken);
        const card = taken.find((c) => c && c.arena_id === id);
        const rank = count(a.rank);
        const recap = {
          picked_name: text(card && card.name) || '#' + id,
          note: rank === 1 ? 'Matched the top recommendation.' : 'Picked #' + rank + ' ' + DASH + ' top was ' + (text(a.recommended_name) || DASH) + '.',
        };
        const draft = isObject(a.draft) ? a.draft : null;
        const next = draft && draft.done !== true ? currentRanking(draft) : Promise.resolve(null);
        return next.then((ranking) => {
          if (generation !== simGeneration) return;
          simDraft = draft;
          simSuggestions = ranking || taken;
          remember(ranking);
          simRecap = recap;
          renderSim();
        });
      }).catch((e) => {
        if (generation !== simGeneration) return;
        showBlock('Pick failed', errorText(e));
      });
    }

    function abandon() {
      simGeneration += 1;
      invoke('sim_reset').catch(() => {});
      clearDraft();
      renderSim();
    }

    function again() {
      simGeneration += 1;
      clearDraft();
      renderSim();
    }

    // ---- controls ---------------------------------------------------------------------------

    // A card image that cannot load shows the blank face of a card without an image, the image
    // kept hidden inside it with its address.
    container.addEventListener('error', (event) => {
      const img = event.target;
      if (!(img instanceof HTMLImageElement) || !img.classList.contains('sim-card-image') || !img.isConnected) return;
      const face = document.createElement('span');
      face.className = 'sim-card-image sim-card-blank';
      face.setAttribute('aria-hidden', 'true');
      img.replaceWith(face);
      img.style.display = 'none';
      face.append(img);
    }, true);
    container.addEventListener('click', (event) => {
      const target = event.target instanceof Element ? event.target : null;
      if (!target) return;
      const tile = target.closest('[data-sim-pick]');
      if (tile && container.contains(tile)) {
        const id = Number(tile.getAttribute('data-sim-pick'));
        if (Number.isSafeInteger(id) && id > 0) pick(id);
        return;
      }
      const button = target.closest('button');
      if (!button || button.disabled || !container.contains(button)) return;
      if (button.id === 'sim-start') start();
      else if (button.id === 'catalog-refresh') refreshCatalog(true);
      else if (button.id === 'sim-abandon') abandon();
      else if (button.id === 'sim-again') again();
    });
    container.addEventListener('change', (event) => {
      const target = event.target instanceof Element ? event.target : null;
      if (target && (target.id === 'sim-set' || target.id === 'sim-format') && !simDraft) renderSim();
    });

    renderSim();
    refreshCatalog(false);
    return { render: renderSim, applyCatalog, refreshCatalog };
  }

  root.TavoSimulatorView = Object.freeze({ mount, simCardHtml });
})(typeof window !== 'undefined' ? window : globalThis);
