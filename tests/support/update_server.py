#!/usr/bin/env python3
"""A loopback stand-in of the update endpoint and the package host, for the
updater's HTTP tests and benchmark.

Each --https PORT CERT KEY (or --http PORT) opens one listener on 127.0.0.1;
several let one run offer good, expired, wrong-host and untrusted
certificates side by side. --https-tls11 PORT CERT KEY opens one that speaks
TLS 1.1 and nothing newer, for clients that must refuse it. Every request is
recorded as one JSON line in the log file (method, path, headers), so a test
can check what the client sent.

Routes:
  /files/NAME             the file NAME of --files, with Content-Length
  /announce/SIZE/NAME     Content-Length SIZE, then only the file NAME, and close
  /status/CODE            that status with a short text body
  /proxy-sign-in          407 with "Proxy-Authenticate: NTLM" and "Negotiate", a
                          server asking for the Windows sign-in a proxy may ask for
  /slow/MS/NAME           the file NAME in 64-byte pieces, MS milliseconds apart
  /stall                  200 and headers, then silence until the client leaves
  /endless                200 without Content-Length, bytes until the client leaves
  /big-header             200 with one header of 1 MiB
  /redirect/N/REST        N redirects (302), then /REST on this listener
  /redirect-to?URL        302 to URL
"""
import argparse
import socket
import ssl
import sys
import time
import urllib.parse
import warnings
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from loopback import json_log, serve


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--log", required=True)
    ap.add_argument("--files", required=True)
    ap.add_argument("--https", nargs=3, action="append", default=[], metavar=("PORT", "CERT", "KEY"))
    ap.add_argument("--https-tls11", nargs=3, action="append", default=[], metavar=("PORT", "CERT", "KEY"))
    ap.add_argument("--http", type=int, action="append", default=[])
    args = ap.parse_args()

    record = json_log(args.log)

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        wbufsize = 1 << 20

        def log_message(self, *a):
            pass

        def head(self, status, headers, length=None):
            self.send_response(status)
            for k, v in headers:
                self.send_header(k, v)
            if length is not None:
                self.send_header("Content-Length", str(length))
            self.end_headers()

        def text(self, status, body, ctype="text/plain; charset=utf-8", headers=()):
            data = body.encode("utf-8")
            self.head(status, [("Content-Type", ctype)] + list(headers), len(data))
            self.wfile.write(data)

        def file(self, name):
            path = args.files + "/" + name
            if "/" in name or name.startswith(".") or not name:
                return None
            try:
                return open(path, "rb")
            except OSError:
                return None

        def do_GET(self):
            # A request in absolute form is taken by its path, as HTTP/1.1
            # servers must (Wine's WinHTTP sends that form through a proxy's
            # tunnel too).
            if self.path.startswith(("http://", "https://")):
                self.path = "/" + self.path.split("://", 1)[1].partition("/")[2]
            record({"method": "GET", "path": self.path, "headers": dict(self.headers.items())})
            parts = self.path.split("?", 1)[0].split("/")[1:]
            try:
                self.route(parts)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                self.close_connection = True

        def route(self, parts):
            kind = parts[0] if parts else ""
            if kind == "files" and len(parts) == 2:
                f = self.file(parts[1])
                if f is None:
                    return self.text(404, "no such file")
                with f:
                    f.seek(0, 2)
                    size = f.tell()
                    f.seek(0)
                    self.head(200, [("Content-Type", "application/octet-stream")], size)
                    while True:
                        chunk = f.read(1 << 20)
                        if not chunk:
                            break
                        self.wfile.write(chunk)
                return
            if kind == "announce" and len(parts) == 3:
                f = self.file(parts[2])
                if f is None:
                    return self.text(404, "no such file")
                with f:
                    data = f.read()
                self.head(200, [("Content-Type", "application/octet-stream")], int(parts[1]))
                self.wfile.write(data)
                self.wfile.flush()
                self.close_connection = True
                return
            if kind == "status" and len(parts) == 2:
                return self.text(int(parts[1]), "status " + parts[1])
            if kind == "proxy-sign-in":
                return self.text(407, "status 407", headers=[("Proxy-Authenticate", "NTLM"),
                                                             ("Proxy-Authenticate", "Negotiate")])
            if kind == "slow" and len(parts) == 3:
                f = self.file(parts[2])
                if f is None:
                    return self.text(404, "no such file")
                with f:
                    data = f.read()
                self.head(200, [("Content-Type", "application/json")], len(data))
                for i in range(0, len(data), 64):
                    self.wfile.write(data[i:i + 64])
                    self.wfile.flush()
                    time.sleep(int(parts[1]) / 1000)
                return
            if kind == "stall":
                self.head(200, [("Content-Type", "application/json")], 100)
                self.wfile.flush()
                self.close_connection = True
                time.sleep(3600)
                return
            if kind == "endless":
                self.head(200, [("Content-Type", "application/json"), ("Connection", "close")])
                self.close_connection = True
                block = b"[" * 65536
                while True:
                    self.wfile.write(block)
            if kind == "big-header":
                return self.text(200, "{}", "application/json", [("X-Filler", "x" * (1 << 20))])
            if kind == "redirect" and len(parts) >= 3:
                n = int(parts[1])
                rest = "/".join(parts[2:])
                target = "/redirect/%d/%s" % (n - 1, rest) if n > 1 else "/" + rest
                return self.text(302, "moved", headers=[("Location", target)])
            if kind == "redirect-to":
                target = urllib.parse.unquote(self.path.split("?", 1)[1])
                return self.text(302, "moved", headers=[("Location", target)])
            return self.text(404, "not found")

    class Server(ThreadingHTTPServer):
        daemon_threads = True
        allow_reuse_address = True

        def handle_error(self, request, client_address):
            pass  # a client that gives up (a refused certificate) is expected

    servers = []
    for port in args.http:
        servers.append(Server(("127.0.0.1", port), Handler))
    listeners = [(spec, False) for spec in args.https] + [(spec, True) for spec in args.https_tls11]
    for (port, cert, key), tls11 in listeners:
        srv = Server(("127.0.0.1", int(port)), Handler)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        if tls11:
            # OpenSSL offers TLS 1.1 only at security level 0; Python warns
            # that the version is deprecated, which is the point here.
            ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", DeprecationWarning)
                ctx.minimum_version = ssl.TLSVersion.TLSv1_1
                ctx.maximum_version = ssl.TLSVersion.TLSv1_1
        srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
        servers.append(srv)
    if not servers:
        sys.exit("update_server: no listener given")
    serve(servers)


if __name__ == "__main__":
    main()
