// SPDX-License-Identifier: MIT
// The process plugin's page functions.
(function () {
  'use strict';
  const root = window.__TAVO__;
  if (!root || root.process) {
    return;
  }
  const invoke = root.core.invoke;
  const process = Object.freeze({
    exit: (code) => invoke('plugin:process|exit', { code: code === undefined ? 0 : code }),
    relaunch: () => invoke('plugin:process|restart'),
  });
  Object.defineProperty(root, 'process', { value: process, enumerable: true });
})();
