"""A loopback server that sends raw answer bytes and closes, for answers no
real server sends on purpose (cut inside their framing)."""
import socket
import threading


class RawAnswerServer:
    """Answers each request with the bytes `answer(path)` gives after the
    status line, then closes the connection. `served` lists the paths."""

    def __init__(self, answer, backlog=32):
        self.served = []
        self._answer = answer
        self._listener = socket.socket()
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(backlog)
        self.url = "http://127.0.0.1:%d" % self._listener.getsockname()[1]
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self._listener.accept()
            except OSError:
                return
            with conn:
                data = b""
                while b"\r\n\r\n" not in data:
                    more = conn.recv(65536)
                    if not more:
                        break
                    data += more
                path = data.split(b" ")[1].decode()
                self.served.append(path)
                conn.sendall(b"HTTP/1.1 200 OK\r\n" + self._answer(path))

    def close(self):
        self._listener.close()
