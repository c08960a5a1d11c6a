// SPDX-License-Identifier: MIT
// TavoCardUI: the one place that turns a card's ratings into markup (power badge, observed GIH
// badge, mana cost, detail panel). It formats what the backend computed and holds no state; every
// value from a card or an option is escaped before it enters markup.
(function (root) {
  'use strict';

  const DASH = '\u2014';
  const SEP = ' \u00b7 ';
  const CARD_IMAGE_HOST = 'cards.scryfall.io';
  const HEAT = [[50, 'blazing'], [40, 'hot'], [30, 'warm'], [20, 'cool']];
  const RATING_SUMMARY = /^\d+ consensus \d+(?:\.\d+)?\/5$/i;

  function esc(value) {
    if (value === null || value === undefined) return '';
    return String(value)
      .replace(/&/g, '&amp;')
      .replace(/</g, '&lt;')
      .replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;')
      .replace(/'/g, '&#39;');
  }

  const isFiniteNumber = (v) => typeof v === 'number' && Number.isFinite(v);
  const isValidPower = (v) => isFiniteNumber(v) && v >= 1 && v <= 55;
  const isDraft = (options) => Boolean(options) && options.powerMode === 'draft';
  const text = (v) => (typeof v === 'string' ? v : '');

  function trimZero(fixed) {
    const out = fixed.endsWith('.0') ? fixed.slice(0, -2) : fixed;
    return out === '-0' ? '0' : out;
  }

  // One decimal, exact ties (x.25, x.75) to the even digit, trailing ".0" dropped.
  function valueText(value) {
    if (!isValidPower(value)) return DASH;
    const quarters = value * 4;
    if (Number.isInteger(quarters) && quarters % 2 !== 0) {
      const low = Math.floor(value * 10);
      return trimZero(((low % 2 === 0 ? low : low + 1) / 10).toFixed(1));
    }
    return trimZero(value.toFixed(1));
  }

  // One decimal, exact ties away from zero (toFixed's own rule), trailing ".0" dropped.
  function draftValueText(value) {
    return isFiniteNumber(value) ? trimZero(value.toFixed(1)) : DASH;
  }

  function heatOf(value) {
    for (const [threshold, band] of HEAT) {
      if (value >= threshold) return band;
    }
    return 'cold';
  }

  function heatBand(value, draft) {
    if (draft ? !isFiniteNumber(value) : !isValidPower(value)) return 'unrated';
    return heatOf(value);
  }

  function baseOf(options) {
    const given = options && typeof options.assetBase === 'string' ? options.assetBase.trim() : '';
    if (!given) return '/assets/';
    return given.endsWith('/') ? given : given + '/';
  }

  // https on the card-image host only: no credentials, no port other than 443.
  function isCardImageUrl(value) {
    if (typeof value !== 'string' || !value.trim()) return false;
    let url;
    try {
      url = new URL(value.trim());
    } catch (e) {
      return false;
    }
    return url.protocol === 'https:' && url.hostname === CARD_IMAGE_HOST && !url.username &&
      !url.password && (url.port === '' || url.port === '443');
  }

  const isHttps = (value) => typeof value === 'string' && /^https:\/\//i.test(value);
  const dropSlash = (value) => (value.endsWith('/') ? value.slice(0, -1) : value);

  function consensusPower(card) {
    const value = card ? card.consensus_power : undefined;
    return isValidPower(value) ? value : null;
  }

  function powerValue(card, options) {
    if (!isDraft(options)) return consensusPower(card);
    if (consensusPower(card) === null) return null;
    return isFiniteNumber(card.score) ? card.score : null;
  }

  function powerText(card, options) {
    const value = powerValue(card, options);
    return isDraft(options) ? draftValueText(value) : valueText(value);
  }

  function powerBadgeValue(value, options, unavailableLabel) {
    const draft = isDraft(options);
    const shown = draft ? draftValueText(value) : valueText(value);
    const displayable = draft ? isFiniteNumber(value) : isValidPower(value);
    const unavailable = unavailableLabel === undefined ? 'Tavo Power unrated' : unavailableLabel;
    const label = shown === DASH ? unavailable : 'Tavo Power ' + shown;
    const icon = displayable
      ? '<img class="power-icon" src="' + esc(baseOf(options) + 'tavo-mark.svg') +
        '" width="24" height="24" alt="" aria-hidden="true">'
      : '';
    return '<span class="power-badge" data-heat="' + heatBand(value, draft) + '" aria-label="' +
      esc(label) + '">' + icon + '<span class="power-value">' + esc(shown) + '</span></span>';
  }

  function powerBadge(card, options) {
    const rated = isDraft(options) && consensusPower(card) !== null;
    return powerBadgeValue(powerValue(card, options), options,
      rated ? 'Calculated Tavo Power unavailable' : undefined);
  }

  function gihValue(card) {
    const value = card ? card.gih_wr : undefined;
    return isFiniteNumber(value) && value >= 0 && value <= 1 ? value : null;
  }

  function gihBadge(card) {
    const value = gihValue(card);
    if (value === null) return '';
    const percent = (value * 100).toFixed(1) + '%';
    return '<span class="gih-badge" data-tavo-gih aria-label="Observed GIH ' + esc(percent) + '">' +
      esc(percent) + '</span>';
  }

  function badges(card, options) {
    return powerBadge(card, options) + gihBadge(card);
  }

  function draftFitText(card) {
    if (consensusPower(card) === null || !isFiniteNumber(card.fit_delta)) return null;
    const fixed = card.fit_delta.toFixed(1);
    return card.fit_delta > 0 ? '+' + fixed : fixed;
  }

  function draftPowerBreakdown(card) {
    const consensus = consensusPower(card);
    if (consensus === null) return '';
    const parts = [];
    const hasBase = isFiniteNumber(card.base_score);
    if (hasBase) parts.push('Base Power <b>' + esc(draftValueText(card.base_score)) + '</b>');
    if (!hasBase || draftValueText(card.base_score) !== valueText(consensus)) {
      parts.push('Consensus Power <b>' + esc(valueText(consensus)) + '</b>');
    }
    const fit = draftFitText(card);
    if (fit !== null) {
      const tone = card.fit_delta < 0 ? 'negative' : 'positive';
      parts.push('Fit <b class="' + tone + '">' + esc(fit) + '</b>');
    }
    return '<p class="tavo-fit">' + parts.join(SEP) + '</p>';
  }

  function link(url, label) {
    return '<a href="' + esc(url) + '" target="_blank" rel="noopener noreferrer nofollow" ' +
      'referrerpolicy="no-referrer">' + esc(label) + '</a>';
  }

  function quoteMarkup(card) {
    const registry = Array.isArray(root.TavoCardQuotes) ? root.TavoCardQuotes : [];
    const c = card || {};
    const sources = Array.isArray(c.source_scores) ? c.source_scores : [];
    const backed = (entry) => sources.some((s) => s && typeof s.source === 'string' &&
      typeof s.url === 'string' && s.source === entry.author &&
      dropSlash(s.url) === dropSlash(entry.url));
    const kept = registry.filter((entry) => entry && typeof entry.url === 'string' &&
      ((typeof c.card_key === 'string' && entry.card_key === c.card_key) ||
       (typeof c.name === 'string' && Array.isArray(entry.card_names) &&
        entry.card_names.includes(c.name))) &&
      isHttps(entry.url) && backed(entry));
    if (!kept.length) return '';
    const quotes = kept.map((entry) => '<blockquote><p>' + esc(entry.quote) + '</p><footer>' +
      link(entry.url, entry.author) + SEP + esc(entry.context) + SEP + esc(entry.published) +
      '</footer></blockquote>');
    return '<section class="tavo-detail-section tavo-review-quotes"><h3>Reviewer notes</h3>' +
      quotes.join('') + '</section>';
  }

  function sourceRows(card) {
    const scores = Array.isArray(card.source_scores) ? card.source_scores.filter(Boolean) : [];
    let sources = scores;
    if (!sources.length && Array.isArray(card.consensus_sources)) {
      const names = card.consensus_sources.filter((n) => typeof n === 'string' && n.trim());
      sources = [...new Set(names)].map((name) => ({ source: name }));
    }
    return sources.map((s) => {
      const label = text(s.source) || text(s.source_id) || 'Source';
      let grade = 'Grade unavailable';
      if (s.native_grade !== null && s.native_grade !== undefined) grade = String(s.native_grade);
      else if (isFiniteNumber(s.score)) grade = 'Normalized ' + s.score.toFixed(1) + '/5';
      const name = isHttps(s.url) ? link(s.url, label) : esc(label);
      return '<li><span>' + name + '</span><b>' + esc(grade) + '</b></li>';
    });
  }

  function faceUrls(card, options) {
    const opts = options || {};
    let supplied = [];
    if (Array.isArray(opts.imageFaces)) supplied = opts.imageFaces;
    else if (Array.isArray(card.image_faces)) supplied = card.image_faces;
    else if (Array.isArray(card.faces)) supplied = card.faces;
    let kept = supplied.filter(isCardImageUrl);
    const faces = root.TavoCardFaces;
    if (faces && typeof faces.validFaceUrls === 'function') kept = faces.validFaceUrls(kept);
    kept = [...new Set(Array.isArray(kept) ? kept.filter(isCardImageUrl) : [])];
    if (kept.length >= 2) return kept;
    if (!isCardImageUrl(opts.imageUrl)) return [];
    const single = opts.imageUrl.replace('/small/', '/large/').replace('/normal/', '/large/');
    return [...new Set([single].concat(kept))];
  }

  function imageBlock(card, options) {
    const urls = faceUrls(card, options);
    if (!urls.length) return '';
    const name = text(card.name);
    return '<div class="tavo-card-face-container" data-card-faces="' + esc(JSON.stringify(urls)) +
      '" data-card-name="' + esc(name) + '"><img class="dialog-card-image" data-card-face-image src="' +
      esc(urls[0]) + '" alt="' + esc(name) + '" loading="eager" decoding="async">' +
      '<button type="button" data-card-flip hidden aria-pressed="false">Show back face</button></div>';
  }

  const section = (heading, body) =>
    '<section class="tavo-detail-section"><h3>' + heading + '</h3>' + body + '</section>';

  function observationSection(card) {
    if (gihValue(card) === null) return '';
    const parts = [];
    const n = card.gih_sample_size;
    if (Number.isInteger(n) && n > 0) parts.push(n.toLocaleString('en-US') + ' samples');
    parts.push(text(card.gih_source), text(card.gih_format));
    const period = text(card.gih_period);
    if (!period.startsWith('Repository archive;')) parts.push(period);
    if (typeof card.gih_proxy === 'boolean') {
      parts.push(card.gih_proxy ? 'proxy observation' : 'direct observation');
    }
    const shown = parts.filter((p) => p.trim());
    return shown.length ? section('Observed GIH', '<p>' + esc(shown.join(SEP)) + '</p>') : '';
  }

  function poolSection(card, options) {
    if (isDraft(options)) {
      const breakdown = draftPowerBreakdown(card);
      if (!breakdown) return '';
      const value = powerValue(card, options);
      const calculated = value === null ? 'unavailable' : '<b>' + esc(draftValueText(value)) + '</b>';
      return section('Current pool', breakdown + '<p class="tavo-detail-note">Calculated Power ' +
        calculated + '.</p>');
    }
    if (!isFiniteNumber(card.score)) return '';
    return section('Current pool', '<p class="tavo-fit">Fit <b>' + esc(card.score.toFixed(1)) +
      '</b></p><p class="tavo-detail-note">Contextual pick score, separate from card Power.</p>');
  }

  function reasonsSection(card) {
    const reasons = Array.isArray(card.reasons) ? card.reasons : [];
    const kept = reasons.filter((r) => typeof r === 'string' && !RATING_SUMMARY.test(r));
    if (!kept.length) return '';
    return section('Draft context', '<ul class="tavo-draft-reasons">' +
      kept.map((r) => '<li>' + esc(r) + '</li>').join('') + '</ul>');
  }

  function detailMarkup(card, options) {
    const c = card || {};
    const rows = sourceRows(c);
    const sources = rows.length
      ? section('Source grades', '<ul class="tavo-source-grades">' + rows.join('') + '</ul>')
      : '<p class="tavo-detail-note">No external source grades available for this card.</p>';
    return '<div class="tavo-card-detail">' + imageBlock(c, options) +
      '<div class="dialog-evidence"><div class="dialog-badges">' + badges(c, options) + '</div>' +
      quoteMarkup(c) + sources + observationSection(c) + poolSection(c, options) +
      reasonsSection(c) + '</div></div>';
  }

  function manaCostMarkup(value, options) {
    const opts = options || {};
    const cost = value === null || value === undefined ? '' : String(value).trim();
    if (!cost) {
      const empty = opts.emptyLabel ? opts.emptyLabel : 'No printed cost supplied';
      return '<span class="card-metadata-note">' + esc(empty) + '</span>';
    }
    const mana = root.TavoManaSymbols;
    if (mana && typeof mana.cost === 'function') return mana.cost(cost, opts);
    return '<span class="mana-cost mana--text" aria-label="' + esc('Mana cost ' + cost) + '">' +
      esc(cost) + '</span>';
  }

  root.TavoCardUI = Object.freeze({
    esc, manaCostMarkup, consensusPower, powerValue, valueText, powerText, powerBadgeValue,
    powerBadge, quoteMarkup, gihValue, gihBadge, badges, detailMarkup, draftFitText,
    draftPowerBreakdown,
  });
})(typeof window !== 'undefined' ? window : globalThis);
