#!/usr/bin/env python3
# Prints, as JSON, what a screen reader reads of the program's web page: each
# accessible object in the page's document with its role, name, description
# and states, children nested (with "--extents", each object's box on the
# screen too). Usage: atspi-tree.py [--extents]
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


EXTENTS = "--extents" in sys.argv[1:]


def node(acc, depth=0):
    try:
        states = acc.get_state_set()
        out = {
            "role": acc.get_role_name(),
            "name": acc.get_name() or "",
            "description": acc.get_description() or "",
            "states": sorted(
                Atspi.StateType(s).value_nick
                for s in range(int(Atspi.StateType.LAST_DEFINED))
                if states.contains(Atspi.StateType(s))
            ),
        }
        if EXTENTS:
            box = acc.get_extents(Atspi.CoordType.SCREEN)
            out["extents"] = [box.x, box.y, box.width, box.height]
        attrs = acc.get_attributes() or {}
        if "id" in attrs:
            out["id"] = attrs["id"]
        if "tag" in attrs:
            out["tag"] = attrs["tag"]
        kids = []
        if depth < 80:
            for i in range(acc.get_child_count()):
                child = acc.get_child_at_index(i)
                if child is not None:
                    kids.append(node(child, depth + 1))
        if kids:
            out["children"] = kids
        return out
    except Exception as e:  # an object gone while it was read
        return {"role": "gone", "name": str(e), "description": "", "states": []}


def documents(acc, found, depth=0):
    if depth > 40:
        return
    try:
        if acc.get_role() == Atspi.Role.DOCUMENT_WEB:
            found.append(acc)
            return
        for i in range(acc.get_child_count()):
            child = acc.get_child_at_index(i)
            if child is not None:
                documents(child, found, depth + 1)
    except Exception:
        pass


def main():
    desktop = Atspi.get_desktop(0)
    apps = [desktop.get_child_at_index(i) for i in range(desktop.get_child_count())]
    names = [a.get_name() if a else "" for a in apps]
    found = []
    for app in apps:
        if app is not None:
            documents(app, found)
    # the page the user sees: a document that is showing
    shown = [d for d in found if d.get_state_set().contains(Atspi.StateType.SHOWING)] or found
    json.dump({"apps": names, "documents": [node(d) for d in shown]}, sys.stdout)


main()
