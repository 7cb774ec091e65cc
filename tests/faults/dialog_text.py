#!/usr/bin/python3
"""Prints, one a line, the texts of the labels that the process with the given id shows, as the
accessibility tree tells them (what a screen reader would read), or nothing when it shows none."""
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def labels(node, out):
    try:
        if node.get_role() == Atspi.Role.LABEL and node.get_name():
            out.append(node.get_name())
        for i in range(node.get_child_count()):
            labels(node.get_child_at_index(i), out)
    except gi.repository.GLib.Error:
        pass  # a node that went away while it was read


pid = int(sys.argv[1])
desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    if app is not None and app.get_process_id() == pid:
        found = []
        labels(app, found)
        print("\n".join(found))
