#!/usr/bin/env python3
# The folders' layers (ARCHITECTURE.md): a folder includes only folders below
# it. Prints the folder-to-folder include counts; fails on an include upward.
# Usage: layers.py SOURCE_DIR
import collections
import os
import re
import sys

# Top first; ktr and converters are programs beside the layers.
LAYERS = ["core", "host", "automation", "dialling", "term", "serial", "lines", "settings", "screen",
          "util", "platform"]
PROGRAMS = {"ktr": {"lines", "platform"},
            "converters": {"automation", "settings", "lines", "util", "platform"}}
INCLUDE = re.compile(r'\s*#\s*include\s+"([^"/]+)/')


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    known = set(LAYERS) | set(PROGRAMS)
    counts = collections.Counter()
    bad = []
    for folder in LAYERS + list(PROGRAMS):
        for dirpath, _, names in os.walk(os.path.join(root, folder)):
            for name in sorted(names):
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(dirpath, name)
                with open(path, errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m or m.group(1) not in known or m.group(1) == folder:
                            continue
                        target = m.group(1)
                        counts[(folder, target)] += 1
                        if folder in PROGRAMS:
                            allowed = target in PROGRAMS[folder]
                        else:
                            allowed = target in LAYERS and LAYERS.index(target) > LAYERS.index(folder)
                        if not allowed:
                            bad.append("%s:%d: %s includes %s" % (os.path.relpath(path, root), number,
                                                                 folder, line.strip()))
    present = [f for f in LAYERS + list(PROGRAMS) if os.path.isdir(os.path.join(root, f))]
    print("from \\ to".ljust(12) + "".join(t[:6].rjust(7) for t in present))
    for a in present:
        print(a.ljust(12) + "".join((str(counts[(a, b)]) if counts[(a, b)] else ".").rjust(7) for b in present))
    for b in bad:
        print(b)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
