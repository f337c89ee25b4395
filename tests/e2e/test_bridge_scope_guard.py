"""The panel scope guard in the real main window: landings on the launcher's
entry pages of the panel host are sent back to the start address, with a
bounce limit kept in session storage (or in the address when storage is
unusable); everything else, and every frame, is left alone."""

import json
import time
import urllib.parse

from harness import E2ETestCase, PANEL_URL, main, wait_until

HOST = "app.vesko.io"
BASE = "https://app.vesko.io"
PANEL_PATH = "/app/sleep"


class ScopeGuard(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.start_program(env={"VESKO_SHARED_SIGNIN": "0"})
        self.platform.wait_for_load(host=HOST, path=PANEL_PATH)

    # Page side -----------------------------------------------------------
    def in_page(self, script, host=HOST, path=PANEL_PATH):
        rep = self.platform.run_in_page(script, host=host, path=path)
        self.assertTrue(rep.get("ok"), rep)
        return rep.get("value")

    def loads(self, since=0):
        return [r for r in self.platform.reports(since)
                if (r.get("data") or {}).get("kind") == "load" and r["data"].get("top")]

    def last_seq(self):
        reports = self.platform.reports()
        return reports[-1]["seq"] if reports else 0

    def go(self, url, host=HOST, path=PANEL_PATH):
        """Navigate the top page from the page at host+path; gives the report
        sequence number to look for the outcome after."""
        since = self.last_seq()
        self.in_page("setTimeout(function () { location.assign(%s); }, 30); true" % json.dumps(url),
                     host=host, path=path)
        return since

    def wait_landing(self, since, href):
        def find():
            for r in self.loads(since):
                if r["data"]["href"] == href:
                    return r
            return None
        return wait_until(find, interval=0.05, what="a top page load of %s" % href)

    def assert_bounced(self, url, since):
        self.wait_landing(since, PANEL_URL)

    def assert_stays(self, url, since):
        landed = self.wait_landing(since, url)
        u = urllib.parse.urlsplit(url)
        # Still there a moment later, and the panel was not loaded again (the
        # guard acts at the document's start, so a bounce would be on its
        # way by now; no signal tells of one that never comes).
        time.sleep(0.6)
        here = self.in_page("location.href", host=u.hostname, path=u.path or "/")
        self.assertEqual(here, url)
        self.assertEqual([r for r in self.loads(landed["seq"]) if r["data"]["href"] == PANEL_URL], [])

    def back_to_panel(self, host=HOST, path=PANEL_PATH):
        since = self.go(PANEL_URL, host=host, path=path)
        self.wait_landing(since, PANEL_URL)

    def forget_bounces(self):
        self.in_page("sessionStorage.removeItem('vesko.scope.bounce'); true")

    # Tests -----------------------------------------------------------------
    def test_launcher_entry_pages_send_the_window_back(self):
        for path in ("/", "/index.html", "/index.htm", "/home"):
            with self.subTest(path=path):
                self.forget_bounces()
                length = self.in_page("history.length")
                since = self.go(BASE + path)
                self.assert_bounced(BASE + path, since)
                # The launcher's page was replaced, not added to the history.
                self.assertEqual(self.in_page("history.length"), length + 1)

    def test_pages_that_are_left_alone(self):
        cases = [
            BASE + "/?auth=1",
            BASE + "/?next=",
            BASE + "/index.html?ticket=t&x=1",
            BASE + "/app/sleep/",
            BASE + "/app/sleep/settings",
            BASE + "/app/sleepy",
            BASE + "/app/other",
            BASE + "/api/x",
            BASE + "/photos",
            BASE + "/Home",
            "https://sub.vesko.io/",
            "https://vesko.io/",
            "http://app.vesko.io/",
        ]
        for url in cases:
            with self.subTest(url=url):
                self.forget_bounces()
                since = self.go(url)
                self.assert_stays(url, since)
                u = urllib.parse.urlsplit(url)
                self.back_to_panel(host=u.hostname, path=u.path or "/")

    def test_pages_reached_from_the_launcher_are_sent_back(self):
        # The launcher's entry page itself stays when it carries a sign-in key;
        # a page it leads to on the same origin is sent back.
        since = self.go(BASE + "/?auth=1")
        self.assert_stays(BASE + "/?auth=1", since)
        since = self.go(BASE + "/app/other", path="/")
        landed = self.wait_landing(since, PANEL_URL)
        self.assertTrue(landed)
        # The same page reached from another page of it is left alone.
        since = self.go(BASE + "/app/other/list")
        self.assert_stays(BASE + "/app/other/list", since)
        since = self.go(BASE + "/app/other", path="/app/other/list")
        self.assert_stays(BASE + "/app/other", since)

    def test_three_bounces_within_15_seconds_then_none(self):
        self.forget_bounces()
        for n in range(1, 4):
            since = self.go(BASE + "/")
            self.assert_bounced(BASE + "/", since)
            stored = self.in_page("sessionStorage.getItem('vesko.scope.bounce')")
            self.assertEqual(list(json.loads(stored).keys()), ["n", "t"])
            self.assertEqual(json.loads(stored)["n"], n)
        since = self.go(BASE + "/")
        self.assert_stays(BASE + "/", since)
        # A counter older than 15 s counts as none.
        self.in_page("sessionStorage.setItem('vesko.scope.bounce',"
                     " JSON.stringify({n: 3, t: Date.now() - 15001})); true", path="/")
        since = self.go(BASE + "/home", path="/")
        self.assert_bounced(BASE + "/home", since)
        self.assertEqual(json.loads(self.in_page("sessionStorage.getItem('vesko.scope.bounce')"))["n"], 1)

    def test_count_from_the_address_when_storage_is_unusable(self):
        # A stored value that is not JSON makes session storage unusable for
        # the guard; the count then travels in the "qxb" query key.
        self.in_page("sessionStorage.setItem('vesko.scope.bounce', '{not json'); true")
        cases = [
            # (landing, where it ends)
            (BASE + "/", PANEL_URL + "&qxb=1"),
            (BASE + "/?qxb=1", PANEL_URL + "&qxb=2"),
            (BASE + "/?a=1&qxb=1&qxb=7", PANEL_URL + "&qxb=2"),
            (BASE + "/?qxb=2", None),
        ]
        for url, target in cases:
            with self.subTest(url=url):
                since = self.go(url, path=PANEL_PATH)
                if target is None:
                    self.assert_stays(url, since)
                else:
                    self.wait_landing(since, target)
                    self.assertEqual(self.in_page("sessionStorage.getItem('vesko.scope.bounce')"),
                                     "{not json")

    def test_frames_never_navigate(self):
        since = self.go(BASE + "/__embed?src=" + urllib.parse.quote(BASE + "/", safe=""))
        frame = self.platform.wait_for_load(host=HOST, path="/", top=False)
        self.assertEqual(frame["data"]["href"], BASE + "/")
        time.sleep(0.6)
        frames = [r for r in self.platform.reports(since)
                  if (r.get("data") or {}).get("kind") == "load" and not r["data"].get("top")]
        self.assertEqual([r["data"]["href"] for r in frames], [BASE + "/"])
        self.assertEqual([r for r in self.loads(since) if r["data"]["href"] == PANEL_URL], [])

    def test_scope_target(self):
        start = PANEL_URL
        cases = [
            # (start, here, referrer, expected)
            (start, BASE + "/", "", PANEL_URL),
            (start, BASE, "", PANEL_URL),
            (start, BASE + "/home?x=1", "", PANEL_URL),
            (start, BASE + "/?auth", "", ""),
            (start, BASE + "/?Auth=1", "", PANEL_URL),
            (start, BASE + "/?vesko_sso=1", "", ""),
            (start, BASE + "/?signin=1", "", ""),
            (start, BASE + "/?login=", "", ""),
            (start, BASE + "/?share=1", "", ""),
            (start, BASE + "/?redirect=/x", "", ""),
            (start, BASE + "/app/sleep?x=1", "", ""),
            (start, BASE + "/app/sleepy", BASE + "/", PANEL_URL),
            (start, BASE + "/app/other", BASE + "/index.htm", PANEL_URL),
            (start, BASE + "/app/other", BASE + "/app/other/list", ""),
            (start, BASE + "/app/other", "https://sub.vesko.io/", ""),
            (start, BASE + "/app/other", "not an address", ""),
            (start, "https://APP.vesko.io/", "", PANEL_URL),
            (start, "https://app.vesko.io:8443/", "", ""),
            ("https://app.vesko.io/app/sleep", BASE + "/", "", "https://app.vesko.io/app/sleep"),
            ("https://app.vesko.io:443/app/sleep", BASE + "/", "", "https://app.vesko.io/app/sleep"),
            ("https://app.vesko.io/app/browser?x=1", BASE + "/", "", ""),
            ("https://app.vesko.io/app/", BASE + "/", "", ""),
            ("https://app.vesko.io/app//sleep", BASE + "/", "", ""),
            ("https://app.vesko.io/api/sso/session?ticket=t&next=/app/sleep", BASE + "/", "", ""),
            ("not an address", BASE + "/", "", ""),
            (start, "not an address", "", ""),
            ("", BASE + "/", "", ""),
            ("veskoapp://localhost/app/x", "other://host/", "", ""),
        ]
        results = self.in_page("JSON.stringify(%s.map(function (c) {"
                               " return window.__qxScopeTarget(c[0], c[1], c[2]); }))"
                               % json.dumps([list(c[:3]) for c in cases]))
        for case, got in zip(cases, json.loads(results)):
            with self.subTest(case=case[:3]):
                self.assertEqual(got, case[3])


if __name__ == "__main__":
    main()
