"""A display of its own in front of a private Xvfb screen, passing every byte
both ways, that on cue stops taking what its clients send while it still
hands them what the server sends: their next write on the socket fails (EPIPE,
raising SIGPIPE) while their reads never see the end. A server that goes away
does it the other way round: Xlib looks for something to read before it
writes, and so meets the end of the connection first. It keeps every byte its
clients sent, for tests of what reached the display."""

import socket
import threading
from functools import partial

from .facts import WAIT_LIMIT
from .processes import wait_until

# Xlib and xcb on Linux connect to display :N through this abstract socket
# first, so a display can be had without a file in /tmp.
ABSTRACT_SOCKET = "\0/tmp/.X11-unix/X%d"
# Display numbers looked at for a free one; Xvfb -displayfd takes the lowest
# free numbers.
DISPLAY_NUMBERS = range(1000, 2000)


def _listen():
    """A listening socket on the first free display number, and the number."""
    for number in DISPLAY_NUMBERS:
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            listener.bind(ABSTRACT_SOCKET % number)
        except OSError:
            listener.close()
            continue
        listener.listen()
        return listener, number
    raise RuntimeError("no free display number in %d-%d" % (DISPLAY_NUMBERS[0],
                                                           DISPLAY_NUMBERS[-1]))


def _pass_on(source, destination, at_end=None, kept=None):
    """Copies bytes from source to destination, and onto the end of kept when given, until
    source ends or either fails; then calls at_end."""
    try:
        while data := source.recv(1 << 16):
            if kept is not None:
                kept += data
            destination.sendall(data)
        if at_end is not None:
            at_end()
    except OSError:
        pass


class DisplayProxy:
    """The proxy in front of an XServer, for a program run with its env(). A context
    manager: leaving it closes every connection and stops its threads."""

    def __init__(self, xserver):
        self.xserver = xserver
        self.server_address = ABSTRACT_SOCKET % int(xserver.display[1:])
        self.connections = []  # (client, server) socket pairs
        self.threads = []
        self.lock = threading.Lock()
        self.refusing = False
        self.sent = bytearray()  # what the clients sent, all together
        self.requests_passed = []  # the threads that pass each client's bytes on

    def __enter__(self):
        self.listener, number = _listen()
        self.display = ":%d" % number
        self.accepting = threading.Thread(target=self._accept, daemon=True)
        self.accepting.start()
        return self

    def __exit__(self, *exc):
        self.listener.shutdown(socket.SHUT_RDWR)  # wakes the accept
        self.accepting.join(WAIT_LIMIT)
        self.listener.close()
        with self.lock:
            for end in (end for pair in self.connections for end in pair):
                try:
                    end.shutdown(socket.SHUT_RDWR)  # wakes the threads that pass bytes on
                except OSError:
                    pass
                end.close()
        for thread in self.threads:
            thread.join(WAIT_LIMIT)

    def env(self, **extra):
        """The environment of a program in an X11 session on this display."""
        return dict(self.xserver.env(**extra), DISPLAY=self.display)

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            with self.lock:
                self.connections.append((client, server))
                try:
                    server.connect(self.server_address)
                except OSError:
                    continue  # the client sees no answer and ends; closed on the way out
                if self.refusing:
                    client.shutdown(socket.SHUT_RD)
                # A client's end reaches the server only while the display takes requests.
                # NOTE: the callback is bound to this connection's server socket now: a
                # lambda would look the name up when the client ends, and shut the
                # newest connection's socket instead (zink's device selection opens
                # and closes one connection while the program opens the next).
                self.threads += [
                    threading.Thread(target=_pass_on, args=(client, server,
                                                            partial(self._client_ended, server),
                                                            self.sent),
                                     daemon=True),
                    threading.Thread(target=_pass_on, args=(server, client), daemon=True)]
                for thread in self.threads[-2:]:
                    thread.start()
                self.requests_passed.append(self.threads[-2])

    def _client_ended(self, server):
        if not self.refusing:
            server.shutdown(socket.SHUT_WR)

    def sent_by_ended_clients(self):
        """Every byte the clients sent, once each has closed its connection."""
        with self.lock:
            passing = list(self.requests_passed)
        wait_until(lambda: not any(thread.is_alive() for thread in passing),
                   "the end of every client's connection")
        return bytes(self.sent)

    def refuse_requests(self):
        """From now on, every client's next write fails; what it already wrote still reaches
        the server, and the server's replies and events still reach it."""
        with self.lock:
            self.refusing = True
            for client, _ in self.connections:
                # Shut for reading at this end, the client's end is shut for writing.
                try:
                    client.shutdown(socket.SHUT_RD)
                except OSError:
                    pass  # a client that has gone
