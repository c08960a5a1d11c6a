// SPDX-License-Identifier: MIT
// The updater plugin's page functions.
(function () {
  'use strict';
  const root = window.__TAVO__;
  if (!root || root.updater) {
    return;
  }
  const invoke = root.core.invoke;
  const updater = Object.freeze({
    check: () => invoke('plugin:updater|check'),
    download: (rid, onEvent) => invoke('plugin:updater|download', { rid, onEvent }),
    install: (updateRid, bytesRid) => invoke('plugin:updater|install', { updateRid, bytesRid }),
    downloadAndInstall: (rid, onEvent) => invoke('plugin:updater|download_and_install', { rid, onEvent }),
  });
  Object.defineProperty(root, 'updater', { value: updater, enumerable: true });
})();
