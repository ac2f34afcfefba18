// The page of `ombrelt serve`: upload songs, follow their separation, listen
// to their stems in sync.
//
// Stable hooks (tests and scripts rely on them):
//   #file-input              the file chooser; choosing files uploads them
//   #drop-zone               the area files can be dropped on (the whole page takes drops too)
//   #set-list                one radio input[name="set"] per model set, value = the set's name
//   #stem-list               one checkbox input[name="stem"] per output of the chosen set
//   #page-error              the last error of an upload or a request (role="alert")
//   #song-list               one li.song-card per song, data-song-id (once the server gave one)
//                            and data-state ("uploading", "queued", "running", "done",
//                            "failed", "cancelled")
//     .song-state .progress-text .song-error .cancel-button .listen-button .download-all
//     .player               the open song's player, inside its card
//       .play-button .seek-bar .time-now
//       li.track-row[data-track=<name>]   .solo-button .mute-button .volume .download-link
//                                         .waveform (a click seeks)
//   window.ombreltPlayer     the open song's player once every track is decoded, else null:
//     .songId, .duration (seconds), .playing, .play(), .pause(), .seek(seconds)
//     .tracks: the stems in the set's order of outputs, then the original mix (name
//       "original"); each {name, currentTime (seconds, read-only), solo, muted, volume,
//       gain (read-only: the gain it plays at now, after solo, mute and volume)}
'use strict';

(function () {
  const POLL_MS = 500;
  const POLL_RETRY_MS = 2000;
  const SEEK_STEP_S = 5;
  // Sources start this far ahead of the context's clock, so that every track
  // is scheduled before the first one begins and they all start together.
  const START_LEAD_S = 0.05;
  const ORIGINAL = 'original';

  const page = {
    sets: [],
    maxUpload: 0,
    cards: new Map(),  // song id -> card element
    uploads: [],       // files waiting to go up, the first one going
    songs: new Map(),  // song id -> last song object
    pollTimer: null,
    player: null,
    audioContext: null,
  };

  const $ = (selector, root) => (root || document).querySelector(selector);

  // ---- small helpers ----

  function formatTime(seconds) {
    const s = Math.max(0, Math.floor(seconds));
    const h = Math.floor(s / 3600);
    const m = Math.floor((s % 3600) / 60);
    const ss = String(s % 60).padStart(2, '0');
    return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`;
  }

  function formatBytes(bytes) {
    const units = ['bytes', 'KiB', 'MiB', 'GiB', 'TiB'];
    let value = bytes;
    let unit = 0;
    while (value >= 1024 && unit < units.length - 1) {
      value /= 1024;
      unit += 1;
    }
    const digits = unit === 0 || value >= 100 || Number.isInteger(value) ? 0 : 1;
    return `${value.toFixed(digits)} ${units[unit]}`;
  }

  function showError(message) {
    const box = $('#page-error');
    box.textContent = message;
    box.hidden = !message;
  }

  // The server's reason from an error response: {"error": "..."}, or a
  // short plain text (the access check's refusals); else the status.
  function errorText(status, bodyText) {
    try {
      const body = JSON.parse(bodyText);
      if (body && typeof body.error === 'string' && body.error) return body.error;
    } catch (e) {
      const text = (bodyText || '').trim();
      if (text && text.length <= 300 && !text.includes('<')) return text;
    }
    if (status === 0) return 'the server did not answer (has it stopped?)';
    return `the server answered ${status}`;
  }

  async function requestJson(method, url) {
    let response;
    try {
      response = await fetch(url, { method, credentials: 'same-origin', cache: 'no-store' });
    } catch (e) {
      return { ok: false, status: 0, error: errorText(0, '') };
    }
    const text = await response.text();
    if (!response.ok) return { ok: false, status: response.status, error: errorText(response.status, text) };
    try {
      return { ok: true, status: response.status, body: JSON.parse(text) };
    } catch (e) {
      return { ok: false, status: response.status, error: 'the server sent something that is not JSON' };
    }
  }

  // ---- model sets and stems ----

  async function loadSets() {
    const answer = await requestJson('GET', '/api/sets');
    const list = $('#set-list');
    if (!answer.ok) {
      list.textContent = '';
      showError(`Cannot read the model sets: ${answer.error}`);
      return;
    }
    page.sets = answer.body.sets || [];
    page.maxUpload = answer.body.max_upload || 0;
    list.textContent = '';
    if (page.sets.length === 0) {
      const none = document.createElement('p');
      none.className = 'muted';
      none.textContent = 'No model set is installed (scripts/get-models.sh installs them).';
      list.append(none);
    }
    const chosen = page.sets.some((s) => s.name === answer.body.chosen) ? answer.body.chosen
      : (page.sets[0] && page.sets[0].name);
    for (const set of page.sets) list.append(setOption(set, set.name === chosen));
    showStems(chosen);
  }

  function setOption(set, checked) {
    const label = document.createElement('label');
    label.className = 'set-option';
    const radio = document.createElement('input');
    radio.type = 'radio';
    radio.name = 'set';
    radio.value = set.name;
    radio.checked = checked;
    radio.addEventListener('change', () => showStems(set.name));
    const title = document.createElement('span');
    const name = document.createElement('span');
    name.className = 'set-name';
    name.textContent = set.label || set.name;
    const word = document.createElement('span');
    word.className = 'set-word';
    word.textContent = set.word ? ` \u2014 ${set.word}` : '';
    title.append(name, word);
    const details = document.createElement('span');
    details.className = 'set-details';
    const family = set.family ? `${set.family}: ` : '';
    details.textContent = `${family}${(set.stems || []).join(', ')} \u00b7 licence: ${set.licence || 'unknown'}`;
    label.append(radio, title, details);
    return label;
  }

  function setLabel(name) {
    const set = page.sets.find((s) => s.name === name);
    return set && set.label ? set.label : name;
  }

  function chosenSet() {
    const radio = $('#set-list input[name="set"]:checked');
    return radio ? page.sets.find((s) => s.name === radio.value) : null;
  }

  function showStems(setName) {
    const set = page.sets.find((s) => s.name === setName);
    const list = $('#stem-list');
    list.textContent = '';
    if (!set) return;
    for (const output of set.outputs || set.stems || []) {
      const label = document.createElement('label');
      label.className = 'stem-option';
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.name = 'stem';
      box.value = output;
      box.checked = true;
      label.append(box, document.createTextNode(output));
      list.append(label);
    }
  }

  // "" when every output is checked (the server then writes them all).
  function chosenStems() {
    const boxes = [...document.querySelectorAll('#stem-list input[name="stem"]')];
    const checked = boxes.filter((b) => b.checked).map((b) => b.value);
    if (checked.length === boxes.length) return '';
    return checked.join(',');
  }

  // ---- uploads ----

  function uploadFiles(files) {
    for (const file of files) uploadFile(file);
  }

  // Checks what can be checked here and lines the file up. Files go up one
  // at a time, in the order given, so that the queue takes them in that
  // order (and each gets the whole connection).
  function uploadFile(file) {
    const set = chosenSet();
    if (!set) {
      showError('Choose a model set first.');
      return;
    }
    const stems = chosenStems();
    if (stems === '' && document.querySelectorAll('#stem-list input[name="stem"]:checked').length === 0) {
      showError('Choose at least one stem.');
      return;
    }
    if (page.maxUpload > 0 && file.size > page.maxUpload) {
      showError(`${file.name}: the file is larger than the upload limit of ${formatBytes(page.maxUpload)} ` +
                '(ombrelt serve --max-upload)');
      return;
    }
    showError('');
    const upload = {
      file,
      query: new URLSearchParams({ name: file.name, set: set.name, stems }),
      card: newCard(),
      shown: {
        id: null, name: file.name, set: set.name, stems, state: 'uploading', fraction: 0,
        progress_text: 'waiting to upload', queue_position: 0, error: null, warnings: [], outputs: [],
      },
      xhr: null,
    };
    upload.card.cancelUpload = () => {
      if (upload.xhr) {
        upload.xhr.abort();
      } else {
        page.uploads.splice(page.uploads.indexOf(upload), 1);
        upload.card.remove();
      }
    };
    fillCard(upload.card, upload.shown);
    page.uploads.push(upload);
    if (page.uploads.length === 1) send(upload);
  }

  function uploadEnded(upload) {
    page.uploads.shift();
    if (page.uploads.length) send(page.uploads[0]);
  }

  function send(upload) {
    const { file, card, shown } = upload;
    const xhr = new XMLHttpRequest();
    upload.xhr = xhr;
    xhr.open('POST', `/api/songs?${upload.query}`);
    xhr.setRequestHeader('Content-Type', 'application/octet-stream');
    xhr.upload.addEventListener('progress', (event) => {
      if (!event.lengthComputable) return;
      shown.fraction = event.loaded / event.total;
      shown.progress_text = `uploading ${Math.floor(shown.fraction * 100)}%  ` +
        `${formatBytes(event.loaded)} of ${formatBytes(event.total)}`;
      fillCard(card, shown);
    });
    const fail = (message) => {
      shown.state = 'failed';
      shown.error = message;
      fillCard(card, shown);
      showError(`${file.name}: ${message}`);
    };
    xhr.addEventListener('load', () => {
      uploadEnded(upload);
      if (xhr.status !== 201) {
        fail(errorText(xhr.status, xhr.responseText));
        return;
      }
      let song;
      try {
        song = JSON.parse(xhr.responseText);
      } catch (e) {
        fail('the server sent something that is not JSON');
        return;
      }
      page.cards.set(song.id, card);
      updateSong(song);
      schedulePoll(0);
    });
    xhr.addEventListener('error', () => {
      uploadEnded(upload);
      fail(errorText(0, ''));
    });
    xhr.addEventListener('abort', () => {
      uploadEnded(upload);
      card.remove();
    });
    shown.progress_text = 'uploading';
    fillCard(card, shown);
    xhr.send(file);
  }

  function watchDrops() {
    const zone = $('#drop-zone');
    const input = $('#file-input');
    input.addEventListener('change', () => {
      uploadFiles([...input.files]);
      input.value = '';  // so that choosing the same file again uploads it again
    });
    // A file dropped anywhere is uploaded rather than opened by the browser.
    document.addEventListener('dragover', (event) => {
      event.preventDefault();
      zone.classList.add('dragging');
    });
    document.addEventListener('dragleave', (event) => {
      if (!event.relatedTarget) zone.classList.remove('dragging');
    });
    document.addEventListener('drop', (event) => {
      event.preventDefault();
      zone.classList.remove('dragging');
      if (event.dataTransfer && event.dataTransfer.files.length) uploadFiles([...event.dataTransfer.files]);
    });
  }

  // ---- the song cards ----

  function newCard() {
    const card = $('#song-template').content.firstElementChild.cloneNode(true);
    $('.cancel-button', card).addEventListener('click', () => cancelSong(card));
    $('.listen-button', card).addEventListener('click', () => toggleListen(card));
    $('#song-list').append(card);
    $('#no-songs').hidden = true;
    return card;
  }

  const STATE_WORDS = {
    uploading: 'uploading', queued: 'queued', running: 'separating', done: 'done',
    failed: 'failed', cancelled: 'cancelled',
  };

  function fillCard(card, song) {
    const state = song.state;
    card.dataset.state = state;
    if (song.id != null) card.dataset.songId = String(song.id);
    $('.song-name', card).textContent = song.name;
    $('.song-state', card).textContent = STATE_WORDS[state] || state;
    $('.song-set', card).textContent = `set ${setLabel(song.set)}`;
    $('.song-stems', card).textContent = song.stems ? song.stems.split(',').join(', ') : 'all stems';

    const active = state === 'uploading' || state === 'queued' || state === 'running';
    $('.song-progress', card).hidden = !active;
    const percent = Math.round(Math.min(1, Math.max(0, song.fraction || 0)) * 1000) / 10;
    $('.progress-fill', card).style.width = `${percent}%`;
    const bar = $('.progress-bar', card);
    bar.setAttribute('aria-valuenow', String(percent));
    bar.setAttribute('aria-label', `Progress of ${song.name}`);
    let text = song.progress_text || '';
    if (state === 'queued') text = `position ${song.queue_position} in the queue`;
    else if (state === 'running' && !text) text = 'starting';
    $('.progress-text', card).textContent = text;

    const error = $('.song-error', card);
    error.textContent = state === 'failed' && song.error ? song.error : '';
    error.hidden = !error.textContent;
    const warnings = $('.song-warnings', card);
    warnings.textContent = (song.warnings || []).join('\n');
    warnings.hidden = !warnings.textContent;

    const cancel = $('.cancel-button', card);
    cancel.hidden = !active;
    cancel.setAttribute('aria-label', `Cancel ${song.name}`);
    const listen = $('.listen-button', card);
    listen.hidden = state !== 'done';
    const open = page.player && page.player.card === card;
    listen.textContent = open ? 'Close player' : 'Listen';
    listen.setAttribute('aria-expanded', open ? 'true' : 'false');
    const all = $('.download-all', card);
    all.hidden = state !== 'done' || !song.all_url;
    if (song.all_url) all.href = song.all_url;
  }

  // Takes the server's word on a song; returns the state it had before
  // (undefined for a song this page has not shown yet).
  function updateSong(song) {
    let card = page.cards.get(song.id);
    if (!card) {
      // A song this page has not sent (another window's) gets its card, but
      // not while an upload is going: that song may be the upload's own,
      // whose card is waiting for the server's answer.
      if (page.uploads.length && page.uploads[0].xhr) return undefined;
      card = newCard();
      page.cards.set(song.id, card);
    }
    const before = page.songs.get(song.id);
    page.songs.set(song.id, song);
    fillCard(card, song);
    return before ? before.state : undefined;
  }

  async function cancelSong(card) {
    if (card.cancelUpload && !card.dataset.songId) {
      card.cancelUpload();
      return;
    }
    const id = card.dataset.songId;
    const answer = await requestJson('POST', `/api/songs/${id}/cancel`);
    if (answer.ok) updateSong(answer.body);
    else if (answer.status !== 409) showError(`${page.songs.get(Number(id)).name}: ${answer.error}`);
    schedulePoll(0);
  }

  // ---- following the queue ----

  function schedulePoll(delay) {
    clearTimeout(page.pollTimer);
    page.pollTimer = setTimeout(poll, delay);
  }

  async function poll() {
    page.pollTimer = null;
    const answer = await requestJson('GET', '/api/songs');
    if (!answer.ok) {
      showError(`Cannot read the songs: ${answer.error}`);
      schedulePoll(POLL_RETRY_MS);
      return;
    }
    let busy = false;
    for (const song of answer.body.songs || []) {
      const before = updateSong(song);
      if (song.state === 'queued' || song.state === 'running') busy = true;
      // A song that has just finished opens its player unless another is open.
      if (song.state === 'done' && before && before !== 'done' && !page.player) openPlayer(page.cards.get(song.id));
    }
    if (busy) schedulePoll(POLL_MS);
  }

  // ---- the player ----

  function audioContext() {
    if (!page.audioContext) {
      // The stems are 44.1 kHz: a context at that rate plays them without
      // resampling; a browser that refuses the rate gets its own.
      try {
        page.audioContext = new AudioContext({ sampleRate: 44100, latencyHint: 'playback' });
      } catch (e) {
        page.audioContext = new AudioContext();
      }
    }
    return page.audioContext;
  }

  function toggleListen(card) {
    if (page.player && page.player.card === card) closePlayer();
    else openPlayer(card);
  }

  function closePlayer() {
    const player = page.player;
    if (!player) return;
    page.player = null;
    window.ombreltPlayer = null;
    player.close();
    fillCard(player.card, page.songs.get(player.songId));
  }

  function openPlayer(card) {
    closePlayer();
    const song = page.songs.get(Number(card.dataset.songId));
    if (!song || song.state !== 'done') return;
    page.player = new Player(song, card);
    fillCard(card, song);
  }

  // One track of the player: a decoded file played through its own gain.
  class Track {
    constructor(player, name, url, downloadName) {
      this.player = player;
      this.name = name;
      this.url = url;
      this.downloadName = downloadName;
      this.buffer = null;
      this.source = null;
      this.startedAt = 0;    // context time its source starts at
      this.startOffset = 0;  // position in the file it starts from
      this.state = { solo: false, muted: name === ORIGINAL, volume: 1 };
      this.gainNode = player.context.createGain();
      this.gainNode.connect(player.context.destination);
      this.row = null;
      this.peaks = null;
    }

    get solo() { return this.state.solo; }
    set solo(on) { this.state.solo = Boolean(on); this.player.applyGains(); }
    get muted() { return this.state.muted; }
    set muted(on) { this.state.muted = Boolean(on); this.player.applyGains(); }
    get volume() { return this.state.volume; }
    set volume(v) { this.state.volume = Math.min(1, Math.max(0, Number(v) || 0)); this.player.applyGains(); }
    get gain() { return this.gainNode.gain.value; }
    get duration() { return this.buffer ? this.buffer.duration : 0; }

    // Where this track's own source is in its file now.
    get currentTime() {
      if (!this.player.playing || !this.source) return Math.min(this.player.offset, this.duration);
      const elapsed = Math.max(0, this.player.context.currentTime - this.startedAt);
      return Math.min(this.startOffset + elapsed, this.duration);
    }

    start(when, offset) {
      if (!this.buffer) return;
      const source = this.player.context.createBufferSource();
      source.buffer = this.buffer;
      source.connect(this.gainNode);
      if (offset < this.buffer.duration) source.start(when, offset);
      this.source = source;
      this.startedAt = when;
      this.startOffset = offset;
    }

    stop() {
      if (!this.source) return;
      this.source.onended = null;
      try {
        this.source.stop();
      } catch (e) { /* never started: nothing to stop */ }
      this.source.disconnect();
      this.source = null;
    }
  }

  class Player {
    constructor(song, card) {
      this.songId = song.id;
      this.card = card;
      this.context = audioContext();
      this.playing = false;
      this.offset = 0;  // the position while paused, and the one the last start began at
      this.duration = 0;
      this.closed = false;
      this.frame = 0;
      this.seeking = false;

      const stems = (song.outputs || []).map((o) => new Track(this, o.name, o.url, o.file));
      const original = new Track(this, ORIGINAL, song.original_url, null);
      this.tracks = [...stems, original];
      this.stems = stems;
      this.original = original;

      this.root = $('#player-template').content.firstElementChild.cloneNode(true);
      this.root.setAttribute('aria-label', `Player of ${song.name}`);
      $('.player-slot', card).append(this.root);
      this.buildTransport();
      // The original first: the reference the stems are heard against.
      const rows = $('.tracks', this.root);
      rows.append(this.buildRow(original, 'O'));
      stems.forEach((track, i) => rows.append(this.buildRow(track, i < 9 ? String(i + 1) : '')));
      this.resizeObserver = new ResizeObserver(() => this.drawWaveforms());
      for (const track of this.tracks) this.resizeObserver.observe($('.waveform', track.row));
      this.applyGains();
      this.load();
    }

    buildTransport() {
      this.playButton = $('.play-button', this.root);
      this.seekBar = $('.seek-bar', this.root);
      this.playButton.addEventListener('click', () => this.toggle());
      this.seekBar.addEventListener('input', () => {
        this.seeking = true;
        this.seek(Number(this.seekBar.value));
      });
      this.seekBar.addEventListener('change', () => { this.seeking = false; });
      this.setControlsEnabled(false);
    }

    buildRow(track, key) {
      const row = $('#track-template').content.firstElementChild.cloneNode(true);
      track.row = row;
      row.dataset.track = track.name;
      const title = track.name === ORIGINAL ? 'original mix' : track.name;
      if (track.name === ORIGINAL) row.classList.add('original');
      $('.track-key', row).textContent = key;
      $('.track-name', row).textContent = title;
      const solo = $('.solo-button', row);
      solo.setAttribute('aria-label', `Solo ${title}${key ? ` (key ${key})` : ''}`);
      solo.title = solo.getAttribute('aria-label');
      solo.addEventListener('click', () => { track.solo = !track.solo; });
      const mute = $('.mute-button', row);
      mute.setAttribute('aria-label', `Mute ${title}`);
      mute.title = mute.getAttribute('aria-label');
      mute.addEventListener('click', () => { track.muted = !track.muted; });
      const volume = $('.volume', row);
      volume.setAttribute('aria-label', `Volume of ${title}`);
      volume.addEventListener('input', () => { track.volume = Number(volume.value); });
      const link = $('.download-link', row);
      if (track.downloadName) {
        link.href = track.url;
        link.setAttribute('aria-label', `Download ${title} (${track.downloadName})`);
        link.title = link.getAttribute('aria-label');
      } else {
        link.hidden = true;  // the original is the user's own file
        link.removeAttribute('download');
        link.setAttribute('aria-hidden', 'true');
        link.tabIndex = -1;
      }
      $('.waveform', row).addEventListener('click', (event) => {
        if (!this.duration) return;
        const box = event.currentTarget.getBoundingClientRect();
        this.seek(((event.clientX - box.left) / box.width) * this.duration);
      });
      return row;
    }

    setControlsEnabled(on) {
      this.playButton.disabled = !on;
      this.seekBar.disabled = !on;
    }

    status(text) {
      $('.player-status', this.root).textContent = text;
    }

    async load() {
      let loaded = 0;
      const failures = [];
      this.status(`Loading ${this.tracks.length} tracks...`);
      await Promise.all(this.tracks.map(async (track) => {
        try {
          const response = await fetch(track.url, { credentials: 'same-origin' });
          if (!response.ok) throw new Error(errorText(response.status, await response.text()));
          const bytes = await response.arrayBuffer();
          track.buffer = await this.context.decodeAudioData(bytes);
          track.peaks = peaksOf(track.buffer);
        } catch (e) {
          failures.push(track.name === ORIGINAL
            ? 'the original cannot be played in this browser'
            : `${track.name}: ${e && e.message ? e.message : e}`);
          track.row.classList.add('unavailable');
        }
        loaded += 1;
        if (!this.closed) this.status(`Loading tracks: ${loaded} of ${this.tracks.length}...`);
      }));
      if (this.closed) return;
      this.duration = Math.max(0, ...this.tracks.map((t) => t.duration));
      this.seekBar.max = String(this.duration || 1);
      $('.time-total', this.root).textContent = formatTime(this.duration);
      this.status(failures.join('; '));
      this.drawWaveforms();
      this.setControlsEnabled(this.duration > 0);
      if (this.duration > 0) window.ombreltPlayer = this;
      this.tick();
    }

    drawWaveforms() {
      for (const track of this.tracks) drawWaveform($('.waveform-canvas', track.row), track);
    }

    // Solo wins over everything: while any track is soloed only the soloed
    // ones sound; otherwise every unmuted track does, at its volume.
    applyGains() {
      const anySolo = this.tracks.some((t) => t.state.solo);
      for (const track of this.tracks) {
        const s = track.state;
        const gain = anySolo ? (s.solo ? s.volume : 0) : (s.muted ? 0 : s.volume);
        track.gainNode.gain.value = gain;
        if (!track.row) continue;
        track.row.classList.toggle('silent', gain === 0);
        $('.solo-button', track.row).setAttribute('aria-pressed', String(s.solo));
        $('.mute-button', track.row).setAttribute('aria-pressed', String(s.muted));
        $('.volume', track.row).value = String(s.volume);
      }
    }

    // Digit n solos stem n alone; 0, or n again while stem n is the only
    // one soloed, clears every solo.
    soloKey(n) {
      const target = n === 0 ? null : (n === 'original' ? this.original : this.stems[n - 1]);
      if (n !== 0 && !target) return;
      const alone = target && target.state.solo && this.tracks.every((t) => t === target || !t.state.solo);
      for (const track of this.tracks) track.state.solo = !alone && track === target;
      this.applyGains();
    }

    position() {
      if (!this.playing) return this.offset;
      const lead = this.tracks.find((t) => t.source);
      if (!lead) return this.offset;
      const elapsed = Math.max(0, this.context.currentTime - lead.startedAt);
      return Math.min(this.duration, lead.startOffset + elapsed);
    }

    // Every source starts at the same context time from the same offset, so
    // the tracks stay together to the sample.
    startAll(offset) {
      const when = this.context.currentTime + START_LEAD_S;
      for (const track of this.tracks) track.start(when, offset);
      const longest = this.tracks.reduce((a, b) => (b.duration > a.duration ? b : a));
      if (longest.source) longest.source.onended = () => this.ended();
    }

    stopAll() {
      for (const track of this.tracks) track.stop();
    }

    play() {
      if (this.playing || !this.duration) return;
      this.context.resume();
      if (this.offset >= this.duration) this.offset = 0;
      this.playing = true;
      this.startAll(this.offset);
      this.showPlaying();
    }

    pause() {
      if (!this.playing) return;
      this.offset = this.position();
      this.playing = false;
      this.stopAll();
      this.showPlaying();
    }

    toggle() {
      if (this.playing) this.pause();
      else this.play();
    }

    seek(seconds) {
      if (!this.duration) return;
      const to = Math.min(this.duration, Math.max(0, Number(seconds) || 0));
      this.offset = to;
      if (this.playing) {
        this.stopAll();
        this.startAll(to);
      }
      this.showPosition();
    }

    ended() {
      if (!this.playing) return;
      this.playing = false;
      this.stopAll();
      this.offset = this.duration;
      this.showPlaying();
    }

    showPlaying() {
      this.playButton.classList.toggle('playing', this.playing);
      this.playButton.setAttribute('aria-label', this.playing ? 'Pause' : 'Play');
      this.showPosition();
    }

    showPosition() {
      const at = this.position();
      if (!this.seeking) this.seekBar.value = String(at);
      $('.time-now', this.root).textContent = formatTime(at);
      const left = this.duration ? `${(at / this.duration) * 100}%` : '0';
      for (const track of this.tracks) $('.playhead', track.row).style.left = left;
    }

    tick() {
      if (this.closed) return;
      this.showPosition();
      this.frame = requestAnimationFrame(() => this.tick());
    }

    close() {
      this.closed = true;
      cancelAnimationFrame(this.frame);
      this.resizeObserver.disconnect();
      this.playing = false;
      this.stopAll();
      for (const track of this.tracks) track.gainNode.disconnect();
      this.root.remove();
    }
  }

  // ---- waveforms ----

  const PEAK_BUCKETS = 2048;

  // Lowest and highest sample of any channel in each of PEAK_BUCKETS equal
  // stretches of the buffer (a mean of the channels would hide what is
  // panned to one side).
  function peaksOf(buffer) {
    const channels = [];
    for (let c = 0; c < buffer.numberOfChannels; c += 1) channels.push(buffer.getChannelData(c));
    const n = buffer.length;
    const buckets = Math.max(1, Math.min(PEAK_BUCKETS, n));
    const low = new Float32Array(buckets);
    const high = new Float32Array(buckets);
    let loudest = 0;
    for (let b = 0; b < buckets; b += 1) {
      const from = Math.floor((b * n) / buckets);
      const to = Math.floor(((b + 1) * n) / buckets);
      let lo = 0;
      let hi = 0;
      for (const data of channels) {
        for (let i = from; i < to; i += 1) {
          const v = data[i];
          if (v < lo) lo = v;
          else if (v > hi) hi = v;
        }
      }
      low[b] = lo;
      high[b] = hi;
      loudest = Math.max(loudest, hi, -lo);
    }
    return { low, high, loudest };
  }

  function drawWaveform(canvas, track) {
    const ratio = window.devicePixelRatio || 1;
    const width = Math.max(1, Math.round(canvas.clientWidth * ratio));
    const height = Math.max(1, Math.round(canvas.clientHeight * ratio));
    if (canvas.width !== width) canvas.width = width;
    if (canvas.height !== height) canvas.height = height;
    const g = canvas.getContext('2d');
    g.clearRect(0, 0, width, height);
    if (!track.peaks) return;
    const style = getComputedStyle(document.documentElement);
    g.fillStyle = style.getPropertyValue(track.name === ORIGINAL ? '--wave-original' : '--wave').trim();
    // Tracks shorter than the longest are drawn to their own length.
    const span = track.player.duration ? track.duration / track.player.duration : 1;
    const columns = Math.max(1, Math.round(width * span));
    const { low, high } = track.peaks;
    // Every track on the scale of the song's loudest one, so that their
    // sizes compare.
    const full = Math.max(1e-6, ...track.player.tracks.map((t) => (t.peaks ? t.peaks.loudest : 0)));
    const mid = height / 2;
    for (let x = 0; x < columns; x += 1) {
      const from = Math.floor((x * low.length) / columns);
      const to = Math.max(from + 1, Math.floor(((x + 1) * low.length) / columns));
      let lo = 0;
      let hi = 0;
      for (let b = from; b < to; b += 1) {
        if (low[b] < lo) lo = low[b];
        if (high[b] > hi) hi = high[b];
      }
      const top = mid - Math.min(1, hi / full) * mid;
      const bottom = mid - Math.max(-1, lo / full) * mid;
      g.fillRect(x, top, 1, Math.max(1, bottom - top));
    }
  }

  // ---- keyboard ----

  // The keys a focused input needs for itself; the page takes the others.
  const ARROWS = ['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown'];
  const INPUT_KEYS = {
    range: ARROWS,            // a slider moves with the arrows; space still plays
    checkbox: [' '],          // space ticks it; digits still solo
    radio: [' ', ...ARROWS],
    file: [' ', 'Enter'],
    button: [], submit: [], reset: [],
  };

  function controlOwnsKey(target, key) {
    if (!target || !target.tagName) return false;
    if (target.isContentEditable) return true;
    const tag = target.tagName;
    if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
    if (tag !== 'INPUT') return false;
    const owned = INPUT_KEYS[(target.type || '').toLowerCase()];
    return owned ? owned.includes(key) : true;  // any other input is typed in
  }

  function onKey(event) {
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    if (controlOwnsKey(event.target, event.key)) return;
    const player = page.player;
    if (!player || !player.duration) return;
    const key = event.key;
    if (key === ' ') {
      // Space plays and pauses even on a focused button; Enter presses it.
      event.preventDefault();
      if (!event.repeat) player.toggle();
    } else if (/^[0-9]$/.test(key)) {
      event.preventDefault();
      player.soloKey(Number(key));
    } else if (key === 'o' || key === 'O') {
      event.preventDefault();
      player.soloKey('original');
    } else if (key === 'ArrowLeft' || key === 'ArrowRight') {
      event.preventDefault();
      player.seek(player.position() + (key === 'ArrowLeft' ? -SEEK_STEP_S : SEEK_STEP_S));
    }
  }

  // A button fires its click on the release of space; held back so that
  // space only plays and pauses.
  function onKeyUp(event) {
    const player = page.player;
    if (event.key === ' ' && player && player.duration && !controlOwnsKey(event.target, event.key)) {
      event.preventDefault();
    }
  }

  // ---- start ----

  window.ombreltPlayer = null;
  document.addEventListener('keydown', onKey);
  document.addEventListener('keyup', onKeyUp);
  document.addEventListener('DOMContentLoaded', () => {
    watchDrops();
    loadSets();
    schedulePoll(0);
  });
}());
