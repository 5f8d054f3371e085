#!/usr/bin/env python3
"""An HTTPS update endpoint and package host for the updater's tests.
argv: cert key folder. Prints its port, then serves:
  /update/...    the folder's "status" file as the status if present, else
                 "update.json" with 200, else 204; each request is logged to
                 "requests.log" (path, Accept, User-Agent)
  /pkg/NAME      the folder's file NAME; without a length when "nolength" exists
  /status/CODE   an empty answer with that status
"""
import json
import os
import ssl
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

FOLDER = ""


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", ctype="application/octet-stream", length=True):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        if length:
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if body:
            # in pieces, so the client sees more than one chunk
            try:
                for i in range(0, len(body), 8192):
                    self.wfile.write(body[i:i + 8192])
                    self.wfile.flush()
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                self.close_connection = True  # the client stopped the transfer

    def path_in(self, name):
        return os.path.join(FOLDER, name)

    def do_GET(self):
        path = self.path.split("?")[0]
        if path.startswith("/update/"):
            with open(self.path_in("requests.log"), "a") as log:
                log.write(json.dumps({"path": self.path, "accept": self.headers.get("Accept"),
                                      "agent": self.headers.get("User-Agent")}) + "\n")
            if os.path.exists(self.path_in("status")):
                self.answer(int(open(self.path_in("status")).read().strip()))
            elif os.path.exists(self.path_in("update.json")):
                self.answer(200, open(self.path_in("update.json"), "rb").read(), "application/json")
            else:
                self.answer(204)
        elif path.startswith("/pkg/"):
            name = os.path.basename(path)
            if not os.path.exists(self.path_in(name)):
                return self.answer(404, b"missing", "text/plain")
            with open(self.path_in("pkg-accept.log"), "a") as log:
                log.write((self.headers.get("Accept") or "") + "\n")
            self.answer(200, open(self.path_in(name), "rb").read(),
                        length=not os.path.exists(self.path_in("nolength")))
        elif path.startswith("/status/"):
            self.answer(int(path.rsplit("/", 1)[1]))
        else:
            self.answer(404, b"unknown", "text/plain")


def main():
    global FOLDER
    cert, key, FOLDER = sys.argv[1], sys.argv[2], sys.argv[3]
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
