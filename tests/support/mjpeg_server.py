#!/usr/bin/env python3
"""A small HTTP camera server for tests and benchmarks, listening on 127.0.0.1 only.

It serves JPEG frames (the *.jpg files of --frames-dir, named by their stem) the way real
camera servers do, quirks included. The first line on standard output is "port N"; after
that one line per event: "request PATH" when a request arrives (after "auth PATH VALUE" with
its Authorization header, empty when it sent none) and "closed PATH" when its connection has
ended (either side). Every connection ends by itself after --max-seconds.

Paths (query parameters in brackets, all optional):
  /stream    multipart MJPEG [frames=a,b count=N fps=F style=S end=close|stall|drop
             exif=THUMBNAIL truncate=K auth=HEADER delay=SECONDS (before the answer)]
             count 0 streams until the client leaves (bounded by --max-seconds).
             styles: ustreamer (HTTP/1.0, close-delimited, the default), go2rtc (chunked),
             ha (chunked, boundary parameter "--frameboundary", first frame twice),
             esp32 (no boundary before the first part), lf (LF-only lines),
             nolength (parts without Content-Length), wronglength (a wrong one),
             padding (bytes after each image), quoted (quoted boundary), doubled (every
             boundary line twice), lowercase (lower-case header names, no space),
             bare (concatenated JPEGs, no multipart at all)
  /jpeg      one JPEG [frame=NAME lowertype=1 nolength=1 auth=HEADER]
  /status    an HTTP error [code=N], a short plain-text body
  /html      an HTML page with status 200
  /empty     status 200 and an empty body
  /sequence  the n-th request of [name=X] gets [steps=a,b,...][n] (the last step repeats);
             a step is a status code, "html", "stall", "stream" (as /stream, with its
             parameters) or a frame name
  /trickle   one byte every [every=SECONDS] for ever: of a head that never ends [part=head],
             or of a JPEG body announced as 100000 bytes [part=body]
  /interim   [count=N] interim answers "100 Continue", one every [every=SECONDS], then the
             JPEG [frame=NAME]; count 0 sends interim answers for ever
  /playlist  an HLS media playlist of one segment at [to=ADDRESS] (absolute or relative)
  /endless-playlist  an HLS playlist whose body never ends: segment lines as fast as the client
             reads them (a hostile server)
  /sdp       an SDP file (application/sdp) that describes an RTP stream on a UDP port
"""

import argparse
import os
import select
import socket
import socketserver
import ssl
import struct
import sys
import threading
import time
import urllib.parse

FRAMES = {}
MAX_SECONDS = 120.0
SEQUENCES = {}
LOCK = threading.Lock()


def log(line):
    with LOCK:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def exif_with_thumbnail(jpeg, thumb):
    """The image with an EXIF APP1 segment that embeds a whole JPEG thumbnail (IFD1)."""
    ifd1 = 8 + 2 + 4
    thumb_at = ifd1 + 2 + 2 * 12 + 4
    tiff = b"II*\x00" + struct.pack("<I", 8)
    tiff += struct.pack("<HI", 0, ifd1)
    tiff += struct.pack("<H", 2)
    tiff += struct.pack("<HHII", 0x0201, 4, 1, thumb_at)
    tiff += struct.pack("<HHII", 0x0202, 4, 1, len(thumb))
    tiff += struct.pack("<I", 0) + thumb
    payload = b"Exif\x00\x00" + tiff
    return jpeg[:2] + b"\xff\xe1" + struct.pack(">H", len(payload) + 2) + payload + jpeg[2:]


class ClientGone(Exception):
    pass


class Handler(socketserver.BaseRequestHandler):
    def setup(self):
        self.deadline = time.monotonic() + MAX_SECONDS
        self.chunked = False
        self.path = "?"
        self.handshake_failed = False
        if isinstance(self.request, ssl.SSLSocket):
            try:
                self.request.settimeout(10)
                self.request.do_handshake()
                self.request.settimeout(None)
            except (OSError, ssl.SSLError):
                self.handshake_failed = True
                log("handshake failed")

    def send(self, data):
        if not data:
            return
        if self.chunked:
            data = b"%x\r\n" % len(data) + data + b"\r\n"
        try:
            self.request.sendall(data)
        except OSError:
            raise ClientGone()

    def finish_body(self):
        if self.chunked:
            self.chunked = False
            self.send(b"0\r\n\r\n")

    def head(self, status, headers, version=b"HTTP/1.1", lf=False):
        eol = b"\n" if lf else b"\r\n"
        lines = [version + b" " + status]
        lines += [k + b": " + v for k, v in headers]
        self.send(eol.join(lines) + eol + eol)

    def wait_for_client_to_leave(self):
        """Keeps the connection open and silent until the client closes it (or the time limit)."""
        while time.monotonic() < self.deadline:
            ready, _, _ = select.select([self.request], [], [], 0.5)
            if ready:
                try:
                    if not self.request.recv(4096):
                        return
                except OSError:
                    return

    def read_request(self):
        data = b""
        self.request.settimeout(10)
        while b"\r\n\r\n" not in data and len(data) < 65536:
            chunk = self.request.recv(4096)
            if not chunk:
                return None, {}
            data += chunk
        self.request.settimeout(None)
        lines = data.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
        parts = lines[0].split(" ")
        headers = {}
        for line in lines[1:]:
            if ":" in line:
                name, value = line.split(":", 1)
                headers[name.strip().lower()] = value.strip()
        return (parts[1] if len(parts) > 1 else "/"), headers

    def handle(self):
        if self.handshake_failed:
            return
        try:
            target, headers = self.read_request()
        except OSError:
            return
        if target is None:
            return
        self.path = target
        log("auth " + target + " " + headers.get("authorization", ""))
        log("request " + target)
        url = urllib.parse.urlsplit(target)
        query = {k: v[-1] for k, v in urllib.parse.parse_qs(url.query, keep_blank_values=True).items()}
        try:
            expected = query.get("auth")
            if expected is not None and headers.get("authorization") != expected:
                self.error(401, b'WWW-Authenticate', b'Basic realm="test"')
                return
            route = url.path.rstrip("/") or "/"
            if route == "/stream":
                self.stream(query)
            elif route == "/jpeg":
                self.jpeg(query.get("frame", "red"), query)
            elif route == "/status":
                self.error(int(query.get("code", "500")))
            elif route.startswith("/status/"):
                self.error(int(route.rsplit("/", 1)[1]))
            elif route == "/html":
                self.html()
            elif route == "/empty":
                self.head(b"200 OK", [(b"Content-Type", b"image/jpeg"), (b"Content-Length", b"0")])
            elif route == "/sequence":
                self.sequence(query)
            elif route == "/redirect":
                code = int(query.get("code", "302"))
                self.head(b"%d Moved" % code, [(b"Location", query.get("to", "/").encode()), (b"Content-Length", b"0")])
            elif route == "/loop":
                self.head(b"302 Found", [(b"Location", target.encode()), (b"Content-Length", b"0")])
            elif route == "/trickle":
                self.trickle(query)
            elif route == "/interim":
                self.interim(query)
            elif route == "/playlist":
                body = ("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n"
                        "#EXTINF:2.0,\n%s\n#EXT-X-ENDLIST\n" % query.get("to", "segment.ts")).encode()
                self.head(b"200 OK", [(b"Content-Type", b"application/vnd.apple.mpegurl"),
                                      (b"Content-Length", str(len(body)).encode())])
                self.send(body)
            elif route == "/endless-playlist":
                self.head(b"200 OK", [(b"Content-Type", b"application/vnd.apple.mpegurl")], version=b"HTTP/1.0")
                self.send(b"#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n")
                lines = b"".join(b"#EXTINF:2.0,\nsegment-%08d.ts\n" % n for n in range(4096))
                self.request.settimeout(10)  # a client that stops reading is let go
                while time.monotonic() < self.deadline:  # or until the client leaves
                    self.send(lines)
            elif route == "/sdp":
                body = (b"v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=test\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                        b"m=video 45678 RTP/AVP 26\r\na=rtpmap:26 JPEG/90000\r\n")
                self.head(b"200 OK", [(b"Content-Type", b"application/sdp"),
                                      (b"Content-Length", str(len(body)).encode())])
                self.send(body)
            elif route == "/not-http":
                self.send(b"SSH-2.0-OpenSSH_9.2\r\n\r\n")
                self.wait_for_client_to_leave()
            elif route == "/bad-chunk":
                self.head(b"200 OK", [(b"Content-Type", b"multipart/x-mixed-replace; boundary=frame"),
                                      (b"Transfer-Encoding", b"chunked")])
                self.send(b"zz\r\n--frame\r\n")
                self.wait_for_client_to_leave()
            else:
                self.error(404)
        except ClientGone:
            pass
        finally:
            try:
                self.request.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            log("closed " + self.path)

    def error(self, code, *extra):
        body = b"%d: error" % code
        headers = [(b"Content-Type", b"text/plain"), (b"Content-Length", b"%d" % len(body))]
        if extra:
            headers.append((extra[0], extra[1]))
        self.head(b"%d Error" % code, headers)
        self.send(body)

    def html(self):
        body = b"<!DOCTYPE html><html><head><title>Login</title></head><body><p>Please sign in</p></body></html>"
        self.head(b"200 OK", [(b"Content-Type", b"text/html"), (b"Content-Length", b"%d" % len(body))])
        self.send(body)

    def jpeg(self, name, query):
        data = FRAMES.get(name)
        if data is None:
            self.error(404)
            return
        kind = b"Content-type" if query.get("lowertype") else b"Content-Type"
        headers = [(kind, b"image/jpeg")]
        if query.get("nolength"):
            self.head(b"200 OK", headers + [(b"Connection", b"close")], version=b"HTTP/1.0")
        else:
            self.head(b"200 OK", headers + [(b"Content-Length", b"%d" % len(data))])
        self.send(data)

    def trickle(self, query):
        every = float(query.get("every", "1"))
        if query.get("part", "head") == "body":
            self.head(b"200 OK", [(b"Content-Type", b"image/jpeg"), (b"Content-Length", b"100000")])
        else:
            self.send(b"HTTP/1.1 200 OK\r\nX-Slow: ")
        while time.monotonic() < self.deadline:
            time.sleep(every)
            self.send(b"a")

    def interim(self, query):
        count = int(query.get("count", "0"))
        every = float(query.get("every", "0"))
        sent = 0
        while (count == 0 or sent < count) and time.monotonic() < self.deadline:
            self.send(b"HTTP/1.1 100 Continue\r\n\r\n")
            sent += 1
            if every > 0:
                time.sleep(every)
        if count > 0:
            self.jpeg(query.get("frame", "red"), {})

    def sequence(self, query):
        name = query.get("name", "")
        steps = query.get("steps", "404").split(",")
        with LOCK:
            n = SEQUENCES.get(name, 0)
            SEQUENCES[name] = n + 1
        step = steps[min(n, len(steps) - 1)]
        if step.isdigit():
            self.error(int(step))
        elif step == "html":
            self.html()
        elif step == "stream":
            self.stream(query)
        elif step == "stall":
            self.head(b"200 OK", [(b"Content-Type", b"image/jpeg"), (b"Content-Length", b"1000")])
            self.wait_for_client_to_leave()
        else:
            self.jpeg(step, {})

    def stream(self, query):
        names = [n for n in query.get("frames", "").split(",") if n] or sorted(FRAMES)
        frames = []
        for n in names:
            if n not in FRAMES:
                self.error(404)
                return
            frames.append(FRAMES[n])
        thumb = query.get("exif")
        if thumb:
            frames = [exif_with_thumbnail(f, FRAMES[thumb]) for f in frames]
        count = int(query.get("count", "0"))
        fps = float(query.get("fps", "0"))
        style = query.get("style", "ustreamer")
        end = query.get("end", "close")
        truncate = int(query.get("truncate", "0"))
        time.sleep(float(query.get("delay", "0")))

        eol = b"\n" if style == "lf" else b"\r\n"
        boundary = b"boundarydonotcross"
        delimiter = b"--" + boundary
        ctype = b"multipart/x-mixed-replace;boundary=" + boundary
        version = b"HTTP/1.0"
        headers = [(b"Server", b"test-camera"), (b"Cache-Control", b"no-store")]
        if style in ("go2rtc", "ha"):
            version = b"HTTP/1.1"
            boundary = b"frame" if style == "go2rtc" else b"--frameboundary"
            delimiter = b"--frame" if style == "go2rtc" else b"--frameboundary"
            ctype = b"multipart/x-mixed-replace; boundary=" + boundary
            headers.append((b"Transfer-Encoding", b"chunked"))
        elif style == "quoted":
            ctype = b'multipart/x-mixed-replace; boundary="' + boundary + b'"'
        if style == "bare":
            ctype = b"image/jpeg"
        self.head(b"200 OK", [(b"Content-Type", ctype)] + headers, version=version, lf=style == "lf")
        self.chunked = style in ("go2rtc", "ha")

        def part(jpeg, index):
            if style == "bare":
                return jpeg
            length = len(jpeg)
            if style == "wronglength":
                length = max(1, length // 3)
            name = b"content-type:" if style == "lowercase" else b"Content-Type: "
            lname = b"content-length:" if style == "lowercase" else b"Content-Length: "
            lines = [name + b"image/jpeg"]
            if style != "nolength":
                lines.append(lname + b"%d" % length)
            if style == "ustreamer":
                lines.append(b"X-Timestamp: %.6f" % time.time())
            body = jpeg + (b"\x00" * 37 if style == "padding" else b"")
            lead = b""
            if style in ("go2rtc", "ha") or (style == "esp32" and index > 0):
                lead = delimiter + eol
            if style == "doubled":
                lead = delimiter + eol + delimiter + eol
            text = lead + eol.join(lines) + eol + eol + body + eol
            if style in ("ustreamer", "lf", "nolength", "wronglength", "padding", "quoted", "lowercase"):
                text += delimiter + eol
            return text

        if style in ("ustreamer", "lf", "nolength", "wronglength", "padding", "quoted", "lowercase"):
            self.send(delimiter + eol)
        sent = 0
        start = time.monotonic()
        while count == 0 or sent < count:
            if time.monotonic() > self.deadline:
                return
            jpeg = frames[sent % len(frames)]
            if truncate and sent % truncate == truncate - 1:
                jpeg = jpeg[: len(jpeg) // 2]
            self.send(part(jpeg, sent))
            if style == "ha" and sent == 0:
                self.send(part(jpeg, 1))
            sent += 1
            if fps > 0:
                delay = start + sent / fps - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
        if end == "stall":
            self.wait_for_client_to_leave()
        elif end == "drop":
            jpeg = part(frames[sent % len(frames)], sent)
            # A chunk (or a part) announced whole, of which only half arrives.
            head = b"%x\r\n" % len(jpeg) if self.chunked else b""
            self.chunked = False
            try:
                self.request.sendall(head + jpeg[: len(jpeg) // 2])
            except OSError:
                pass
        else:
            self.finish_body()


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True
    tls = None  # an ssl.SSLContext when serving https

    def get_request(self):
        sock, address = super().get_request()
        if self.tls:
            # The handshake runs on the connection's own thread (Handler.setup).
            sock = self.tls.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return sock, address


def main():
    global MAX_SECONDS
    parser = argparse.ArgumentParser(description="HTTP camera server for tests (127.0.0.1 only)")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--frames-dir", required=True)
    parser.add_argument("--max-seconds", type=float, default=120.0,
                        help="longest life of one connection, and of the server when --lifetime is not given")
    parser.add_argument("--lifetime", type=float, default=0, help="the server quits after this many seconds")
    parser.add_argument("--watch-stdin", action="store_true", help="quit when standard input closes")
    parser.add_argument("--tls-cert", help="serve https with this certificate (PEM) ...")
    parser.add_argument("--tls-key", help="... and this key (PEM)")
    args = parser.parse_args()
    MAX_SECONDS = args.max_seconds
    for entry in sorted(os.listdir(args.frames_dir)):
        if entry.endswith(".jpg"):
            with open(os.path.join(args.frames_dir, entry), "rb") as f:
                FRAMES[entry[:-4]] = f.read()
    server = Server(("127.0.0.1", args.port), Handler)
    if args.tls_cert:
        server.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        server.tls.load_cert_chain(args.tls_cert, args.tls_key)
    log("port %d" % server.server_address[1])
    lifetime = args.lifetime or 3600
    threading.Thread(target=server.serve_forever, daemon=True).start()
    # Ends with its parent (standard input closes) or after its lifetime, whichever comes first.
    end = time.monotonic() + lifetime
    while time.monotonic() < end:
        wait = min(1.0, max(0.0, end - time.monotonic()))
        if not args.watch_stdin:
            time.sleep(wait)
            continue
        ready, _, _ = select.select([sys.stdin], [], [], wait)
        if ready and not sys.stdin.buffer.read1(4096):
            break
    server.shutdown()


if __name__ == "__main__":
    main()
