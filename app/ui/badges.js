// SPDX-License-Identifier: MIT
// The draft badges page: compact rating badges laid over the game's draft grid. It follows the
// draft, the activity and the game window's geometry by polling, reads the badge layout for the
// effective mode and viewport, and draws only while a geometry is known or a calibration runs.
(function () {
  'use strict';

  const shell = window.__TAVO__ || null;
  const LEGACY_LAYOUT_VERSION = 'v5';
  const MODE_KEY = 'tavo.badge-layout-mode';
  const DEFAULT_BADGE_LAYOUTS = Object.freeze({
    'deck-below': Object.freeze({ columns: 8, xSlots: [20.6, 29.0, 37.3, 45.6, 54.0, 62.2, 70.6, 78.9],
      ySlots: [33.8, 52.4] }),
    'deck-right': Object.freeze({ columns: 5, xSlots: [19.0, 29.0, 39.0, 49.0, 59.0],
      ySlots: [40.5, 65.5, 90.0] }),
  });
  const RARITY_ORDER = { mythic: 0, rare: 1, uncommon: 2, common: 3 };

  const layer = document.getElementById('badges');
  const detail = document.getElementById('detail');

  let draft = null;
  let activity = 'idle';
  let draftKey = '';
  let arenaGeometry = null;
  let geometrySync = null;
  let placements = [];
  let layoutMode = 'auto';
  let calibration = null;
  let calibrationActive = false;
  let snapshotEventRevision = 0;
  let snapshotRequest = 0;
  let appliedSnapshotRequest = 0;

  // A command's answer; a missing shell or a thrown call becomes a rejection.
  const invoke = (command, args) => new Promise((resolve) => resolve(shell.core.invoke(command, args)));

  const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const text = (v) => (typeof v === 'string' ? v : '');
  const normalizeMode = (v) => (v === 'deck-below' || v === 'deck-right' ? v : 'auto');

  function effectiveMode(mode) {
    const m = normalizeMode(mode);
    if (m !== 'auto') return m;
    const layout = arenaGeometry ? arenaGeometry.draft_layout : null;
    return layout === 'deck-below' || layout === 'deck-right' ? layout : 'deck-right';
  }

  function viewportKey() {
    return window.innerWidth + 'x' + window.innerHeight + '@' + window.devicePixelRatio;
  }

  function validLayout(value, mode) {
    const base = DEFAULT_BADGE_LAYOUTS[mode];
    if (!isRecord(value) || typeof value.columns !== 'number' || value.columns !== base.columns) return null;
    if (!Array.isArray(value.xSlots) || value.xSlots.length !== base.columns) return null;
    if (!Array.isArray(value.ySlots) || value.ySlots.length !== base.ySlots.length) return null;
    const convert = (slots) => {
      const out = [];
      for (const slot of slots) {
        const n = typeof slot === 'number' || typeof slot === 'string' ? Number(slot) : NaN;
        if (!Number.isFinite(n) || n < 4 || n > 96) return null;
        if (out.length && n <= out[out.length - 1]) return null;
        out.push(n);
      }
      return out;
    };
    const xSlots = convert(value.xSlots);
    const ySlots = convert(value.ySlots);
    return xSlots && ySlots ? { columns: base.columns, xSlots, ySlots } : null;
  }

  function copyLayout(layout) {
    return { columns: layout.columns, xSlots: layout.xSlots.slice(), ySlots: layout.ySlots.slice() };
  }

  function readBadgeLayoutMode() {
    try {
      return normalizeMode(localStorage.getItem(MODE_KEY));
    } catch (e) {
      return 'auto';
    }
  }

  function readBadgeLayout(mode) {
    const effective = effectiveMode(mode === undefined ? layoutMode : mode);
    try {
      const stored = validLayout(JSON.parse(localStorage.getItem('tavo.badge-layout.v6.' + effective + '.' +
        viewportKey()) || 'null'), effective);
      if (stored) return stored;
      if (effective === 'deck-right') {
        const legacy = validLayout(JSON.parse(localStorage.getItem('tavo.badge-layout.' + LEGACY_LAYOUT_VERSION +
          '.' + viewportKey()) || 'null'), effective);
        if (legacy) return legacy;
      }
    } catch (e) {
      // Unreadable storage or layout: the defaults below.
    }
    return copyLayout(DEFAULT_BADGE_LAYOUTS[effective]);
  }

  function fingerprint(view) {
    if (!isRecord(view)) return '';
    const cards = Array.isArray(view.cards) ? view.cards : [];
    return JSON.stringify([text(view.pick_label), view.pack_pending === true, cards.map((c) => {
      const card = isRecord(c) ? c : {};
      return [card.arena_id, card.score, card.display_index, card.rarity, card.name, card.consensus_power,
        card.consensus_disagreement, card.gih_wr, card.gih_sample_size, card.gih_source, card.gih_format,
        card.gih_proxy];
    })]);
  }

  // The inspection (hover detail and faded layer) of the badges.
  function resetInspection() {
    layer.classList.remove('badges-inspection-hidden');
    detail.hidden = true;
  }
  function clearHover() {
    for (const badge of layer.querySelectorAll('.badge.hovered')) badge.classList.remove('hovered');
  }

  function setDraft(view) {
    const next = isRecord(view) ? view : null;
    const key = fingerprint(next);
    draft = next;
    if (key === draftKey) return false;
    draftKey = key;
    resetInspection();
    clearHover();
    render();
    return true;
  }

  function powerTitle(card) {
    const ui = window.TavoCardUI;
    const shown = ui.powerText(card, { powerMode: 'draft' });
    if (shown !== '\u2014') return 'Tavo Power ' + shown;
    return ui.consensusPower(card) === null ? 'Tavo Power unrated: no external consensus'
      : 'Tavo Power unavailable: no calculated draft score';
  }

  function displayOrder(cards) {
    const rank = (c) => {
      const r = typeof c.rarity === 'string' ? c.rarity.toLowerCase() : '';
      return r in RARITY_ORDER ? RARITY_ORDER[r] : 4;
    };
    const index = (c) => (typeof c.display_index === 'number' && Number.isFinite(c.display_index)
      ? c.display_index : Infinity);
    const id = (c) => (typeof c.arena_id === 'number' ? c.arena_id : 0);
    return cards.map((card, sourceIndex) => ({ card: isRecord(card) ? card : {}, sourceIndex }))
      .sort((a, b) => {
        const ia = index(a.card);
        const ib = index(b.card);
        if (ia !== ib) return ia < ib ? -1 : 1;
        return rank(a.card) - rank(b.card) || id(a.card) - id(b.card);
      }).slice(0, 15);
  }

  function render() {
    const ui = window.TavoCardUI;
    if (activity !== 'draft' || !draft || draft.pack_pending === true || (!arenaGeometry && !calibrationActive) ||
        !Array.isArray(draft.cards) || !ui) {
      layer.classList.remove('badges-inspection-hidden');
      layer.innerHTML = '';
      placements = [];
      detail.hidden = true;
      return;
    }
    const grid = calibrationActive && calibration ? calibration : readBadgeLayout(layoutMode);
    const rows = grid.ySlots.length;
    placements = displayOrder(draft.cards).map((entry, i) => ({
      sourceIndex: entry.sourceIndex,
      x: grid.xSlots[i % grid.columns],
      y: grid.ySlots[Math.min(rows - 1, Math.floor(i / grid.columns))],
    }));
    layer.innerHTML = placements.map((p) => {
      const card = draft.cards[p.sourceIndex];
      const gih = ui.gihValue(card);
      const label = [text(card.name), powerTitle(card),
        gih === null ? '' : 'Observed GIH win rate ' + (gih * 100).toFixed(1) + '%'].filter(Boolean).join(' \u00b7 ');
      return '<div class="badge" data-tavo-card-ui-compact style="left:' + p.x + '%;top:' + p.y + '%" aria-label="' +
        ui.esc(label) + '">' + ui.badges(card, { assetBase: 'assets/', powerMode: 'draft' }) + '</div>';
    }).join('');
  }

  function usableGeometry(g) {
    if (!isRecord(g)) return null;
    const finite = (v) => typeof v === 'number' && Number.isFinite(v);
    const scale = g.coordinate_scale === undefined || g.coordinate_scale === null ? 1 : g.coordinate_scale;
    if (!finite(g.x) || !finite(g.y) || !finite(g.width) || !finite(g.height) || g.width <= 0 || g.height <= 0) return null;
    return finite(scale) && scale > 0 ? g : null;
  }

  function geometryChanged(a, b) {
    if (!a !== !b) return true;
    if (!a) return false;
    return ['x', 'y', 'width', 'height', 'draft_layout', 'coordinate_scale'].some((k) => a[k] !== b[k]);
  }

  function cancelCalibration() {
    if (!calibrationActive) return;
    calibrationActive = false;
    document.body.classList.remove('calibrating');
    invoke('set_badge_calibration', { enabled: false }).catch(() => {});
  }

  function syncGeometry() {
    if (activity !== 'draft') {
      arenaGeometry = null;
      resetInspection();
      clearHover();
      render();
      return Promise.resolve();
    }
    if (geometrySync) return geometrySync;
    geometrySync = invoke('sync_badge_geometry').then((answer) => usableGeometry(answer), () => null)
      .then((next) => {
        if (!next) {
          if (calibrationActive) return;
          const had = arenaGeometry !== null;
          arenaGeometry = null;
          if (had) {
            resetInspection();
            clearHover();
            render();
          }
          return;
        }
        if (!geometryChanged(arenaGeometry, next)) return;
        if (calibrationActive) {
          cancelCalibration();
          calibration = readBadgeLayout(layoutMode);
        }
        arenaGeometry = next;
        resetInspection();
        clearHover();
        render();
      }).catch(() => {}).then(() => { geometrySync = null; });
    return geometrySync;
  }

  function sync() {
    const revision = snapshotEventRevision;
    snapshotRequest += 1;
    const request = snapshotRequest;
    return invoke('get_snapshot').then((snapshot) => {
      if (revision !== snapshotEventRevision || request < appliedSnapshotRequest) return;
      appliedSnapshotRequest = request;
      const s = isRecord(snapshot) ? snapshot : {};
      const before = activity;
      activity = text(s.activity) || 'idle';
      const changed = setDraft(isRecord(s.draft) ? s.draft : null);
      if (activity !== before && !changed) {
        clearHover();
        render();
      }
    }).catch(() => {}).then(() => syncGeometry());
  }

  function listen(name, handler) {
    if (!shell || !shell.event || typeof shell.event.listen !== 'function') return;
    try {
      // The permission sets may refuse the subscription; the poll keeps the page current.
      Promise.resolve(shell.event.listen(name, (e) => handler(e ? e.payload : null))).catch(() => {});
    } catch (e) {
      // Same as a refusal.
    }
  }

  layoutMode = readBadgeLayoutMode();
  calibration = readBadgeLayout(layoutMode);

  listen('draft-update', (view) => {
    snapshotEventRevision += 1;
    setDraft(view);
    syncGeometry();
  });
  listen('activity-update', (payload) => {
    snapshotEventRevision += 1;
    const next = text(payload) || 'idle';
    if (next !== activity) {
      activity = next;
      resetInspection();
      clearHover();
      render();
    }
    syncGeometry();
  });

  window.__tavoSetBadgeLayoutMode = (value) => {
    const mode = normalizeMode(value);
    cancelCalibration();
    resetInspection();
    clearHover();
    layoutMode = mode;
    try {
      localStorage.setItem(MODE_KEY, mode);
    } catch (e) {
      // The mode still applies to this page load.
    }
    calibration = readBadgeLayout(mode);
    render();
    return mode;
  };
  // Calibration draws the badges at the anchors being edited, even without a geometry.
  window.__tavoStartBadgeCalibration = () => {
    calibration = readBadgeLayout(layoutMode);
    calibrationActive = true;
    document.body.classList.add('calibrating');
    render();
  };
  window.__tavoStopBadgeCalibration = () => {
    calibrationActive = false;
    document.body.classList.remove('calibrating');
    calibration = readBadgeLayout(layoutMode);
    render();
  };
  window.__tavoBadgeSync = sync;
  window.__tavoBadgeGeometry = syncGeometry;

  window.addEventListener('resize', () => {
    resetInspection();
    clearHover();
    render();
    syncGeometry();
  });

  sync();
  setInterval(sync, 500);
  setInterval(syncGeometry, 500);
})();
