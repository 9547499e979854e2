#!/usr/bin/env python3
"""Checks the direction of includes between the folders of src/.

Each folder may include only folders below it in LAYERS (or beside it in the same row, as long
as no two folders include each other), and nothing below the views includes a widget header.
Prints every include that breaks the rule and exits 1 if there is one.
"""
import os
import re
import sys

# Top to bottom; folders in one row do not depend on each other by rule, only on rows below.
LAYERS = [
    ["App"],
    ["Views/Popover", "Views/Settings", "Views/Pinned"],
    ["Views/Common"],
    ["Platform/UI"],
    ["Viewer", "Browser", "Import"],
    ["Stream"],
    ["HomeAssistant", "Sources", "Decode"],
    ["Net"],
    ["Platform"],
]
RANK = {folder: rank for rank, row in enumerate(LAYERS) for folder in row}
WIDGETS = re.compile(r"#include <(QtWidgets/.*|Q(Widget|Label|Menu|Application|OpenGLWidget|AbstractButton|"
                     r"PushButton|LineEdit|Layout|BoxLayout|VBoxLayout|HBoxLayout|Dialog|Style))>")
INCLUDE = re.compile(r'#include "([^"]+)"')
WIDGET_FREE = RANK["Platform/UI"]


def folder(path):
    parts = path.split("/")
    if len(parts) > 2 and parts[0] in ("Platform", "Views") and parts[1] in ("UI", "Common", "Popover", "Settings", "Pinned"):
        return parts[0] + "/" + parts[1]
    return parts[0]


def main(root):
    faults = []
    for directory, _, files in os.walk(root):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.relpath(os.path.join(directory, name), root)
            own = folder(path)
            if own not in RANK:
                if "/" in path:
                    faults.append(f"{path}: folder {own} has no place in the layers")
                continue
            with open(os.path.join(directory, name), encoding="utf-8") as source:
                text = source.read()
            for match in INCLUDE.finditer(text):
                included = match.group(1)
                if "/" not in included:
                    continue
                other = folder(included)
                if other == own or other not in RANK:
                    continue
                if RANK[other] <= RANK[own]:
                    faults.append(f"{path}: includes {included} ({other} is not below {own})")
            if RANK[own] > WIDGET_FREE and WIDGETS.search(text):
                faults.append(f"{path}: includes a widget header below the views")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "src")))
