#!/usr/bin/python3
"""The url module against WebKit itself. Every case of the web-platform-tests
URL table, of our own cases and of the generated mutations (all in
tests/unit/base/data) goes through `new URL(input, base)` in the real webview
and through the module (the url_driver program); the two must agree on
failure and on every field of the URL API, whatever the scheme. WebKit must
also still read the table and our own cases as recorded there, so that the
table-driven unit test, which follows those records, follows WebKit."""

import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import E2ETestCase, PANEL_HOST, main  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "unit", "base", "data")
FIELDS = ("href", "origin", "protocol", "username", "password", "host", "hostname", "port",
          "pathname", "search", "hash")
# Cases handed to the page in one script; its answers come back in reports.
CHUNK = 2000

# The page's side: the URL API's fields of each case, or failure, posted
# back as reports of SLICE cases each. Not through __t.report: a keepalive
# request caps its body, and the bodies still in flight, at 64 KiB.
SLICE = 250
PAGE = r"""
(function (chunk, cases, fields, slice) {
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
  function send(from) {
    var data = {kind: "url-results", chunk: chunk, from: from, results: results.slice(from, from + slice)};
    return fetch("/__report", {method: "POST", headers: {"Content-Type": "text/plain"},
                               body: JSON.stringify({href: location.href, top: true, data: data})})
      .then(function (r) { if (!r.ok) throw new Error("report answered " + r.status); });
  }
  var sent = Promise.resolve();
  for (var i = 0; i < results.length; i += slice) sent = sent.then(send.bind(null, i));
  return sent.then(function () { return results.length; });
})(%d, %s, %s, %d)
"""


def read_cases(name):
    """The cases of a data file; its plain strings are comments."""
    with open(os.path.join(DATA, name), encoding="utf-8") as f:
        return [c for c in json.load(f) if isinstance(c, dict)]


def key(c):
    return (c["input"], c["base"])


def recorded(c):
    """What a case file says WebKit gives: failure, or the fields it lists."""
    if c.get("failure"):
        return {"failure": True}
    return {f: c[f] for f in FIELDS if f in c}


def shown(webkit, expected):
    """WebKit's answer cut to the fields that `expected` lists."""
    if "failure" in webkit or "failure" in expected:
        return webkit
    return {f: webkit[f] for f in expected}


def name(c):
    return "%s (base %s)" % (json.dumps(c["input"]), json.dumps(c["base"]))


class UrlDifferential(E2ETestCase):
    def webkit(self, cases):
        self.start_program()
        self.platform.wait_for_load(host=PANEL_HOST)
        for n, start in enumerate(range(0, len(cases), CHUNK)):
            chunk = [{"input": c["input"], "base": c["base"]} for c in cases[start:start + CHUNK]]
            rep = self.platform.run_in_page(PAGE % (n, json.dumps(chunk), json.dumps(FIELDS), SLICE),
                                            host=PANEL_HOST, timeout=120)
            self.assertEqual(rep.get("value"), len(chunk), rep)
        results = [None] * len(cases)
        for r in self.platform.reports():
            d = r.get("data") or {}
            if d.get("kind") == "url-results":
                first = d["chunk"] * CHUNK + d["from"]
                results[first:first + len(d["results"])] = d["results"]
        self.assertEqual([i for i, r in enumerate(results) if r is None], [], "cases without a WebKit answer")
        return results

    def module(self, cases):
        run = subprocess.run([os.environ["VESKO_URL_DRIVER"]],
                             input=json.dumps([{"input": c["input"], "base": c["base"]}
                                               for c in cases]).encode(),
                             capture_output=True, timeout=120, check=True)
        results = json.loads(run.stdout)
        self.assertEqual(len(results), len(cases))
        return results

    def test_module_agrees_with_webkit_on_every_case(self):
        sets = [("table", read_cases("urltestdata.json")), ("own", read_cases("url_own_cases.json")),
                ("mutated", read_cases("url_mutations.json"))]
        self.assertGreater(len(sets[0][1]), 800)
        cases = [c for _, s in sets for c in s]
        webkit = self.webkit(cases)
        module = self.module(cases)
        differ = [(c, w, m) for c, w, m in zip(cases, webkit, module) if w != m]
        if differ:
            self.fail("%d of %d cases differ, among them:\n%s" % (
                len(differ), len(cases), "\n".join("%s:\n  WebKit %s\n  module %s" % (name(c), json.dumps(w), json.dumps(m))
                                                  for c, w, m in differ[:20])))
        print("compared %s cases: all agree" % ", ".join("%d %s" % (len(s), k) for k, s in sets))

    def test_webkit_reads_the_recorded_cases_as_recorded(self):
        # The table, with WebKit's own reading where it differs from it.
        overrides = {key(c): c for c in read_cases("url_table_overrides.json")}
        table = read_cases("urltestdata.json")
        own = read_cases("url_own_cases.json")
        cases = table + own
        for c, w in zip(cases, self.webkit(cases)):
            with self.subTest(case=name(c)):
                override = overrides.get(key(c))
                if override is not None:
                    self.assertEqual(shown(w, recorded(override)), recorded(override),
                                     "WebKit no longer gives the reading listed in url_table_overrides.json")
                    self.assertNotEqual(shown(w, recorded(c)), recorded(c),
                                        "WebKit now reads the case as the table does: the override is stale")
                else:
                    self.assertEqual(shown(w, recorded(c)), recorded(c),
                                     "WebKit and the recorded case disagree: for a case of urltestdata.json, "
                                     "list WebKit's reading, and why, in url_table_overrides.json")


if __name__ == "__main__":
    main()
