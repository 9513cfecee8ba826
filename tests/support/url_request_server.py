#!/usr/bin/env python3
"""HTTP server for the URL request tests. Prints its port, then serves until killed.

/hello         200 text with two X-Multi headers; echoes the request's "token" header
/missing       404
/redirect      302 to /hello
/loop          302 to itself
/close         closes the connection without an answer
/pattern?size=N  N bytes of the pattern byte(i) = i % 251, honouring "Range: bytes=a-[b]"
               (416 for a range that starts at or after the end)
/endless       an announced 1 TiB body written until the client goes away
/chunked?size=N  N pattern bytes in chunked transfer coding
/stall         announces 1000 bytes, sends 10, then waits 30 s
/truncated     announces 1000 bytes, sends 10 and closes
/short?size=N&sent=M[&version=1.0]  announces N pattern bytes, sends the first M and
               closes (an HTTP/1.0 answer with "version=1.0")
/tofile        302 to file:///etc/hostname
/echo          POST: answers the body, the method and the Content-Type
/auth          Basic authentication for user "user", password "pass", realm "velkor"
/stats         how many /endless bodies ended because the client went away
/norange?size=N  N pattern bytes with 200, whatever the Range header asks
/wrongrange?size=N  a 206 for a range request that starts one byte after the asked offset
/slow?size=N   N pattern bytes (honouring Range) in 16 KiB pieces, 50 ms apart
/ranges        the Range headers of /pattern, /norange, /wrongrange and /slow, one a line
               ("-" for none), oldest first
/slowstats     how many /slow bodies ended because the client went away
"""
import base64
import http.server
import re
import sys
import threading
import time
import urllib.parse

BLOCK = bytes(i % 251 for i in range(251 * 4096 + 251))
STEP = 251 * 4096
stats = {"endless_closed": 0, "slow_closed": 0}
ranges = []
lock = threading.Lock()


def pattern_chunks(offset, count):
    while count > 0:
        start = offset % 251
        n = min(count, STEP)
        yield BLOCK[start:start + n]
        offset += n
        count -= n


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, status, body, content_type="text/plain; charset=utf-8", extra=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_GET(self):
        url = urllib.parse.urlparse(self.path)
        query = urllib.parse.parse_qs(url.query)
        if url.path == "/hello":
            self.send_body(200, b"hello world", extra=[
                ("X-Multi", "first"), ("X-Multi", "second"),
                ("X-Token-Seen", self.headers.get("token", ""))])
        elif url.path == "/missing":
            self.send_body(404, b"no such thing")
        elif url.path == "/redirect":
            self.send_response(302)
            self.send_header("Location", "/hello")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif url.path == "/loop":
            self.send_response(302)
            self.send_header("Location", "/loop")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif url.path == "/close":
            self.close_connection = True
            self.connection.shutdown(2)
        elif url.path == "/pattern":
            self.note_range()
            self.pattern(int(query["size"][0]))
        elif url.path == "/norange":
            self.note_range()
            size = int(query["size"][0])
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            for chunk in pattern_chunks(0, size):
                self.wfile.write(chunk)
        elif url.path == "/wrongrange":
            self.note_range()
            size = int(query["size"][0])
            match = re.fullmatch(r"bytes=(\d+)-", self.headers.get("Range", ""))
            first = int(match.group(1)) + 1 if match else 0
            self.send_response(206 if match else 200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(size - first))
            if match:
                self.send_header("Content-Range", "bytes %d-%d/%d" % (first, size - 1, size))
            self.end_headers()
            for chunk in pattern_chunks(first, size - first):
                self.wfile.write(chunk)
        elif url.path == "/slow":
            self.note_range()
            self.slow(int(query["size"][0]))
        elif url.path == "/ranges":
            with lock:
                self.send_body(200, "".join(r + "\n" for r in ranges).encode())
        elif url.path == "/slowstats":
            with lock:
                self.send_body(200, str(stats["slow_closed"]).encode())
        elif url.path == "/endless":
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(1 << 40))
            self.end_headers()
            try:
                for chunk in pattern_chunks(0, 1 << 40):
                    self.wfile.write(chunk)
            except (BrokenPipeError, ConnectionResetError):
                with lock:
                    stats["endless_closed"] += 1
                self.close_connection = True
        elif url.path == "/chunked":
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for chunk in pattern_chunks(0, int(query["size"][0])):
                self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
            self.wfile.write(b"0\r\n\r\n")
        elif url.path == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            time.sleep(30)
            self.close_connection = True
        elif url.path == "/truncated":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            self.close_connection = True
        elif url.path == "/short":
            if query.get("version") == ["1.0"]:
                self.protocol_version = "HTTP/1.0"
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", query["size"][0])
            self.end_headers()
            for chunk in pattern_chunks(0, int(query["sent"][0])):
                self.wfile.write(chunk)
            self.wfile.flush()
            self.close_connection = True
        elif url.path == "/tofile":
            self.send_response(302)
            self.send_header("Location", "file:///etc/hostname")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif url.path == "/auth":
            expected = "Basic " + base64.b64encode(b"user:pass").decode()
            if self.headers.get("Authorization") == expected:
                self.send_body(200, b"secret")
            else:
                self.send_body(401, b"who are you", extra=[
                    ("WWW-Authenticate", 'Basic realm="velkor"')])
        elif url.path == "/stats":
            with lock:
                self.send_body(200, str(stats["endless_closed"]).encode())
        else:
            self.send_body(404, b"unknown")

    def note_range(self):
        with lock:
            ranges.append(self.headers.get("Range", "-"))

    def slow(self, size):
        first = 0
        match = re.fullmatch(r"bytes=(\d+)-", self.headers.get("Range", ""))
        if match:
            first = int(match.group(1))
        self.send_response(206 if match else 200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size - first))
        if match:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (first, size - 1, size))
        self.end_headers()
        try:
            offset = first
            while offset < size:
                n = min(16384, size - offset)
                self.wfile.write(BLOCK[offset % 251:offset % 251 + n])
                self.wfile.flush()
                offset += n
                time.sleep(0.05)
        except (BrokenPipeError, ConnectionResetError):
            with lock:
                stats["slow_closed"] += 1
            self.close_connection = True

    def pattern(self, size):
        first, last = 0, size - 1
        status = 200
        match = re.fullmatch(r"bytes=(\d+)-(\d*)", self.headers.get("Range", ""))
        if match:
            first = int(match.group(1))
            if match.group(2):
                last = min(int(match.group(2)), size - 1)
            status = 206
            if first >= size:
                self.send_body(416, b"range not satisfiable",
                               extra=[("Content-Range", "bytes */%d" % size)])
                return
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(last - first + 1))
        if status == 206:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, size))
        self.end_headers()
        for chunk in pattern_chunks(first, last - first + 1):
            self.wfile.write(chunk)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        self.send_body(200, body, extra=[
            ("X-Method", self.command),
            ("X-Content-Type", self.headers.get("Content-Type", ""))])


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
