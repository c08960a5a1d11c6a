// SPDX-License-Identifier: MIT
// The dialog plugin's page functions; alert and confirm go through the dialog commands.
(function () {
  'use strict';
  const root = window.__TAVO__;
  if (!root || root.dialog) {
    return;
  }
  const invoke = root.core.invoke;
  const dialog = Object.freeze({
    message: (message, options) => invoke('plugin:dialog|message', { message: String(message), options: options || {} }),
    ask: (message, options) => invoke('plugin:dialog|message', { message: String(message), kind: 'ask', options: options || {} }),
    confirm: (message, options) => invoke('plugin:dialog|confirm', { message: String(message), options: options || {} }),
    open: (options) => invoke('plugin:dialog|open', { options: options || {} }),
    save: (options) => invoke('plugin:dialog|save', { options: options || {} }),
  });
  Object.defineProperty(root, 'dialog', { value: dialog, enumerable: true });
  window.alert = (message) => { dialog.message(message).catch(() => {}); };
  window.confirm = (message) => { dialog.confirm(message).catch(() => {}); return false; };
})();
