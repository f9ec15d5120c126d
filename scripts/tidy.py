#!/usr/bin/env python3
"""Runs clang-tidy (the .clang-tidy at the tree's root, narrowed by a folder's own where one is)
over the tree's own translation units of a build, in parallel, and fails when any unit has a
finding.

    scripts/tidy.py <build dir> [jobs] [folder ...]

Folders (relative to the tree's root) limit the run to the units below them.

A unit that passed is not checked again while nothing it is made of changed: the key is a hash of
its preprocessed text (comments kept, so a NOLINT counts), its compile command, the .clang-tidy
files of its folder and the folders above it, and the clang-tidy version, with the tree's own
path left out of the first two. The keys of passed
units are kept like ccache's results, in a folder outside the tree: KVL_TIDY_CACHE, or
~/.cache/kvl-clang-tidy.
"""

import concurrent.futures
import hashlib
import json
import os
import shlex
import subprocess
import sys
import time

TREE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def own_units(build, folders):
    """The compile commands of the tree's own sources (not what the build generated) below the
    folders, or all of them."""
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        commands = json.load(f)
    build = os.path.realpath(build) + os.sep
    units = []
    for entry in commands:
        source = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        if source.startswith(build) or not source.startswith(TREE + os.sep):
            continue
        relative = os.path.relpath(source, TREE)
        if folders and not any(relative.startswith(f.rstrip("/") + "/") for f in folders):
            continue
        units.append((source, entry))
    return sorted(units, key=lambda unit: unit[0])


def folder_configs(source):
    """The .clang-tidy files below the root's that apply to a unit: those of its folder and of the
    folders above it, each with its place, outermost first."""
    text = b""
    folder = os.path.dirname(os.path.relpath(source, TREE))
    parts = folder.split(os.sep) if folder else []
    for depth in range(1, len(parts) + 1):
        place = os.path.join(*parts[:depth])
        config = os.path.join(TREE, place, ".clang-tidy")
        if os.path.exists(config):
            with open(config, "rb") as f:
                text += place.encode() + b"\0" + f.read()
    return text


def arguments(entry):
    return entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])


def preprocess_command(entry):
    """The unit's own command, changed to write its preprocessed text, comments kept."""
    args = arguments(entry)
    out = []
    skip = False
    for arg in args:
        if skip:
            skip = False
            continue
        if arg == "-o":
            skip = True
            continue
        if arg in ("-c", "-MD", "-MMD") or arg.startswith("-MF") or arg.startswith("-MT"):
            if arg in ("-MF", "-MT"):
                skip = True
            continue
        out.append(arg)
    return out + ["-E", "-C"]


def key_of(source, entry, config_hash):
    pre = subprocess.run(preprocess_command(entry), cwd=entry["directory"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False)
    if pre.returncode != 0:
        return None
    # The tree's own place is left out, so that a clone elsewhere (CI's) finds the same keys.
    root = TREE.encode()
    h = hashlib.sha256(config_hash)
    h.update(folder_configs(source))
    h.update("\0".join(arguments(entry)).encode().replace(root, b"<tree>"))
    h.update(pre.stdout.replace(root, b"<tree>"))
    return h.hexdigest()


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    build = sys.argv[1]
    jobs = int(sys.argv[2]) if len(sys.argv) > 2 else (os.cpu_count() or 2)
    cache = os.environ.get("KVL_TIDY_CACHE") or os.path.join(
        os.path.expanduser("~"), ".cache", "kvl-clang-tidy")
    os.makedirs(cache, exist_ok=True)

    version = subprocess.run(["clang-tidy", "--version"], stdout=subprocess.PIPE,
                             check=True).stdout
    with open(os.path.join(TREE, ".clang-tidy"), "rb") as f:
        config_hash = hashlib.sha256(version + f.read()).digest()

    def check(unit):
        source, entry = unit
        key = key_of(source, entry, config_hash)
        marker = os.path.join(cache, key[:2], key[2:]) if key else None
        if marker and os.path.exists(marker):
            return source, "cached", ""
        run = subprocess.run(["clang-tidy", "-p", build, "--quiet", source],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
        output = run.stdout.decode(errors="replace")
        if run.returncode != 0:
            return source, "failed", output
        if marker:
            os.makedirs(os.path.dirname(marker), exist_ok=True)
            open(marker, "w").close()
        return source, "passed", ""

    start = time.monotonic()
    units = own_units(build, sys.argv[3:])
    counts = {"cached": 0, "passed": 0, "failed": 0}
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for source, result, output in pool.map(check, units):
            counts[result] += 1
            if result == "failed":
                print(f"clang-tidy: {os.path.relpath(source, TREE)}", file=sys.stderr)
                print(output, file=sys.stderr)
    seconds = time.monotonic() - start
    print(f"clang-tidy: {len(units)} units, {counts['cached']} unchanged since they passed, "
          f"{counts['passed']} checked and clean, {counts['failed']} with findings "
          f"({seconds:.0f} s, {jobs} jobs)", file=sys.stderr)
    return 1 if counts["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
