"""A Wayland socket of its own in front of a compositor's, passing every
message and file descriptor both ways for each client that connects, that on
cue holds back what the compositor sends (as a compositor that has stopped
would), and then ends the clients' connections after one last event of its
own."""

import array
import socket
import struct
import threading

from .facts import WAIT_LIMIT
from .wayland_input import message

SOCKET = "korvale-proxy"
# Room for the descriptors that come with one read.
DESCRIPTORS = socket.CMSG_SPACE(28 * array.array("i").itemsize)


def _descriptors(ancillary):
    fds = array.array("i")
    for level, kind, data in ancillary:
        if level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS:
            fds.frombytes(data[:len(data) - len(data) % fds.itemsize])
    return list(fds)


def _close(fds):
    for fd in fds:
        socket.close(fd)


class WaylandProxy:
    """The proxy in front of a compositor (anything with runtime, env() and display),
    listening in the compositor's runtime folder, for a program run with its env(). Each
    connection gets one of its own to the compositor: a program may open more than GLFW's
    (zink's Vulkan device selection opens one, and closes it, before GLFW's window is
    made). A context manager: leaving it closes the connections and stops its threads."""

    def __init__(self, compositor):
        self.compositor = compositor
        self.display = SOCKET
        self.holding = False
        self.lock = threading.Lock()
        self.connections = []  # (client, server) socket pairs

    def __enter__(self):
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(str(self.compositor.runtime / SOCKET))
        self.listener.listen()
        self.threads = [threading.Thread(target=self._serve, daemon=True)]
        self.threads[0].start()
        return self

    def __exit__(self, *exc):
        self.listener.shutdown(socket.SHUT_RDWR)  # wakes the accept
        self.threads[0].join(WAIT_LIMIT)
        with self.lock:
            ends = [end for pair in self.connections for end in pair]
        for end in ends:
            try:
                end.shutdown(socket.SHUT_RDWR)  # wakes the threads that pass messages on
            except OSError:
                pass
        for thread in self.threads[1:]:
            thread.join(WAIT_LIMIT)
        for end in (self.listener, *ends):
            end.close()

    def env(self, **extra):
        return self.compositor.env(**{"WAYLAND_DISPLAY": SOCKET, **extra})

    def _serve(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            with self.lock:
                self.connections.append((client, server))
            try:
                server.connect(str(self.compositor.runtime / self.compositor.display))
            except OSError:
                continue  # the client sees its connection end; closed on the way out
            passing = [threading.Thread(target=self._pass_on, args=(client, server, False),
                                        daemon=True),
                       threading.Thread(target=self._pass_on, args=(server, client, True),
                                        daemon=True)]
            self.threads += passing
            for thread in passing:
                thread.start()

    def _pass_on(self, source, destination, from_compositor):
        """Passes whole messages on, each with the descriptors that came before it, until
        source ends; what the compositor sends is dropped while it is held back."""
        received, fds = b"", []
        try:
            while True:
                data, ancillary, _, _ = source.recvmsg(1 << 16, DESCRIPTORS)
                if not data:
                    destination.shutdown(socket.SHUT_WR)
                    return
                received += data
                fds += _descriptors(ancillary)
                while len(received) >= 8 and len(received) >= struct.unpack_from(
                        "=I", received, 4)[0] >> 16:
                    size = struct.unpack_from("=I", received, 4)[0] >> 16
                    whole, received = received[:size], received[size:]
                    with self.lock:
                        if from_compositor and self.holding:
                            _close(fds)
                        else:
                            destination.sendmsg([whole], [(socket.SOL_SOCKET, socket.SCM_RIGHTS,
                                                           array.array("i", fds))] if fds else [])
                            _close(fds)
                    fds = []
        except OSError:
            _close(fds)

    def hold_back(self):
        """From now on, what the compositor sends does not reach the client."""
        with self.lock:
            self.holding = True

    def end_with_event(self, object_id, opcode, *arguments):
        """Sends each client still connected one event of the proxy's own, then ends its
        connection."""
        with self.lock:
            for client, _ in self.connections:
                try:
                    client.sendall(message(object_id, opcode, *arguments))
                    client.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass  # a client that has gone
