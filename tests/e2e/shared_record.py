"""The shared sign-in record in the sandbox's real Secret Service, written and
read with secret-tool the way the maker's other programs file it."""

import json
import os
import subprocess
import tempfile

from harness import E2ETestCase

ATTRS = ["service", "io.vesko.desktop.signin", "username", "shared", "target", "default"]
REFRESH = "refresh-0123456789abcdef"
RECORD = json.dumps({"v": 1, "user_id": "user-1", "refresh_token": REFRESH, "updated_at": 1})


def store_record(text=RECORD):
    subprocess.run(["secret-tool", "store", "--label=x"] + ATTRS, input=text.encode(), check=True, timeout=20)


def stored_record():
    """The stored text, or None."""
    r = subprocess.run(["secret-tool", "lookup"] + ATTRS, capture_output=True, timeout=20)
    return r.stdout.decode() if r.returncode == 0 else None


def clear_record():
    subprocess.run(["secret-tool", "clear"] + ATTRS, timeout=20)


class SigninCase(E2ETestCase):
    """A test that starts and ends with no stored record, and gives the
    program a sign-in folder of its own that does not exist yet."""

    def setUp(self):
        super().setUp()
        clear_record()
        self.dir = os.path.join(tempfile.mkdtemp(prefix="signin-", dir=os.environ.get("TMPDIR")), "signin")
        self.env = {"VESKO_SIGNIN_DIR": self.dir}

    def tearDown(self):
        clear_record()
        super().tearDown()
