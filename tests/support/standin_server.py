#!/usr/bin/env python3
"""A loopback stand-in of the production (or development) server for the
end-to-end tests.

It answers the start page's probe (/api/health), serves the test's own pages
from a folder, and records every request, and every report a page posts to
/report, as one JSON line each in the log file, so the test can assert on what
the shell's window did. It listens on loopback addresses only, over plain HTTP
or, with --cert/--key, over HTTPS.

Two routes stand in for the application's files:
  /download/<name>[?suggest=<text>]  an attachment named <name> (or <text>,
                                     as written), whose body is DOWNLOAD_BODY
  /broken-download/<name>            an attachment that promises 1 MiB and
                                     ends the connection after 64 KiB

usage: standin_server.py --port N --log FILE [--bind ADDR ...] [--pages DIR ...]
                         [--cert PEM --key PEM] [--health STATUS] [--ready FILE]
                         [--isolate] [--timestamps]
"""
import argparse
import json
import os
import socket
import ssl
import sys
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from loopback import json_log, serve

LOOPBACK = {"127.0.0.1", "::1"}
DOWNLOAD_BODY = b"patient,visit\n1042,2024-03-05\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--bind", action="append", default=[])
    ap.add_argument("--pages", action="append", default=[])
    ap.add_argument("--cert")
    ap.add_argument("--key")
    # 0: the probe's connection is cut without an answer.
    ap.add_argument("--health", type=int, default=200)
    # Cross-origin isolation gives pages a finer performance.now() (benchmarks).
    ap.add_argument("--isolate", action="store_true")
    # Each record gets "t", the wall-clock time it was made (profiles).
    ap.add_argument("--timestamps", action="store_true")
    # Made once every socket is bound: the port answering is no proof that
    # this server, and not another one, holds it.
    ap.add_argument("--ready")
    args = ap.parse_args()
    binds = args.bind or ["127.0.0.1", "::1"]
    for b in binds:
        if b not in LOOPBACK:
            sys.exit("standin_server: refusing to listen on a non-loopback address " + b)

    record = json_log(args.log)
    if args.timestamps:
        plain_record = record

        def record(entry):
            plain_record(dict(entry, t=time.time()))

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        # The head and the body of an answer are two writes: with Nagle's
        # algorithm the body waited for the client's delayed acknowledgement
        # of the head, some 40 ms on every answer, which no production server
        # (they set TCP_NODELAY) makes its clients wait.
        disable_nagle_algorithm = True

        def log_message(self, *a):
            pass

        def answer(self, status, body, ctype="text/plain; charset=utf-8", headers=()):
            data = body.encode("utf-8") if isinstance(body, str) else body
            self.send_response(status)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Cache-Control", "no-store")
            if args.isolate:
                self.send_header("Cross-Origin-Opener-Policy", "same-origin")
                self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
            for k, v in headers:
                self.send_header(k, v)
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(data)

        def do_GET(self):
            path = self.path.split("?", 1)[0]
            record({"method": "GET", "path": self.path, "host": self.headers.get("Host", ""),
                    "cookie": self.headers.get("Cookie", ""),
                    # What tells a reload that bypasses the cache from one that does not.
                    "cacheControl": self.headers.get("Cache-Control", ""),
                    "pragma": self.headers.get("Pragma", "")})
            if path.startswith("/download/"):
                query = urllib.parse.parse_qs(self.path.split("?", 1)[1] if "?" in self.path else "")
                name = query.get("suggest", [urllib.parse.unquote(path[len("/download/"):])])[0]
                return self.answer(200, DOWNLOAD_BODY, "application/octet-stream",
                                   [("Content-Disposition", 'attachment; filename="%s"' % name)])
            if path.startswith("/broken-download/"):
                name = urllib.parse.unquote(path[len("/broken-download/"):])
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Disposition", 'attachment; filename="%s"' % name)
                self.send_header("Content-Length", str(1 << 20))
                self.end_headers()
                self.wfile.write(b"x" * (64 << 10))
                self.wfile.flush()
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
                return
            if path == "/api/health":
                if args.health == 0:
                    # Unreachable as far as the probe can tell: the connection
                    # ends without an answer.
                    self.close_connection = True
                    self.connection.shutdown(socket.SHUT_RDWR)
                    return
                return self.answer(args.health, "ok")
            # The first folder that has the file answers.
            for pages in args.pages:
                name = "index.html" if path == "/" else path.lstrip("/")
                full = os.path.realpath(os.path.join(pages, name))
                root = os.path.realpath(pages)
                if full.startswith(root + os.sep) and os.path.isfile(full):
                    # A file without an extension is a page too ("/downtime").
                    html = full.endswith(".html") or "." not in os.path.basename(full)
                    ctype = "text/html; charset=utf-8" if html else \
                        "text/javascript" if full.endswith(".js") else "application/octet-stream"
                    with open(full, "rb") as f:
                        return self.answer(200, f.read(), ctype)
            return self.answer(404, "not found")

        do_HEAD = do_GET

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0") or 0)
            body = self.rfile.read(length).decode("utf-8", "replace")
            try:
                parsed = json.loads(body)
            except ValueError:
                parsed = body
            record({"method": "POST", "path": self.path, "report": parsed})
            self.answer(204, "")

    class Server(ThreadingHTTPServer):
        daemon_threads = True
        allow_reuse_address = True

    class Server6(Server):
        address_family = socket.AF_INET6

    servers = []
    for b in binds:
        cls = Server6 if ":" in b else Server
        try:
            srv = cls((b, args.port), Handler)
        except OSError as e:
            # A machine without IPv6 still serves the tests over IPv4.
            if b == "::1" and len(binds) > 1:
                print("standin_server: no IPv6 loopback: %s" % e, file=sys.stderr)
                continue
            raise
        if args.cert:
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(args.cert, args.key)
            srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
        servers.append(srv)
    # Every socket is bound: tell the test that this run's server listens.
    if args.ready:
        open(args.ready, "w").close()
    serve(servers)


if __name__ == "__main__":
    main()
