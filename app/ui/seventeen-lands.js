// SPDX-License-Identifier: MIT
// The dashboard's 17Lands upload settings: the switch, the client token (never shown: the field is
// emptied by each successful save) and the client command, with the bridge's live status. Defines
// window.TavoSeventeenLands.
(function (root) {
  'use strict';

  const DEFAULT_COMMAND = 'seventeenlands';
  const GUIDE_URL = 'https://www.17lands.com/getting_started';

  const text = (v) => (v === null || v === undefined ? '' : String(v));
  const errorText = (e) => (e && typeof e.message === 'string' && e.message) || (typeof e === 'string' ? e : text(e));

  // Fixed markup only: every value from the backend goes in later through textContent or a
  // property, never as markup.
  const MARKUP =
    '<section class="settings-form seventeen-lands">' +
      '<h2>Share data only if you choose</h2>' +
      '<p>Tavo keeps uploads off by default. When enabled, Tavo starts the official <code>seventeenlands</code> ' +
        'helper against your Arena log. Your 17Lands token and uploaded data go directly to 17Lands; the token ' +
        'is kept in protected local configuration for Tavo and its helper and is never shown in the dashboard.</p>' +
      '<label class="check-row"><input type="checkbox" id="17lands-enabled"> <span>Enable 17Lands upload</span></label>' +
      '<label class="field"><span>17Lands client token</span>' +
        '<input type="password" id="17lands-token" autocomplete="off" spellcheck="false" ' +
        'placeholder="UUID from your 17Lands account page"></label>' +
      '<label class="field"><span>Helper command (optional)</span>' +
        '<input type="text" id="17lands-executable" autocomplete="off" spellcheck="false" placeholder="seventeenlands"></label>' +
      '<p class="note">Install the official helper first using <a href="' + GUIDE_URL + '" target="_blank" ' +
        'rel="noopener noreferrer">17Lands\u2019 setup guide</a>. This does not create a Tavo listing or ' +
        'endorsement on 17Lands.</p>' +
      '<div class="settings-actions"><button type="button" class="sim-btn" id="17lands-save">Save settings</button>' +
        '<span class="seventeen-lands-status" id="17lands-status" role="status" aria-live="polite">Checking status\u2026</span></div>' +
    '</section>';

  function mount(container, options) {
    const invoke = options && options.invoke;
    container.innerHTML = MARKUP;
    const q = (id) => container.querySelector('[id="' + id + '"]');
    const enabledBox = q('17lands-enabled');
    const tokenField = q('17lands-token');
    const commandField = q('17lands-executable');
    const saveButton = q('17lands-save');
    const statusLine = q('17lands-status');
    let polled = false;

    function render17landsStatus(status, syncSettings) {
      const s = status && typeof status === 'object' ? status : {};
      if (syncSettings !== false) enabledBox.checked = s.enabled === true;
      const command = text(s.executable);
      commandField.placeholder = command || DEFAULT_COMMAND;
      const error = text(s.error);
      statusLine.classList.toggle('error', error !== '');
      if (error) statusLine.textContent = error;
      else if (s.running === true) statusLine.textContent = 'Client running: ' + command;
      else if (s.enabled === true) statusLine.textContent = 'Enabled; ' + command + ' is not running';
      else statusLine.textContent = 'Disabled';
    }

    // A save in flight (button disabled) owns the status line; polls wait for it.
    async function refresh17lands(syncSettings) {
      if (saveButton.disabled) return;
      try {
        render17landsStatus(await invoke('get_17lands_status'), syncSettings);
      } catch (e) {
        statusLine.textContent = 'Status unavailable';
      }
    }

    async function save() {
      if (saveButton.disabled) return;
      saveButton.disabled = true;
      statusLine.classList.remove('error');
      statusLine.textContent = 'Saving\u2026';
      const token = tokenField.value.trim();
      const command = commandField.value.trim();
      try {
        const status = await invoke('set_17lands_config', {
          enabled: enabledBox.checked,
          token: token === '' ? null : token,
          executable: command === '' ? null : command,
        });
        render17landsStatus(status, true);
        tokenField.value = '';
      } catch (e) {
        statusLine.classList.add('error');
        statusLine.textContent = errorText(e);
      } finally {
        saveButton.disabled = false;
      }
    }

    saveButton.addEventListener('click', () => { save(); });

    // The first poll takes the stored switch; later ones leave an unsaved tick alone.
    function poll() {
      const sync = !polled;
      polled = true;
      return refresh17lands(sync);
    }

    return { poll, refresh17lands, render17landsStatus, save };
  }

  root.TavoSeventeenLands = Object.freeze({ mount });
})(window);
