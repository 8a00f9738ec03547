"""Keys pressed on a Wayland compositor by a client of the tests' own, which
speaks the Wayland wire protocol itself (no library to build against): a
virtual keyboard (zwp_virtual_keyboard_v1, wlroots compositors such as sway)
or KWin's fake input (org_kde_kwin_fake_input).

NOTE: GLFW reads a key by its evdev code (the key's place on the keyboard),
not by what the compositor's keymap makes of it, so the codes sent here are
those of Q and Escape on a real keyboard, and the virtual keyboard's keymap
puts the same symbols at the same codes."""

import array
import os
import socket
import struct

from .facts import WAIT_LIMIT

# evdev codes (linux/input-event-codes.h); XKB names a key by its evdev code + 8.
KEY_CODES = {"Escape": 1, "q": 16, "Shift_L": 42}
XKB_KEYMAP = """xkb_keymap {
    xkb_keycodes "korvale" { minimum = 8; maximum = 255; <ESC> = 9; <AD01> = 24; };
    xkb_types "korvale" { type "ONE_LEVEL" { modifiers = none; level_name[Level1] = "Any"; }; };
    xkb_compatibility "korvale" { };
    xkb_symbols "korvale" { key <ESC> { [ Escape ] }; key <AD01> { [ q ] }; };
};
"""
KEYMAP_FORMAT_XKB_V1 = 1
RELEASED, PRESSED = 0, 1

DISPLAY_ID = 1
# Requests and events by opcode, as each interface's protocol lists them.
DISPLAY_SYNC, DISPLAY_GET_REGISTRY = 0, 1
DISPLAY_ERROR = 0
REGISTRY_BIND = 0
REGISTRY_GLOBAL = 0
CALLBACK_DONE = 0
VIRTUAL_KEYBOARD_MANAGER_CREATE = 0
VIRTUAL_KEYBOARD_KEYMAP, VIRTUAL_KEYBOARD_KEY = 0, 1
FAKE_INPUT_AUTHENTICATE, FAKE_INPUT_KEYBOARD_KEY = 0, 10


def _string(text):
    """A string argument: its length with the NUL, then the bytes padded to 4."""
    data = text.encode() + b"\0"
    return struct.pack("=I", len(data)) + data + b"\0" * (-len(data) % 4)


def _argument(value):
    return _string(value) if isinstance(value, str) else struct.pack("=I", value)


def message(object_id, opcode, *arguments):
    """One message on the wire: a request, or an event; arguments are whole numbers
    (uint, int, object and new ids) or strings."""
    body = b"".join(_argument(a) for a in arguments)
    return struct.pack("=II", object_id, (8 + len(body)) << 16 | opcode) + body


class WaylandClient:
    """One connection to a compositor's socket, with the globals it advertised. Ends the
    connection on close() (its virtual devices go with it)."""

    def __init__(self, socket_path):
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.socket.settimeout(WAIT_LIMIT)
        self.socket.connect(str(socket_path))
        self.received = b""
        self.last_id = DISPLAY_ID
        self.globals = {}  # interface: (name, version)
        self.registry = self.new_id()
        self.request(DISPLAY_ID, DISPLAY_GET_REGISTRY, self.registry)
        self.roundtrip()

    def close(self):
        self.socket.close()

    def new_id(self):
        self.last_id += 1
        return self.last_id

    def request(self, object_id, opcode, *arguments, fds=()):
        ancillary = ([(socket.SOL_SOCKET, socket.SCM_RIGHTS, array.array("i", fds))]
                     if fds else [])
        self.socket.sendmsg([message(object_id, opcode, *arguments)], ancillary)

    def bind(self, interface, version):
        """A new object for a global the compositor advertised, at the lower of the two
        versions."""
        if interface not in self.globals:
            raise LookupError("the compositor offers no %s" % interface)
        name, offered = self.globals[interface]
        new = self.new_id()
        self.request(self.registry, REGISTRY_BIND, name, interface, min(version, offered), new)
        return new

    def roundtrip(self):
        """Waits until the compositor has handled every request sent so far; fails on a
        protocol error it reports."""
        callback = self.new_id()
        self.request(DISPLAY_ID, DISPLAY_SYNC, callback)
        while True:
            sender, opcode, body = self._next_event()
            if sender == callback and opcode == CALLBACK_DONE:
                return
            if sender == DISPLAY_ID and opcode == DISPLAY_ERROR:
                object_id, code = struct.unpack_from("=II", body)
                raise RuntimeError("Wayland protocol error %d on object %d: %s"
                                   % (code, object_id, body[12:].split(b"\0")[0].decode()))
            if sender == self.registry and opcode == REGISTRY_GLOBAL:
                name, length = struct.unpack_from("=II", body)
                interface = body[8:8 + length - 1].decode()
                version, = struct.unpack_from("=I", body, 8 + length + (-length % 4))
                self.globals[interface] = (name, version)

    def _next_event(self):
        while len(self.received) < 8 or len(self.received) < self._size():
            data, ancillary, _, _ = self.socket.recvmsg(1 << 16, socket.CMSG_SPACE(16 * 4))
            for level, kind, fds in ancillary:
                if level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS:
                    for fd in array.array("i", fds[:len(fds) - len(fds) % 4]):
                        os.close(fd)  # a keymap or the like, which no test reads
            if not data:
                raise ConnectionError("the compositor closed the connection")
            self.received += data
        sender, header = struct.unpack_from("=II", self.received)
        size = header >> 16
        body, self.received = self.received[8:size], self.received[size:]
        return sender, header & 0xFFFF, body

    def _size(self):
        return struct.unpack_from("=I", self.received, 4)[0] >> 16


def _keymap_file():
    """A file holding the keymap with its NUL, as a keyboard hands one over."""
    data = XKB_KEYMAP.encode() + b"\0"
    fd = os.memfd_create("korvale-keymap", os.MFD_CLOEXEC)
    os.write(fd, data)
    return fd, len(data)


class VirtualKeyboard:
    """A keyboard on the compositor's seat, through zwp_virtual_keyboard_v1, from the moment
    it is made until close(). NOTE: a seat without a keyboard gets one only when this is
    made, and GLFW binds the keyboard only once the seat says it has one: a keyboard made
    after the program's window opened would reach GLFW after the compositor gave the
    window its focus, so the first key would go unseen. Make it before the program."""

    def __init__(self, socket_path):
        self.client = WaylandClient(socket_path)
        seat = self.client.bind("wl_seat", 1)
        manager = self.client.bind("zwp_virtual_keyboard_manager_v1", 1)
        self.keyboard = self.client.new_id()
        self.client.request(manager, VIRTUAL_KEYBOARD_MANAGER_CREATE, seat, self.keyboard)
        fd, size = _keymap_file()
        try:
            self.client.request(self.keyboard, VIRTUAL_KEYBOARD_KEYMAP, KEYMAP_FORMAT_XKB_V1,
                                size, fds=[fd])
        finally:
            os.close(fd)
        self.client.roundtrip()

    def press(self, *keys):
        """Presses and releases each key, and waits until the compositor has them."""
        for key in keys:
            for state in (PRESSED, RELEASED):
                self.client.request(self.keyboard, VIRTUAL_KEYBOARD_KEY, 0, KEY_CODES[key],
                                    state)
        self.client.roundtrip()

    def close(self):
        self.client.close()


class FakeInput:
    """KWin's fake input device (org_kde_kwin_fake_input, version 4 for keys), which KWin
    offers to any client when started with KWIN_WAYLAND_NO_PERMISSION_CHECKS=1."""

    def __init__(self, socket_path):
        self.client = WaylandClient(socket_path)
        self.device = self.client.bind("org_kde_kwin_fake_input", 4)
        self.client.request(self.device, FAKE_INPUT_AUTHENTICATE, "korvale tests",
                            "presses the keys that end the program")
        self.client.roundtrip()

    def press(self, *keys):
        for key in keys:
            for state in (PRESSED, RELEASED):
                self.client.request(self.device, FAKE_INPUT_KEYBOARD_KEY, KEY_CODES[key], state)
        self.client.roundtrip()

    def close(self):
        self.client.close()
