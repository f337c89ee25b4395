// Panel scope guard: the root of the panel host is the platform's launcher,
// and pages of other programs on the same host sometimes send the window
// there. When the window lands on the launcher's entry page of its start
// address's origin, or on a page that entry page led to, send it back to the
// start address, with a bounce limit so that a loop cannot run forever.
(function () {
  'use strict';

  // Sign-in and hand-off routes that lead back to the panel by themselves.
  const KEEP_PARAMS = ['auth', 'next', 'redirect', 'share', 'vesko_sso', 'signin', 'login', 'ticket'];
  const LAUNCHER_ENTRY_PATHS = ['', '/', '/index.html', '/index.htm', '/home'];
  // A window on this panel may show anything.
  const EXEMPT_PANEL_PATH = '/app/browser';
  const BOUNCE_KEY = 'vesko.scope.bounce';
  const BOUNCE_LIMIT = 3;
  const BOUNCE_WINDOW_MS = 15000;
  const FALLBACK_KEY = 'qxb';
  const FALLBACK_LIMIT = 2;

  // Taken before any page script can replace them.
  const URLCtor = window.URL;
  const JSONParse = JSON.parse;
  const JSONStringify = JSON.stringify;
  const now = Date.now;

  function isLauncherEntry(path) {
    return LAUNCHER_ENTRY_PATHS.indexOf(path) !== -1;
  }

  function parseAddress(text) {
    try {
      return new URLCtor(text);
    } catch (e) {
      return null;
    }
  }

  // Scheme, host and port; compared part by part because addresses of
  // non-web schemes all share the opaque origin "null".
  function sameOrigin(a, b) {
    return a.protocol === b.protocol && a.hostname === b.hostname && a.port === b.port;
  }

  // The address the window must go back to, or '' to leave it alone.
  function scopeTarget(start, here, referrer) {
    try {
      const startUrl = parseAddress(start);
      const hereUrl = parseAddress(here);
      if (!startUrl || !hereUrl) return '';
      if (!sameOrigin(startUrl, hereUrl)) return '';

      const panel = /^\/app\/([^/]+)/.exec(startUrl.pathname);
      if (!panel) return '';
      const ownPath = '/app/' + panel[1];
      if (ownPath === EXEMPT_PANEL_PATH) return '';

      const path = hereUrl.pathname;
      if (path === ownPath || path.startsWith(ownPath + '/')) return '';

      const query = hereUrl.searchParams;
      for (const key of KEEP_PARAMS) {
        if (query.has(key)) return '';
      }

      if (isLauncherEntry(path)) return startUrl.href;

      if (referrer) {
        const referrerUrl = parseAddress(referrer);
        if (referrerUrl && sameOrigin(referrerUrl, startUrl) && isLauncherEntry(referrerUrl.pathname)) {
          return startUrl.href;
        }
      }
      return '';
    } catch (e) {
      return '';
    }
  }

  function replaceAddress(target) {
    try {
      window.location.replace(target);
    } catch (e) {
      // a navigation that fails leaves the page where it is
    }
  }

  // The bounce count from session storage, or null when storage cannot be
  // used (missing, refusing, or holding something that is not JSON).
  function bounceCountFromStorage(storage) {
    const raw = storage.getItem(BOUNCE_KEY);
    if (raw === null) return 0;
    const value = JSONParse(raw);
    if (value !== null && typeof value === 'object' && typeof value.t === 'number' &&
        typeof value.n === 'number' && now() - value.t < BOUNCE_WINDOW_MS) {
      return value.n | 0;
    }
    return 0;
  }

  // Without session storage the count travels in the address itself.
  function fallbackBounce(target, here) {
    const found = /[?&]qxb=(\d+)/.exec(here);
    const count = found ? (Number(found[1]) | 0) : 0;
    if (count >= FALLBACK_LIMIT) return;
    let address;
    try {
      const url = new URLCtor(target);
      url.searchParams.set(FALLBACK_KEY, String(count + 1));
      address = url.href;
    } catch (e) {
      return;
    }
    replaceAddress(address);
  }

  function run() {
    if (window.__QX_SCOPE_GUARD__) return;
    window.__QX_SCOPE_GUARD__ = true;
    window.__qxScopeTarget = scopeTarget;

    if (window.top !== window.self) return;

    const start = window.__QX_PANEL_URL;
    if (typeof start !== 'string' || !start) return;

    const here = String(window.location.href);
    let referrer = '';
    try {
      referrer = document.referrer || '';
    } catch (e) {
      referrer = '';
    }
    const target = scopeTarget(start, here, referrer);
    if (!target) return;

    try {
      const storage = window.sessionStorage;
      const count = bounceCountFromStorage(storage);
      if (count >= BOUNCE_LIMIT) return;
      storage.setItem(BOUNCE_KEY, JSONStringify({ n: count + 1, t: now() }));
    } catch (e) {
      fallbackBounce(target, here);
      return;
    }
    replaceAddress(target);
  }

  try {
    run();
  } catch (e) {
    // the guard never disturbs the page
  }
})();
