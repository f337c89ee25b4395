"""The sandbox's Secret Service (gnome-keyring) as a desktop can leave it:
stopped (hung, not gone) or locked, and a bus monitor that sees every unlock
prompt asked of it."""

import os
import re
import subprocess
import threading

import dbus
from gi.repository import Gio, GLib

SERVICE = "org.freedesktop.secrets"
SERVICE_PATH = "/org/freedesktop/secrets"
# The password that tests/e2e/sandbox.sh unlocks the keyring with.
KEYRING_PASSWORD = b"sandbox-keyring"
MARKER_INTERFACE = "io.vesko.Test"


def keyring_pid():
    out = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                          "--object-path", "/org/freedesktop/DBus",
                          "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                          SERVICE], capture_output=True, text=True, timeout=20, check=True).stdout
    return int(re.search(r"uint32 (\d+)", out).group(1))


def _service():
    bus = dbus.SessionBus()
    obj = bus.get_object(SERVICE, SERVICE_PATH)
    return obj, dbus.Interface(obj, "org.freedesktop.Secret.Service")


def lock_default_collection():
    """Locks the default collection, as a screen lock or the user would."""
    _, service = _service()
    service.Lock([service.ReadAlias("default")])


def unlock_default_collection():
    """Unlocks it again with the keyring's password, without a prompt."""
    obj, service = _service()
    collection = service.ReadAlias("default")
    _, session = service.OpenSession("plain", dbus.String("", variant_level=1))
    secret = dbus.Struct((session, dbus.ByteArray(b""), dbus.ByteArray(KEYRING_PASSWORD), "text/plain"),
                         signature="oayays")
    dbus.Interface(obj, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface").UnlockWithMasterPassword(
        collection, secret)


class PromptCalls:
    """Counts the "Prompt" calls that reach the Secret Service from any
    client, from the moment it is made."""

    def __init__(self):
        self._cond = threading.Condition()
        self._prompts = 0
        self._seen = 0
        self._sent = 0
        flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
        self._monitor = Gio.DBusConnection.new_for_address_sync(os.environ["DBUS_SESSION_BUS_ADDRESS"], flags,
                                                                None, None)
        self._monitor.add_filter(self._on_message, None)
        rules = ["type='method_call',interface='org.freedesktop.Secret.Prompt'",
                 "type='method_call',interface='%s'" % MARKER_INTERFACE]
        self._monitor.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring",
                                "BecomeMonitor", GLib.Variant("(asu)", (rules, 0)), None,
                                Gio.DBusCallFlags.NONE, 20000, None)

    def close(self):
        self._monitor.close_sync(None)

    def _on_message(self, connection, message, incoming, data):
        if not incoming or message.get_message_type() != Gio.DBusMessageType.METHOD_CALL:
            return message
        with self._cond:
            if message.get_interface() == "org.freedesktop.Secret.Prompt" and message.get_member() == "Prompt":
                self._prompts += 1
            if message.get_interface() == MARKER_INTERFACE:
                self._seen += 1
                self._cond.notify_all()
        # Only watched: a monitor never answers what it sees.
        return None

    def count(self, timeout=60):
        """The count, once the monitor has seen a marker that this process
        sends now."""
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        marker = Gio.DBusMessage.new_method_call(bus.get_unique_name(), "/", MARKER_INTERFACE, "Marker")
        marker.set_flags(Gio.DBusMessageFlags.NO_REPLY_EXPECTED)
        with self._cond:
            self._sent += 1
            wanted = self._sent
        bus.send_message(marker, Gio.DBusSendMessageFlags.NONE)
        with self._cond:
            if not self._cond.wait_for(lambda: self._seen >= wanted, timeout):
                raise AssertionError("the bus monitor never saw its marker")
            return self._prompts
