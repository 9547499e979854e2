"""Runs an ffmpeg that writes MJPEG to its standard output and times its first picture.

Usage: python3 first_jpeg.py PICTURES TIMEOUT STDERR_FILE -- COMMAND...

Reads the command's standard output until PICTURES whole JPEGs came or TIMEOUT seconds passed,
then ends it. Prints one line: "first_ms N pictures N size WxH", the time from the start of the
command to the end of its first JPEG ("-" when none came), how many came, and the first one's
size from its frame header. The command's standard error goes to STDERR_FILE.
"""

import os
import selectors
import signal
import subprocess
import sys
import time


def jpeg_size(jpeg):
    """WIDTHxHEIGHT from the first start-of-frame marker, or "?"."""
    at = 2
    while at + 4 <= len(jpeg):
        if jpeg[at] != 0xFF:
            return "?"
        marker = jpeg[at + 1]
        length = int.from_bytes(jpeg[at + 2:at + 4], "big")
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            height = int.from_bytes(jpeg[at + 5:at + 7], "big")
            width = int.from_bytes(jpeg[at + 7:at + 9], "big")
            return "%dx%d" % (width, height)
        at += 2 + length
    return "?"


def main():
    pictures, timeout, errors = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
    command = sys.argv[sys.argv.index("--") + 1:]
    with open(errors, "wb") as stderr:
        started = time.monotonic()
        child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=stderr)
        selector = selectors.DefaultSelector()
        selector.register(child.stdout, selectors.EVENT_READ)
        data = b""
        first_ms, size, count = None, "-", 0
        deadline = started + timeout
        while count < pictures and time.monotonic() < deadline:
            if not selector.select(max(0.0, deadline - time.monotonic())):
                continue
            chunk = os.read(child.stdout.fileno(), 1 << 16)
            if not chunk:
                break
            data += chunk
            # ffmpeg's mjpeg muxer writes each picture whole, from its SOI to its EOI.
            while True:
                start = data.find(b"\xff\xd8")
                end = data.find(b"\xff\xd9", start + 2) if start >= 0 else -1
                if end < 0:
                    break
                if first_ms is None:
                    first_ms = (time.monotonic() - started) * 1000
                    size = jpeg_size(data[start:end + 2])
                count += 1
                data = data[end + 2:]
        child.send_signal(signal.SIGTERM)
        try:
            child.wait(5)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()
    print("first_ms %s pictures %d size %s" % ("-" if first_ms is None else "%.0f" % first_ms, count, size))


if __name__ == "__main__":
    main()
