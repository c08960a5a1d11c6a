// SPDX-License-Identifier: MIT
// The dashboard's game logs: the recorded games and bookmarked moments the replay store keeps,
// one game's log turn by turn with public card details, the games of one saved match, the review
// of a bookmarked moment, and the player's own note per game. Defines window.TavoReplay; nothing
// is invoked before a controller is mounted.
(function (root) {
  'use strict';

  const SEP = ' \u00b7 ';
  const NOTE_MAX_CHARS = 4096;
  const NOTE_MAX_BYTES = 16384;
  const EXACT_ID = /^[0-9a-f]{64}$/;
  const TOO_LONG = 'Note is too long. Keep it within 4096 Unicode characters and 16384 UTF-8 bytes.';
  const TRANSPORT = 'Game log transport unavailable.';

  const ESCAPED = /[&<>"']/;
  function esc(value) {
    if (value === null || value === undefined) return '';
    const s = String(value);
    // Most log text has nothing to escape; five replacements each would dominate a long log's markup.
    if (!ESCAPED.test(s)) return s;
    return s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
  }
  const text = (v) => (v === null || v === undefined ? '' : String(v));
  const list = (v) => (Array.isArray(v) ? v : []);
  const isObject = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
  const finite = (v) => typeof v === 'number' && Number.isFinite(v);
  const failureText = (e) => (e && typeof e.message === 'string' && e.message) || (typeof e === 'string' ? e : '');
  const plural = (n, word) => n + ' ' + word + (n === 1 ? '' : 's');
  const isExactId = (id) => typeof id === 'string' && EXACT_ID.test(id);

  // The gameplay module's image-address policy; without it no image is shown.
  function safeImageUrl(value) {
    const gameplay = root.TavoGameplay;
    return gameplay && typeof gameplay.safeImageUrl === 'function' ? text(gameplay.safeImageUrl(value)) : '';
  }

  // Code points and UTF-8 bytes, the units the backend limits notes by.
  function noteMetrics(value) {
    const t = text(value);
    return { scalars: [...t].length, bytes: new TextEncoder().encode(t).length };
  }
  function noteWithinBounds(value) {
    const m = noteMetrics(value);
    return m.scalars <= NOTE_MAX_CHARS && m.bytes <= NOTE_MAX_BYTES;
  }
  const counterText = (value) => {
    const m = noteMetrics(value);
    return m.scalars + ' / ' + NOTE_MAX_CHARS + ' characters' + SEP + m.bytes + ' / ' + NOTE_MAX_BYTES + ' bytes';
  };

  const ACTORS = { me: 'You', opponent: 'Opponent' };
  const OWNERS = { me: 'Your turn', opponent: 'Opponent\u2019s turn' };
  const actorLabel = (a) => ACTORS[a] || 'Unknown';
  const actorClass = (a) => (ACTORS[a] ? a : 'unknown');
  const ownerLabel = (a) => OWNERS[a] || 'Turn in progress';
  const numberOrMark = (v) => (finite(v) ? String(v) : '?');

  // Turns with their entries; an entry whose id occurred anywhere earlier in the log is dropped.
  function normalizeLog(log) {
    const seen = new Set();
    return list(isObject(log) ? log.turns : null).filter(isObject).map((turn) => {
      const entries = [];
      for (const e of list(turn.entries)) {
        if (!isObject(e)) continue;
        const id = text(e.id);
        if (seen.has(id)) continue;
        seen.add(id);
        let card = null;
        if (isObject(e.card)) {
          card = { name: text(e.card.name) || 'Known card', image: safeImageUrl(e.card.image) || safeImageUrl(e.card.art_crop) };
        }
        entries.push({
          id, actor: text(e.actor) || 'unknown', text: text(e.text) || 'A recorded action was observed.',
          noisy: e.noisy === true, card,
        });
      }
      return { number: finite(turn.number) ? turn.number : null, activePlayer: text(turn.active_player) || 'unknown', entries };
    });
  }

  function bookmarkTitle(b) {
    const x = isObject(b) ? b : {};
    return 'Game ' + numberOrMark(x.game_number) + SEP + 'Frame ' + numberOrMark(x.frame_index);
  }

  // The log entry id a bookmark points at, in the game log's own id forms.
  function bookmarkEventId(b) {
    const ref = isObject(b) ? b.event_ref : null;
    if (!isObject(ref)) return '';
    if (ref.event_seq === 0) return 'event:' + text(ref.game_epoch) + ':' + text(b.frame_index) + ':' + text(ref.event_index);
    return 'event:' + text(ref.game_epoch) + ':' + text(ref.event_seq);
  }

  // A bookmark's place in the game: epoch, event sequence (0 when it has none), frame and index.
  function bookmarkMoment(b) {
    const ref = isObject(b) ? b.event_ref : null;
    if (!isObject(ref) || !finite(ref.game_epoch)) return null;
    return { epoch: ref.game_epoch, seq: finite(ref.event_seq) ? ref.event_seq : 0,
      frame: finite(b.frame_index) ? b.frame_index : null, index: finite(ref.event_index) ? ref.event_index : 0 };
  }
  const compare = (a, b) => (a < b ? 'before' : a > b ? 'after' : 'same');
  // Where a log entry id lies against a bookmark's moment: "before", "after", or null when its
  // form gives no order against it. An entry at the moment itself counts as before.
  function entryOrder(id, moment) {
    const event = /^event:(\d+):(\d+)(?::(\d+))?$/.exec(id);
    const life = /^life:(\d+):/.exec(id);
    let order = null;
    if (event && event[3] === undefined) {
      order = compare(Number(event[1]), moment.epoch);
      if (order === 'same') order = moment.seq > 0 ? compare(Number(event[2]), moment.seq) : null;
    } else if (event) {
      order = compare(Number(event[1]), moment.epoch);
      if (order === 'same') order = moment.frame === null ? null : compare(Number(event[2]), moment.frame);
      if (order === 'same') order = compare(Number(event[3]), moment.index);
    } else if (life && moment.frame !== null) {
      // A frame's life lines follow its events: the bookmarked frame's own come after it.
      order = Number(life[1]) < moment.frame ? 'before' : 'after';
    }
    return order === 'same' ? 'before' : order;
  }
  const entryLabel = (id) => (/^event:/.test(id) ? id.replace(/^event:/, 'Event ') : 'the life change of frame ' + id.split(':')[1]);

  function bookmarkStatus(b) {
    if (b.recording_status === 'retained') return b.partial === true ? 'Retained' + SEP + 'partial' : 'Retained';
    return 'Unavailable' + SEP + (text(b.reason) || 'evidence missing');
  }

  const notice = (title, body, error) => '<div class="game-log-notice' + (error ? ' error' : '') + '" role="status"><strong>' +
    esc(title) + '</strong><p>' + esc(body) + '</p></div>';

  function mount(rootElement, options) {
    const opts = options || {};
    const invoke = typeof opts.invoke === 'function' ? opts.invoke : null;
    const state = {
      mode: 'catalog', replays: [], bookmarks: [], selectedId: '', selectedBookmarkId: '', selectedRecordId: '',
      bookmarkOpen: null, context: null, log: null, showNoisy: false,
      listLoading: true, matchLoading: false, logLoading: false,
      listError: '', logError: '', bookmarkError: '', status: '', noArchives: false,
      listToken: 0, requestToken: 0,
      notes: new Map(), noteEditingTarget: '', noteFocusAfter: '',
      renderMemory: null,
    };
    let lastMarkup = null;
    let composing = false;
    let renderWaiting = false;
    let turnObserver = null;
    let turnsObserved = false;
    const nearTurns = new Set();
    // The review's bookmarked entry as its last markup found it, so the toggle need not normalise the log again.
    let reviewLookup = { result: null, found: null };

    // ---- labels -------------------------------------------------------------------------------

    const replayById = (id) => state.replays.find((r) => text(r.id) === id) || null;
    function gameTitle(replay) {
      if (state.mode === 'catalog') {
        const k = state.replays.indexOf(replay);
        return 'Recording ' + (k < 0 ? '?' : k + 1);
      }
      return 'Game ' + numberOrMark(replay && replay.game_number);
    }
    function contextLine() {
      const c = state.context || {};
      return [text(c.deckName), text(c.opponentName)].filter(Boolean).join(SEP) || 'Saved game';
    }
    const statusLine = () => [state.status, state.listError].filter(Boolean).join(' ');
    const listedBookmark = () => state.bookmarks.find((b) => text(b.id) === state.selectedBookmarkId) || null;

    // ---- notes --------------------------------------------------------------------------------

    function noteState(id) {
      let s = state.notes.get(id);
      if (!s) {
        s = {
          loaded: false, loading: false, loadFailed: false, savedText: '', draftText: '', hasDraft: false, editing: false,
          pending: false, error: '', status: '', revision: 0, loadSeq: 0, saveSeq: 0, writeRevision: 0,
        };
        state.notes.set(id, s);
      }
      return s;
    }

    // The game whose note is shown: the bookmark's replay under review, else the selected game.
    function noteTarget() {
      if (state.mode === 'bookmark') {
        const b = listedBookmark();
        const id = b ? text(b.replay_id) : '';
        const open = state.bookmarkOpen;
        return isExactId(id) ? { id, unavailable: !!open && open.availability !== 'available' } : null;
      }
      return isExactId(state.selectedId) ? { id: state.selectedId, unavailable: false } : null;
    }
    const noteShown = (id) => { const t = noteTarget(); return !!t && t.id === id; };

    function noteMarkup(target) {
      const id = target.id;
      const s = noteState(id);
      const editing = state.noteEditingTarget === id;
      const button = (attr, label, disabled) => '<button type="button" class="game-log-btn small secondary" ' + attr +
        (disabled ? ' disabled' : '') + '>' + esc(label) + '</button>';
      let body;
      if (editing) {
        const value = s.hasDraft ? s.draftText : s.savedText;
        body = '<textarea class="game-note-editor" data-game-note-editor data-note-target="' + esc(id) +
          '" aria-label="Player-authored game note">' + esc(value) + '</textarea>' +
          '<p class="game-note-meta" data-game-note-count>' + esc(counterText(value)) + '</p>' +
          '<p class="game-note-meta">Unsaved drafts stay in memory for this game.</p>' +
          '<div class="game-note-actions"><button type="button" class="game-log-btn small" data-game-note-save' +
          (s.pending || !s.loaded || !noteWithinBounds(value) ? ' disabled' : '') + '>' + (s.pending ? 'Saving\u2026' : 'Save note') + '</button>' +
          button('data-game-note-cancel', 'Cancel', s.pending) + '</div>';
      } else if (!s.loaded && s.loading) {
        body = '<p class="game-note-meta">Checking for a saved note\u2026</p>' + button('data-game-note-add', 'Add note');
      } else if (!s.loaded && s.loadFailed) {
        body = '<p class="game-note-meta">The player-authored note could not be loaded.</p>';
      } else if (s.savedText) {
        body = '<p class="game-note-text">' + esc(s.savedText) + '</p>' + button('data-game-note-edit', 'Edit note');
      } else {
        body = '<p class="game-note-meta">No player-authored note yet.</p>' + button('data-game-note-add', 'Add note');
      }
      return '<section class="game-note" data-game-note data-note-target="' + esc(id) + '">' +
        '<div class="game-note-head"><div><p class="game-note-kicker">Player-authored game note</p>' +
        '<p class="game-note-meta">Separate from observed recording</p></div>' +
        (s.loading ? '<span class="game-note-meta">Loading\u2026</span>' : '') + '</div>' +
        (target.unavailable && !s.savedText ? '<p class="game-note-hint">A new note needs the exact retained recording. Existing notes can still be cleared if the archive is unavailable.</p>' : '') +
        body +
        (s.error ? '<p class="game-note-error" role="alert">' + esc(s.error) + '</p>' : '') +
        (!s.loaded && s.loadFailed ? button('data-game-note-retry', 'Retry note load') : '') +
        (s.status ? '<p class="game-note-meta" role="status">' + esc(s.status) + '</p>' : '') + '</section>';
    }

    function validNote(answer, id) {
      if (!isObject(answer) || answer.replayId !== id || typeof answer.text !== 'string') throw new Error('Invalid game note response.');
      return answer.text;
    }

    async function loadNote(id) {
      if (!isExactId(id)) return;
      const s = noteState(id);
      if (s.loaded || s.loading) return;
      const seq = ++s.loadSeq;
      const writes = s.writeRevision;
      s.loading = true;
      s.error = '';
      render();
      let stored = null;
      let failure = null;
      try {
        if (!invoke) throw new Error('');
        stored = validNote(await invoke('get_game_note', { replayId: id }), id);
      } catch (e) {
        failure = failureText(e) || 'Game note storage unavailable.';
      }
      if (seq !== s.loadSeq) return;
      s.loading = false;
      if (s.writeRevision !== writes) {
        // A save started meanwhile: this read could put back the text it replaced.
      } else if (failure === null) {
        s.loaded = true;
        s.loadFailed = false;
        s.savedText = stored;
        if (!s.hasDraft) s.draftText = stored;
        s.status = '';
      } else {
        s.error = failure;
        s.loadFailed = true;
      }
      if (noteShown(id)) render();
    }

    function retryNote(id) {
      const s = noteState(id);
      s.loaded = false;
      s.loading = false;
      s.loadFailed = false;
      s.loadSeq += 1;
      s.error = '';
      loadNote(id);
    }

    function beginNoteEdit(id) {
      const s = noteState(id);
      if (!s.hasDraft) s.draftText = s.savedText;
      s.editing = true;
      state.noteEditingTarget = id;
      render();
      const editor = rootElement.querySelector('textarea[data-game-note-editor]');
      if (editor) {
        editor.focus({ preventScroll: true });
        editor.setSelectionRange(editor.value.length, editor.value.length);
      }
    }

    function leaveEdit(id, s) {
      s.hasDraft = false;
      s.draftText = s.savedText;
      s.editing = false;
      if (state.noteEditingTarget === id) state.noteEditingTarget = '';
      state.noteFocusAfter = s.savedText ? 'edit' : 'add';
    }

    function cancelNoteEdit(id) {
      const s = noteState(id);
      leaveEdit(id, s);
      s.pending = false;
      s.error = '';
      s.status = 'Draft discarded.';
      render();
    }

    // Typing updates the draft, the counter and the Save button in place, without a render.
    function onNoteInput(editor) {
      const id = editor.getAttribute('data-note-target') || '';
      const s = noteState(id);
      s.draftText = editor.value;
      s.hasDraft = true;
      s.revision += 1;
      s.error = '';
      const section = editor.closest('[data-game-note]');
      if (!section) return;
      const count = section.querySelector('[data-game-note-count]');
      if (count) count.textContent = counterText(editor.value);
      const save = section.querySelector('[data-game-note-save]');
      if (save) save.disabled = s.pending || !s.loaded || !noteWithinBounds(editor.value);
      const alert = section.querySelector('.game-note-error');
      if (alert) alert.remove();
    }

    async function saveNote(id) {
      const s = noteState(id);
      const editor = rootElement.querySelector('textarea[data-game-note-editor]');
      const value = editor && editor.getAttribute('data-note-target') === id ? editor.value : (s.hasDraft ? s.draftText : s.savedText);
      if (!s.loaded) { s.error = 'Wait for the exact game note to load before saving a new note.'; render(); return; }
      if (!noteWithinBounds(value)) { s.error = TOO_LONG; render(); return; }
      s.draftText = value;
      s.hasDraft = true;
      s.pending = true;
      s.error = '';
      s.status = 'Saving\u2026';
      const revision = s.revision;
      const seq = ++s.saveSeq;
      s.writeRevision += 1;
      render();
      let stored = null;
      let failure = null;
      try {
        if (!invoke) throw new Error('');
        stored = validNote(await invoke('save_game_note', { replayId: id, text: value }), id);
      } catch (e) {
        failure = failureText(e) || 'Game note could not be saved.';
      }
      if (seq !== s.saveSeq) return;
      s.pending = false;
      if (failure === null) {
        s.savedText = stored;
        if (s.revision === revision) {
          leaveEdit(id, s);
          s.status = 'Saved.';
        } else {
          s.status = 'Saved previous draft; newer edits are unsaved.';
        }
        s.error = '';
      } else {
        s.error = failure;
        s.status = 'Save failed; your draft is preserved. Retry when ready.';
      }
      if (noteShown(id)) render();
    }

    // ---- markup -------------------------------------------------------------------------------

    // A chip's image address waits in data-src until its turn comes near the view: thousands of
    // image elements with an address take long to parse even when their loads are deferred.
    function cardChip(card) {
      if (card.image) {
        return '<button type="button" class="game-log-card" data-log-card data-card-name="' + esc(card.name) + '" data-card-image="' +
          esc(card.image) + '" aria-label="' + esc('Preview ' + card.name) + '"><img data-src="' + esc(card.image) +
          '" alt="" loading="lazy" referrerpolicy="no-referrer"><span>' + esc(card.name) + '</span></button>';
      }
      return '<span class="game-log-card missing"><span>' + esc(card.name) + '</span><small>Image unavailable</small></span>';
    }

    // A card's line reads after its chip ("entered the battlefield."); without card data the
    // line names the card itself rather than reading as said of the player.
    const lineText = (e) => (!e.card && /^[a-z]/.test(e.text) ? 'An unknown card ' + e.text : e.text);

    // The turn list with every entry; small actions carry a class that their turn hides while
    // they are off, so the toggle changes a class per turn instead of the markup. The counts are
    // the entries shown with small actions on and off.
    function turnsMarkup(turns, eventId) {
      let all = 0;
      let quiet = 0;
      const html = turns.map((turn) => {
        let body = '';
        if (turn.entries.length) {
          let kept = 0;
          body = '<ol class="game-log-entries">' + turn.entries.map((e) => {
            const marked = !!eventId && e.id === eventId;
            const small = e.noisy && !marked;
            if (!small) kept += 1;
            return '<li class="game-log-entry' + (small ? ' noisy' : '') + (marked ? ' bookmarked' : '') + '" data-entry-id="' + esc(e.id) + '"' +
              (marked ? ' data-bookmark-event-id="' + esc(e.id) + '" tabindex="-1"' : '') + '><span class="game-log-actor ' +
              actorClass(e.actor) + '">' + esc(actorLabel(e.actor)) + '</span><div class="game-log-line">' +
              (e.card ? cardChip(e.card) : '') + '<p>' + esc(lineText(e)) + '</p></div></li>';
          }).join('') + '</ol>';
          all += turn.entries.length;
          quiet += kept;
          if (!kept) body += '<p class="game-log-hidden">Small actions are hidden.</p>';
        }
        const label = turn.number === null ? 'unknown' : String(turn.number);
        return '<section class="game-log-turn' + (state.showNoisy ? '' : ' hide-noisy') + '" data-turn-number="' + esc(label) + '"><header><h3>' + esc('Turn ' + label) +
          '</h3><span class="game-log-owner">' + esc(ownerLabel(turn.activePlayer)) + '</span></header>' + body + '</section>';
      }).join('');
      return { html: turns.length ? html : '<p class="game-log-empty">No readable actions were recorded for this game.</p>', all, quiet };
    }
    const shownCount = (counts) => plural(state.showNoisy ? counts.all : counts.quiet, 'action');

    // One game's log; `review` carries the bookmark review's differences.
    function logView(log, review) {
      const turns = review ? review.turns : normalizeLog(log);
      const eventId = review ? review.eventId : '';
      const replay = isObject(log.replay) ? log.replay : {};
      const selected = review ? null : replayById(state.selectedId);
      const title = review ? 'Game ' + numberOrMark(finite(replay.game_number) ? replay.game_number : review.gameNumber) : gameTitle(selected);
      const id = review ? text(replay.id) : state.selectedId;
      const partial = log.partial === true;
      const counts = turnsMarkup(turns, eventId);
      const picker = state.replays.length > 1
        ? '<label class="game-log-picker">Recorded game <select id="game-log-game-picker">' + state.replays.map((r) =>
          '<option value="' + esc(text(r.id)) + '"' + (!review && text(r.id) === state.selectedId ? ' selected' : '') + '>' +
          esc(gameTitle(r)) + '</option>').join('') + '</select></label>' : '';
      const target = review ? null : noteTarget();
      return '<div id="game-log-view" data-replay-id="' + esc(id) + '" data-record-id="' + esc(state.mode === 'match' ? state.selectedRecordId : '') + '">' +
        '<div class="game-log-title"><div><p class="game-log-kicker">Game log</p><h2>' + esc(review ? 'Saved game' : contextLine()) + '</h2>' +
        '<p class="game-log-game">' + esc(title) + '</p></div><span class="game-log-badge ' + (partial ? 'partial">Partial' : 'recorded">Recorded') + '</span></div>' +
        (partial ? '<p class="game-log-partial" role="note">Part of this game wasn\u2019t recorded.</p>' : '') + picker +
        '<div class="game-log-options"><label><input type="checkbox" id="show-small-actions"' + (state.showNoisy ? ' checked' : '') +
        '> Show small actions</label><span class="game-log-count" data-game-log-count data-all="' + counts.all + '" data-quiet="' + counts.quiet + '">' +
        esc(shownCount(counts)) + '</span></div>' +
        '<div class="game-log-turns">' + counts.html + '</div>' +
        '<p class="game-log-footer">Local game log' + SEP + 'public card details only</p>' +
        (target ? noteMarkup(target) : '') +
        '<dialog id="card-preview-dialog" class="game-log-preview" aria-labelledby="card-preview-title"></dialog></div>';
    }

    function logMarkup() {
      if (state.logLoading) return notice('Opening game log\u2026', 'The recorded turns are loading.');
      if (state.logError) return notice('Game log unavailable', state.logError, true);
      if (!isObject(state.log)) return notice('Select a recorded game', 'Choose a game to read its turns.');
      return logView(state.log, null);
    }

    // The log entry a bookmark shows: its own event, else the latest entry at or before its
    // moment (a turn or phase change is a moment the game log holds no line for). Entries are in
    // the order the game played them; `exact` tells which of the two was found.
    function findEntry(turns, eventId, bookmark) {
      for (const t of turns) {
        const entry = t.entries.find((e) => e.id === eventId);
        if (entry) return { entry, exact: true };
      }
      const moment = bookmarkMoment(bookmark);
      if (!moment) return null;
      let latest = null;
      for (const t of turns) {
        for (const e of t.entries) {
          const order = entryOrder(e.id, moment);
          if (order === 'after') return latest ? { entry: latest, exact: false } : null;
          if (order === 'before') latest = e;
        }
      }
      return latest ? { entry: latest, exact: false } : null;
    }

    // The banner's line on the bookmarked event, `entry` being that event in the log (or null).
    function explainLine(result, found, eventId) {
      const b = result.bookmark;
      const turn = finite(b.turn_number) ? 'Turn ' + b.turn_number : 'Turn unavailable';
      if (!eventId) return 'The exact frame has no public event reference; no event was substituted.';
      const event = eventId.replace(/^event:/, 'Event ');
      if (!found) return event + ' is not present in the bounded game log. Exact ' + bookmarkTitle(b) + ' and ' + turn + ' are retained; no other event was substituted.';
      const entry = found.entry;
      if (!found.exact) {
        return event + ' has no line in the game log; the latest event at or before it, ' + entryLabel(entry.id) +
          ', is highlighted below instead.';
      }
      if (entry.noisy && !state.showNoisy) return 'The exact bookmarked event is a small action; it remains visible while small actions are hidden.';
      return 'The exact bookmarked event is highlighted below.';
    }

    function bookmarkReviewMarkup() {
      const result = state.bookmarkOpen;
      if (!isObject(result) || !isObject(result.bookmark)) {
        return notice('Select a bookmarked moment', 'Choose a retained moment to review its exact frame and bounded game log.');
      }
      const b = result.bookmark;
      const listed = listedBookmark();
      const target = noteTarget();
      const notes = target ? noteMarkup(target) : '';
      const bid = esc(text(b.id));
      if (result.availability !== 'available' || !isObject(result.log)) {
        const reason = text(result.reason) || text(listed && listed.reason) || 'The owned recording evidence is unavailable.';
        return '<div id="game-log-view" data-bookmark-unavailable data-bookmark-id="' + bid + '">' +
          notice('Bookmarked moment unavailable', 'Exact ' + bookmarkTitle(b) + ' cannot be opened. ' + reason, true) + notes + '</div>';
      }
      const eventId = bookmarkEventId(b);
      const turns = normalizeLog(result.log);
      reviewLookup = { result, found: eventId ? findEntry(turns, eventId, b) : null };
      const shownId = reviewLookup.found ? reviewLookup.found.entry.id : eventId;
      const turn = finite(b.turn_number) ? 'Turn ' + b.turn_number : 'Turn unavailable';
      const partial = result.partial === true || b.partial === true ? SEP + 'Partial evidence' : '';
      const event = eventId ? eventId.replace(/^event:/, 'Event ') : 'No public event reference';
      const frame = isObject(result.frame) && finite(result.frame.frame_index)
        ? 'Validated frame ' + result.frame.frame_index + ' from the same loaded game.' : 'Validated exact frame from the same loaded game.';
      return '<div class="game-log-review" data-bookmark-review data-bookmark-id="' + bid + '"><div class="bookmark-banner"><strong>Bookmarked moment</strong>' +
        '<p class="bookmark-exact">' + esc('Exact ' + bookmarkTitle(b) + SEP + turn + partial + SEP + event) + '</p>' +
        '<p class="bookmark-small">' + esc(frame) + '</p><p class="bookmark-small" data-bookmark-explain>' + esc(explainLine(result, reviewLookup.found, eventId)) + '</p></div>' +
        logView(result.log, { eventId: shownId, gameNumber: b.game_number, turns }) + notes + '</div>';
    }

    function bookmarksMarkup() {
      let body;
      if (state.bookmarkError) {
        body = '<p class="game-log-bookmark-error" role="alert">' + esc('Bookmark metadata unavailable: ' + state.bookmarkError) + '</p>';
      } else if (state.bookmarks.length) {
        body = state.bookmarks.map((b) => '<button type="button" class="game-log-list-item bookmark-list-item' +
          (state.mode === 'bookmark' && text(b.id) === state.selectedBookmarkId ? ' active' : '') + '" data-bookmark-id="' + esc(text(b.id)) +
          '"><strong>' + esc(bookmarkTitle(b)) + '</strong><span>' + esc(bookmarkStatus(b)) + '</span></button>').join('');
      } else {
        body = '<p class="game-log-muted">No bookmarked moments found.</p>';
      }
      return '<section class="game-log-bookmarks"><div class="game-log-list-head"><h2>Bookmarked moments</h2><span>' + state.bookmarks.length +
        '</span></div><div id="game-log-bookmarks">' + body + '</div></section>';
    }

    function mainMarkup() {
      if (state.mode === 'bookmark') return bookmarkReviewMarkup();
      if (state.mode === 'match' && state.matchLoading) {
        return notice('Finding this match\u2019s game log\u2026', 'Looking only at archives linked to this match.');
      }
      if (state.mode === 'match' && state.noArchives) {
        return '<div id="game-log-view" data-replay-id="" data-record-id="' + esc(state.selectedRecordId) + '">' +
          notice('No game log is available for this match.', 'This match has no retained archive. Other games were not substituted.') + '</div>';
      }
      return logMarkup();
    }

    function markup() {
      let back = '';
      if (state.mode !== 'catalog') {
        const c = state.context || {};
        const label = state.mode === 'bookmark' ? 'Back to all game logs'
          : text(c.returnLabel) || (c.returnToHistory ? 'Back to history' : 'Back to all game logs');
        back = '<button type="button" class="game-log-btn secondary" id="back-to-all-game-logs">' + esc(label) + '</button>';
      }
      const games = state.replays.length
        ? state.replays.map((r) => '<button type="button" class="game-log-list-item' + (text(r.id) === state.selectedId ? ' active' : '') +
          '" data-replay-id="' + esc(text(r.id)) + '"><strong>' + esc(gameTitle(r)) + '</strong><span>' +
          (r.source === 'imported' ? 'Imported game' : 'Recorded game') + '</span></button>').join('')
        : '<p class="game-log-muted">No recorded games found.</p>';
      return '<div class="game-log-page"><header class="game-log-header"><div><p class="game-log-kicker">Local records</p><h1>Game logs</h1>' +
        '<p class="game-log-lede">Read a match one turn at a time.</p></div><div class="game-log-actions">' + back +
        '<button type="button" class="game-log-btn" id="load-game-logs"' + (state.listLoading ? ' disabled>Loading\u2026' : '>Load game logs') + '</button></div></header>' +
        '<p class="game-log-status" id="game-log-status" role="status" aria-live="polite">' + esc(statusLine()) + '</p>' +
        '<div class="game-log-layout"><div class="game-log-list-panel">' + (state.mode === 'match' ? '' : bookmarksMarkup()) +
        '<section class="game-log-games"><div class="game-log-list-head"><h2>' + (state.mode === 'match' ? 'Games in this match' : 'Recorded games') +
        '</h2><span>' + state.replays.length + '</span></div><div id="game-log-list">' + games + '</div></section></div>' +
        '<div class="game-log-main">' + mainMarkup() + '</div></div></div>';
    }

    // ---- rendering with focus and scroll memory -------------------------------------------------

    function noteMemory() {
      const el = document.activeElement;
      const turns = rootElement.querySelector('.game-log-turns');
      const memory = { scrollY: window.scrollY, turnsScroll: turns ? turns.scrollTop : 0, focus: null };
      if (el && el !== rootElement && rootElement.contains(el)) {
        if (el.matches('textarea[data-game-note-editor]')) {
          memory.focus = { kind: 'editor', target: el.getAttribute('data-note-target'), start: el.selectionStart, end: el.selectionEnd };
        } else if (el.hasAttribute('data-bookmark-event-id')) {
          memory.focus = { kind: 'entry' };
        } else if (el.id) {
          memory.focus = { kind: 'id', id: el.id };
        } else if (el.matches('button[data-replay-id], button[data-bookmark-id]')) {
          const attr = el.hasAttribute('data-replay-id') ? 'data-replay-id' : 'data-bookmark-id';
          memory.focus = { kind: 'item', selector: 'button[' + attr + '="' + CSS.escape(el.getAttribute(attr)) + '"]' };
        }
      }
      return memory;
    }

    function restoreMemory(memory) {
      if (window.scrollY !== memory.scrollY) window.scrollTo(window.scrollX, memory.scrollY);
      const turns = rootElement.querySelector('.game-log-turns');
      if (turns) turns.scrollTop = memory.turnsScroll;
      const f = memory.focus;
      const focus = (el) => { if (el && !el.disabled) { el.focus({ preventScroll: true }); return true; } return false; };
      if (f && f.kind === 'editor') {
        const editor = rootElement.querySelector('textarea[data-game-note-editor]');
        if (editor && editor.getAttribute('data-note-target') === f.target && focus(editor)) {
          editor.setSelectionRange(f.start, f.end);
          return;
        }
      }
      if (f && f.kind === 'entry' && focus(rootElement.querySelector('[data-bookmark-event-id]'))) return;
      if (state.noteFocusAfter) {
        const which = state.noteFocusAfter;
        state.noteFocusAfter = '';
        if (focus(rootElement.querySelector(which === 'edit' ? '[data-game-note-edit]' : '[data-game-note-add]'))) return;
      }
      if (f && f.kind === 'id') focus(rootElement.querySelector('#' + CSS.escape(f.id)));
      else if (f && f.kind === 'item') focus(rootElement.querySelector(f.selector));
    }

    // Unchanged markup leaves the DOM alone; an input method's composition is never interrupted.
    function render() {
      if (composing) { renderWaiting = true; return; }
      const html = markup();
      if (html === lastMarkup) return;
      const memory = noteMemory();
      state.renderMemory = memory;
      const dialog = rootElement.querySelector('#card-preview-dialog');
      const preview = dialog && dialog.hasAttribute('open') ? dialog.getAttribute('data-preview') : null;
      rootElement.innerHTML = html;
      lastMarkup = html;
      observeTurns();
      const editor = rootElement.querySelector('textarea[data-game-note-editor]');
      if (editor) {
        // The parser drops a leading line break inside a textarea; the value is set exactly.
        const s = noteState(editor.getAttribute('data-note-target') || '');
        const value = s.hasDraft ? s.draftText : s.savedText;
        if (editor.value !== value) editor.value = value;
      }
      restoreMemory(memory);
      if (preview) {
        const p = JSON.parse(preview);
        openPreview(p.image, p.name);
      }
    }

    // The small-actions toggle changes the turns' class, the count and the bookmark line. Only
    // the turns near the view change at once (restyling thousands of entries takes long); the
    // others follow when they come near it. Until the observer first reports, every turn changes.
    const syncTurn = (section) => section.classList.toggle('hide-noisy', !state.showNoisy);
    function showImages(within) {
      for (const img of within.querySelectorAll('img[data-src]')) {
        img.src = img.getAttribute('data-src');
        img.removeAttribute('data-src');
      }
    }
    function observeTurns() {
      if (turnObserver) turnObserver.disconnect();
      nearTurns.clear();
      turnsObserved = false;
      if (typeof IntersectionObserver !== 'function') { turnObserver = null; showImages(rootElement); return; }
      turnObserver = new IntersectionObserver((entries) => {
        turnsObserved = true;
        for (const e of entries) {
          if (e.isIntersecting) { nearTurns.add(e.target); syncTurn(e.target); showImages(e.target); } else nearTurns.delete(e.target);
        }
      }, { rootMargin: '200px 0px' });
      for (const section of rootElement.querySelectorAll('.game-log-turn')) turnObserver.observe(section);
    }
    function redrawTurns() {
      const view = rootElement.querySelector('#game-log-view');
      const turnsEl = view && view.querySelector('.game-log-turns');
      if (!turnsEl) return;
      const near = turnObserver && turnsObserved ? [...nearTurns].filter((section) => section.isConnected) : turnsEl.querySelectorAll('.game-log-turn');
      for (const section of near) syncTurn(section);
      const count = view.querySelector('[data-game-log-count]');
      if (count) count.textContent = shownCount({ all: Number(count.dataset.all), quiet: Number(count.dataset.quiet) });
      const review = state.mode === 'bookmark' && isObject(state.bookmarkOpen) ? state.bookmarkOpen : null;
      const explain = rootElement.querySelector('[data-bookmark-explain]');
      if (explain && review && isObject(review.bookmark)) {
        const eventId = bookmarkEventId(review.bookmark);
        const found = reviewLookup.result === review ? reviewLookup.found : findEntry(normalizeLog(review.log), eventId, review.bookmark);
        explain.textContent = explainLine(review, found, eventId);
      }
    }

    // ---- the card preview -------------------------------------------------------------------------

    function openPreview(address, name) {
      const image = safeImageUrl(address);
      const dialog = rootElement.querySelector('#card-preview-dialog');
      if (!image || !dialog) return;
      const title = text(name) || 'Card preview';
      dialog.setAttribute('data-preview', JSON.stringify({ image, name: text(name) }));
      dialog.innerHTML = '<button type="button" class="game-log-preview-close" data-close-preview aria-label="Close card preview">\u00d7</button>' +
        '<h3 id="card-preview-title">' + esc(title) + '</h3><img id="card-preview-image" src="' + esc(image) + '" alt="' + esc(title) + '" referrerpolicy="no-referrer">';
      if (!dialog.hasAttribute('open')) {
        if (typeof dialog.showModal === 'function') dialog.showModal(); else dialog.setAttribute('open', '');
      }
    }
    function closePreview() {
      const dialog = rootElement.querySelector('#card-preview-dialog');
      if (!dialog) return;
      if (typeof dialog.close === 'function' && dialog.open) dialog.close();
      dialog.removeAttribute('open');
    }

    // ---- requests -----------------------------------------------------------------------------

    async function selectReplay(id) {
      const key = text(id);
      if (!replayById(key)) return;
      const token = ++state.requestToken;
      if (state.mode !== 'match') state.mode = 'catalog';
      state.selectedId = key;
      state.selectedBookmarkId = '';
      state.bookmarkOpen = null;
      state.log = null;
      state.logError = '';
      state.logLoading = true;
      state.showNoisy = false;
      render();
      loadNote(key);
      let log = null;
      let failure = null;
      try {
        if (!invoke) throw new Error(TRANSPORT);
        log = await invoke('get_game_log', { replayId: key });
        if (!isObject(log)) throw new Error('');
      } catch (e) {
        failure = failureText(e) || 'The recorded game could not be opened.';
      }
      if (token !== state.requestToken || state.selectedId !== key) return;
      if (failure === null) state.log = log; else state.logError = failure;
      state.logLoading = false;
      render();
    }

    // A listing whose command failed is an empty one carrying the failure text.
    const listing = (command, key) => invoke(command).then(
      (a) => ({ items: list(isObject(a) ? a[key] : null).filter(isObject), error: isObject(a) ? text(a.error) : '' }),
      (e) => ({ items: [], error: failureText(e) || command + ' failed' }));

    async function refreshList() {
      if (state.mode !== 'catalog') return;
      if (!invoke) {
        state.listError = TRANSPORT;
        state.listLoading = false;
        render();
        return;
      }
      const token = ++state.listToken;
      state.listLoading = true;
      render();
      try {
        const [replays, bookmarks] = await Promise.all([listing('list_game_replays', 'replays'), listing('list_replay_bookmarks', 'bookmarks')]);
        if (token !== state.listToken || state.mode !== 'catalog') return;
        state.replays = replays.items;
        state.bookmarks = bookmarks.items;
        state.bookmarkError = bookmarks.error;
        state.listError = [replays.error, bookmarks.error ? 'Bookmark metadata unavailable: ' + bookmarks.error : ''].filter(Boolean).join(' ');
        state.listLoading = false;
        if (!replayById(state.selectedId)) {
          state.selectedId = state.replays.length ? text(state.replays[0].id) : '';
          state.log = null;
          state.logError = '';
          state.logLoading = false;
        }
        render();
      } catch (e) {
        if (token !== state.listToken || state.mode !== 'catalog') return;
        state.listError = 'Game log list unavailable: ' + failureText(e);
        state.listLoading = false;
        render();
      }
    }

    // Leaves any match or review: the catalog with nothing selected.
    function resetToCatalog() {
      state.listToken += 1;
      state.requestToken += 1;
      state.mode = 'catalog';
      state.selectedRecordId = '';
      state.context = null;
      state.selectedBookmarkId = '';
      state.bookmarkOpen = null;
      state.bookmarkError = '';
      state.log = null;
      state.logError = '';
      state.logLoading = false;
      state.selectedId = '';
      state.noArchives = false;
      state.matchLoading = false;
      return state.listToken;
    }

    async function importReplays() {
      if (!invoke) { state.listError = TRANSPORT; render(); return; }
      const token = resetToCatalog();
      state.listLoading = true;
      state.status = 'Loading retained game logs\u2026';
      render();
      try {
        const answer = await invoke('import_game_replays');
        if (token !== state.listToken) return;
        const a = isObject(answer) ? answer : {};
        if (Array.isArray(a.replays)) state.replays = a.replays.filter(isObject);
        state.listError = text(a.error);
        const count = finite(a.imported_count) ? a.imported_count : 0;
        state.status = 'Loaded ' + plural(count, 'game log') + '.';
        state.listLoading = false;
        state.selectedId = state.replays.length ? text(state.replays[0].id) : '';
        render();
      } catch (e) {
        if (token !== state.listToken || state.mode !== 'catalog') return;
        state.status = 'Game log load failed: ' + failureText(e);
        state.listLoading = false;
        render();
      }
    }

    function backToCatalog() {
      const c = state.context;
      if (state.mode === 'match' && c && c.returnToHistory && typeof opts.onBackToHistory === 'function') {
        opts.onBackToHistory();
        return;
      }
      resetToCatalog();
      state.replays = [];
      state.status = '';
      state.listLoading = true;
      render();
      refreshList();
    }

    async function openMatch(recordId, context) {
      if (!invoke) { state.listError = TRANSPORT; render(); return; }
      const token = resetToCatalog();
      const rid = text(recordId);
      state.mode = 'match';
      state.selectedRecordId = rid;
      state.context = isObject(context) ? context : {};
      state.replays = [];
      state.listError = '';
      state.listLoading = false;
      state.status = '';
      state.matchLoading = true;
      render();
      try {
        const answer = await invoke('get_match_game_logs', { recordId: rid });
        if (token !== state.listToken || state.mode !== 'match' || state.selectedRecordId !== rid) return;
        const a = isObject(answer) ? answer : {};
        state.replays = list(a.replays).filter(isObject);
        state.listError = text(a.error);
        state.noArchives = !state.replays.length;
        state.matchLoading = false;
        render();
        if (state.replays.length) selectReplay(text(state.replays[0].id));
      } catch (e) {
        if (token !== state.listToken || state.mode !== 'match') return;
        state.matchLoading = false;
        state.noArchives = true;
        state.listError = 'Game log lookup failed: ' + failureText(e);
        render();
      }
    }

    async function selectBookmark(id) {
      if (state.mode === 'match') return;
      const listed = state.bookmarks.find((b) => text(b.id) === id);
      if (!listed) return;
      const token = ++state.requestToken;
      const title = bookmarkTitle(listed);
      state.mode = 'bookmark';
      state.selectedBookmarkId = id;
      state.selectedId = '';
      state.selectedRecordId = '';
      state.bookmarkOpen = null;
      state.log = null;
      state.logError = '';
      state.logLoading = true;
      state.showNoisy = false;
      state.status = 'Opening ' + title + '\u2026';
      render();
      const current = () => token === state.requestToken && state.mode === 'bookmark';
      let result;
      try {
        if (!invoke) throw new Error(TRANSPORT);
        const answer = await invoke('open_replay_bookmark', { bookmarkId: id });
        if (!current() || state.selectedBookmarkId !== id) return;
        result = isObject(answer) ? answer : {};
        const b = result.bookmark;
        const wellFormed = isObject(b) && text(b.id) === id && (result.availability === 'available' || result.availability === 'unavailable') &&
          typeof result.partial === 'boolean' && (result.reason === null || result.reason === undefined || typeof result.reason === 'string');
        if (wellFormed) {
          const available = result.availability === 'available';
          listed.recording_status = available ? 'retained' : 'unavailable';
          listed.partial = result.partial;
          listed.reason = available ? null : (result.reason === undefined ? null : result.reason);
        }
        state.status = result.availability === 'available' ? 'Opened ' + title + '.'
          : 'Bookmark unavailable: ' + (text(result.reason) || text(listed.reason) || 'exact evidence unavailable');
      } catch (e) {
        if (!current()) return;
        const reason = failureText(e) || 'bookmark storage unavailable';
        result = { bookmark: listed, availability: 'unavailable', partial: true, reason, frame: null, log: null };
        state.status = 'Bookmark unavailable: ' + reason;
      }
      state.bookmarkOpen = result;
      state.logLoading = false;
      render();
      loadNote(text(listed.replay_id));
      if (result.availability === 'available') reachEvent();
    }

    // The bookmarked entry, centred and focused on the next frame.
    function reachEvent() {
      requestAnimationFrame(() => {
        const entry = rootElement.querySelector('[data-bookmark-event-id]');
        if (!entry || !entry.isConnected) return;
        entry.scrollIntoView({ block: 'center', inline: 'nearest' });
        entry.focus({ preventScroll: true });
      });
    }

    // ---- events -------------------------------------------------------------------------------

    // A chip whose image cannot load takes the look of a card chip without an image; the large
    // preview's image hides.
    rootElement.addEventListener('error', (event) => {
      const img = event.target;
      if (!(img instanceof HTMLImageElement)) return;
      if (img.id === 'card-preview-image') { img.style.display = 'none'; return; }
      const chip = img.closest('[data-log-card]');
      if (!chip || chip.classList.contains('missing')) return;
      img.style.display = 'none';
      chip.classList.add('missing');
      const note = document.createElement('small');
      note.textContent = 'Image unavailable';
      chip.append(note);
    }, true);
    rootElement.addEventListener('click', (event) => {
      const target = event.target instanceof Element ? event.target : null;
      if (!target) return;
      if (target.id === 'card-preview-dialog') { closePreview(); return; }
      const button = target.closest('button');
      if (!button || !rootElement.contains(button) || button.disabled) return;
      const noteId = () => { const s = button.closest('[data-game-note]'); return s ? s.getAttribute('data-note-target') || '' : ''; };
      if (button.id === 'load-game-logs') importReplays();
      else if (button.id === 'back-to-all-game-logs') backToCatalog();
      else if (button.hasAttribute('data-close-preview')) closePreview();
      else if (button.hasAttribute('data-log-card')) openPreview(button.getAttribute('data-card-image'), button.getAttribute('data-card-name'));
      else if (button.hasAttribute('data-replay-id')) selectReplay(button.getAttribute('data-replay-id'));
      else if (button.hasAttribute('data-bookmark-id')) selectBookmark(button.getAttribute('data-bookmark-id'));
      else if (button.hasAttribute('data-game-note-add') || button.hasAttribute('data-game-note-edit')) beginNoteEdit(noteId());
      else if (button.hasAttribute('data-game-note-save')) saveNote(noteId());
      else if (button.hasAttribute('data-game-note-cancel')) cancelNoteEdit(noteId());
      else if (button.hasAttribute('data-game-note-retry')) retryNote(noteId());
    });
    rootElement.addEventListener('change', (event) => {
      const el = event.target;
      if (!(el instanceof HTMLElement)) return;
      if (el.id === 'show-small-actions') { state.showNoisy = el.checked; redrawTurns(); }
      else if (el.id === 'game-log-game-picker') selectReplay(el.value);
    });
    rootElement.addEventListener('input', (event) => {
      const el = event.target;
      if (el instanceof HTMLTextAreaElement && el.hasAttribute('data-game-note-editor')) onNoteInput(el);
    });
    rootElement.addEventListener('compositionstart', () => { composing = true; });
    rootElement.addEventListener('compositionend', () => {
      composing = false;
      if (renderWaiting) { renderWaiting = false; render(); }
    });

    render();
    refreshList();
    return { refreshList, openMatch, selectReplay, pause() {} };
  }

  root.TavoReplay = Object.freeze({ mount, safeImageUrl });
})(typeof window !== 'undefined' ? window : globalThis);
