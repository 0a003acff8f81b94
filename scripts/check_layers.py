#!/usr/bin/env python3
"""Checks the include structure of the client's sources against its layers.

    python3 scripts/check_layers.py [SRC_DIR]     (default: src/ of this checkout)

Every "#include" between the folders of SRC_DIR must be one the table below
allows, and:
  - no Qt header is included below the application (src/kavrivpn);
  - no library layer includes a file of src/kavrivpn;
  - no part of the application includes the window or another part's files;
  - no two folders include each other, directly or round a longer circle.
Each offending include is printed as "<file>:<line>: <include>: <why>"; the
exit status is 1 when there is one, 0 otherwise. docs/architecture.md shows
the same table.
"""

import os
import re
import sys

# Layer name -> (folders it is made of, layers it may include). A folder
# belongs to the layer with the longest matching prefix; its subfolders too.
LIBRARY_LAYERS = {
    "platform": (["platform"], []),
    "common": (["common"], ["platform"]),
    "http": (["http"], ["common", "platform"]),
    "analytics": (["analytics"], ["common", "platform", "http"]),
    "backend": (["backend"], ["analytics", "common", "platform"]),
    "catalogue": (["catalogue"], ["common"]),
    "account core": (["account"], ["analytics", "common", "platform"]),
    "google core": (["google"], ["analytics", "common", "platform", "http"]),
    "guard": (["guard"], ["platform"]),
}
LOWER = list(LIBRARY_LAYERS)
# The application: the kit and the API client below the parts, the parts,
# the window that composes them, and main().
APP_LAYERS = {
    "kit": (["kavrivpn/kit"], LOWER),
    "api": (["kavrivpn/api"], LOWER),
    "shell": (["kavrivpn/shell"], LOWER + ["kit", "api"]),
    "account": (["kavrivpn/account"], LOWER + ["kit", "api"]),
    "connection": (["kavrivpn/connection"], LOWER + ["kit", "api"]),
    "tariffs": (["kavrivpn/tariffs"], LOWER + ["kit", "api"]),
    "update": (["kavrivpn/update"], LOWER + ["kit", "api"]),
    "window": (["kavrivpn/window"], LOWER + ["kit", "api", "shell", "account", "connection", "tariffs", "update"]),
    "main": (["kavrivpn"], LOWER + ["kit", "api", "shell", "account", "connection", "tariffs", "update", "window"]),
}
PARTS = {"shell", "account", "connection", "tariffs", "update"}
LAYERS = {**LIBRARY_LAYERS, **APP_LAYERS}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
QT_HEADER = re.compile(r"^Q[A-Za-z]*(/|$)|^Qt[A-Za-z]*/")


def layer_of(folder):
    best, best_len = None, -1
    for name, (folders, _) in LAYERS.items():
        for f in folders:
            if (folder == f or folder.startswith(f + "/")) and len(f) > best_len:
                best, best_len = name, len(f)
    return best


def includes_of(src):
    """(file, line number, include text, quoted, folder of the file) for every include."""
    for root, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(root, name)
            folder = os.path.relpath(root, src).replace(os.sep, "/")
            with open(path, encoding="utf-8") as text:
                for number, line in enumerate(text, 1):
                    m = INCLUDE.match(line)
                    if m:
                        yield path, number, m.group(2), m.group(1) == '"', folder


def find_cycle(edges):
    """A list of folders forming a circle in the folder graph, or None."""
    state = {}

    def visit(node, path):
        state[node] = "open"
        path.append(node)
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == "open":
                return path[path.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt, path)
                if found:
                    return found
        state[node] = "done"
        path.pop()
        return None

    for node in sorted(edges):
        if node not in state:
            found = visit(node, [])
            if found:
                return found
    return None


def check(src):
    faults = []
    edges = {}  # folder -> {folder: first include that makes the edge}
    for path, number, target, quoted, folder in includes_of(src):
        where = f"{os.path.relpath(path, os.path.dirname(src.rstrip('/')) or '.')}:{number}: {target}"
        own = layer_of(folder)
        if own is None:
            faults.append(f"{where}: {folder}/ belongs to no layer")
            continue
        if not quoted:
            if QT_HEADER.match(target) and own in LIBRARY_LAYERS:
                faults.append(f"{where}: a Qt header in the {own} layer, below the application")
            continue
        if not os.path.isfile(os.path.join(src, target)):
            continue  # not a file of the sources (a benchmark's probe, say)
        target_folder = os.path.dirname(target)
        theirs = layer_of(target_folder)
        if target_folder != folder:
            edges.setdefault(folder, {}).setdefault(target_folder, where)
        if theirs == own:
            continue
        if own in LIBRARY_LAYERS and target.startswith("kavrivpn/"):
            faults.append(f"{where}: the {own} library layer includes the application")
        elif own in PARTS and theirs == "window":
            faults.append(f"{where}: the {own} part includes the window")
        elif own in PARTS and theirs in PARTS:
            faults.append(f"{where}: the {own} part includes a file of the {theirs} part")
        elif theirs not in LAYERS[own][1]:
            faults.append(f"{where}: {own} may not include {theirs}")
    # Every circle, each shown once: after one is reported its first step
    # is left out, so the next search finds another or none.
    graph = {a: set(b) for a, b in edges.items()}
    while True:
        cycle = find_cycle(graph)
        if not cycle:
            break
        steps = [edges[a][b] for a, b in zip(cycle, cycle[1:])]
        faults.append("folders include each other: " + " -> ".join(f"{c}/" for c in cycle)
                      + "".join(f"\n    {s}" for s in steps))
        graph[cycle[0]].discard(cycle[1])
    return faults


def main(argv):
    src = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    src = os.path.normpath(src)
    faults = check(src)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) break the layers")
        return 1
    print("the includes keep to the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
