#!/usr/bin/env python3
"""A web-service peer for the tests: HTTPS on 127.0.0.1 with the certificate it is given.

Usage: web_peer.py CERT KEY NAMESPACE

It prints {"port": N} once listening, then reads JSON commands from stdin, one per line, and
answers each with one JSON line on stdout:
  {"cmd": "service", "mode": M, ...}   how POST /service.asmx answers:
       "normal"  EchoTest echoes; GetProductUpdateURL answers "code", "version", "url";
                 SubmitBugReport, SubmitFeedback and SubmitFeedback2 answer true; GetVideoURL answers
                 "https://video.test/<productID>/<videoID>"; GetProductVersions answers "versions", a
                 list of [ProductID, Major, Minor, Release, Build]; others answer an empty response
       "echo_case" the echo in other letter case; "fault" a SOAP fault ("text");
       "html500" status 500 with an HTML page; "garbage" status 200 with no XML;
       "drop" the echo answers, every other request's connection is closed without an answer
  {"cmd": "route", "path": P, "mode": M, ...}  how GET P answers (a redirect applies to POST too):
       "file" (+ "file", optional "no_length") the file's bytes; "endless" bytes without end;
       "trickle" one byte every 0.5 s; "stall" headers, then silence; "redirect" (+ "to", "status");
       "status" (+ "status", "size") that status with a body of that many bytes
  {"cmd": "requests"}   the recorded requests: method, path, headers, body (text, replaced errors)
  {"cmd": "reset"}      back to how it started: "normal" service, no routes, nothing recorded
  {"cmd": "quit"}
"""
import json
import re
import socketserver
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, HTTPServer

CERT, KEY, NS = sys.argv[1], sys.argv[2], sys.argv[3]
lock = threading.Lock()
service = {"mode": "normal"}
routes = {}
recorded = []
stop = threading.Event()


def envelope(inner):
    return ('<?xml version="1.0" encoding="utf-8"?>'
            '<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/" '
            'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">'
            '<soap:Body>%s</soap:Body></soap:Envelope>' % inner).encode()


def field(body, name):
    m = re.search(r'<(?:\w+:)?%s>(.*?)</(?:\w+:)?%s>' % (name, name), body, re.S)
    return m.group(1) if m else None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self, body):
        with lock:
            recorded.append({"method": self.command, "path": self.path,
                             "headers": {k: v for k, v in self.headers.items()},
                             "body": body.decode("utf-8", "replace")})

    def send(self, status, body, ctype="text/xml; charset=utf-8", length=True):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        if length:
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        n = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(n)
        self.record(body)
        with lock:
            r = routes.get(self.path)
        if r and r["mode"] == "redirect":
            return self.redirect(r)
        text = body.decode("utf-8", "replace")
        action = self.headers.get("SOAPAction", "").strip('"')
        op = action[len(NS):] if action.startswith(NS) else action
        with lock:
            cfg = dict(service)
        mode = cfg["mode"]
        if mode == "html500":
            return self.send(500, b"<html><body>Internal error</body></html>", "text/html")
        if mode == "garbage":
            return self.send(200, b"\x00\x01 not xml at all")
        if mode == "drop" and op != "EchoTest":
            self.close_connection = True
            return
        if mode == "fault" and op != "EchoTest":
            return self.send(500, envelope("<soap:Fault><faultcode>soap:Server</faultcode>"
                                           "<faultstring>%s</faultstring></soap:Fault>" % cfg.get("text", "boom")))
        inner = ""
        if op == "EchoTest":
            echo = field(text, "toEcho") or ""
            if mode == "echo_case":
                echo = echo.swapcase()
            inner = "<EchoTestResult>%s</EchoTestResult>" % echo
        elif op == "GetProductUpdateURL":
            v = cfg.get("version", [0, 0, 0, 0])
            inner = ("<GetProductUpdateURLResult>%s</GetProductUpdateURLResult><NewCurrentMajor>%d</NewCurrentMajor>"
                     "<NewCurrentMinor>%d</NewCurrentMinor><NewCurrentRelease>%d</NewCurrentRelease>"
                     "<NewCurrentBuild>%d</NewCurrentBuild><UpdateURL>%s</UpdateURL>"
                     % (cfg.get("code", "UpToDate"), v[0], v[1], v[2], v[3], cfg.get("url", "")))
        elif op in ("SubmitBugReport", "SubmitFeedback", "SubmitFeedback2"):
            inner = "<%sResult>true</%sResult>" % (op, op)
        elif op == "GetProductVersions":
            inner = "<GetProductVersionsResult>%s</GetProductVersionsResult>" % "".join(
                "<Product><ProductID>%d</ProductID><MajorVersion>%d</MajorVersion><MinorVersion>%d</MinorVersion>"
                "<Release>%d</Release><Build>%d</Build></Product>" % tuple(v) for v in cfg.get("versions", []))
        elif op == "GetVideoURL":
            inner = "<GetVideoURLResult>https://video.test/%s/%s</GetVideoURLResult>" % (
                field(text, "productID"), field(text, "videoID"))
        self.send(200, envelope('<%sResponse xmlns="%s">%s</%sResponse>' % (op, NS, inner, op)))

    # An upload of object storage: answered as a POST is (the test looks at what arrived).
    do_PUT = do_POST

    def redirect(self, r):
        self.send_response(r.get("status", 302))
        self.send_header("Location", r["to"])
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        self.record(b"")
        with lock:
            r = dict(routes.get(self.path, {"mode": "status", "status": 404, "size": 0}))
        mode = r["mode"]
        if mode == "file":
            with open(r["file"], "rb") as f:
                data = f.read()
            return self.send(200, data, "application/octet-stream", not r.get("no_length"))
        if mode == "redirect":
            return self.redirect(r)
        if mode == "status":
            return self.send(r["status"], b"x" * r.get("size", 0), "text/html")
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Connection", "close")
        self.close_connection = True
        self.end_headers()
        try:
            if mode == "endless":
                chunk = b"\x7fELF" + b"\0" * 65532
                while not stop.is_set():
                    self.wfile.write(chunk)
            elif mode == "trickle":
                while not stop.is_set():
                    self.wfile.write(b"x")
                    self.wfile.flush()
                    time.sleep(0.5)
            elif mode == "stall":
                self.wfile.flush()
                stop.wait(120)
        except OSError:
            pass


class Server(socketserver.ThreadingMixIn, HTTPServer):
    daemon_threads = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(CERT, KEY)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(json.dumps({"port": server.server_address[1]}), flush=True)
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        cmd = json.loads(line)
        answer = {"ok": True}
        with lock:
            if cmd["cmd"] == "service":
                service.clear()
                service.update({k: v for k, v in cmd.items() if k != "cmd"})
            elif cmd["cmd"] == "route":
                routes[cmd["path"]] = {k: v for k, v in cmd.items() if k not in ("cmd", "path")}
            elif cmd["cmd"] == "reset":
                service.clear()
                service["mode"] = "normal"
                routes.clear()
                recorded.clear()
            elif cmd["cmd"] == "requests":
                answer = {"requests": recorded}
            elif cmd["cmd"] == "quit":
                break
        print(json.dumps(answer), flush=True)
    stop.set()
    server.shutdown()


if __name__ == "__main__":
    main()
