#!/usr/bin/env python3
"""A Home Assistant server for tests, on 127.0.0.1 only, behaving as the real one does on the wire.

  python3 home_assistant_server.py --root DIR

DIR holds config.json (below), proxy.jpg (the camera picture the MJPEG proxy sends) and hls/
(playlist.m3u8, init.mp4 and segment/N.m4s, as ffmpeg's fMP4 HLS muxer writes them).

config.json:
  token         the long-lived token: REST and the camera proxy want it as a Bearer token, the
                WebSocket API in its "auth" message
  prefix        a path in front of the REST and proxy paths (a server behind a reverse proxy);
                the WebSocket API stays at /api/websocket on the host, and HLS where it says
  ready_after   seconds from the stream request until the master playlist is served; until
                then its requests long-poll
  proxy_interval  seconds between two proxy pictures (0.2)
  proxy_status  an HTTP status the camera proxy answers with instead of its stream (502: the
                camera gives no MJPEG)
  answer_delay  seconds before the answer to a command (as a server waiting for its camera)
  refusals      the master playlist answers 404 to the first N requests of each stream
  batch         answers after the greeting go out as JSON arrays of messages, the stream
                request's answer followed by an event, as some server versions do
  greeting      "garbage" greets with text that is not JSON
  entities      {entity_id: {state, access_token, stream, message}}; stream is "ok" (a playlist
                address), "error" (success false with `message`), "none" (success without a url)
                or "never" (a playlist address whose playlist is never served: 404), or
                "elsewhere" (an absolute playlist address on a second port of 127.0.0.1, which
                serves the same streams)

Standard output: "port N" first, then one line per event:
  request PATH<TAB>AUTHORIZATION   an HTTP request (WebSocket upgrades excluded)
  closed PATH                      a camera proxy stream ended
  ws open | ws message JSON | ws close CODE   (CODE "none" when the socket went without one)
  stream ENTITY                    an HLS stream handed out
It quits when its standard input closes.
"""

import argparse
import base64
import gzip
import hashlib
import json
import os
import re
import secrets
import select
import socket
import struct
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
STREAMS = {}  # hls token -> (entity, time the stream was asked for, mode)
MASTER_REQUESTS = {}  # hls token -> master playlist requests so far
STOPPING = threading.Event()


def log(line):
    with LOCK:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


class WebSocket:
    """The server side of one WebSocket connection: unmasked frames out, masked frames in."""

    def __init__(self, rfile, wfile):
        self.rfile = rfile
        self.wfile = wfile
        self.closed = False

    def send(self, opcode, payload):
        head = bytes([0x80 | opcode])
        n = len(payload)
        if n < 126:
            head += bytes([n])
        elif n < 65536:
            head += bytes([126]) + struct.pack("!H", n)
        else:
            head += bytes([127]) + struct.pack("!Q", n)
        self.wfile.write(head + payload)
        self.wfile.flush()

    def send_json(self, value):
        self.send(0x1, json.dumps(value).encode())

    def close(self, code=1000):
        if not self.closed:
            self.closed = True
            try:
                self.send(0x8, struct.pack("!H", code))
            except OSError:
                pass

    def read_exact(self, n):
        data = self.rfile.read(n)
        if len(data) != n:
            raise EOFError
        return data

    def receive(self):
        """The next message's bytes; None once the client closed (its code logged)."""
        message = b""
        while True:
            try:
                b0, b1 = self.read_exact(2)
                n = b1 & 0x7F
                if n == 126:
                    n = struct.unpack("!H", self.read_exact(2))[0]
                elif n == 127:
                    n = struct.unpack("!Q", self.read_exact(8))[0]
                if n > 1 << 20:
                    raise EOFError
                mask = self.read_exact(4) if b1 & 0x80 else b"\0\0\0\0"
                payload = bytes(c ^ mask[i % 4] for i, c in enumerate(self.read_exact(n)))
            except (EOFError, OSError, ValueError):
                log("ws close none")
                return None
            opcode = b0 & 0x0F
            if opcode == 0x8:
                code = struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else "none"
                log("ws close %s" % code)
                self.close(code if isinstance(code, int) else 1000)
                return None
            if opcode == 0x9:
                self.send(0xA, payload)
                continue
            if opcode == 0xA:
                continue
            message += payload
            if b0 & 0x80:
                return message


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    @property
    def config(self):
        return self.server.config

    def reply(self, code, body, content_type, extra=()):
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def plain(self, code, text):
        self.reply(code, text.encode(), "text/plain; charset=utf-8")

    def json_reply(self, code, value):
        self.reply(code, json.dumps(value).encode(), "application/json")

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        path = urllib.parse.unquote(url.path)
        if path == "/api/websocket":
            return self.websocket()
        log("request %s\t%s" % (self.path, self.headers.get("Authorization", "")))
        hls = re.search(r"/api/hls/([0-9a-f]{64})/(.+)$", path)
        if hls:
            return self.hls(hls.group(1), hls.group(2))
        prefix = self.config.get("prefix", "")
        if not path.startswith(prefix + "/"):
            return self.plain(404, "404: Not Found")
        local = path[len(prefix):]
        query = urllib.parse.parse_qs(url.query)
        bearer = self.headers.get("Authorization", "") == "Bearer " + self.config["token"]
        entities = self.config.get("entities", {})
        if local.startswith("/api/camera_proxy_stream/"):
            entity = local[len("/api/camera_proxy_stream/"):]
            known = entities.get(entity)
            if known and not bearer and query.get("token", [""])[0] == known.get("access_token"):
                bearer = True
            if not bearer:
                # Newer servers say 403 to a request without any credentials.
                return self.plain(401 if "Authorization" in self.headers else 403, "401: Unauthorized")
            if not known:
                return self.plain(404, "404: Not Found")
            status = int(self.config.get("proxy_status", 200))
            if status != 200:
                return self.plain(status, "%d: Bad Gateway" % status if status == 502 else str(status))
            return self.proxy(self.path)
        if not bearer:
            return self.plain(401, "401: Unauthorized")
        if local == "/api/states":
            return self.json_reply(200, [state(e, v) for e, v in entities.items()])
        if local.startswith("/api/states/"):
            entity = local[len("/api/states/"):]
            if entity not in entities:
                return self.json_reply(404, {"message": "Entity not found."})
            return self.json_reply(200, state(entity, entities[entity]))
        return self.plain(404, "404: Not Found")

    # --- Camera proxy: stills made into MJPEG, "--frameboundary" and the first frame twice. ---

    def proxy(self, path):
        with open(os.path.join(self.server.root, "proxy.jpg"), "rb") as f:
            jpeg = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "multipart/x-mixed-replace; boundary=--frameboundary")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        self.close_connection = True
        part = (b"--frameboundary\r\nContent-Type: image/jpeg\r\nContent-Length: %d\r\n\r\n" % len(jpeg)
                + jpeg + b"\r\n")
        interval = float(self.config.get("proxy_interval", 0.2))
        sock = self.connection
        try:
            for i in range(100000):
                self.wfile.write(b"%x\r\n" % len(part) + part + b"\r\n")
                self.wfile.flush()
                if i == 0:
                    continue  # the first frame goes twice, at once
                # Until the next frame is due, watch for the client going away.
                readable, _, _ = select.select([sock], [], [], interval)
                if STOPPING.is_set():
                    break
                if readable:
                    if not sock.recv(4096, socket.MSG_PEEK):
                        break
                    time.sleep(interval)  # it sent something: still there
        except OSError:
            pass
        log("closed %s" % path)

    # --- HLS: the master playlist long-polls until the stream is ready; playlists are gzipped. ---

    def hls(self, token, name):
        with LOCK:
            stream = STREAMS.get(token)
        if not stream:
            return self.plain(404, "404: Not Found")
        _, asked, mode = stream
        if name == "master_playlist.m3u8":
            with LOCK:
                asked_before = MASTER_REQUESTS.get(token, 0)
                MASTER_REQUESTS[token] = asked_before + 1
            if mode == "never" or asked_before < int(self.config.get("refusals", 0)):
                time.sleep(0.1)
                return self.plain(404, "404: Not Found")
            ready = asked + float(self.config.get("ready_after", 0))
            deadline = time.monotonic() + 10
            while time.monotonic() < min(ready, deadline) and not STOPPING.is_set():
                time.sleep(0.05)
            body = ("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=200000,CODECS=\"avc1.42c00d\",RESOLUTION=320x180\n"
                    "playlist.m3u8\n")
            return self.playlist(body)
        hls = os.path.join(self.server.root, "hls")
        if name == "playlist.m3u8" and os.path.isfile(os.path.join(hls, "playlist.m3u8")):
            with open(os.path.join(hls, "playlist.m3u8")) as f:
                lines = []
                for line in f.read().splitlines():
                    if line and not line.startswith("#"):
                        line = "segment/" + os.path.basename(line)
                    lines.append(line)
            return self.playlist("\n".join(lines) + "\n")
        if name == "init.mp4" or re.fullmatch(r"segment/\d+\.m4s", name):
            full = os.path.join(hls, name)
            if os.path.isfile(full):
                with open(full, "rb") as f:
                    kind = "video/mp4" if name == "init.mp4" else "video/iso.segment"
                    return self.reply(200, f.read(), kind)
        return self.plain(404, "404: Not Found")

    def playlist(self, text):
        # Always compressed, whether or not the client asked for it.
        self.reply(200, gzip.compress(text.encode()), "application/vnd.apple.mpegurl",
                   [("Content-Encoding", "gzip")])

    # --- WebSocket API ---

    def websocket(self):
        key = self.headers.get("Sec-WebSocket-Key")
        if not key or self.headers.get("Upgrade", "").lower() != "websocket":
            return self.plain(400, "400: Bad Request")
        accept = base64.b64encode(hashlib.sha1((key + GUID).encode()).digest()).decode()
        self.send_response(101, "Switching Protocols")
        self.send_header("Upgrade", "websocket")
        self.send_header("Connection", "Upgrade")
        self.send_header("Sec-WebSocket-Accept", accept)
        self.end_headers()
        self.wfile.flush()
        self.close_connection = True
        self.connection.settimeout(15)
        ws = WebSocket(self.rfile, self.wfile)
        log("ws open")
        try:
            self.conversation(ws)
        except OSError:
            pass

    def conversation(self, ws):
        batch = self.config.get("batch", False)
        # The server speaks first, at once.
        if self.config.get("greeting") == "garbage":
            ws.send(0x1, b"<html>not json</html>")
        else:
            ws.send_json({"type": "auth_required", "ha_version": "2024.6.0"})
        auth = self.receive_json(ws)
        if auth is None:
            return
        if auth.get("type") != "auth" or auth.get("access_token") != self.config["token"]:
            ws.send_json({"type": "auth_invalid", "message": "Invalid access token or password"})
            ws.close()
            self.receive_json(ws)  # the client's close, for the log
            return
        ok = {"type": "auth_ok", "ha_version": "2024.6.0"}
        ws.send_json([ok] if batch else ok)
        while True:
            message = self.receive_json(ws)
            if message is None:
                return
            delay = time.monotonic() + float(self.config.get("answer_delay", 0))
            while time.monotonic() < delay and not STOPPING.is_set():
                time.sleep(0.05)
            answer = self.answer(message)
            ws.send_json([answer, {"id": 2, "type": "event", "event": {}}] if batch else answer)

    def receive_json(self, ws):
        data = ws.receive()
        if data is None:
            return None
        log("ws message %s" % data.decode(errors="replace"))
        try:
            value = json.loads(data)
        except ValueError:
            ws.close(1003)
            return None
        return value if isinstance(value, dict) else {}

    def answer(self, message):
        mid = message.get("id")
        if message.get("type") != "camera/stream":
            return error(mid, "unknown_command", "Unknown command.")
        entity = message.get("entity_id", "")
        if not re.fullmatch(r"[a-z0-9_]+\.[a-z0-9_]+", entity or ""):
            return error(mid, "invalid_format", "Entity ID %s is an invalid entity ID" % entity)
        known = self.config.get("entities", {}).get(entity)
        if not known:
            return error(mid, "start_stream_failed", "Camera not found")
        mode = known.get("stream", "ok")
        if mode == "error":
            return error(mid, "start_stream_failed", known.get("message", "Camera is off"))
        if mode == "none":
            return {"id": mid, "type": "result", "success": True, "result": {}}
        token = secrets.token_hex(32)
        with LOCK:
            STREAMS[token] = (entity, time.monotonic(), mode)
        log("stream %s" % entity)
        url = "/api/hls/%s/master_playlist.m3u8" % token
        if mode == "elsewhere":
            url = "http://127.0.0.1:%d%s" % (self.server.elsewhere_port, url)
        return {"id": mid, "type": "result", "success": True, "result": {"url": url}}


def error(mid, code, message):
    return {"id": mid, "type": "result", "success": False, "error": {"code": code, "message": message}}


def state(entity, values):
    token = values.get("access_token", "0123abcd")
    return {"entity_id": entity, "state": values.get("state", "idle"),
            "attributes": {"access_token": token, "friendly_name": entity.split(".", 1)[-1],
                           "entity_picture": "/api/camera_proxy/%s?token=%s" % (entity, token),
                           "supported_features": 2, "frontend_stream_type": "hls"},
            "last_changed": "2026-01-01T00:00:00+00:00", "last_updated": "2026-01-01T00:00:00+00:00",
            "context": {"id": "01HX", "parent_id": None, "user_id": None}}


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that lets go midway is no fault of the server


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    args = parser.parse_args()
    with open(os.path.join(os.path.realpath(args.root), "config.json")) as f:
        config = json.load(f)
    # The server the user configured, and another one beside it for playlist addresses that
    # point away from it; both log their requests alike.
    servers = [Server(("127.0.0.1", 0), Handler) for _ in range(2)]
    for server in servers:
        server.root = os.path.realpath(args.root)
        server.config = config
        server.elsewhere_port = servers[1].server_address[1]
        threading.Thread(target=server.serve_forever, daemon=True).start()
    log("port %d" % servers[0].server_address[1])
    sys.stdin.read()  # until the test closes our standard input (or goes away)
    STOPPING.set()
    for server in servers:
        server.shutdown()


if __name__ == "__main__":
    main()
