#!/usr/bin/python3
"""The main window's permission policy, seen from pages: geolocation only for
the panel host, notifications never."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import E2ETestCase, PANEL_HOST, main  # noqa: E402

# Reports the outcome of a geolocation request and of a notification request.
# A denied geolocation request fails with PERMISSION_DENIED (1); an allowed
# one succeeds or, with no location source in the sandbox, fails with
# POSITION_UNAVAILABLE (2) or TIMEOUT (3).
PROBE = r"""
(function () {
  function geo() {
    return new Promise(function (resolve) {
      if (!navigator.geolocation) { resolve({geo: "missing"}); return; }
      navigator.geolocation.getCurrentPosition(
        function () { resolve({geo: "position"}); },
        function (e) { resolve({geo: "error", code: e.code}); },
        {timeout: 8000, maximumAge: 0});
    });
  }
  function notify() {
    if (typeof Notification === "undefined") return Promise.resolve("missing");
    try {
      return Promise.resolve(Notification.requestPermission()).then(function (p) { return p; },
        function (e) { return "error: " + e; });
    } catch (e) { return Promise.resolve("error: " + e); }
  }
  geo().then(function (g) {
    return notify().then(function (n) {
      g.notification = n; g.kind = "permissions"; g.host = location.host;
      return __t.report(g);
    });
  });
})();
"""


class Permissions(E2ETestCase):
    def probe(self, host):
        return self.platform.wait_for_report(
            lambda r: r["host"] == host and r["data"].get("kind") == "permissions",
            timeout=30, what="permission results from %s" % host)["data"]

    def test_panel_host_gets_location_but_no_notifications(self):
        self.platform.page("/app/sleep", script=PROBE)
        self.start_program()
        res = self.probe(PANEL_HOST)
        self.assertIn(res["geo"], ("position", "error"), res)
        if res["geo"] == "error":
            self.assertIn(res["code"], (2, 3), res)
        self.assertEqual(res["notification"], "denied", res)

    def test_other_hosts_get_neither(self):
        for host in ("other.test", "api.vesko.io"):
            with self.subTest(host=host):
                self.platform.reset()
                # The panel page sends the window on to the other host.
                self.platform.page(
                    "/app/sleep",
                    script="location.href = 'https://%s/probe';" % host, host=PANEL_HOST)
                self.platform.page("/probe", script=PROBE, host=host)
                prog = self.start_program()
                res = self.probe(host)
                self.assertEqual(res, {"kind": "permissions", "host": host, "geo": "error",
                                       "code": 1, "notification": "denied"})
                prog.stop()


if __name__ == "__main__":
    main()
