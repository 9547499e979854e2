#!/usr/bin/python3
"""Prints an application's accessible tree as a screen reader sees it, over AT-SPI, as JSON.

It needs Debian's gir1.2-atspi-2.0 and python3-gi for the system's Python (/usr/bin/python3), an
accessibility bus (at-spi-bus-launcher) on the session bus of DBUS_SESSION_BUS_ADDRESS, and the
application started with its toolkit's AT-SPI bridge on (QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1).

  atspi_tree.py APP [--timeout SECONDS]

waits (at most --timeout, default 10) for an application named APP with at least one window and
prints one JSON object: {"name": ..., "windows": [node, ...]}, each node {"role", "name",
"description", "states": [...], "labels": [names of the nodes that label it], "extents": [x, y,
width, height] on the screen, "children": [...]}. The tree is cut at 40 levels and 5000 nodes.
Exit status 0 with the tree, 1 when no such application showed up, 3 without AT-SPI.

  atspi_tree.py APP --watch-focus [--timeout SECONDS]

follows the keyboard focus as a screen reader does, through AT-SPI's focus events (the only way to
what a pop-up shows: toolkits list pop-ups among no application's windows). It prints "ready"
once it listens, then for every node of APP that gains the focus one line of JSON: {"focused":
node without children, "windows": [the tree of the window it is in]}. It ends when its standard
input closes, or after --timeout (default 60) seconds.
"""

import argparse
import json
import sys
import time

try:
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi, GLib
except (ImportError, ValueError) as error:
    sys.stderr.write("atspi_tree: AT-SPI is not installed for %s (%s)\n" % (sys.executable, error))
    sys.exit(3)

MAX_DEPTH = 40
MAX_NODES = 5000


def state_names(node):
    states = node.get_state_set()
    return sorted(Atspi.StateType(s).value_nick for s in states.get_states())


def labels(node):
    names = []
    try:
        for relation in node.get_relation_set():
            if relation.get_relation_type() != Atspi.RelationType.LABELLED_BY:
                continue
            for i in range(relation.get_n_targets()):
                names.append(relation.get_target(i).get_name() or "")
    except Exception:  # a node that went away meanwhile
        pass
    return names


def extents(node):
    try:
        box = node.get_extents(Atspi.CoordType.SCREEN)
        return [box.x, box.y, box.width, box.height]
    except Exception:
        return [0, 0, 0, 0]


def walk(node, depth, count):
    if depth > MAX_DEPTH or count[0] >= MAX_NODES:
        return None
    count[0] += 1
    try:
        entry = {
            "role": node.get_role_name(),
            "name": node.get_name() or "",
            "description": node.get_description() or "",
            "states": state_names(node),
            "labels": labels(node),
            "extents": extents(node),
            "children": [],
        }
        for i in range(node.get_child_count()):
            child = node.get_child_at_index(i)
            if child is not None:
                walked = walk(child, depth + 1, count)
                if walked is not None:
                    entry["children"].append(walked)
        return entry
    except Exception:  # a node that went away meanwhile
        return None


def find(name):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == name and app.get_child_count() > 0:
            return app
    return None


def application_name(node):
    try:
        app = node.get_application()
        return app.get_name() if app is not None else None
    except Exception:
        return None


def window_of(node):
    """The node's top ancestor below the application."""
    for _ in range(MAX_DEPTH):
        parent = node.get_parent()
        if parent is None or parent.get_role() == Atspi.Role.APPLICATION:
            return node
        node = parent
    return node


def watch_focus(app, timeout):
    loop = GLib.MainLoop()

    def focused(event):
        if event.detail1 != 1 or application_name(event.source) != app:
            return
        node = walk(event.source, MAX_DEPTH, [0])  # the node alone
        window = walk(window_of(event.source), 0, [0])
        if node is None:
            return
        node["children"] = []
        json.dump({"focused": node, "windows": [window] if window else []}, sys.stdout)
        sys.stdout.write("\n")
        sys.stdout.flush()

    listener = Atspi.EventListener.new(focused)
    listener.register("object:state-changed:focused")
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_HUP | GLib.IO_ERR | GLib.IO_IN, lambda *_: loop.quit() or False)
    GLib.timeout_add_seconds(int(timeout), lambda: loop.quit() or False)
    sys.stdout.write("ready\n")
    sys.stdout.flush()
    loop.run()
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("app")
    parser.add_argument("--timeout", type=float)
    parser.add_argument("--watch-focus", action="store_true")
    args = parser.parse_args()
    if args.watch_focus:
        return watch_focus(args.app, args.timeout or 60)
    args.timeout = args.timeout or 10
    deadline = time.monotonic() + args.timeout
    app = find(args.app)
    while app is None and time.monotonic() < deadline:
        time.sleep(0.2)
        app = find(args.app)
    if app is None:
        sys.stderr.write("atspi_tree: no application %s\n" % args.app)
        return 1
    count = [0]
    windows = []
    for i in range(app.get_child_count()):
        walked = walk(app.get_child_at_index(i), 0, count)
        if walked is not None:
            windows.append(walked)
    json.dump({"name": args.app, "windows": windows}, sys.stdout)
    sys.stdout.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
