#!/usr/bin/env python3
"""Compiles every unit that uses Qt for 64-bit Windows with mingw-w64, objects only.

    scripts/windows_qt_units.py <native build> <output folder> [jobs]

There is no Windows Qt to link against here, so the units are taken from the native build's
compile commands (Debian's Qt 5 headers, the sources moc, uic and rcc generated there) and compiled
again by the Windows compiler with warnings as errors: `_WIN32` branches, Windows types and
format strings meet a Windows compiler. Header-only and C libraries that mingw-w64 does not
carry come from a folder that holds only them, so that no other header of this machine can stand
in for a Windows one; OpenSSL's generated configuration gets the Windows data model (LLP64).
"""

import concurrent.futures
import hashlib
import json
import os
import shlex
import shutil
import subprocess
import sys

TREE = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
COMPILER = "x86_64-w64-mingw32-g++-posix"
HOST_INCLUDE = "/usr/include"
HOST_MULTIARCH_INCLUDE = "/usr/include/x86_64-linux-gnu"
# What the native build takes from the host's include folders and mingw-w64 lacks.
HOST_HEADERS = ["boost", "nlohmann", "httplib.h", "brotli", "sodium", "sodium.h"]
# Test and benchmark programs are not shipped; the Windows tests of the layers below Qt run under
# wine.
NOT_SHIPPED = ["tests", "bench"]
# Flags of the native build that mean nothing, or something else, for a Windows target.
DROPPED_PREFIXES = ("-fsanitize", "-fno-sanitize", "-fPIC", "-fPIE", "-g", "-fdiagnostics-color")


def host_headers(out):
    """The folder of host headers the Windows compile may see."""
    folder = os.path.join(out, "host-headers")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, "openssl"))
    for name in HOST_HEADERS:
        os.symlink(os.path.join(HOST_INCLUDE, name), os.path.join(folder, name))
    for name in os.listdir(os.path.join(HOST_INCLUDE, "openssl")):
        os.symlink(os.path.join(HOST_INCLUDE, "openssl", name), os.path.join(folder, "openssl", name))
    with open(os.path.join(HOST_MULTIARCH_INCLUDE, "openssl", "configuration.h"),
              encoding="utf-8") as f:
        config = f.read()
    if "#  define SIXTY_FOUR_BIT_LONG" not in config:
        raise SystemExit("windows: OpenSSL's configuration.h has no SIXTY_FOUR_BIT_LONG to replace")
    # Windows is LLP64: a long has 32 bits there.
    config = config.replace("#  define SIXTY_FOUR_BIT_LONG", "#  undef SIXTY_FOUR_BIT_LONG", 1)
    config = config.replace("#  undef SIXTY_FOUR_BIT\n", "#  define SIXTY_FOUR_BIT\n", 1)
    with open(os.path.join(folder, "openssl", "configuration.h"), "w", encoding="utf-8") as f:
        f.write(config)
    os.symlink(os.path.join(HOST_MULTIARCH_INCLUDE, "openssl", "opensslconf.h"),
               os.path.join(folder, "openssl", "opensslconf.h"))
    return folder


def arguments(entry):
    return entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])


def uses_qt(args):
    return any("/qt5" in a for a in args)


def windows_command(args, headers, obj):
    """The unit's native command, for the Windows compiler."""
    out = ["ccache", COMPILER]
    skip = False
    for arg in args[1:]:
        if skip:
            skip = False
            continue
        if arg in ("-o", "-MF", "-MT"):
            skip = True
            continue
        if arg in ("-c", "-MD", "-MMD") or arg.startswith(DROPPED_PREFIXES):
            continue
        out.append(arg)
    return out + ["-D__USE_MINGW_ANSI_STDIO=1", "-isystem", headers, "-c", "-o", obj]


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    # Absolute: each unit compiles in its own build folder.
    build, out = sys.argv[1], os.path.realpath(sys.argv[2])
    jobs = int(sys.argv[3]) if len(sys.argv) > 3 else (os.cpu_count() or 2)
    os.makedirs(out, exist_ok=True)
    headers = host_headers(out)

    # The compiler must be a Windows one, or every _WIN32 branch would go unseen.
    probe = subprocess.run([COMPILER, "-x", "c++", "-fsyntax-only", "-"],
                           input=b"#ifndef _WIN32\n#error not a Windows compiler\n#endif\n",
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
    if probe.returncode != 0:
        print(probe.stdout.decode(errors="replace"), file=sys.stderr)
        return 1

    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    units = []
    for entry in entries:
        args = arguments(entry)
        source = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        if (not uses_qt(args) or os.path.basename(args[0]) not in ("c++", "g++")
                or any(source.startswith(os.path.join(TREE, f) + os.sep) for f in NOT_SHIPPED)):
            continue
        name = hashlib.sha256(source.encode()).hexdigest()[:16] + ".obj"
        units.append((source, entry["directory"], windows_command(args, headers,
                                                                  os.path.join(os.path.realpath(out), name))))

    def compile_unit(unit):
        source, directory, command = unit
        run = subprocess.run(command, cwd=directory, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, check=False)
        return source, run.returncode, run.stdout.decode(errors="replace")

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for source, status, output in pool.map(compile_unit, units):
            if status != 0:
                failed += 1
                print(f"windows: {os.path.relpath(source, TREE)}", file=sys.stderr)
                print(output, file=sys.stderr)
    print(f"windows: {len(units)} Qt units compiled for Windows, {failed} failed")
    return 1 if failed or not units else 0


if __name__ == "__main__":
    sys.exit(main())
