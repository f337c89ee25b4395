#!/usr/bin/python3
"""Writes url_mutations.json: addresses (with bases) mutated from the inputs
of urltestdata.json and of our own cases (url_own_cases.json), for the
end-to-end differential test that runs each through WebKit and the url
module. The same seed always gives the same file:

    /usr/bin/python3 tests/unit/base/data/make_url_mutations.py > tests/unit/base/data/url_mutations.json

Options: --seed N (default 23), --count N (default 12000)."""

import argparse
import json
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# Characters the parser reacts to, and some it should merely carry.
PUNCTUATION = list("/\\:@?#[]%.|")
DIGITS = list("0123456789")
LETTERS = list("abcfhlnpswxzACFHX")
BLANKS = [" ", "\t", "\n", "\x00", "\x1f", "\x7f"]
NON_ASCII = ["\u00fc", "\u00df", "\u00e9", "\u00a0", "\u0130", "\u212a", "\u4f60", "\U0001f600", "\u00ad",
             "\u200d", "\ufffd", "\u0661", "\u3002", "\uff0e", "\uff05", "\u2044", "\ufeff"]
CHARACTERS = PUNCTUATION * 4 + DIGITS + LETTERS + BLANKS + NON_ASCII

# Pieces worth splicing in whole.
PIECES = ["//", "\\\\", "/\\", "/./", "/../", ".\\", "..\\", "%2e", "%2E%2e", ".%2e", "..", ".", "@", ":@",
          "u:p@", "@@", "::", ":", "[::1]", "[::a:]", "[1:2:3:4::1.2.3.4]", "1.2.3.4", "0x7f.1", "localhost",
          "LOCALHOST", "|", "c|", "C:", "/c|/", "?", "#", "?#", ":0", ":80", ":443", ":65536", "%41", "%00",
          "%zz", "%", "xn--", "xn--zca", "%C3%BC", "\u00fc", "\u3002", "\t", " ", "\n"]

SPECIAL = ["http", "https", "ws", "wss", "ftp", "file", "HTTP", "File"]
NOT_SPECIAL = ["a", "c", "t", "foo", "non-special", "sc", "mailto", "data", "javascript", "blob", "urn", "web+demo"]
ASSET = ["veskoapp", "VESKOAPP"]

# Bases beyond those of the tables: shapes the non-special rules turn on.
EXTRA_BASES = ["c:/", "a:/b/c", "t://u@h", "t://h/x", "file://h/x", "file:///c:/d", "file://h/w:/y",
               "veskoapp://localhost/index.html", "http://other.com/", "https://app.vesko.io/app/sleep?x=1",
               "about:blank", "sc://\u00f1/x", "blob:https://h/x"]


def load_cases():
    with open(os.path.join(HERE, "urltestdata.json"), encoding="utf-8") as f:
        table = [c for c in json.load(f) if isinstance(c, dict)]
    with open(os.path.join(HERE, "url_own_cases.json"), encoding="utf-8") as f:
        own = [c for c in json.load(f) if isinstance(c, dict)]
    return [(c["input"], c.get("base")) for c in table + own]


def scheme_end(text):
    """The index of the ":" after a leading scheme, or -1."""
    if not text or not text[0].isascii() or not text[0].isalpha():
        return -1
    for i, ch in enumerate(text):
        if ch == ":":
            return i
        if not (ch.isascii() and (ch.isalnum() or ch in "+-.")):
            return -1
    return -1


class Mutator:
    def __init__(self, rng, inputs):
        self.rng = rng
        self.inputs = inputs

    def position(self, text, inclusive=True):
        return self.rng.randrange(len(text) + 1) if inclusive or not text else self.rng.randrange(len(text))

    def insert(self, text):
        p = self.position(text)
        return text[:p] + self.rng.choice(CHARACTERS) + text[p:]

    def delete(self, text):
        if not text:
            return text
        p = self.position(text, False)
        return text[:p] + text[p + 1:]

    def replace(self, text):
        if not text:
            return self.insert(text)
        p = self.position(text, False)
        return text[:p] + self.rng.choice(CHARACTERS) + text[p + 1:]

    def piece(self, text):
        p = self.position(text)
        return text[:p] + self.rng.choice(PIECES) + text[p:]

    def scheme(self, text):
        kind = self.rng.choice([SPECIAL, NOT_SPECIAL, ASSET])
        scheme = self.rng.choice(kind)
        end = scheme_end(text)
        return scheme + (text[end:] if end >= 0 else ":" + text)

    def splice(self, text):
        other = self.rng.choice(self.inputs)
        return text[:self.position(text)] + other[self.position(other):]

    def mutate(self, text):
        ops = [self.insert, self.insert, self.delete, self.replace, self.replace, self.piece, self.piece,
               self.scheme, self.splice]
        for _ in range(self.rng.choice([1, 1, 2, 2, 3])):
            text = self.rng.choice(ops)(text)
        return text


def generate(seed, count):
    rng = random.Random(seed)
    cases = load_cases()
    inputs = [i for i, _ in cases]
    bases = sorted({b for _, b in cases if b is not None} | set(EXTRA_BASES))
    mutator = Mutator(rng, inputs)
    seen = set(cases)
    out = []
    while len(out) < count:
        text, base = rng.choice(cases)
        text = mutator.mutate(text)
        roll = rng.random()
        if roll < 0.15:
            base = None
        elif roll < 0.4:
            base = rng.choice(bases)
        elif roll < 0.5:
            base = mutator.scheme(rng.choice(bases))
        elif roll < 0.55 and base is not None:
            base = mutator.mutate(base)
        if (text, base) in seen:
            continue
        seen.add((text, base))
        out.append({"input": text, "base": base})
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seed", type=int, default=23)
    parser.add_argument("--count", type=int, default=12000)
    args = parser.parse_args()
    cases = generate(args.seed, args.count)
    sys.stdout.write("[\n" + ",\n".join(json.dumps(c, ensure_ascii=True) for c in cases) + "\n]\n")


if __name__ == "__main__":
    main()
