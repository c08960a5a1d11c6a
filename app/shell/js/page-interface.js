// SPDX-License-Identifier: MIT
// The page interface: window.__TAVO__ with core (invoke, Channel), event (listen) and window
// (getCurrentWindow). Injected at document start into the top frame of every page.
(function () {
  'use strict';
  if (window.__TAVO__) {
    return;
  }
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tavo;
  const windowLabel = '@WINDOW_LABEL@';

  // Every call settles: the backend answers {ok, value} or {ok: false, error}; a failure of the
  // channel itself rejects with its message as plain text.
  async function invoke(cmd, args) {
    if (!handler) {
      throw 'the page interface is not connected';
    }
    let request;
    try {
      request = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      throw 'invalid arguments for command ' + String(cmd) + ': ' + String(e && e.message || e);
    }
    let envelope;
    try {
      // The backend answers with the envelope as JSON text, carried as the reply's error message
      // (plain text end to end); any other failure of the channel is its own message.
      await handler.postMessage(request);
      throw 'invalid reply to command ' + String(cmd);
    } catch (e) {
      const text = e && e.message !== undefined ? String(e.message) : String(e);
      let parsed = null;
      if (text.startsWith('{')) {
        try {
          parsed = JSON.parse(text);
        } catch (_) {
          parsed = null;
        }
      }
      if (!parsed || typeof parsed.ok !== 'boolean') {
        throw text;
      }
      envelope = parsed;
    }
    if (envelope && envelope.ok === true) {
      return envelope.value;
    }
    throw envelope && typeof envelope.error === 'string' ? envelope.error : 'invalid reply to command ' + String(cmd);
  }

  const channels = new Map();
  let nextChannelId = 1;

  class Channel {
    constructor() {
      this.id = nextChannelId++;
      this.onmessage = function () {};
      channels.set(this.id, this);
    }
    toJSON() {
      return '__CHANNEL__:' + this.id;
    }
  }

  // Backend -> page: one message for a channel, as JSON text.
  function deliverChannel(id, text) {
    const channel = channels.get(id);
    if (!channel) {
      return;
    }
    let message;
    try {
      message = JSON.parse(text);
    } catch (e) {
      return;
    }
    channel.onmessage(message);
  }

  const listeners = new Map(); // id -> {event, handler}
  let nextListenerId = 1;

  async function listen(event, handler) {
    if (typeof handler !== 'function') {
      throw 'listen needs a handler function';
    }
    const id = nextListenerId++;
    const name = String(event);
    // Recorded before the backend is asked: an event it sends as soon as it has registered the
    // listener may arrive before this call's answer does.
    listeners.set(id, { event: name, handler });
    try {
      await invoke('plugin:event|listen', { event: name, handler: id });
    } catch (e) {
      listeners.delete(id);
      throw e;
    }
    return async function unlisten() {
      if (!listeners.delete(id)) {
        return;
      }
      await invoke('plugin:event|unlisten', { event: name, eventId: id });
    };
  }

  // Backend -> page: runs the named listeners once each; unknown or stale ids are ignored.
  function deliverEvent(event, ids, text) {
    let payload;
    try {
      payload = JSON.parse(text);
    } catch (e) {
      return;
    }
    for (const id of ids) {
      const entry = listeners.get(id);
      if (!entry || entry.event !== event) {
        continue;
      }
      try {
        entry.handler({ event, id, payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  function currentWindow() {
    const query = (name) => invoke('plugin:window|' + name, { label: windowLabel });
    return Object.freeze({
      label: windowLabel,
      scaleFactor: () => query('scale_factor'),
      innerSize: () => query('inner_size'),
      outerSize: () => query('outer_size'),
      innerPosition: () => query('inner_position'),
      outerPosition: () => query('outer_position'),
      isVisible: () => query('is_visible'),
      title: () => query('title'),
      currentMonitor: () => query('current_monitor'),
    });
  }

  const root = {};
  const define = (name, value, enumerable) =>
    Object.defineProperty(root, name, { value, enumerable: enumerable !== false });
  define('core', Object.freeze({ invoke, Channel }));
  define('event', Object.freeze({ listen }));
  define('window', Object.freeze({ getCurrentWindow: currentWindow }));
  define('__event', deliverEvent, false);
  define('__channel', deliverChannel, false);
  Object.defineProperty(window, '__TAVO__', { value: root, enumerable: false });
})();
