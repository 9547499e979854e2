#!/usr/bin/env python3
"""A server Vistrel imports cameras from, for tests: Home Assistant, go2rtc, Frigate or Moonraker,
answering their API as the real ones do (see ../shared/peers.md, "Servers to import cameras from").

  python3 import_server.py --config FILE [--host 127.0.0.1]

FILE is JSON:
  server      "homeassistant", "go2rtc", "frigate", "frigate-login" (Frigate's authenticated port:
              its API redirects to the login page), "moonraker", or "plain" (a web server that is
              none of them: 404 to everything)
  token       Home Assistant: the long-lived token its REST API wants as a Bearer token
  states      Home Assistant: the states array of GET /api/states
  user, password   go2rtc: Basic authentication, as go2rtc asks for it from other hosts
  streams     go2rtc: the object of GET /api/streams (producers' addresses included)
  cameras     Frigate: the "cameras" object of GET /api/config
  webcams     Moonraker: the list of GET /server/webcams/list
  api_key     Moonraker: its API key; requests without it get 401
  generate    a number: that many more streams, cameras, webcams or camera entities, named
              "cam 0", "cam 1", ...
  rtsp        go2rtc: also answer RTSP OPTIONS on port 8554 of the host (as its restream does)
  answers     {path: {"status": N, "type": "...", "body": "...", "headers": {...}, "repeat": N,
              "hang": true}}: fixed answers that come first; "repeat" sends the body that many
              times (a huge answer), "hang" sends nothing at all

Standard output: "port N" first (or "error ..." when it cannot listen), then one line per request,
"request PATH<TAB>AUTHORIZATION". It quits when its standard input closes.
"""

import argparse
import base64
import json
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
STOPPING = threading.Event()


def log(line):
    with LOCK:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def expanded(config):
    """The configured lists with the generated entries added."""
    n = int(config.get("generate", 0))
    server = config["server"]
    if server == "homeassistant":
        states = list(config.get("states", []))
        states += [{"entity_id": "camera.cam_%d" % i, "state": "idle",
                    "attributes": {"friendly_name": "cam %d" % i, "access_token": "x"}} for i in range(n)]
        config["states"] = states
    elif server == "go2rtc":
        streams = dict(config.get("streams", {}))
        for i in range(n):
            streams["cam %d" % i] = {"producers": [{"url": "rtsp://admin:pw@10.0.0.%d/s" % (i % 250)}],
                                     "consumers": None}
        config["streams"] = streams
    elif server == "frigate":
        cameras = dict(config.get("cameras", {}))
        for i in range(n):
            cameras["cam %d" % i] = {"enabled": True, "ffmpeg": {"inputs": []}}
        config["cameras"] = cameras
    elif server == "moonraker":
        webcams = list(config.get("webcams", []))
        webcams += [{"name": "cam %d" % i, "enabled": True, "service": "mjpegstreamer",
                     "stream_url": "/webcam%d/?action=stream" % i, "snapshot_url": "", "rotation": 0,
                     "flip_horizontal": False, "flip_vertical": False} for i in range(n)]
        config["webcams"] = webcams
    return config


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    config = {}

    def log_message(self, *args):
        pass

    def answer(self, status, body, content_type="application/json", headers=()):
        if isinstance(body, str):
            body = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def json(self, value, status=200):
        self.answer(status, json.dumps(value))

    def fixed(self, path):
        fixed = self.config.get("answers", {}).get(path)
        if fixed is None:
            return False
        if fixed.get("hang"):
            STOPPING.wait(60)
            return True
        body = fixed.get("body", "").encode()
        repeat = int(fixed.get("repeat", 1))
        self.send_response(int(fixed.get("status", 200)))
        self.send_header("Content-Type", fixed.get("type", "application/json"))
        self.send_header("Content-Length", str(len(body) * repeat))
        for name, value in fixed.get("headers", {}).items():
            self.send_header(name, value)
        self.end_headers()
        try:
            for _ in range(repeat):
                self.wfile.write(body)
        except OSError:
            pass
        return True

    def do_GET(self):
        auth = self.headers.get("Authorization", "")
        log("request %s\t%s" % (self.path, auth))
        path = self.path.split("?", 1)[0]
        if self.fixed(path):
            return
        server = self.config["server"]
        getattr(self, "serve_" + server.replace("-", "_"))(path, auth)

    def serve_homeassistant(self, path, auth):
        if not path.startswith("/api/"):
            return self.answer(404, "404: Not Found", "text/plain")
        if auth != "Bearer " + self.config.get("token", ""):
            return self.answer(401, "401: Unauthorized", "text/plain")
        if path == "/api/":
            return self.json({"message": "API running."})
        if path == "/api/states":
            return self.json(self.config.get("states", []))
        return self.answer(404, "404: Not Found", "text/plain")

    def serve_go2rtc(self, path, auth):
        if "user" in self.config:
            given = "Basic " + base64.b64encode(
                ("%s:%s" % (self.config["user"], self.config["password"])).encode()).decode()
            if auth != given:
                return self.answer(401, "Unauthorized", "text/plain",
                                   [("Www-Authenticate", 'Basic realm="go2rtc"')])
        if path == "/api/streams":
            return self.json(self.config.get("streams", {}))
        if path == "/api":
            return self.json({"version": "1.9.4", "rtsp": {"listen": ":8554"}})
        return self.answer(404, "404 page not found", "text/plain; charset=utf-8")

    def serve_frigate(self, path, auth):
        if path == "/api/config":
            return self.json({"mqtt": {"enabled": False}, "cameras": self.config.get("cameras", {})})
        return self.json({"success": False, "message": "Camera not found"}, 404)

    def serve_frigate_login(self, path, auth):
        if path.startswith("/api/"):
            return self.answer(302, "", "text/plain", [("Location", "/login")])
        return self.answer(200, "<!doctype html><html><head><title>Frigate</title></head>"
                                "<body><div id=\"root\"></div></body></html>", "text/html")

    def serve_plain(self, path, auth):
        return self.answer(404, "<html><body>Not Found</body></html>", "text/html")

    def serve_moonraker(self, path, auth):
        key = self.config.get("api_key")
        if key and self.headers.get("X-Api-Key") != key:
            return self.json({"error": {"code": 401, "message": "Unauthorized", "traceback": ""}}, 401)
        if path == "/server/webcams/list":
            return self.json({"result": {"webcams": self.config.get("webcams", [])}})
        return self.json({"error": {"code": 404, "message": "Not Found", "traceback": ""}}, 404)


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that went away (the import had what it needed)


def rtsp_answerer(listener):
    while not STOPPING.is_set():
        try:
            connection, _ = listener.accept()
        except OSError:
            return
        with connection:
            connection.settimeout(5)
            data = b""
            try:
                while b"\r\n\r\n" not in data:
                    chunk = connection.recv(4096)
                    if not chunk:
                        break
                    data += chunk
                cseq = b"1"
                for line in data.split(b"\r\n"):
                    if line.lower().startswith(b"cseq:"):
                        cseq = line.split(b":", 1)[1].strip()
                connection.sendall(b"RTSP/1.0 200 OK\r\nCSeq: " + cseq +
                                   b"\r\nPublic: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN\r\n\r\n")
            except OSError:
                pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--config", required=True)
    parser.add_argument("--host", default="127.0.0.1")
    arguments = parser.parse_args()
    with open(arguments.config) as f:
        Handler.config = expanded(json.load(f))

    if Handler.config.get("rtsp"):
        listener = socket.socket()
        try:
            listener.bind((arguments.host, 8554))
        except OSError as error:
            print("error rtsp %s" % error, flush=True)
            return 1
        listener.listen(8)
        threading.Thread(target=rtsp_answerer, args=(listener,), daemon=True).start()

    server = Server((arguments.host, 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("port %d" % server.server_address[1], flush=True)
    sys.stdin.read()
    STOPPING.set()
    server.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main())
