#!/usr/bin/env python3
"""Checks the project's layering from its #include lines.

The tree is a stack of rooms (folders), each on a floor:
  base/ < platform/<layer>/ < util/<area>/ < the firmware security store
  < what the programs share < the programs.
Product code includes only its own floor or floors below, never a test, the test
support or a room that includes it back (no cycle between rooms). A *Internal.h
header is seen only by its own library (a platform layer, or the utility library's
areas) and that library's tests (for the utility library, also the benchmarks and
fuzz targets); an installed header (include/keelward/) includes only installed
headers. Test support, tests, benchmarks and fuzz targets
may include any product header.

Prints one line per broken rule and exits 1 when there is any; with --graph,
prints the rooms and their arrows instead.
"""

import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Floors, by the longest matching folder prefix. Rooms on one floor may include
# each other as long as no cycle forms.
FLOORS = [
    ("base", 0),
    ("platform", 1),
    ("util", 2),
    ("app/store", 3),
    ("app/shared", 4),
    ("app", 5),
    ("tool", 5),
]
# Folders that hold no product code: they may include anything of the product.
TEST_ONLY = ("testsupport", "bench", "fuzz")

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.MULTILINE)


def tracked_sources():
    """The sources git tracks; in a tree without git (a source package), every source
    outside build folders."""
    try:
        out = subprocess.run(["git", "-C", ROOT, "ls-files", "--", "*.c", "*.cpp", "*.h"],
                             check=True, capture_output=True, text=True).stdout
        paths = out.splitlines()
    except (OSError, subprocess.CalledProcessError):
        paths = []
    if not paths:
        for folder, subfolders, files in os.walk(ROOT):
            subfolders[:] = [d for d in subfolders if not d.startswith((".", "build", "obj-"))]
            paths += [os.path.relpath(os.path.join(folder, f), ROOT) for f in files
                      if f.endswith((".c", ".cpp", ".h"))]
    return sorted(path for path in paths if os.path.exists(os.path.join(ROOT, path)))


def is_test(path):
    parts = path.split("/")
    return "tests" in parts or parts[0] in TEST_ONLY


def room_of(path):
    """The folder a file belongs to, its tests/ folders folded into their owner; an
    installed header belongs to the folder of its sources."""
    if path.startswith("include/keelward/"):
        rest = os.path.dirname(path[len("include/keelward/"):])
        if rest.startswith("platform/"):
            return rest
        if rest:
            return "util/" + rest
        return "util" if os.path.basename(path) == "Utilities.h" else "base"
    folder = os.path.dirname(path)
    parts = folder.split("/")
    if "tests" in parts:
        parts = parts[:parts.index("tests")]
    return "/".join(parts) or "."


def library_of(room):
    """The library whose *Internal.h headers a room may see. The benchmarks and fuzz
    targets measure and exercise the utility library's kernels level by level, so they
    see its internals as its tests do."""
    if room.startswith(("util", "bench", "fuzz")):
        return "util"
    return room


def floor_of(room):
    best = None
    for prefix, floor in FLOORS:
        if room == prefix or room.startswith(prefix + "/"):
            if best is None or len(prefix) > len(best[0]):
                best = (prefix, floor)
    return None if best is None else best[1]


def public_header_path(name):
    """Where <keelward/...> points: the installed headers in include/keelward/."""
    path = "include/" + name
    return path if os.path.exists(os.path.join(ROOT, path)) else None


def resolve(source, kind, name, by_name):
    if name.startswith("keelward/"):
        return public_header_path(name)
    if kind == "<":
        return None  # a system or third-party header
    for here in (os.path.normpath(os.path.join(os.path.dirname(source), name)), os.path.normpath(name)):
        if os.path.exists(os.path.join(ROOT, here)):
            return here
    matches = by_name.get(os.path.basename(name), [])
    return matches[0] if len(matches) == 1 else None


def find_cycle(edges):
    state = {}
    stack = []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == 1:
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        state[node] = 2
        return None

    for node in sorted(edges):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def main():
    sources = tracked_sources()
    by_name = {}
    for path in sources:
        by_name.setdefault(os.path.basename(path), []).append(path)

    problems = []
    edges = {}
    for source in sources:
        with open(os.path.join(ROOT, source), encoding="utf-8", errors="replace") as f:
            text = f.read()
        source_room = room_of(source)
        for kind, name in INCLUDE.findall(text):
            target = resolve(source, kind, name, by_name)
            if target is None:
                continue
            target_room = room_of(target)
            where = f"{source}: includes {name}"
            if is_test(target) and not is_test(source):
                problems.append(f"{where}: product code includes test code")
                continue
            if source.startswith("include/") and not target.startswith("include/"):
                problems.append(f"{where}: an installed header includes one that is not installed")
            if os.path.basename(target).endswith("Internal.h"):
                if library_of(target_room) != library_of(source_room):
                    problems.append(f"{where}: an internal header of {target_room}")
            if is_test(source) or target_room == source_room:
                continue
            source_floor, target_floor = floor_of(source_room), floor_of(target_room)
            if source_floor is None or target_floor is None:
                problems.append(f"{where}: {source_room if source_floor is None else target_room} has no floor")
                continue
            if target_floor > source_floor:
                problems.append(f"{where}: an arrow up, from {source_room} to {target_room}")
            edges.setdefault(source_room, set()).add(target_room)

    cycle = find_cycle(edges)
    if cycle:
        problems.append("a cycle between rooms: " + " -> ".join(cycle))

    if "--graph" in sys.argv[1:]:
        for room in sorted(edges, key=lambda r: (floor_of(r), r)):
            print(f"{room} (floor {floor_of(room)}) -> {', '.join(sorted(edges[room]))}")
        return 0
    for problem in problems:
        print(problem)
    if problems:
        print(f"layering: {len(problems)} problem(s)")
        return 1
    print(f"layering: {len(sources)} files, {len(edges)} rooms with arrows, all down, no cycle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
