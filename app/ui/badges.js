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
  const CARD_ASPECT_RATIO = 63 / 88;
  const RESTORE_DELAY_MS = 200;
  const HOVER_POLL_MS = 90;
  const NO_POSITION = -10000;

  const layer = document.getElementById('badges');
  const detail = document.getElementById('detail');
  const calibrationLayer = document.getElementById('calibration');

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
  // Inspection: one pointer request at a time; counters void late answers.
  let hoverInFlight = false;
  let hoverGeneration = 0;
  let hoverRequestId = 0;
  let restoreTimer = null;
  let badgesSuppressed = false;
  let calibrationDrag = null;

  // A command's answer; a missing shell or a thrown call becomes a rejection.
  const invoke = (command, args) => new Promise((resolve) => resolve(shell.core.invoke(command, args)));

  const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const text = (v) => (typeof v === 'string' ? v : '');
  const list = (v) => (Array.isArray(v) ? v : []);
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

  // ---- inspection: the badge layer, the hovered badge and its detail panel -------------------

  function cancelRestore() {
    if (restoreTimer !== null) clearTimeout(restoreTimer);
    restoreTimer = null;
  }
  function restoreLayer() {
    cancelRestore();
    badgesSuppressed = false;
    layer.classList.remove('badges-inspection-hidden');
  }
  function suppressLayer() {
    cancelRestore();
    badgesSuppressed = true;
    layer.classList.add('badges-inspection-hidden');
  }
  function scheduleRestore() {
    if (!badgesSuppressed || restoreTimer !== null) return;
    restoreTimer = setTimeout(() => {
      restoreTimer = null;
      restoreLayer();
    }, RESTORE_DELAY_MS);
  }
  function resetInspection() {
    hoverGeneration += 1;
    hoverRequestId += 1;
    hoverInFlight = false;
    restoreLayer();
  }
  function clearHover() {
    detail.hidden = true;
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
      restoreLayer();
      layer.innerHTML = '';
      placements = [];
      detail.hidden = true;
      clearHandles();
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
    if (calibrationActive) drawHandles();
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

  // ---- calibration: handles and guides over the anchors being edited -------------------------

  function clearHandles() {
    for (const node of calibrationLayer.querySelectorAll('.cal-handle, .cal-guide')) node.remove();
  }

  function drawHandles() {
    clearHandles();
    if (!calibrationActive || !calibration) return;
    const pct = (v) => v + '%';
    let out = '';
    calibration.xSlots.forEach((x, i) => {
      out += '<div class="cal-guide col" style="left:' + pct(x) + '"></div>' +
        '<div class="cal-handle" data-kind="x" data-index="' + i + '" style="left:' + pct(x) + ';top:' +
        pct(calibration.ySlots[0]) + '">C' + (i + 1) + '</div>';
    });
    calibration.ySlots.forEach((y, j) => {
      out += '<div class="cal-guide row" style="top:' + pct(y) + '"></div>' +
        '<div class="cal-handle" data-kind="y" data-index="' + j + '" style="left:8%;top:' + pct(y) + '">R' +
        (j + 1) + '</div>';
    });
    calibrationLayer.insertAdjacentHTML('beforeend', out);
  }

  function calibratedKey() {
    return 'tavo.badge-layout.v6.' + effectiveMode(layoutMode) + '.' + viewportKey();
  }

  // Ends a running calibration; with `save`, stores the anchors first and stays calibrating when
  // storage refuses them. Answers whether the calibration ended.
  function closeCalibration(save) {
    if (!calibrationActive) return false;
    resetInspection();
    if (save) {
      try {
        localStorage.setItem(calibratedKey(), JSON.stringify(calibration));
      } catch (e) {
        return false;
      }
    }
    calibrationActive = false;
    calibrationDrag = null;
    document.body.classList.remove('calibrating');
    clearHandles();
    render();
    return true;
  }

  // Save, Cancel, a layout-mode or a geometry change: the backend learns that calibration ended.
  function finishCalibration(save) {
    if (!calibrationActive) return;
    if (closeCalibration(save)) invoke('set_badge_calibration', { enabled: false }).catch(() => {});
  }

  function startCalibration() {
    resetInspection();
    calibration = copyLayout(readBadgeLayout(layoutMode));
    calibrationActive = true;
    calibrationDrag = null;
    document.body.classList.add('calibrating');
    detail.hidden = true;
    render();
  }

  calibrationLayer.addEventListener('pointerdown', (event) => {
    const handle = event.target instanceof Element ? event.target.closest('.cal-handle') : null;
    if (!handle || !calibrationActive) return;
    event.preventDefault();
    calibrationDrag = { kind: handle.getAttribute('data-kind'), index: Number(handle.getAttribute('data-index')) };
    handle.classList.add('dragging');
  });
  window.addEventListener('pointermove', (event) => {
    if (!calibrationDrag || !calibrationActive || !calibration) return;
    const columns = calibrationDrag.kind === 'x';
    const slots = columns ? calibration.xSlots : calibration.ySlots;
    const i = calibrationDrag.index;
    if (!Number.isInteger(i) || i < 0 || i >= slots.length) return;
    const value = columns ? event.clientX / window.innerWidth * 100 : event.clientY / window.innerHeight * 100;
    const low = i > 0 ? slots[i - 1] + 0.8 : 4;
    const high = i < slots.length - 1 ? slots[i + 1] - 0.8 : (columns ? 92 : 96);
    slots[i] = Math.min(high, Math.max(low, value));
    render();
  });
  const endDrag = () => { calibrationDrag = null; };
  window.addEventListener('pointerup', endDrag);
  window.addEventListener('pointercancel', endDrag);
  document.getElementById('calibration-save').addEventListener('click', () => finishCalibration(true));
  document.getElementById('calibration-cancel').addEventListener('click', () => finishCalibration(false));

  // ---- inspection poll ----------------------------------------------------------------------

  function gapOf(values) {
    const gaps = [];
    for (let i = 1; i < values.length; i += 1) {
      const d = values[i] - values[i - 1];
      if (Number.isFinite(d) && d > 0) gaps.push(d);
    }
    gaps.sort((a, b) => a - b);
    return gaps.length ? gaps[Math.floor(gaps.length / 2)] : 0;
  }

  function inspectionMetrics() {
    const layout = calibrationActive && calibration ? calibration : readBadgeLayout(layoutMode);
    const distinct = (values) => [...new Set(values)].sort((a, b) => a - b);
    let xs = distinct(placements.map((p) => p.x));
    if (xs.length < 2) xs = distinct(layout.xSlots);
    let ys = distinct(placements.map((p) => p.y));
    if (ys.length < 2) ys = distinct(layout.ySlots);
    const vw = window.innerWidth;
    const vh = window.innerHeight;
    const xGap = gapOf(xs);
    const yGap = gapOf(ys);
    const columnSpacing = xGap > 0 ? xGap * vw / 100 : vw * 0.1;
    const width = Math.min(vw * 0.24, Math.max(40, columnSpacing * 0.84));
    const natural = width / CARD_ASPECT_RATIO;
    const rowSpacing = yGap > 0 ? yGap * vh / 100 : natural / 0.9;
    return { width, height: Math.min(natural, rowSpacing * 0.96) };
  }

  function openDetail(card, anchorX, anchorY) {
    const ui = window.TavoCardUI;
    if (!ui || !isRecord(card)) return;
    detail.innerHTML = '<div class="power-detail-head"><b class="power-detail-name">' + ui.esc(text(card.name)) +
      '</b></div>' + ui.detailMarkup(card, { assetBase: 'assets/', powerMode: 'draft' });
    detail.style.visibility = 'hidden';
    detail.hidden = false;
    const box = detail.getBoundingClientRect();
    const vw = window.innerWidth;
    const vh = window.innerHeight;
    const xs = placements.map((p) => p.x * vw / 100);
    const right = Math.max(...xs) + 36;
    const leftSide = Math.min(...xs) - box.width - 36;
    let left = right + box.width <= vw - 8 ? right : leftSide;
    if (left < 8) left = Math.max(8, Math.min(anchorX + 24, vw - box.width - 8));
    const top = Math.max(8, Math.min(anchorY - box.height / 2, vh - box.height - 8));
    detail.style.left = left + 'px';
    detail.style.top = top + 'px';
    detail.style.visibility = 'visible';
  }

  function pollHover() {
    if (hoverInFlight || calibrationActive || !arenaGeometry || !placements.length || activity !== 'draft') {
      return Promise.resolve();
    }
    const geometry = arenaGeometry;
    const generation = hoverGeneration;
    hoverRequestId += 1;
    const request = hoverRequestId;
    hoverInFlight = true;
    const current = () => generation === hoverGeneration && request === hoverRequestId;
    return invoke('cursor_position').then((position) => {
      if (!current() || arenaGeometry !== geometry || calibrationActive || activity !== 'draft') return;
      const p = isRecord(position) ? position : {};
      const usable = typeof p.x === 'number' && typeof p.y === 'number' && Number.isFinite(p.x) &&
        Number.isFinite(p.y) && !(p.x === NO_POSITION && p.y === NO_POSITION) &&
        Math.abs(p.x) <= 10000000 && Math.abs(p.y) <= 10000000;
      if (!usable) {
        restoreLayer();
        clearHover();
        return;
      }
      const scale = typeof geometry.coordinate_scale === 'number' && geometry.coordinate_scale > 0
        ? geometry.coordinate_scale : 1;
      const x = (p.x - geometry.x) / scale;
      const y = (p.y - geometry.y) / scale;
      const badges = [...layer.querySelectorAll('.badge')];
      let hit = -1;
      let best = Infinity;
      badges.forEach((badge, i) => {
        const r = badge.getBoundingClientRect();
        if (x < r.left || x > r.right || y < r.top || y > r.bottom) return;
        const d = Math.hypot(x - (r.left + r.width / 2), y - (r.top + r.height / 2));
        if (d < best) {
          best = d;
          hit = i;
        }
      });
      if (hit >= 0 && placements[hit]) {
        restoreLayer();
        badges.forEach((badge, i) => badge.classList.toggle('hovered', i === hit));
        const placement = placements[hit];
        openDetail(list(draft && draft.cards)[placement.sourceIndex],
          placement.x * window.innerWidth / 100, placement.y * window.innerHeight / 100);
        return;
      }
      if (!detail.hidden) {
        const r = detail.getBoundingClientRect();
        if (x >= r.left && x <= r.right && y >= r.top && y <= r.bottom) {
          restoreLayer();
          return;
        }
      }
      const metrics = inspectionMetrics();
      const vw = window.innerWidth;
      const vh = window.innerHeight;
      const overPicture = placements.some((pl) => {
        const ax = pl.x * vw / 100;
        const ay = pl.y * vh / 100;
        return x >= ax - metrics.width / 2 && x <= ax + metrics.width / 2 && y >= ay - metrics.height && y <= ay;
      });
      if (overPicture) {
        suppressLayer();
        clearHover();
      } else {
        clearHover();
        scheduleRestore();
      }
    }, () => {
      if (!current()) return;
      restoreLayer();
      clearHover();
    }).then(() => {
      if (request === hoverRequestId) hoverInFlight = false;
    });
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
          // Anchors edited for the old view are never stored under the new one.
          finishCalibration(false);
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
    finishCalibration(false);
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
  window.__tavoStartBadgeCalibration = startCalibration;
  window.__tavoStopBadgeCalibration = () => {
    closeCalibration(false);
  };
  window.__tavoBadgePollHover = pollHover;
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
  setInterval(pollHover, HOVER_POLL_MS);
})();
