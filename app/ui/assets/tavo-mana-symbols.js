// SPDX-License-Identifier: MIT
// TavoManaSymbols: mana costs and single symbols as image markup, one PNG per symbol code from
// "mana-symbols/" beside this script. Unknown codes are drawn as escaped text.
(function (root) {
  'use strict';

  // The image files, named "mana-" + file code + ".png".
  const FILE_CODES = Object.freeze([
    '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '10', '11', '12', '13', '14', '15', '16',
    '17', '18', '19', '20', '100-1', '100-2', '1000000-1', '1000000-2', '1000000-3', '1000000-4',
    '2b', '2g', '2r', '2u', '2w', 'a', 'b', 'bg', 'bgp', 'bp', 'br', 'brp', 'c', 'cb', 'cg', 'cp',
    'cr', 'cu', 'cw', 'chaos', 'd', 'e', 'g', 'gp', 'gu', 'gup', 'gw', 'gwp', 'h', 'hr', 'hw',
    'half', 'infinity', 'l', 'p', 'pw', 'q', 'r', 'rg', 'rgp', 'rp', 'rw', 'rwp', 's', 't', 'tk',
    'u', 'ub', 'ubp', 'up', 'ur', 'urp', 'w', 'wb', 'wbp', 'wp', 'wu', 'wup', 'x', 'y', 'z',
  ]);

  const WORDS = new Set(['CHAOS', 'INFINITY', 'HALF', 'TK', 'PW']);

  // The canonical symbol code of a file code (upper-cased): 2W -> 2/W, WUP -> W/U/P, WP -> W/P.
  function canonicalCode(fileCode) {
    const code = fileCode.toUpperCase();
    if (/^[0-9]+$/.test(code) || code.length === 1 || WORDS.has(code)) return code;
    if (/^2[A-Z]$/.test(code)) return '2/' + code[1];
    if (/^[A-Z]{2}P$/.test(code)) return code.split('').join('/');
    if (/^[A-Z]P$/.test(code)) return code[0] + '/P';
    if (/^[A-Z]{2}$/.test(code)) return code[0] + '/' + code[1];
    return code;
  }

  function buildTokenMap() {
    const map = {};
    for (const fileCode of FILE_CODES) {
      map[canonicalCode(fileCode)] = 'mana-' + fileCode + '.png';
    }
    // Two-part codes also answer in reversed order, unless that order is canonical itself.
    for (const code of Object.keys(map)) {
      const parts = code.split('/');
      if (parts.length !== 2) continue;
      const reversed = parts[1] + '/' + parts[0];
      if (!Object.prototype.hasOwnProperty.call(map, reversed)) {
        map[reversed] = map[code];
      }
    }
    return Object.freeze(map);
  }

  const tokenMap = buildTokenMap();

  const LABELS = Object.freeze({
    W: 'White', U: 'Blue', B: 'Black', R: 'Red', G: 'Green', C: 'Colorless',
    X: 'Variable', Y: 'Variable', Z: 'Variable', S: 'Snow', P: 'Phyrexian',
  });

  function esc(value) {
    return String(value)
      .replace(/&/g, '&amp;')
      .replace(/</g, '&lt;')
      .replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;')
      .replace(/'/g, '&#39;');
  }

  // The folder of this script's own address, taken once while it runs.
  const defaultBase = (function () {
    try {
      const script = typeof document !== 'undefined' ? document.currentScript : null;
      if (script && script.src) return new URL('.', script.src).href;
    } catch (e) {
      // An address that does not parse leaves the fixed default.
    }
    return '/assets/';
  })();

  function assetBase(explicit) {
    const given = explicit === undefined || explicit === null ? '' : String(explicit).trim();
    if (!given) return defaultBase;
    return given.endsWith('/') ? given : given + '/';
  }

  function classList(className) {
    if (className === undefined || className === null) return [];
    return String(className).split(/\s+/).filter((name) => /^[A-Za-z0-9_-]+$/.test(name));
  }

  function symbolSize(size) {
    return typeof size === 'number' && Number.isFinite(size) && size > 0 ? Math.max(1, Math.round(size)) : 16;
  }

  function compact(token) {
    let text = String(token === undefined || token === null ? '' : token).trim();
    if (text.startsWith('{')) text = text.slice(1);
    if (text.endsWith('}')) text = text.slice(0, -1);
    return text.toUpperCase();
  }

  function label(code) {
    if (!code) return 'Unknown mana';
    return (Object.prototype.hasOwnProperty.call(LABELS, code) ? LABELS[code] : code) + ' mana';
  }

  function fileClass(file) {
    const code = file.slice('mana-'.length, -'.png'.length).toLowerCase();
    const name = code.replace(/[^a-z0-9]+/g, '-');
    return 'mana--' + (/^[0-9]+$/.test(code) ? 'n' + name : name);
  }

  function symbol(token, options) {
    const opts = options || {};
    const code = compact(token);
    const file = Object.prototype.hasOwnProperty.call(tokenMap, code) ? tokenMap[code] : null;
    const extra = classList(opts.className);
    const text = String(token === undefined || token === null ? '' : token);
    if (!file) {
      const classes = ['mana', 'mana--text'].concat(extra).join(' ');
      return '<span class="' + esc(classes) + '" aria-label="' + esc(label(code)) + '">' +
        esc(text) + '</span>';
    }
    const size = symbolSize(opts.size);
    const src = assetBase(opts.assetBase) + 'mana-symbols/' + file;
    const classes = ['mana', fileClass(file)].concat(extra).join(' ');
    return '<span class="' + esc(classes) + '" role="img" aria-label="' + esc(label(code)) + '">' +
      '<img class="mana-symbol" src="' + esc(src) + '" width="' + size + '" height="' + size +
      '" alt="" aria-hidden="true"></span>';
  }

  // The tokens of one face: every brace group's contents, or the whole face without braces.
  function faceTokens(face) {
    const groups = [];
    const pattern = /\{([^{}]*)\}/g;
    let match;
    while ((match = pattern.exec(face)) !== null) groups.push(match[1]);
    return groups.length ? groups : [face.replace(/[{}]/g, '')];
  }

  function cost(value, options) {
    const opts = options || {};
    const text = value === undefined || value === null ? '' : String(value).trim();
    const extra = classList(opts.className);
    if (!text) {
      const classes = extra.length ? extra.join(' ') : 'card-metadata-note';
      const empty = opts.emptyLabel === undefined || opts.emptyLabel === null || opts.emptyLabel === ''
        ? 'Mana cost unavailable' : opts.emptyLabel;
      return '<span class="' + esc(classes) + '">' + esc(empty) + '</span>';
    }
    const symbolOptions = { size: opts.size, assetBase: opts.assetBase };
    const faces = text.split(/\s+\/\/\s+/).map((face) =>
      faceTokens(face).map((token) => symbol(token, symbolOptions)).join(''));
    const classes = ['mana-cost'].concat(extra).join(' ');
    return '<span class="' + esc(classes) + '" aria-label="' + esc('Mana cost ' + text) + '">' +
      faces.join('<span class="mana-face-sep" aria-hidden="true">//</span>') + '</span>';
  }

  root.TavoManaSymbols = Object.freeze({ symbol, cost, tokenMap, assetBase });
})(typeof window !== 'undefined' ? window : globalThis);
