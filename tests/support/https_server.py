#!/usr/bin/env python3
"""An HTTPS server on 127.0.0.1 for download tests and benchmarks.

    https_server.py FOLDER

On first use FOLDER receives a test certificate authority (ca.pem) and a server certificate
for 127.0.0.1 signed by it, made with the openssl command line. The server serves the files
of FOLDER/files, writes its port to FOLDER/port once it listens, and appends one JSON line
per request (path and headers) to FOLDER/requests.log.

Addresses:
  /files/NAME              the file, with its length; a NAME ending in "/" serves that
                           folder's index.html (a package index's project pages)
  /redirect/PATH           302 to https://127.0.0.1:PORT/PATH
  /redirect-http/PATH      302 to http://127.0.0.1:PORT/PATH
  /trickle/NAME            the file: its first MiB at once, then 16 KiB every 50 ms
  /stall/NAME              the length of the file and its first 10 bytes, then nothing
  /gate/NAME               the file; while FOLDER/gate exists, its length and first 10 bytes,
                           then nothing until the gate is gone (and then the connection ends)
  /status/CODE             that status, with a short body
  /zeros/COUNT             COUNT zero bytes, generated while sending
"""

import http.server
import json
import os
import ssl
import subprocess
import sys
import threading
import time

FOLDER = os.path.abspath(sys.argv[1])
FILES = os.path.join(FOLDER, "files")
LOG_LOCK = threading.Lock()


def openssl(*args):
    subprocess.run(["openssl", *args], cwd=FOLDER, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certificates():
    if os.path.exists(os.path.join(FOLDER, "server.pem")):
        return
    curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *curve, "-keyout", "ca.key", "-out", "ca.pem", "-days", "3",
            "-subj", "/CN=Download Test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-new", *curve, "-keyout", "server.key", "-out", "server.csr",
            "-subj", "/CN=127.0.0.1")
    with open(os.path.join(FOLDER, "server.ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\n"
                "extendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "server.pem", "-days", "3", "-extfile", "server.ext")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self):
        line = json.dumps({"path": self.path, "headers": [[k, v] for k, v in self.headers.items()]})
        with LOG_LOCK, open(os.path.join(FOLDER, "requests.log"), "a") as f:
            f.write(line + "\n")

    def file_bytes(self, name):
        if name == "" or name.endswith("/"):
            name += "index.html"
        with open(os.path.join(FILES, name), "rb") as f:
            return f.read()

    def head(self, code, length, extra=()):
        self.send_response(code)
        self.send_header("Content-Length", str(length))
        for key, value in extra:
            self.send_header(key, value)
        self.end_headers()

    def do_GET(self):
        self.record()
        kind, _, rest = self.path.lstrip("/").partition("/")
        port = self.server.server_address[1]
        try:
            if kind == "files":
                body = self.file_bytes(rest)
                page = rest == "" or rest.endswith("/") or rest.endswith(".html")
                self.head(200, len(body), [("Content-Type", "text/html")] if page else [])
                self.wfile.write(body)
            elif kind in ("redirect", "redirect-http"):
                scheme = "https" if kind == "redirect" else "http"
                self.head(302, 0, [("Location", f"{scheme}://127.0.0.1:{port}/{rest}")])
            elif kind == "trickle":
                body = self.file_bytes(rest)
                self.head(200, len(body))
                self.wfile.write(body[:1 << 20])
                for start in range(1 << 20, len(body), 1 << 14):
                    self.wfile.flush()
                    time.sleep(0.05)
                    self.wfile.write(body[start:start + (1 << 14)])
            elif kind == "stall":
                body = self.file_bytes(rest)
                self.head(200, len(body))
                self.wfile.write(body[:10])
                self.wfile.flush()
                time.sleep(3600)
            elif kind == "gate":
                body = self.file_bytes(rest)
                self.head(200, len(body))
                gate = os.path.join(FOLDER, "gate")
                if os.path.exists(gate):
                    self.wfile.write(body[:10])
                    self.wfile.flush()
                    while os.path.exists(gate):
                        time.sleep(0.1)
                    self.close_connection = True
                else:
                    self.wfile.write(body)
            elif kind == "status":
                body = b"status " + rest.encode() + b"\n"
                self.head(int(rest), len(body))
                self.wfile.write(body)
            elif kind == "zeros":
                count = int(rest)
                self.head(200, count)
                block = bytes(1 << 20)
                while count > 0:
                    n = min(count, len(block))
                    self.wfile.write(block[:n])
                    count -= n
            else:
                self.head(404, 0)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True


def main():
    os.makedirs(FILES, exist_ok=True)
    make_certificates()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(FOLDER, "server.pem"), os.path.join(FOLDER, "server.key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    port_file = os.path.join(FOLDER, "port")
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(port_file + ".tmp", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
