// SPDX-License-Identifier: MIT
// The card preview page ("card-preview" window): shows the card image the backend hands to
// window.__tavoSetCardImage, accepting only card-image-host addresses (and the product mark, so a
// row without image shows the mark rather than an empty frame), with a flip through the faces.
(function () {
  'use strict';

  const IMAGE_PREFIX = 'https://cards.scryfall.io/';
  const PRODUCT_MARK = 'assets/tavo-mark.svg';
  const image = document.getElementById('card-image');
  const flip = document.getElementById('card-preview-flip');
  let images = [];
  let faceIndex = 0;

  function accepted(value) {
    if (typeof value !== 'string') return false;
    if (value === PRODUCT_MARK) return true;
    // No white space, no control character (U+0000..U+001F) and no U+007F.
    return value.startsWith(IMAGE_PREFIX) && !/[\s\u0000-\u001f\u007f]/.test(value);
  }

  function render() {
    const source = images[faceIndex];
    if (source) image.setAttribute('src', source);
    else image.removeAttribute('src');
    image.alt = faceIndex === 0 ? 'Card front face' : 'Card back face';
    flip.hidden = images.length < 2;
    const front = faceIndex === 0;
    flip.textContent = front ? 'Flip' : 'Front';
    flip.setAttribute('aria-label', front ? 'Flip card face' : 'Show front card face');
    flip.setAttribute('aria-pressed', front ? 'false' : 'true');
  }

  window.__tavoSetCardImage = (first, faces) => {
    const candidates = [first].concat(Array.isArray(faces) ? faces : []);
    images = [];
    for (const candidate of candidates) {
      if (accepted(candidate) && !images.includes(candidate)) images.push(candidate);
    }
    faceIndex = 0;
    render();
  };

  flip.addEventListener('click', () => {
    if (images.length < 2) return;
    faceIndex = (faceIndex + 1) % images.length;
    render();
  });

  render();
})();
