// Korvel install bridge: the Korvel catalogue page talks to an install bridge
// with window messages. Here the bridge downloads the package with the page's
// credentials, hands it to the shell in base64 chunks, reports progress and
// state, and has the shell install it without a save dialog.
(function () {
  'use strict';

  // Filled in at build time from config/constants.h.
  const PLATFORM_DOMAIN = '@PLATFORM_DOMAIN@';

  const PANEL_PATH = '/app/korvel-desktop';
  const CHUNK_THRESHOLD = 2 << 20;
  const BASE64_SLICE = 0x8000; // keeps each fromCharCode call's argument count small
  const PROGRESS_INTERVAL_MS = 500;
  const SIZE_SLACK = 4096;

  // Taken before any page script can replace them.
  const PromiseCtor = window.Promise;
  const MapCtor = window.Map;
  const Uint8ArrayCtor = window.Uint8Array;
  const AbortControllerCtor = window.AbortController;
  const fetchFn = window.fetch;
  const btoaFn = window.btoa;
  const fromCharCode = String.fromCharCode;
  // The page's own encoder of byte arrays, where it has one: the same
  // standard text with padding, many times faster than a binary string.
  const nativeToBase64 = typeof Uint8ArrayCtor.prototype.toBase64 === 'function'
    ? Uint8ArrayCtor.prototype.toBase64 : null;
  const decodeComponent = window.decodeURIComponent;
  const now = Date.now;

  function escapeRegExp(text) {
    return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  }

  // "https://", any labels each followed by ".", the platform domain, "/".
  const VESKO_ADDRESS = new RegExp('^https://(?:[a-z0-9-]+\\.)*' + escapeRegExp(PLATFORM_DOMAIN) + '/', 'i');

  function shellInterface() {
    const globalShell = window.__VESKO_SHELL__;
    if (globalShell && typeof globalShell.invoke === 'function') return globalShell;
    const internals = window.__VESKO_SHELL_INTERNALS__;
    if (internals && typeof internals.invoke === 'function') return internals;
    return null;
  }

  function isActive() {
    const path = window.location.pathname;
    if (path !== PANEL_PATH && !path.startsWith(PANEL_PATH + '/')) return false;
    return !!(window.__VESKO_SHELL__ || window.__VESKO_SHELL_INTERNALS__);
  }

  // A promise of the command's answer; a shell failure rejects with its text.
  function call(name, args) {
    let shell;
    try {
      shell = shellInterface();
    } catch (e) {
      shell = null;
    }
    if (!shell) return PromiseCtor.reject(new Error('no shell'));
    try {
      return PromiseCtor.resolve(shell.invoke(name, args || {}));
    } catch (e) {
      return PromiseCtor.reject(e);
    }
  }

  // Shell failures are plain texts; the page's own failures carry a message.
  function failureText(failure) {
    if (failure !== null && typeof failure === 'object' && typeof failure.message === 'string') {
      return failure.message;
    }
    return String(failure);
  }

  function reply(message) {
    try {
      window.postMessage(message, window.location.origin);
    } catch (e) {
      // the page cannot be reached; nothing else to tell it with
    }
  }

  function replyHello() {
    reply({ veskoKorvelReply: 1, op: 'hello', ok: true });
  }

  function replyState(key, state, extra) {
    const message = { veskoKorvelReply: 1, op: 'state', key: key, state: state };
    if (extra) Object.assign(message, extra);
    reply(message);
  }

  function replyProgress(key, received, total, rate) {
    reply({ veskoKorvelReply: 1, op: 'progress', key: key, received: received, total: total, rate: rate });
  }

  // The shell drops its open download; not waited for.
  function dropShellDownload() {
    call('vesko_korvel_cancel', {}).catch(() => {});
  }

  const jobs = new MapCtor();

  // The name of the file in the address: before any query, after the last "/".
  function fileNameOf(url, key) {
    const beforeQuery = url.split('?')[0];
    const lastSegment = beforeQuery.slice(beforeQuery.lastIndexOf('/') + 1);
    const name = decodeComponent(lastSegment);
    return name ? name : String(key) + '.exe';
  }

  function base64Of(bytes) {
    if (nativeToBase64) return nativeToBase64.call(bytes);
    let binary = '';
    for (let at = 0; at < bytes.length; at += BASE64_SLICE) {
      binary += fromCharCode.apply(null, bytes.subarray(at, at + BASE64_SLICE));
    }
    return btoaFn.call(window, binary);
  }

  async function streamAndInstall(job, request, filename) {
    const key = request.key;
    const response = await fetchFn.call(window, request.url, {
      credentials: 'include',
      signal: job.controller ? job.controller.signal : undefined,
    });
    const respondedAt = now();
    if (!response.ok || !response.body) throw new Error('download ' + response.status);

    const length = Number(response.headers.get('content-length'));
    let total = 0;
    if (Number.isFinite(length) && length !== 0) total = length;
    else if (request.size) total = request.size;

    await call('vesko_korvel_begin', { filename: filename, total: total === 0 ? null : total });

    // At most a little over CHUNK_THRESHOLD bytes wait here; the next read
    // waits until the shell has taken them.
    let buffer = [];
    let buffered = 0;
    let received = 0;
    let lastProgressAt = respondedAt;
    let lastProgressCount = 0;

    const sendBuffer = async () => {
      if (buffered === 0) return;
      let bytes = buffer[0];
      if (buffer.length > 1) {
        bytes = new Uint8ArrayCtor(buffered);
        let offset = 0;
        for (const piece of buffer) {
          bytes.set(piece, offset);
          offset += piece.length;
        }
      }
      buffer = [];
      buffered = 0;
      // When the page reads slower than the network, one read can bring
      // everything queued so far, many times the threshold. That goes over
      // in pieces of the threshold, the last one taking a remainder smaller
      // than that, so no chunk reaches twice the threshold.
      let at = 0;
      while (bytes.length - at >= 2 * CHUNK_THRESHOLD) {
        await call('vesko_korvel_chunk', { data: base64Of(bytes.subarray(at, at + CHUNK_THRESHOLD)) });
        at += CHUNK_THRESHOLD;
        if (job.cancelled) throw new Error('cancelled');
      }
      await call('vesko_korvel_chunk', { data: base64Of(at === 0 ? bytes : bytes.subarray(at)) });
    };

    const reader = response.body.getReader();
    for (;;) {
      const read = await reader.read();
      if (job.cancelled) throw new Error('cancelled');
      if (read.done) {
        await sendBuffer();
        break;
      }
      const piece = read.value;
      buffer.push(piece);
      buffered += piece.length;
      received += piece.length;

      const at = now();
      if (at - lastProgressAt >= PROGRESS_INTERVAL_MS) {
        replyProgress(key, received, total, (received - lastProgressCount) * 1000 / (at - lastProgressAt));
        lastProgressAt = at;
        lastProgressCount = received;
      }
      if (buffered >= CHUNK_THRESHOLD) await sendBuffer();
    }

    replyProgress(key, received, total || received, 0);
    replyState(key, 'verifying');

    if (request.size && Math.abs(received - request.size) > SIZE_SLACK) {
      throw new Error('size differs from the catalogue');
    }

    replyState(key, 'installing');
    const kind = request.kind === undefined || request.kind === null || request.kind === '' ? null : request.kind;
    return call('vesko_korvel_install', { kind: kind });
  }

  function forgetJob(key, job) {
    if (jobs.get(key) === job) jobs.delete(key);
  }

  async function install(request) {
    const key = request.key;
    // A request under the key of a running job gets no answer of its own: the
    // job's states answer that key, and a refusal posted under it would read
    // as the running job's end.
    if (jobs.has(key)) return;
    const url = typeof request.url === 'string' ? request.url : '';
    if (!VESKO_ADDRESS.test(url)) {
      replyState(key, 'failed', { reason: 'not a Vesko address' });
      return;
    }
    // The shell has one Korvel download slot: a second job streaming into it
    // would mix two packages in one file, and its failure would drop the other
    // job's download.
    if (jobs.size > 0) {
      replyState(key, 'failed', { reason: 'another install is in progress' });
      return;
    }
    let filename;
    try {
      filename = fileNameOf(url, key);
    } catch (e) {
      replyState(key, 'failed', { reason: 'malformed file name in the address' });
      return;
    }

    const job = { cancelled: false, controller: null };
    try {
      if (typeof AbortControllerCtor === 'function') job.controller = new AbortControllerCtor();
    } catch (e) {
      job.controller = null;
    }
    jobs.set(key, job);

    replyState(key, 'downloading');

    let result;
    try {
      result = await streamAndInstall(job, request, filename);
    } catch (failure) {
      const wasCancelled = job.cancelled;
      forgetJob(key, job);
      // Stops a body that is still arriving after a failed command.
      try {
        if (job.controller) job.controller.abort();
      } catch (e) {
        // already finished
      }
      dropShellDownload();
      replyState(key, wasCancelled ? 'cancelled' : 'failed', { reason: failureText(failure) });
      return;
    }

    forgetJob(key, job);
    if (result && result.exit === 0) {
      replyState(key, 'installed', { path: result.path || '' });
    } else {
      replyState(key, 'failed', { reason: 'installer exit ' + (result ? String(result.exit) : '?') });
    }
  }

  function cancel(request) {
    const job = jobs.get(request.key);
    if (!job) return;
    job.cancelled = true;
    try {
      if (job.controller) job.controller.abort();
    } catch (e) {
      // the fetch is over already
    }
  }

  function listInstalled(request) {
    const id = request.id;
    call('vesko_korvel_installed', {}).then(
      (apps) => reply({ veskoKorvelReply: 1, op: 'installed', id: id, apps: apps == null ? [] : apps }),
      () => reply({ veskoKorvelReply: 1, op: 'installed', id: id, apps: [] }));
  }

  function launch(request) {
    const id = request.id;
    let path;
    try {
      path = request.path === undefined || request.path === null ? '' : String(request.path);
    } catch (e) {
      path = '';
    }
    call('vesko_korvel_launch', { path: path }).then(
      () => reply({ veskoKorvelReply: 1, op: 'launched', id: id }),
      (failure) => {
        let error;
        try {
          error = String(failure);
        } catch (e) {
          error = 'launch failed';
        }
        reply({ veskoKorvelReply: 1, op: 'launched', id: id, error: error });
      });
  }

  function onMessage(event) {
    try {
      if (event.source !== window) return;
      const data = event.data;
      if (!data || data.veskoKorvel !== 1 || typeof data.op !== 'string') return;
      switch (data.op) {
        case 'hello': replyHello(); break;
        case 'installed': listInstalled(data); break;
        case 'launch': launch(data); break;
        case 'cancel': cancel(data); break;
        case 'install': install(data).catch(() => {}); break;
        default: break;
      }
    } catch (e) {
      // a malformed request gets no answer
    }
  }

  try {
    if (!isActive()) return;
    window.addEventListener('message', onMessage);
    // This script runs before the page's own: while the document is still
    // being parsed, the hello waits for the end of it, so that a page that
    // starts listening in any of its scripts hears it.
    if (document.readyState === 'loading') {
      document.addEventListener('DOMContentLoaded', replyHello, { once: true });
    } else {
      replyHello();
    }
  } catch (e) {
    // no bridge for this page
  }
})();
