#!/usr/bin/env python3
"""A small HTTPS server for the HTTP service's tests. Prints its port, then serves."""
import json
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # keys left by /mark, so that a test can tell a request arrived
    marks = set()
    # requests seen per key, and how a keyed body ended
    seen = {}
    ended = {}
    connections = 0
    lock = threading.Lock()

    def setup(self):
        super().setup()
        with Handler.lock:
            Handler.connections += 1

    def count(self, key):
        with Handler.lock:
            Handler.seen[key] = Handler.seen.get(key, 0) + 1
            return Handler.seen[key]

    def log_message(self, *args):
        pass

    def send_body(self, status, body, ctype="application/octet-stream", extra=()):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        url = urlsplit(self.path)
        q = parse_qs(url.query)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        if url.path == "/json":
            self.send_body(200, b'{"hello":"world","n":42}', "application/json", [("X-Test", "yes")])
        elif url.path == "/echo":
            out = {"method": self.command, "path": self.path, "headers": dict(self.headers.items()),
                   "body": body.decode("utf-8", "replace")}
            self.send_body(200, json.dumps(out).encode(), "application/json")
        elif url.path == "/status":
            code = int(q.get("code", ["404"])[0])
            self.send_body(code, b"nope", "text/plain")
        elif url.path == "/redirect":
            self.send_response(int(q.get("code", ["302"])[0]))
            self.send_header("Location", q["to"][0])
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif url.path == "/big":
            n = int(q.get("n", ["1000"])[0])
            key = q.get("key", [None])[0]
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(n))
            self.end_headers()
            block = bytes(i % 251 for i in range(251 * 261))
            sent = 0
            try:
                while sent < n:
                    piece = block[: min(len(block), n - sent)]
                    self.wfile.write(piece)
                    sent += len(piece)
                outcome = "whole"
            except OSError:
                outcome = "cut"
                self.close_connection = True
            if key:
                with Handler.lock:
                    Handler.ended[key] = outcome
        elif url.path == "/ended":
            with Handler.lock:
                outcome = Handler.ended.get(q["key"][0], "")
            self.send_body(200, outcome.encode(), "text/plain")
        elif url.path == "/peer":
            # the client's port tells the connection apart
            time.sleep(int(q.get("wait", ["0"])[0]) / 1000)
            self.send_body(200, str(self.client_address[1]).encode(), "text/plain")
        elif url.path == "/close-once":
            # the first request for the key: the connection closes unanswered
            if self.count(q["key"][0]) == 1:
                self.close_connection = True
                return
            self.send_body(200, b"second", "text/plain")
        elif url.path == "/silent":
            # with once=1, only the first request for the key meets silence
            if self.count(q["key"][0]) > 1 and q.get("once"):
                self.send_body(200, b"second", "text/plain")
                return
            time.sleep(5)
            self.close_connection = True
        elif url.path == "/seen":
            with Handler.lock:
                n = Handler.seen.get(q["key"][0], 0)
            self.send_body(200, str(n).encode(), "text/plain")
        elif url.path == "/address":
            self.send_body(200, self.server.server_address[0].encode(), "text/plain")
        elif url.path == "/connections":
            with Handler.lock:
                n = Handler.connections
            self.send_body(200, str(n).encode(), "text/plain")
        elif url.path == "/held":
            # the method and key, after a while (for a proxy in front)
            time.sleep(int(q["ms"][0]) / 1000)
            self.send_body(200, (self.command + " " + q["key"][0]).encode(), "text/plain")
        elif url.path == "/late":
            # the answer, first byte and all, after a while
            if "key" in q:
                self.count(q["key"][0])
            time.sleep(int(q["ms"][0]) / 1000)
            self.send_body(200, b"late", "text/plain")
        elif url.path == "/hang":
            time.sleep(30)
        elif url.path == "/trickle":
            self.send_response(200)
            self.send_header("Content-Length", "1000000")
            self.end_headers()
            try:
                for _ in range(1000):
                    self.wfile.write(b"x" * 1000)
                    self.wfile.flush()
                    time.sleep(0.05)
            except OSError:
                pass
        elif url.path == "/mark":
            Handler.marks.add(q["key"][0])
            self.send_body(200, b"marked", "text/plain")
        elif url.path == "/marked":
            self.send_body(200, b"1" if q["key"][0] in Handler.marks else b"0", "text/plain")
        elif url.path == "/setcookie":
            self.send_body(200, b"ok", "text/plain", [("Set-Cookie", "sid=abc123; Path=/; Max-Age=3600")])
        elif url.path == "/cookie":
            self.send_body(200, (self.headers.get("Cookie") or "").encode(), "text/plain")
        else:
            self.send_body(404, b"unknown", "text/plain")

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = handle_any

    def do_HEAD(self):
        self.send_response(200)
        self.send_header("Content-Length", "10")
        self.end_headers()


def main():
    cert, key = sys.argv[1], sys.argv[2]
    # an address and a port to listen on may follow
    host = sys.argv[3] if len(sys.argv) > 3 else "127.0.0.1"
    port = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    server = ThreadingHTTPServer((host, port), Handler)
    server.daemon_threads = True
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
