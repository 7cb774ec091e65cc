#!/usr/bin/env python3
"""Loopback HTTP server for the download tests.

GET /f/<name>?<options> serves the file <root>/<name>. Options:
  norange=1    ignore Range (always 200 with the whole file)
  etag=0       send no ETag
  cut=N        promise the whole length but close after N body bytes
  slow=MS      sleep MS milliseconds between 16 KiB pieces
  stall=MS     after the first 64 KiB, wait MS milliseconds once, then log "stall-end"
  chunked=1    no length, chunked transfer coding
  status=N     answer status N with a short body
  start=N      answer a ranged request with 206 whose range starts at N
  always416=1  answer every ranged request with 416 and "bytes */<size>"
  redirect=1   answer 302 to the same request without this option, with an ETag and a
               Content-Range of its own
  to=PORT      with redirect=1: send the 302 to the same path on 127.0.0.1:PORT
  location=URL with redirect=1: send the 302 to URL as it is
  hops=N       with redirect=1: N redirects in a row before the file
  ifrange=0    ignore If-Range: serve the range asked for even when the file changed
  lastmod=1    send Last-Modified, the file's modification time
  zeros=N      serve N zero bytes, whatever the name, made as they are sent (with chunked=1,
               without a length)
Each request appends one JSON line to <log> as it arrives.
Prints the port on stdout, then serves until killed.
"""
import hashlib
import json
import os
import sys
import threading
import time
from email.utils import formatdate
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

ROOT, LOG = sys.argv[1], sys.argv[2]
lock = threading.Lock()
seq = [0]


def log(entry):
    with lock:
        seq[0] += 1
        entry["seq"] = seq[0]
        with open(LOG, "a") as f:
            f.write(json.dumps(entry) + "\n")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        url = urlsplit(self.path)
        q = {k: v[0] for k, v in parse_qs(url.query).items()}
        headers = {k.lower(): v for k, v in self.headers.items()}
        log({"event": "request", "path": url.path, "query": url.query, "headers": headers})
        if q.get("redirect") == "1":
            hops = int(q.get("hops", "1"))
            drop = ("redirect", "to", "hops", "location")
            rest = "&".join("%s=%s" % (k, v) for k, v in q.items() if k not in drop)
            if hops > 1:
                rest = "redirect=1&hops=%d" % (hops - 1) + ("&" + rest if rest else "")
            where = url.path + ("?" + rest if rest else "")
            if "to" in q:
                where = "http://127.0.0.1:%s%s" % (q["to"], where)
            if "location" in q:
                where = q["location"]
            self.send_response(302)
            self.send_header("Location", where)
            self.send_header("ETag", '"hop"')
            self.send_header("Content-Range", "bytes 0-0/1")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if "status" in q:
            body = b"nope"
            self.send_response(int(q["status"]))
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if "zeros" in q:
            self.serve_zeros(int(q["zeros"]), q.get("chunked") == "1")
            return
        name = url.path[len("/f/"):]
        try:
            with open(os.path.join(ROOT, name), "rb") as f:
                data = f.read()
                modified = os.fstat(f.fileno()).st_mtime
        except OSError:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        size = len(data)
        etag = '"%s"' % hashlib.sha1(data).hexdigest()
        rng = self.headers.get("Range")
        if_range = self.headers.get("If-Range")
        start = 0
        partial = False
        last_modified = formatdate(modified, usegmt=True)
        current = if_range is None or if_range in (etag, last_modified) or q.get("ifrange") == "0"
        if rng and q.get("norange") != "1" and current:
            first = int(rng.split("=")[1].split("-")[0])
            if q.get("always416") == "1" or first >= size:
                self.send_response(416)
                self.send_header("Content-Range", "bytes */%d" % size)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            start = int(q.get("start", first))
            partial = True
        body = data[start:]
        self.send_response(206 if partial else 200)
        if q.get("etag") != "0":
            self.send_header("ETag", etag)
        if q.get("lastmod") == "1":
            self.send_header("Last-Modified", last_modified)
        if partial:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, size - 1, size))
        chunked = q.get("chunked") == "1"
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        limit = int(q.get("cut", len(body)))
        slow = int(q.get("slow", 0)) / 1000.0
        stall = int(q.get("stall", 0)) / 1000.0
        sent = 0
        piece = 16384
        try:
            while sent < min(limit, len(body)):
                if stall and sent >= 65536:
                    time.sleep(stall)
                    stall = 0
                    log({"event": "stall-end", "path": url.path})
                chunk = body[sent:min(sent + piece, limit)]
                if chunked:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
                else:
                    self.wfile.write(chunk)
                self.wfile.flush()
                sent += len(chunk)
                if slow:
                    time.sleep(slow)
            if chunked and sent == len(body):
                self.wfile.write(b"0\r\n\r\n")
        except (BrokenPipeError, ConnectionResetError):
            pass
        if sent < len(body):
            self.close_connection = True


    def serve_zeros(self, size, chunked):
        self.send_response(200)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(size))
        self.end_headers()
        piece = bytes(65536)
        sent = 0
        try:
            while sent < size:
                chunk = piece[:min(len(piece), size - sent)]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk) if chunked else chunk)
                sent += len(chunk)
            if chunked:
                self.wfile.write(b"0\r\n\r\n")
        except (BrokenPipeError, ConnectionResetError):
            pass
        log({"event": "zeros-end", "sent": sent})
        self.close_connection = True


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # Clients that hang up early are what several tests are about.
        if not isinstance(sys.exc_info()[1], (ConnectionError, BrokenPipeError)):
            super().handle_error(request, client_address)


server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
