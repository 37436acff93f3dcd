#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 Glimmora developers
#
# SPDX-License-Identifier: GPL-3.0-or-later

"""What a screen reader finds in a program, read over AT-SPI with pyatspi (tst_accessibility).

  atspi_probe.py tree PID
      One JSON object a line for every object shown in the program's windows: its role, name,
      description, actions and states, and its path of roles from the window down.
  atspi_probe.py listen PID TEXT SECONDS
      Prints READY once it listens, then waits for an event of the program that says TEXT (a
      name that changed to hold it, or an announcement); prints that event as JSON and exits 0,
      or exits 1 after SECONDS without one.
"""

import json
import sys

import pyatspi
from gi.repository import GLib


def program(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def describe(node, path):
    states = node.getState()
    try:
        action = node.queryAction()
        actions = [action.getName(i) for i in range(action.nActions)]
    except NotImplementedError:
        actions = []
    text = None
    try:
        t = node.queryText()
        text = t.getText(0, t.characterCount)
    except NotImplementedError:
        pass
    return {
        "role": node.getRoleName(),
        "name": node.name or "",
        "description": node.description or "",
        "actions": actions,
        "states": [pyatspi.stateToString(s) for s in states.getStates()],
        "text": text,
        "path": path,
    }


def walk(node, path, out, depth=0):
    if node is None or depth > 60:
        return
    states = node.getState()
    if not states.contains(pyatspi.STATE_SHOWING) and depth > 1:
        return
    here = path + [node.getRoleName()]
    out.append(describe(node, here))
    for i in range(node.childCount):
        walk(node.getChildAtIndex(i), here, out, depth + 1)


def tree(pid):
    app = program(pid)
    if app is None:
        print("no accessible program with process id %d" % pid, file=sys.stderr)
        return 2
    out = []
    for i in range(app.childCount):
        walk(app.getChildAtIndex(i), [], out)
    for entry in out:
        print(json.dumps(entry, ensure_ascii=False))
    return 0


def listen(pid, text, seconds):
    found = []
    loop = GLib.MainLoop()

    def heard(event):
        try:
            source = event.source
            name = source.name or ""
            said = event.any_data if isinstance(event.any_data, str) else ""
            if text in name or text in said:
                found.append({"type": event.type, "name": name, "data": said,
                              "role": source.getRoleName()})
                loop.quit()
        except Exception:
            pass

    kinds = ["object:property-change:accessible-name", "object:announcement",
             "object:text-changed:insert"]
    for kind in kinds:
        pyatspi.Registry.registerEventListener(heard, kind)
    GLib.timeout_add(int(seconds * 1000), loop.quit)
    # Told once the registry knows of the listeners, so that the program sends its events.
    GLib.idle_add(lambda: (print("READY", flush=True), False)[1])
    loop.run()
    for kind in kinds:
        pyatspi.Registry.deregisterEventListener(heard, kind)
    if not found:
        return 1
    print(json.dumps(found[0], ensure_ascii=False), flush=True)
    return 0


def main(argv):
    if len(argv) >= 3 and argv[1] == "tree":
        return tree(int(argv[2]))
    if len(argv) >= 5 and argv[1] == "listen":
        return listen(int(argv[2]), argv[3], float(argv[4]))
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
