#!/usr/bin/env python3
"""A loopback proxy for the HTTP clients' proxy tests: a real one that moves
the bytes between the client and the server it asks for, and records every
tunnel it is asked for.

Each --listen PORT MODE opens one listener on 127.0.0.1 that behaves as MODE
(PORT 0: a free port the system picks):

  open            HTTP proxy: tunnels CONNECT, forwards absolute-form GET
  auth USER:PASS  the same, for a request carrying these Basic credentials;
                  407 with a Basic challenge to any other
  ntlm            407 with "Proxy-Authenticate: NTLM" and "Negotiate" to every
                  request, so a client shows what it does when the proxy asks
                  for Windows sign-in
  forbid          403 Forbidden to every request
  close           reads the request and closes without a word
  socks5          SOCKS5 without authentication: tunnels CONNECT
  down            nothing: a port that was free a moment ago and is closed again

With --ports FILE, the listeners' ports are written to FILE once all listen,
one per line in the order given.

Every request is one JSON line in the log file:
  {"port": listener, "kind": "connect" | "get" | "socks5", "target": "host:port"
   as the client sent it, "address_type": "name" | "ipv4" | "ipv6" (SOCKS5 only),
   "authorized": whether it carried the listener's credentials,
   "sign_in": the scheme of a Proxy-Authorization header or null,
   "answer": the status (SOCKS5: 0 for granted) or "closed"}
The credentials themselves are never written.
"""
import argparse
import base64
import os
import select
import socket
import socketserver
import struct
import sys

from loopback import json_log, serve

REASONS = {200: "Connection established", 403: "Forbidden", 407: "Proxy Authentication Required",
           502: "Bad Gateway"}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--log", required=True)
    ap.add_argument("--listen", nargs="+", action="append", default=[], metavar="PORT MODE [ARG]")
    ap.add_argument("--ports")
    args = ap.parse_args()

    record = json_log(args.log)

    def relay(a, b):
        """Copies bytes both ways until either side closes."""
        sockets = [a, b]
        try:
            while True:
                readable, _, _ = select.select(sockets, [], [], 120)
                if not readable:
                    return
                for s in readable:
                    data = s.recv(65536)
                    if not data:
                        return
                    (b if s is a else a).sendall(data)
        except OSError:
            return

    def split_target(target):
        if target.startswith("["):
            host, _, port = target[1:].partition("]:")
        else:
            host, _, port = target.rpartition(":")
        return host, int(port)

    class Http(socketserver.StreamRequestHandler):
        def handle(self):
            mode, arg = self.server.mode, self.server.arg
            head = []
            while True:
                line = self.rfile.readline(65537)
                if not line:
                    return
                if line in (b"\r\n", b"\n"):
                    break
                head.append(line.decode("latin-1").rstrip("\r\n"))
            if not head:
                return
            method, target, _ = (head[0].split(" ") + ["", ""])[:3]
            headers = {}
            for h in head[1:]:
                name, _, value = h.partition(":")
                headers[name.strip().lower()] = value.strip()
            auth = headers.get("proxy-authorization", "")
            entry = {"port": self.server.port, "kind": "connect" if method == "CONNECT" else method.lower(),
                     "target": target, "authorized": False,
                     "sign_in": auth.split(" ", 1)[0] if auth else None}
            if method != "CONNECT":
                # Absolute form: the target as host:port, the path kept apart.
                rest = target.split("://", 1)[-1]
                hostport, _, path = rest.partition("/")
                if ":" not in hostport.rsplit("]", 1)[-1]:
                    hostport += ":80"
                entry["target"] = hostport
                path = "/" + path
            if mode == "auth":
                expected = "Basic " + base64.b64encode(arg.encode()).decode()
                entry["authorized"] = auth == expected
            if mode == "close":
                entry["answer"] = "closed"
                record(entry)
                return
            challenge = None
            if mode == "forbid":
                status = 403
            elif mode == "ntlm":
                status, challenge = 407, ["NTLM", "Negotiate"]
            elif mode == "auth" and not entry["authorized"]:
                status, challenge = 407, ['Basic realm="velmora-test"']
            else:
                status = 200
            upstream = None
            if status == 200:
                try:
                    upstream = socket.create_connection(split_target(entry["target"]), timeout=10)
                    upstream.settimeout(None)
                except OSError:
                    status = 502
            entry["answer"] = status
            record(entry)
            if status != 200:
                body = ("%d %s" % (status, REASONS[status])).encode()
                lines = ["HTTP/1.1 %d %s" % (status, REASONS[status]), "Content-Type: text/plain",
                         "Content-Length: %d" % len(body), "Connection: close"]
                lines += ["Proxy-Authenticate: " + c for c in (challenge or [])]
                self.wfile.write(("\r\n".join(lines) + "\r\n\r\n").encode() + body)
                return
            with upstream:
                if method == "CONNECT":
                    self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
                else:
                    kept = [h for h in head[1:] if not h.lower().startswith(("proxy-", "connection:"))]
                    request = ["%s %s HTTP/1.1" % (method, path)] + kept + ["Connection: close"]
                    upstream.sendall(("\r\n".join(request) + "\r\n\r\n").encode("latin-1"))
                self.wfile.flush()
                relay(self.connection, upstream)

    class Socks5(socketserver.BaseRequestHandler):
        def handle(self):
            c = self.request
            entry = {"port": self.server.port, "kind": "socks5", "authorized": False, "sign_in": None}
            try:
                version, count = c.recv(2)
                c.recv(count)
                c.sendall(b"\x05\x00")  # no authentication
                _, command, _, atyp = c.recv(4)
                if atyp == 3:
                    host = c.recv(c.recv(1)[0]).decode()
                    entry["address_type"] = "name"
                elif atyp == 1:
                    host = socket.inet_ntop(socket.AF_INET, c.recv(4))
                    entry["address_type"] = "ipv4"
                else:
                    host = socket.inet_ntop(socket.AF_INET6, c.recv(16))
                    entry["address_type"] = "ipv6"
                port = struct.unpack("!H", c.recv(2))[0]
                entry["target"] = ("[%s]:%d" if ":" in host else "%s:%d") % (host, port)
                try:
                    upstream = socket.create_connection((host, port), timeout=10)
                    upstream.settimeout(None)
                except OSError:
                    entry["answer"] = 5
                    record(entry)
                    c.sendall(b"\x05\x05\x00\x01" + b"\x00" * 6)
                    return
                entry["answer"] = 0
                record(entry)
                c.sendall(b"\x05\x00\x00\x01" + b"\x00" * 6)
                with upstream:
                    relay(c, upstream)
            except (OSError, ValueError):
                return

    class Server(socketserver.ThreadingTCPServer):
        daemon_threads = True
        allow_reuse_address = True

        def handle_error(self, request, client_address):
            pass  # a client that leaves mid-tunnel is expected

    servers = []
    ports = []
    for spec in args.listen:
        port, mode, arg = int(spec[0]), spec[1], (spec[2] if len(spec) > 2 else None)
        modes = ("open", "auth", "ntlm", "forbid", "close", "socks5", "down")
        if mode not in modes or (mode == "auth") != (arg is not None):
            sys.exit("connect_proxy: bad listener %r" % (spec,))
        if mode == "down":
            with socket.socket() as s:
                s.bind(("127.0.0.1", port))
                ports.append(s.getsockname()[1])
            continue
        srv = Server(("127.0.0.1", port), Socks5 if mode == "socks5" else Http)
        srv.port, srv.mode, srv.arg = srv.server_address[1], mode, arg
        servers.append(srv)
        ports.append(srv.port)
    if not servers:
        sys.exit("connect_proxy: no listener given")
    if args.ports:
        with open(args.ports + ".tmp", "w") as f:
            f.write("".join("%d\n" % p for p in ports))
        os.replace(args.ports + ".tmp", args.ports)
    serve(servers)


if __name__ == "__main__":
    main()
