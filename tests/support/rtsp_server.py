#!/usr/bin/python3
"""An RTSP server for tests and benchmarks on 127.0.0.1 only: GStreamer's RTSP server.

It needs Debian's python3-gst-1.0, gir1.2-gst-rtsp-server-1.0 and gstreamer1.0-plugins-good,
which install for the system's Python (/usr/bin/python3), and ffmpeg for --h264.

The first line on standard output is "port N"; the stream is rtsp://127.0.0.1:N/cam, served over
RTP on UDP or interleaved in the RTSP connection (TCP), whichever the client asks for. Each client
gets its own media from the start. Without --file it is a live test pattern of --size at --fps as
RTP JPEG (cheap to make); with --file, an MP4 file of H.264 video encoded beforehand, sent once at
its own pace as a camera would, so that no encoder competes for the processor.

Options that make it behave like other cameras:
  --h264              H.264 instead of JPEG: a ten-second clip of --size at --fps (a key frame each
                      second, no B-frames, one slice a picture, as cameras send) that ffmpeg
                      encodes at start-up in a fraction of a second, sent over and over until the
                      server quits. Encoding beforehand costs far less than a live encoder would on
                      a small machine, and needs no GStreamer encoder.
  --udp-only          RTP over UDP only: a request for TCP gets "461 Unsupported transport", as
                      from VLC's server. --tcp-only refuses UDP the same way.
  --user U --password P
                      every request needs these credentials, by Digest or, with --auth basic, by
                      Basic (GStreamer's Python binding takes one scheme only); wrong ones get 401.
  --audio             a second stream beside the picture, G.711 audio (a tone), as many cameras send.
  --stall-after S     S seconds after a client's PLAY the server goes silent to it, as a camera
                      that loses power or its network looks: no more media, no RTCP, no answer to
                      any request, and the connection stays open.

The server quits after --lifetime seconds, on SIGTERM or SIGINT, and with --watch-stdin when its
standard input closes.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile

try:
    import gi

    gi.require_version("Gst", "1.0")
    gi.require_version("GstRtsp", "1.0")
    gi.require_version("GstRtspServer", "1.0")
    from gi.repository import GLib, Gst, GstRtsp, GstRtspServer
except (ImportError, ValueError) as error:
    sys.stderr.write("rtsp_server: GStreamer's RTSP server is not installed for %s (%s)\n" % (sys.executable, error))
    sys.exit(3)

CLIP_SECONDS = 10


def fail(message):
    sys.stderr.write("rtsp_server: %s\n" % message)
    sys.exit(3)


def quoted(path):
    return '"%s"' % path.replace("\\", "\\\\").replace('"', '\\"')


def make_clip(folder, width, height, fps, lifetime):
    """Encodes the H.264 clip and lays out enough links to it for splitmuxsrc to play it back to
    back, with running time stamps, for the server's whole life. Returns the links' pattern."""
    ffmpeg = shutil.which("ffmpeg")
    if not ffmpeg:
        fail("--h264 needs ffmpeg to encode its clip")
    clip = os.path.join(folder, "clip.mp4")
    # x264's sliced threads would cut each picture into slices, and rtph264pay puts the parameter
    # sets before every key slice, which splits a picture in two for the decoder.
    command = [ffmpeg, "-nostdin", "-loglevel", "error", "-f", "lavfi",
               "-i", "testsrc2=size=%dx%d:rate=%d" % (width, height, fps), "-t", str(CLIP_SECONDS),
               "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency",
               "-x264-params", "sliced-threads=0", "-g", str(fps), "-pix_fmt", "yuv420p", "-y", clip]
    result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, check=False)
    if result.returncode != 0:
        fail("ffmpeg could not encode the clip: %s" % result.stderr.decode(errors="replace").strip())
    parts = os.path.join(folder, "parts")
    os.mkdir(parts)
    for n in range(int(lifetime / CLIP_SECONDS) + 2):
        os.symlink(clip, os.path.join(parts, "part%06d.mp4" % n))
    return os.path.join(parts, "part*.mp4")


def launch_line(args, folder):
    def need(*names):
        missing = [name for name in names if not Gst.ElementFactory.find(name)]
        if missing:
            fail("GStreamer elements missing: %s" % ", ".join(missing))

    audio = ""
    if args.audio:
        need("audiotestsrc", "mulawenc", "rtppcmupay")
        audio = " audiotestsrc is-live=true wave=sine ! audio/x-raw,rate=8000,channels=1 ! mulawenc ! rtppcmupay name=pay1"
    if args.file:
        need("qtdemux", "rtph264pay")
        return ("( filesrc location=%s ! qtdemux ! rtph264pay name=pay0 pt=96 config-interval=-1%s )"
                % (quoted(args.file), audio))
    width, height = (int(n) for n in args.size.split("x"))
    if args.h264:
        need("splitmuxsrc", "qtdemux", "rtph264pay")
        pattern = make_clip(folder, width, height, args.fps, args.lifetime)
        return "( splitmuxsrc location=%s ! rtph264pay name=pay0 pt=96 config-interval=-1%s )" % (quoted(pattern), audio)
    need("videotestsrc", "jpegenc", "rtpjpegpay")
    return ("( videotestsrc is-live=true pattern=ball ! video/x-raw,format=I420,width=%d,height=%d,framerate=%d/1 "
            "! jpegenc ! rtpjpegpay name=pay0 pt=26%s )" % (width, height, args.fps, audio))


def require_credentials(server, factory, args):
    auth = GstRtspServer.RTSPAuth()
    token = GstRtspServer.RTSPToken()
    token.set_string(GstRtspServer.RTSP_TOKEN_MEDIA_FACTORY_ROLE, "viewer")
    if args.auth == "basic":
        auth.add_basic(GstRtspServer.RTSPAuth.make_basic(args.user, args.password), token)
        auth.set_supported_methods(GstRtsp.RTSPAuthMethod.BASIC)
    else:
        auth.add_digest(args.user, args.password, token)
        auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
    auth.set_realm("vistrel-tests")
    server.set_auth(auth)
    factory.add_role_from_structure(Gst.Structure.new_from_string(
        "viewer, media.factory.access=(boolean)true, media.factory.construct=(boolean)true"))


class Staller:
    """Makes the server go silent to each client some seconds after its PLAY."""

    def __init__(self, seconds):
        self.seconds = seconds
        self.timers = {}  # client -> GLib source id

    def watch(self, server):
        server.connect("client-connected", self.connected)

    def connected(self, server, client):
        client.connect("play-request", self.playing)
        client.connect("closed", self.closed)

    def playing(self, client, context):
        if client not in self.timers:
            self.timers[client] = GLib.timeout_add(int(self.seconds * 1000), self.stall, client)

    def closed(self, client):
        source = self.timers.pop(client, None)
        if source:
            GLib.source_remove(source)

    def stall(self, client):
        self.timers[client] = 0  # stalled: never again for this client
        # Whatever the server writes to this client's connection goes nowhere from now on: its
        # answers, and RTP and RTCP interleaved in the connection.
        client.set_send_messages_func(lambda *arguments: True)
        # The media's transports to this client go, so neither RTP nor RTCP leaves any more,
        # whether on UDP or interleaved in the connection.
        for session in client.session_filter():
            for media in session.filter():
                for index in range(media.get_media().n_streams()):
                    transport = media.get_transport(index)
                    if transport:
                        transport.set_active(False)
        return False


def main():
    parser = argparse.ArgumentParser(description="RTSP server for tests (127.0.0.1 only)")
    source = parser.add_mutually_exclusive_group()
    source.add_argument("--file", help="serve this MP4 file of H.264 video, once")
    source.add_argument("--h264", action="store_true", help="serve an H.264 test pattern, encoded beforehand")
    parser.add_argument("--audio", action="store_true", help="send G.711 audio beside the picture")
    parser.add_argument("--size", default="320x240", help="the test pattern's size, WIDTHxHEIGHT")
    parser.add_argument("--fps", type=int, default=15, help="the test pattern's pictures per second")
    transport = parser.add_mutually_exclusive_group()
    transport.add_argument("--udp-only", action="store_true", help="offer RTP over UDP only (TCP gets 461)")
    transport.add_argument("--tcp-only", action="store_true", help="offer RTP interleaved over TCP only (UDP gets 461)")
    parser.add_argument("--user", help="require this user name")
    parser.add_argument("--password", help="require this password")
    parser.add_argument("--auth", choices=("basic", "digest"), default="digest",
                        help="the authentication scheme required with --user (default digest)")
    parser.add_argument("--stall-after", type=float, metavar="SECONDS",
                        help="go silent to each client this long after its PLAY, keeping its connection")
    parser.add_argument("--lifetime", type=float, default=600, help="the server quits after this many seconds")
    parser.add_argument("--watch-stdin", action="store_true", help="quit when standard input closes")
    args = parser.parse_args()
    if (args.user is None) != (args.password is None):
        parser.error("--user and --password go together")

    Gst.init(None)
    folder = tempfile.mkdtemp(prefix="rtsp_server-")
    try:
        serve(args, folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def serve(args, folder):
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service("0")
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(launch_line(args, folder))
    factory.set_shared(False)
    if args.udp_only:
        factory.set_protocols(GstRtsp.RTSPLowerTrans.UDP)
    elif args.tcp_only:
        factory.set_protocols(GstRtsp.RTSPLowerTrans.TCP)
    if args.user is not None:
        require_credentials(server, factory, args)
    if args.stall_after is not None:
        Staller(args.stall_after).watch(server)
    server.get_mount_points().add_factory("/cam", factory)
    if server.attach(None) == 0:
        fail("cannot listen on 127.0.0.1")
    sys.stdout.write("port %d\n" % server.get_bound_port())
    sys.stdout.flush()

    loop = GLib.MainLoop()

    def standard_input(channel, condition):
        if condition & (GLib.IO_HUP | GLib.IO_ERR) or not channel.read(4096):
            loop.quit()
            return False
        return True

    if args.watch_stdin:
        channel = GLib.IOChannel.unix_new(sys.stdin.fileno())
        channel.set_encoding(None)
        GLib.io_add_watch(channel, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, standard_input)
    # Quitting through the loop removes the clip. A shell starts background jobs with SIGINT
    # ignored, and so they stay.
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    if signal.getsignal(signal.SIGINT) != signal.SIG_IGN:
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGINT, loop.quit)
    GLib.timeout_add(int(args.lifetime * 1000), loop.quit)
    loop.run()


if __name__ == "__main__":
    main()
