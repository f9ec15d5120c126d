#!/usr/bin/env python3
"""Runs clang-tidy (the .clang-tidy at the tree's root, narrowed by a folder's own where one is)
over the tree's own translation units of a build, in parallel, and fails when any unit has a
finding.

    scripts/tidy.py <build dir> [--all] [--record] [--jobs N] [folder ...]

By default only the units a change can have touched are checked: those made of a file (the unit
or any header the build's dependency data names) that differs from the commit recorded in
scripts/tidy-clean, whose compile command differs from the one recorded there, or below a
.clang-tidy that changed. Every other unit was clean at that commit and has not changed since.
Without a usable record (none, a commit this clone lacks, another clang-tidy, a changed root
.clang-tidy) every unit is checked. --all checks every unit (./lint.sh).

--record, after a clean run over the whole tree with no uncommitted change, writes HEAD, the
clang-tidy version and every unit's compile command into scripts/tidy-clean, to be committed.

Folders (relative to the tree's root) limit the run to the units below them.

A unit that passed is not checked again while nothing it is made of changed: the key is a hash of
its preprocessed text (comments kept, so a NOLINT counts), its compile command, the .clang-tidy
files of its folder and the folders above it, and the clang-tidy version, with the tree's own
path left out of the first two. The keys of passed units are kept like ccache's results, in a
folder outside the tree: KVL_TIDY_CACHE, or ~/.cache/kvl-clang-tidy.
"""

import argparse
import concurrent.futures
import hashlib
import json
import os
import shlex
import subprocess
import sys
import time

TREE = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
RECORD = os.path.join(TREE, "scripts", "tidy-clean")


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


def folder_config_paths(source):
    """The .clang-tidy files below the root's that apply to a unit: those of its folder and of the
    folders above it, outermost first, relative to the root."""
    folder = os.path.dirname(os.path.relpath(source, TREE))
    parts = folder.split(os.sep) if folder else []
    places = [os.path.join(*parts[:depth]) for depth in range(1, len(parts) + 1)]
    return [os.path.join(place, ".clang-tidy") for place in places
            if os.path.exists(os.path.join(TREE, place, ".clang-tidy"))]


def folder_configs(source):
    text = b""
    for config in folder_config_paths(source):
        with open(os.path.join(TREE, config), "rb") as f:
            text += os.path.dirname(config).encode() + b"\0" + f.read()
    return text


def arguments(entry):
    return entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])


def command_hash(entry):
    """The unit's compile command without the tree's own place, so that clones agree."""
    text = "\0".join(arguments(entry)).replace(TREE, "<tree>")
    return hashlib.sha256(text.encode()).hexdigest()


def object_of(entry):
    args = arguments(entry)
    return os.path.normpath(args[args.index("-o") + 1]) if "-o" in args else None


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


def git(*args):
    run = subprocess.run(["git", "-C", TREE, *args], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, check=False)
    return run.stdout.decode() if run.returncode == 0 else None


def read_record():
    """The clean record: {'commit', 'version', 'units': {relative source: command hash}}."""
    record = {"commit": None, "version": None, "units": {}}
    try:
        with open(RECORD, encoding="utf-8") as f:
            for line in f:
                if line.startswith("#") or not line.strip():
                    continue
                kind, _, rest = line.rstrip("\n").partition(" ")
                if kind == "commit":
                    record["commit"] = rest
                elif kind == "clang-tidy":
                    record["version"] = rest
                elif kind == "unit":
                    path, _, digest = rest.rpartition(" ")
                    record["units"][path] = digest
    except OSError:
        pass
    return record


def write_record(commit, version, units):
    lines = ["# Written by scripts/tidy.py --record (./lint.sh --record) after a clean run over every",
             "# unit: the commit checked, the clang-tidy that checked it and each unit's compile",
             "# command. ./test.sh checks only the units a change made since then can touch.",
             f"commit {commit}", f"clang-tidy {version}"]
    lines += [f"unit {os.path.relpath(source, TREE)} {command_hash(entry)}"
              for source, entry in units]
    with open(RECORD + ".tmp", "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(RECORD + ".tmp", RECORD)


def changed_files(commit):
    """The files (absolute) that differ between the commit and the work tree, untracked ones
    included; None when the commit is not in this clone."""
    if git("cat-file", "-e", f"{commit}^{{commit}}") is None:
        return None
    tracked = git("diff", "--name-only", "-z", commit, "--")
    untracked = git("ls-files", "--others", "--exclude-standard", "-z")
    if tracked is None or untracked is None:
        return None
    names = [n for n in (tracked + untracked).split("\0") if n]
    return {os.path.join(TREE, n) for n in names}


def build_dependencies(build):
    """Every object's inputs as the build last saw them (ninja's dependency data): {object
    relative to the build: set of absolute paths}."""
    run = subprocess.run(["ninja", "-C", build, "-t", "deps"], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, check=False)
    deps = {}
    current = None
    for line in run.stdout.decode(errors="replace").splitlines():
        if not line.strip():
            current = None
        elif not line.startswith(" "):
            name, _, state = line.partition(": #deps")
            current = set() if "(VALID)" in state else None
            if current is not None:
                deps[os.path.normpath(name)] = current
        elif current is not None:
            current.add(os.path.realpath(os.path.join(build, line.strip())))
    return deps


def select_units(build, units, version):
    """The units to check and why the others may be skipped (a sentence for the summary)."""
    record = read_record()
    if record["commit"] is None:
        return units, "no clean record: every unit checked"
    if record["version"] != version:
        return units, "clean record made by another clang-tidy: every unit checked"
    changed = changed_files(record["commit"])
    if changed is None:
        return units, f"recorded commit {record['commit'][:12]} not in this clone: every unit checked"
    if os.path.join(TREE, ".clang-tidy") in changed:
        return units, "root .clang-tidy changed: every unit checked"
    changed_forms = {os.path.splitext(os.path.basename(p))[0] for p in changed
                     if p.endswith(".ui")}
    deps = build_dependencies(build)
    selected = []
    for source, entry in units:
        relative = os.path.relpath(source, TREE)
        inputs = deps.get(object_of(entry))
        if (inputs is None or record["units"].get(relative) != command_hash(entry)
                or source in changed or not inputs.isdisjoint(changed)
                or any(os.path.join(TREE, c) in changed for c in folder_config_paths(source))
                or any(os.path.basename(p)[3:-2] in changed_forms for p in inputs
                       if os.path.basename(p).startswith("ui_"))):
            selected.append((source, entry))
    return selected, f"the rest unchanged since {record['commit'][:12]}, when all were clean"


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("build")
    parser.add_argument("--all", action="store_true")
    parser.add_argument("--record", action="store_true")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("folders", nargs="*")
    options = parser.parse_args()
    if options.record and options.folders:
        parser.error("--record needs a run over the whole tree: give no folder")
    build = options.build
    cache = os.environ.get("KVL_TIDY_CACHE") or os.path.join(
        os.path.expanduser("~"), ".cache", "kvl-clang-tidy")
    os.makedirs(cache, exist_ok=True)

    version_text = subprocess.run(["clang-tidy", "--version"], stdout=subprocess.PIPE,
                                  check=True).stdout
    version = next((line.strip() for line in version_text.decode().splitlines()
                    if "version" in line), version_text.decode().strip())
    with open(os.path.join(TREE, ".clang-tidy"), "rb") as f:
        config_hash = hashlib.sha256(version_text + f.read()).digest()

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
    units = own_units(build, options.folders)
    if options.all:
        selected, why = units, "every unit checked"
    else:
        selected, why = select_units(build, units, version)
    counts = {"cached": 0, "passed": 0, "failed": 0}
    with concurrent.futures.ThreadPoolExecutor(max_workers=options.jobs) as pool:
        for source, result, output in pool.map(check, selected):
            counts[result] += 1
            if result == "failed":
                print(f"clang-tidy: {os.path.relpath(source, TREE)}", file=sys.stderr)
                print(output, file=sys.stderr)
    seconds = time.monotonic() - start
    print(f"clang-tidy: {len(selected)} of {len(units)} units ({why}): "
          f"{counts['cached']} unchanged since they passed, {counts['passed']} checked and "
          f"clean, {counts['failed']} with findings ({seconds:.0f} s, {options.jobs} jobs)",
          file=sys.stderr)
    if counts["failed"]:
        return 1
    if options.record:
        if git("status", "--porcelain", "--untracked-files=no") != "":
            print("clang-tidy: not recorded: the work tree has uncommitted changes",
                  file=sys.stderr)
            return 1
        write_record(git("rev-parse", "HEAD").strip(), version, units)
        print(f"clang-tidy: recorded the tree clean at {git('rev-parse', '--short', 'HEAD').strip()}"
              f" in {os.path.relpath(RECORD, TREE)}; commit it", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
