#!/usr/bin/python3
"""The url module against WebKit itself: every case of the web-platform-tests
URL table (tests/unit/base/data/urltestdata.json), and a few of our own, goes
through `new URL(input, base)` in the real webview and through the module
(the url_driver program). On every case whose input or base has a special
scheme the two must agree on failure and on every field of the URL API."""

import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import E2ETestCase, PANEL_HOST, main  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TABLE = os.path.join(HERE, "..", "unit", "base", "data", "urltestdata.json")
FIELDS = ("href", "origin", "protocol", "username", "password", "host", "hostname", "port",
          "pathname", "search", "hash")
SPECIAL = {"http", "https", "ws", "wss", "ftp", "file"}

# Cases of the table on which WebKit and the table disagree; WebKit wins, so
# the module follows WebKit there: (input, base) -> why. With WebKitGTK
# 2.50.6 there are none. (The table leaves out the origin of file: URLs,
# which the URL Standard leaves to the browser: WebKit writes "file://" for
# every one of them, and so does the module.)
WEBKIT_WINS = {}

# Our own cases: the addresses the panel uses, and host forms the table
# touches little (UTS #46 hyphen, bidi and joiner rules, symbols, IPv4 forms).
OWN = [
    ("https://app.vesko.io/app/sleep?d=100%", None),
    ("https://app.vesko.io/app/sleep#off50%", None),
    ("https://app.vesko.io/app/sleep?x=%zz", None),
    ("https://app.vesko.io/app/sl%65ep", None),
    ("https:app.vesko.io/app/sleep", None),
    ("HTTPS://App.Vesko.IO:443/app/sleep?standalone=1&sv=1.0.0.9", None),
    ("https://evil.test\\@app.vesko.io/", None),
    ("https://app.vesko.io.evil.test/", None),
    ("?d=100%", "https://app.vesko.io/app/sleep?standalone=1"),
    ("veskoapp://localhost/index.html", None),
    ("veskoapp://LocalHost/x?y#z", None),
    ("https://-\u00fc.com/", None),
    ("https://\u00fc-.com/", None),
    ("https://ab--\u00fc.com/", None),
    ("https://\u2615.example/", None),
    ("https://fa\u00df.example/", None),
    ("https://a\u200cb.com/", None),
    ("https://\u0661.com/", None),
    ("https://\u0301x.com/", None),
    ("https://x\u0301.com/", None),
    ("https://" + "\u00fc" * 70 + ".com/", None),
    ("https://a..\u00fc/", None),
    ("https://\u00fc./", None),
    ("https://xn--a.com/", None),
    ("https://xn--ls8h.la/", None),
    ("https://XN--ZCA.com/", None),
    ("http://0x7f.1/", None),
    ("http://0177.0.0.1/", None),
    ("http://2130706433/", None),
    ("http://1.2.3.4.5/", None),
    ("http://0x100000000/", None),
    ("http://[::ffff:1.2.3.4]/", None),
    ("http://[0:0:0:0:0:0:0:1]:80/", None),
    ("http://[1:0:0:2:0:0:0:3]/", None),
]

# The page's side: the URL API's fields of each case, or failure, reported
# in slices (a report is sent with keepalive, which caps its body at 64 KiB).
PAGE = r"""
(function (cases, fields, slice) {
  var results = cases.map(function (c) {
    try {
      var u = c.base === null ? new URL(c.input) : new URL(c.input, c.base);
      var out = {};
      fields.forEach(function (f) { out[f] = u[f]; });
      return out;
    } catch (e) {
      return {failure: true};
    }
  });
  var sent = Promise.resolve();
  for (var i = 0; i < results.length; i += slice) {
    (function (from) {
      sent = sent.then(function () {
        return __t.report({kind: "url-results", from: from, results: results.slice(from, from + slice)});
      });
    })(i);
  }
  return sent.then(function () { return results.length; });
})(%s, %s, 40)
"""


def all_cases():
    with open(TABLE, encoding="utf-8") as f:
        table = [c for c in json.load(f) if isinstance(c, dict)]
    return table + [{"input": i, "base": b, "own": True} for i, b in OWN]


def scheme_of(text):
    if text is None:
        return None
    m = re.match(r"[\x00-\x20]*([A-Za-z][A-Za-z0-9+.\-\t\n\r]*):", text)
    return re.sub(r"[\t\n\r]", "", m.group(1)).lower() if m else None


def special_case(c):
    return scheme_of(c["input"]) in SPECIAL or scheme_of(c["base"]) in SPECIAL


def expected_by_table(c):
    if c.get("failure"):
        return {"failure": True}
    return {f: c[f] for f in FIELDS if f in c}


def name(c):
    return "%s (base %s)" % (json.dumps(c["input"]), json.dumps(c["base"]))


class UrlDifferential(E2ETestCase):
    def webkit(self, cases):
        self.start_program()
        self.platform.wait_for_load(host=PANEL_HOST)
        script = PAGE % (json.dumps([{"input": c["input"], "base": c["base"]} for c in cases]),
                         json.dumps(FIELDS))
        rep = self.platform.run_in_page(script, host=PANEL_HOST, timeout=60)
        self.assertEqual(rep.get("value"), len(cases), rep)
        results = [None] * len(cases)
        for r in self.platform.reports():
            d = r.get("data") or {}
            if d.get("kind") == "url-results":
                results[d["from"]:d["from"] + len(d["results"])] = d["results"]
        self.assertNotIn(None, results)
        return results

    def module(self, cases):
        run = subprocess.run([os.environ["VESKO_URL_DRIVER"]],
                             input=json.dumps([{"input": c["input"], "base": c["base"]}
                                               for c in cases]).encode(),
                             capture_output=True, timeout=60, check=True)
        results = json.loads(run.stdout)
        self.assertEqual(len(results), len(cases))
        return results

    def test_module_agrees_with_webkit(self):
        cases = all_cases()
        webkit = self.webkit(cases)
        module = self.module(cases)
        special = 0
        for c, w, m in zip(cases, webkit, module):
            if not special_case(c):
                continue
            special += 1
            with self.subTest(case=name(c)):
                self.assertEqual(m, w)
                if c.get("own"):
                    continue
                table = expected_by_table(c)
                shown = w if "failure" in w or "failure" in table else {f: w[f] for f in table}
                if (c["input"], c["base"]) not in WEBKIT_WINS:
                    self.assertEqual(shown, table, "WebKit and the table disagree: list the case in WEBKIT_WINS")
        self.assertGreater(special, 600)

    def test_listed_disagreements_still_hold(self):
        # A listed case that WebKit now answers as the table does is stale.
        cases = [c for c in all_cases() if (c["input"], c["base"]) in WEBKIT_WINS]
        if not cases:
            return
        for c, w in zip(cases, self.webkit(cases)):
            with self.subTest(case=name(c)):
                table = expected_by_table(c)
                shown = w if "failure" in w or "failure" in table else {f: w[f] for f in table}
                self.assertNotEqual(shown, table)


if __name__ == "__main__":
    main()
