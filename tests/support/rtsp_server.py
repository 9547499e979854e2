#!/usr/bin/python3
"""An RTSP server for tests and benchmarks on 127.0.0.1 only: GStreamer's RTSP server.

It needs Debian's python3-gst-1.0, gir1.2-gst-rtsp-server-1.0 and gstreamer1.0-plugins-good,
which install for the system's Python (/usr/bin/python3).

The first line on standard output is "port N"; the stream is rtsp://127.0.0.1:N/cam, served over
RTP on UDP or interleaved in the RTSP connection (TCP), whichever the client asks for. Each client
gets its own media from the start. Without --file it is a live test pattern of --size at --fps as
RTP JPEG (cheap to make); with --file, an MP4 file of H.264 video encoded beforehand, sent at its
own pace as a camera would, so that no encoder competes for the processor.

The server quits after --lifetime seconds, and with --watch-stdin when its standard input closes.
"""

import argparse
import sys

try:
    import gi

    gi.require_version("Gst", "1.0")
    gi.require_version("GstRtspServer", "1.0")
    from gi.repository import GLib, Gst, GstRtspServer
except (ImportError, ValueError) as error:
    sys.stderr.write("rtsp_server: GStreamer's RTSP server is not installed for %s (%s)\n" % (sys.executable, error))
    sys.exit(3)


def main():
    parser = argparse.ArgumentParser(description="RTSP server for tests (127.0.0.1 only)")
    parser.add_argument("--file", help="serve this MP4 file of H.264 video")
    parser.add_argument("--size", default="320x240", help="the test pattern's size, WIDTHxHEIGHT")
    parser.add_argument("--fps", type=int, default=15, help="the test pattern's pictures per second")
    parser.add_argument("--lifetime", type=float, default=600, help="the server quits after this many seconds")
    parser.add_argument("--watch-stdin", action="store_true", help="quit when standard input closes")
    args = parser.parse_args()

    Gst.init(None)
    missing = [name for name in ("qtdemux", "rtph264pay") if args.file and not Gst.ElementFactory.find(name)]
    missing += [name for name in ("videotestsrc", "jpegenc", "rtpjpegpay")
                if not args.file and not Gst.ElementFactory.find(name)]
    if missing:
        sys.stderr.write("rtsp_server: GStreamer elements missing: %s\n" % ", ".join(missing))
        sys.exit(3)
    if args.file:
        location = args.file.replace("\\", "\\\\").replace('"', '\\"')
        launch = '( filesrc location="%s" ! qtdemux ! rtph264pay name=pay0 pt=96 config-interval=-1 )' % location
    else:
        width, height = (int(n) for n in args.size.split("x"))
        launch = ("( videotestsrc is-live=true pattern=ball ! video/x-raw,format=I420,width=%d,height=%d,framerate=%d/1 "
                  "! jpegenc ! rtpjpegpay name=pay0 pt=26 )" % (width, height, args.fps))

    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service("0")
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(launch)
    factory.set_shared(False)
    server.get_mount_points().add_factory("/cam", factory)
    if server.attach(None) == 0:
        sys.stderr.write("rtsp_server: cannot listen on 127.0.0.1\n")
        sys.exit(3)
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
    GLib.timeout_add(int(args.lifetime * 1000), loop.quit)
    loop.run()


if __name__ == "__main__":
    main()
