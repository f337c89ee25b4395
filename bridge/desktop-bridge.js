// Desktop bridge: tells panel code that it runs inside the desktop shell and
// answers the platform's text-to-speech messages with the shell's speech
// commands. Panel pages post these messages to their parent; in our top frame
// the parent is the window itself, so they arrive here unchanged.
(function () {
  'use strict';

  // Filled in at build time from config/constants.h.
  const PLATFORM_DOMAIN = '@PLATFORM_DOMAIN@';

  const MAX_TEXT = 400;
  const DEFAULT_LANG = 'fa-IR';
  const DEFAULT_RATE = 1.0;
  const TYPE_PREFIX = 'vesko.tts.';

  // Taken before any page script can replace them.
  const PromiseCtor = window.Promise;
  const URLCtor = window.URL;

  try {
    if (window.__VESKO_DESKTOP_BRIDGE_INSTALLED__) return;
    window.__VESKO_DESKTOP_BRIDGE_INSTALLED__ = true;
    window.__VESKO_DESKTOP__ = true;
  } catch (e) {
    return;
  }

  let nativeTtsProbed = false;
  let nativeTtsAvailable = false;

  function ignore() {}

  // A promise of the command's answer, or null when the shell's interface is
  // missing or the call throws at once.
  function invoke(name, args) {
    try {
      const shell = window.__VESKO_SHELL__;
      if (!shell || typeof shell.invoke !== 'function') return null;
      const pending = shell.invoke(name, args);
      if (!pending || typeof pending.then !== 'function') return null;
      return pending;
    } catch (e) {
      return null;
    }
  }

  function isTrustedOrigin(origin) {
    if (origin === window.location.origin) return true;
    let host;
    try {
      host = new URLCtor(origin).hostname;
    } catch (e) {
      return false; // "null" and anything else that is not an address
    }
    return host === PLATFORM_DOMAIN || host.endsWith('.' + PLATFORM_DOMAIN) ||
      host === 'localhost' || host === '127.0.0.1';
  }

  // Asks the shell once per page load; until that answer is in, speech counts
  // as unavailable.
  function probeNativeTts() {
    if (nativeTtsProbed) return PromiseCtor.resolve(nativeTtsAvailable);
    nativeTtsProbed = true;
    const pending = invoke('tts_available', {});
    if (!pending) {
      nativeTtsAvailable = false;
      return PromiseCtor.resolve(false);
    }
    return PromiseCtor.resolve(pending).then(
      (result) => { nativeTtsAvailable = !!result; return nativeTtsAvailable; },
      () => { nativeTtsAvailable = false; return false; });
  }

  // The first MAX_TEXT code units, less a high surrogate left at the end by
  // the cut: alone it is no character, and the shell cannot read the call.
  function cutText(text) {
    const cut = text.slice(0, MAX_TEXT);
    const last = cut.charCodeAt(cut.length - 1);
    return last >= 0xD800 && last <= 0xDBFF ? cut.slice(0, cut.length - 1) : cut;
  }

  function speak(data) {
    const text = typeof data.text === 'string' ? cutText(data.text).trim() : '';
    if (!text) return;
    const lang = typeof data.lang === 'string' ? data.lang : DEFAULT_LANG;
    const rate = typeof data.rate === 'number' && data.rate > 0 && data.rate <= 2 ? data.rate : DEFAULT_RATE;
    probeNativeTts().then((available) => {
      if (!available) return;
      const pending = invoke('tts_speak', { text: text, lang: lang, rate: rate });
      if (pending) PromiseCtor.resolve(pending).catch(ignore);
    }).catch(ignore);
  }

  function stop() {
    if (!nativeTtsAvailable) return;
    const pending = invoke('tts_stop', {});
    if (pending) PromiseCtor.resolve(pending).catch(ignore);
  }

  // Silence on a false probe tells the page to use its own speech output.
  function ping(event) {
    const source = event.source;
    const origin = event.origin;
    probeNativeTts().then((available) => {
      if (!available) return;
      try {
        (source || window).postMessage({ type: 'vesko.tts.pong' }, origin === 'null' ? '*' : origin);
      } catch (e) {
        // the frame went away or its origin changed
      }
    }).catch(ignore);
  }

  function onMessage(event) {
    try {
      const data = event.data;
      if (!data || typeof data.type !== 'string' || !data.type.startsWith(TYPE_PREFIX)) return;
      if (!isTrustedOrigin(event.origin)) return;
      switch (data.type) {
        case 'vesko.tts.speak': speak(data); break;
        case 'vesko.tts.stop': stop(); break;
        case 'vesko.tts.ping': ping(event); break;
        default: break; // our own pong coming back, or an unknown request
      }
    } catch (e) {
      // a malformed message gets no answer
    }
  }

  try {
    window.addEventListener('message', onMessage);
  } catch (e) {
    // nothing to answer with
  }
})();
