#!/usr/bin/env python3
"""A small HLS and MP4 server for tests and benchmarks, listening on 127.0.0.1 only.

It serves the files of --root (Range requests included) and reports every request on standard
output: the first line is "port N", then one line "request PATH<TAB>AUTHORIZATION<TAB>HOST<TAB>
USER-AGENT" per request (the headers as received, empty when there were none). With --token, a
request without "Authorization: Bearer TOKEN" to the host 127.0.0.1 gets 401 (the same server
under "localhost" is another origin, whose files are public). It quits when its standard input
closes.

Paths besides the files:
  /status/CODE        that HTTP status, a short plain-text body
  /stall              accepts the request and never answers (until the server quits)
  /live/NAME.m3u8     a live playlist (no end marker) over the segments of --root/NAME.m3u8: the
                      n-th request lists a window of three segments ending with segment n+1;
                      after [life=N] requests of this playlist it answers 404, as when a
                      camera's stream has gone away; with [silent=N] it stops answering instead
                      (accepts the request and never answers), as a camera that lost its power
  /other/NAME.m3u8    the playlist --root/NAME.m3u8 with its segments named on another origin
                      (the same server as http://localhost:PORT/)
  /redirect?to=URL    302 to URL
  /trickle            an answer's head one byte a second, never complete
  /endless.m3u8       a playlist whose entries never end
  /sdp                an SDP description of an RTP stream to port 5004
"""

import argparse
import os
import re
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
LIVE_REQUESTS = {}
TYPES = {".m3u8": "application/vnd.apple.mpegurl", ".ts": "video/mp2t", ".mp4": "video/mp4",
         ".m4s": "video/iso.segment"}


def log(line):
    with LOCK:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def plain(self, code, text):
        body = text.encode()
        self.send_response(code)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        auth = self.headers.get("Authorization", "")
        host = self.headers.get("Host", "")
        log("request %s\t%s\t%s\t%s" % (self.path, auth, host, self.headers.get("User-Agent", "")))
        if self.server.token and host.startswith("127.0.0.1") and auth != "Bearer " + self.server.token:
            return self.plain(401, "401: Unauthorized")
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        path = urllib.parse.unquote(url.path)
        if path == "/redirect":
            self.send_response(302)
            self.send_header("Location", query.get("to", ["/"])[0])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if path == "/trickle":
            for byte in b"HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\n":
                if self.server.stopping:
                    return
                try:
                    self.wfile.write(bytes([byte]))
                    self.wfile.flush()
                except (BrokenPipeError, ConnectionResetError):
                    return
                time.sleep(1)
            return
        if path == "/endless.m3u8":
            return self.endless()
        if path == "/sdp":
            body = ("v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=camera\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n"
                    "m=video 5004 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n").encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/sdp")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if path.startswith("/other/") and path.endswith(".m3u8"):
            return self.other(os.path.basename(path))
        if path.startswith("/status/"):
            return self.plain(int(path[8:] or 500), "status")
        if path == "/stall":
            return self.stall()
        if path.startswith("/live/") and path.endswith(".m3u8"):
            return self.live(os.path.basename(path), int(query.get("life", ["1000"])[0]),
                             int(query.get("silent", ["1000"])[0]))
        return self.file(path.lstrip("/"))

    def stall(self):
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not self.server.stopping:
            time.sleep(0.05)

    def endless(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/vnd.apple.mpegurl")
        self.end_headers()
        try:
            self.wfile.write(b"#EXTM3U\n#EXT-X-TARGETDURATION:1\n")
            line = b"#EXTINF:1,\nsegment.ts\n" * 4096
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline and not self.server.stopping:
                self.wfile.write(line)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def playlist(self, lines):
        data = ("\n".join(lines) + "\n").encode()
        self.send_response(200)
        self.send_header("Content-Type", TYPES[".m3u8"])
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def other(self, name):
        with open(os.path.join(self.server.root, name)) as source:
            lines = source.read().splitlines()
        port = self.server.server_address[1]
        body = [line if not line or line.startswith("#") else "http://localhost:%d/%s" % (port, line)
                for line in lines]
        self.playlist(body)

    def live(self, name, life, silent):
        with LOCK:
            n = LIVE_REQUESTS.get(name, 0)
            LIVE_REQUESTS[name] = n + 1
        if n >= silent:
            return self.stall()
        if n >= life:
            return self.plain(404, "stream not found")
        with open(os.path.join(self.server.root, name)) as source:
            lines = source.read().splitlines()
        segments = []
        duration = None
        for line in lines:
            if line.startswith("#EXTINF:"):
                duration = line
            elif line and not line.startswith("#"):
                segments.append((duration, line))
        end = min(n + 2, len(segments))
        first = max(0, end - 3)
        body = ["#EXTM3U", "#EXT-X-VERSION:3", "#EXT-X-TARGETDURATION:1",
                "#EXT-X-MEDIA-SEQUENCE:%d" % first]
        for extinf, uri in segments[first:end]:
            body += [extinf, "/" + uri]
        self.playlist(body)

    def file(self, relative):
        full = os.path.realpath(os.path.join(self.server.root, relative))
        if not full.startswith(self.server.root + os.sep) or not os.path.isfile(full):
            return self.plain(404, "not found")
        with open(full, "rb") as f:
            data = f.read()
        start, end = 0, len(data)
        ranged = re.match(r"bytes=(\d+)-(\d*)$", self.headers.get("Range", ""))
        if ranged:
            start = int(ranged.group(1))
            if ranged.group(2):
                end = min(end, int(ranged.group(2)) + 1)
            if start >= len(data):
                self.send_response(416)
                self.send_header("Content-Range", "bytes */%d" % len(data))
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
        self.send_response(206 if ranged else 200)
        self.send_header("Content-Type", TYPES.get(os.path.splitext(full)[1], "application/octet-stream"))
        self.send_header("Content-Length", str(end - start))
        self.send_header("Accept-Ranges", "bytes")
        if ranged:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end - 1, len(data)))
        self.end_headers()
        try:
            self.wfile.write(data[start:end])
        except (BrokenPipeError, ConnectionResetError):
            pass


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a player that lets go of a connection midway is no fault of the server


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--token", default="")
    args = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    server.root = os.path.realpath(args.root)
    server.token = args.token
    server.stopping = False
    threading.Thread(target=server.serve_forever, daemon=True).start()
    log("port %d" % server.server_address[1])
    sys.stdin.read()  # until the test closes our standard input (or goes away)
    server.stopping = True
    server.shutdown()


if __name__ == "__main__":
    main()
