// SPDX-License-Identifier: MIT
// TavoCardFaces: checks card-face image URLs and turns every face container of the page
// ([data-card-faces] with an image [data-card-face-image] and a button [data-card-flip]) into a
// two-face viewer. A container that knows one face of a card in TavoCardFaceData shows both.
(function (root) {
  'use strict';

  const IMAGE_HOST = 'cards.scryfall.io';
  const UUID = /[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/i;
  const SEPARATOR = /\s+\/\/\s+/;

  function isValidFaceUrl(value) {
    if (typeof value !== 'string' || value.trim() === '') return false;
    let url;
    try {
      url = new URL(value);
    } catch (e) {
      return false;
    }
    return url.protocol === 'https:' && url.hostname === IMAGE_HOST && url.username === '' &&
      url.password === '' && (url.port === '' || url.port === '443');
  }

  function validFaceUrls(value) {
    if (!Array.isArray(value)) return [];
    const out = [];
    for (const entry of value) {
      if (isValidFaceUrl(entry) && !out.includes(entry)) out.push(entry);
    }
    return out;
  }

  function faceNames(name) {
    const parts = String(name === null || name === undefined ? '' : name).split(SEPARATOR)
      .map((part) => part.trim()).filter((part) => part !== '');
    return parts.length ? parts : ['card'];
  }

  const shouldShowFlip = (urls) => validFaceUrls(urls).length >= 2;

  function table() {
    const data = root.TavoCardFaceData;
    return data && typeof data === 'object' ? data : {};
  }

  function lookup(imageUrl) {
    if (!isValidFaceUrl(imageUrl)) return null;
    const match = UUID.exec(new URL(imageUrl).pathname);
    if (!match) return null;
    const key = match[0].toLowerCase();
    const data = table();
    const entry = Object.prototype.hasOwnProperty.call(data, key) ? data[key] : null;
    if (!entry || validFaceUrls(entry.faces).length < 2) return null;
    return entry;
  }

  function parseFaceAttribute(container) {
    let kept = [];
    try {
      const raw = container.getAttribute('data-card-faces');
      kept = validFaceUrls(raw === null ? [] : JSON.parse(raw));
    } catch (e) {
      kept = [];
    }
    if (kept.length >= 2) return kept;
    let probe = kept[0];
    if (probe === undefined) {
      const image = container.querySelector('[data-card-face-image]');
      probe = image ? image.getAttribute('src') : null;
    }
    const entry = lookup(probe);
    return entry ? validFaceUrls(entry.faces) : kept;
  }

  function showFace(container, faces, names, index) {
    const image = container.querySelector('[data-card-face-image]');
    const button = container.querySelector('[data-card-flip]');
    const n = faces.length;
    if (!image || !button || !n) return;
    const i = ((index % n) + n) % n;
    const next = (i + 1) % n;
    const side = (k) => (k === 0 ? 'front' : 'back');
    const label = (k) => (names[k] !== undefined ? names[k] : 'face ' + (k + 1));
    const cardName = container.getAttribute('data-card-name') || '';
    image.setAttribute('src', faces[i]);
    image.setAttribute('alt', (cardName || 'Card') + ' \u2014 ' + side(i) + ' face: ' + label(i));
    image.setAttribute('data-card-face-index', String(i));
    container.setAttribute('data-card-face-index', String(i));
    container.setAttribute('data-card-face-state', side(i));
    button.setAttribute('aria-pressed', i === 0 ? 'false' : 'true');
    button.textContent = 'Show ' + side(next) + ' face';
    button.setAttribute('aria-label', 'Show ' + side(next) + ' face of ' + (cardName || 'card') + ' (' +
      label(next) + ')');
  }

  function setup(container, options) {
    if (!container || typeof container.querySelector !== 'function') return false;
    const reset = !options || options.reset !== false;
    const button = container.querySelector('[data-card-flip]');
    const faces = parseFaceAttribute(container);
    if (!button || faces.length < 2) {
      if (button) button.hidden = true;
      return false;
    }
    button.hidden = false;
    const entry = lookup(faces[0]);
    if (entry && Array.isArray(entry.names) && entry.names.length) {
      container.setAttribute('data-card-name', entry.names.join(' // '));
    }
    const names = faceNames(container.getAttribute('data-card-name'));
    let start = 0;
    if (!reset) {
      const held = Number(container.getAttribute('data-card-face-index'));
      start = Number.isInteger(held) && held >= 0 && held < faces.length ? held : 0;
    }
    if (typeof button.__tavoFaceClick === 'function') button.removeEventListener('click', button.__tavoFaceClick);
    const onClick = (event) => {
      event.preventDefault();
      event.stopPropagation();
      const shown = Number(container.getAttribute('data-card-face-index'));
      showFace(container, faces, names, (Number.isInteger(shown) ? shown : 0) + 1);
    };
    button.addEventListener('click', onClick);
    button.__tavoFaceClick = onClick;
    showFace(container, faces, names, start);
    container.setAttribute('data-tavo-faces-ready', 'true');
    return true;
  }

  const isContainer = (node) => node instanceof Element && node.hasAttribute('data-card-faces');

  function init(scope) {
    const base = scope || (typeof document !== 'undefined' ? document : null);
    if (!base) return 0;
    const found = [];
    if (isContainer(base)) found.push(base);
    if (typeof base.querySelectorAll === 'function') found.push(...base.querySelectorAll('[data-card-faces]'));
    for (const container of found) setup(container, { reset: true });
    return found.length;
  }

  let installed = false;
  function install() {
    if (installed || typeof document === 'undefined' || !document.documentElement) return;
    installed = true;
    init(document);
    const observer = new MutationObserver((records) => {
      const batch = new Set();
      for (const record of records) {
        if (isContainer(record.target) && record.addedNodes.length) batch.add(record.target);
        for (const node of record.addedNodes) {
          if (!(node instanceof Element)) continue;
          if (isContainer(node)) batch.add(node);
          for (const inner of node.querySelectorAll('[data-card-faces]')) batch.add(inner);
        }
      }
      for (const container of batch) setup(container, { reset: true });
    });
    observer.observe(document.documentElement, { childList: true, subtree: true });
  }

  root.TavoCardFaces = Object.freeze({ isValidFaceUrl, validFaceUrls, faceNames, shouldShowFlip, lookup,
    parseFaceAttribute, setup, init, install });
  install();
})(typeof window !== 'undefined' ? window : globalThis);
