#!/usr/bin/env python3
"""Runs one ./vmtest.sh scenario: the USB front for the virtual bridges, a QEMU guest with one
usb-redir device per bridge and a plain usb-storage stick (the stranger), the scenario's guest
script, its host-side checks, and the clean-up of everything it started.

The guest reports over the serial console in lines "VMTEST <WORD> ...": "QMP <json>" asks the
runner for a monitor command, "FAIL <text>" fails the scenario, "END <rc>" ends it."""

import argparse
import hashlib
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scenarios  # noqa: E402


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


class Qmp:
    def __init__(self, path, deadline):
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(path)
                break
            except OSError:
                if time.time() > deadline:
                    raise
                time.sleep(0.2)
        self.buf = b""
        self._read()  # greeting
        self.command({"execute": "qmp_capabilities"})

    def _read(self):
        while b"\n" not in self.buf:
            data = self.sock.recv(65536)
            if not data:
                raise OSError("QMP closed")
            self.buf += data
        line, self.buf = self.buf.split(b"\n", 1)
        return json.loads(line)

    def command(self, cmd):
        self.sock.sendall(json.dumps(cmd).encode() + b"\n")
        while True:
            msg = self._read()
            if "return" in msg or "error" in msg:
                return msg


def make_stick(path, size_mib):
    """A stick with an MBR and one exFAT partition holding one file, as a stranger would."""
    with open(path, "wb") as f:
        f.truncate(size_mib << 20)
    subprocess.run(["sfdisk", "-q", path], input="start=2048, type=7\n", text=True, check=True,
                   stdout=subprocess.DEVNULL)
    part = path + ".part"
    with open(part, "wb") as f:
        f.truncate((size_mib - 1) << 20)
    subprocess.run(["mkfs.exfat", "-L", "STRANGER", part], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["dd", "if=" + part, "of=" + path, "bs=1M", "seek=1", "conv=notrunc",
                    "status=none"], check=True)
    os.unlink(part)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("scenario")
    ap.add_argument("--work", required=True)
    ap.add_argument("--kernel", required=True)
    ap.add_argument("--initrd", required=True)
    ap.add_argument("--front", required=True)
    ap.add_argument("--timeout", type=int, default=900)
    args = ap.parse_args()
    spec = scenarios.SCENARIOS[args.scenario]

    work = os.path.join(args.work, args.scenario)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "sock"))
    state = os.path.join(work, "state")
    stick = os.path.join(work, "stick.img")
    make_stick(stick, 64)
    stick_before = sha256(stick)
    serial_log = os.path.join(work, "serial.log")
    qmp_path = os.path.join(work, "qmp.sock")

    started = []
    result = {"ok": False, "lines": [], "messages": []}
    t0 = time.time()

    def stop_all():
        for p in reversed(started):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()

    def on_signal(signum, _frame):
        stop_all()
        sys.exit(128 + signum)

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    try:
        front_err = open(os.path.join(work, "front.log"), "w")
        front = subprocess.Popen(
            [args.front, "--sim-state", state, "--socket-dir", os.path.join(work, "sock"),
             "--bridges", spec.get("bridges", "KVL4410B-CG,KVL4410B-CG"),
             "--disk-size", spec.get("disk_size", "256M"),
             "--restart-delay-ms", str(spec.get("restart_delay_ms", 1500))],
            stdout=subprocess.PIPE, stderr=front_err, text=True)
        started.append(front)
        sockets = []
        for line in front.stdout:
            if line.strip() == "ready":
                break
            sockets.append(line.split()[1])
        else:
            raise RuntimeError("kvl-usbfront ended before it was ready (see front.log)")

        cmd = ["qemu-system-x86_64", "-accel", "tcg", "-cpu", "max", "-m", "1024", "-smp", "1",
               "-nodefaults", "-no-reboot", "-display", "none",
               "-kernel", args.kernel, "-initrd", args.initrd,
               "-append", "console=ttyS0 panic=-1 quiet vmtest.scenario=" + args.scenario,
               "-serial", "file:" + serial_log,
               "-qmp", "unix:%s,server=on,wait=off" % qmp_path,
               "-device", "qemu-xhci,id=xhci,p2=8,p3=8"]
        parent = "xhci.0"
        if len(sockets) > 4:
            cmd += ["-device", "usb-hub,id=hub,bus=xhci.0,port=8"]
        for i, sock in enumerate(sockets, 1):
            bus = "xhci.0" if len(sockets) <= 4 or i <= 4 else "xhci.0"
            port = str(i) if len(sockets) <= 4 or i <= 4 else "8.%d" % (i - 4)
            cmd += ["-chardev", "socket,id=redir%d,path=%s" % (i, sock),
                    "-device", "usb-redir,chardev=redir%d,id=bridge%d,bus=%s,port=%s"
                    % (i, i, bus, port)]
        cmd += ["-blockdev", "driver=file,filename=%s,node-name=stickfile" % stick,
                "-blockdev", "driver=raw,file=stickfile,node-name=stick"]
        if spec.get("stick_at_start", True):
            cmd += ["-device", "usb-storage,drive=stick,id=stick,bus=xhci.0,port=5"]
        qemu_err = open(os.path.join(work, "qemu.log"), "w")
        qemu = subprocess.Popen(cmd, stdout=qemu_err, stderr=subprocess.STDOUT)
        started.append(qemu)
        qmp = Qmp(qmp_path, time.time() + 30)

        deadline = t0 + args.timeout
        pos = 0
        pending = ""
        end_rc = None
        qemu_gone = False
        while end_rc is None:
            if time.time() > deadline:
                result["messages"].append("time-out after %d s" % args.timeout)
                break
            if qemu_gone:
                result["messages"].append("QEMU ended (%d) before the scenario did" % qemu.returncode)
                break
            qemu_gone = qemu.poll() is not None  # one more read of what it wrote
            with open(serial_log, "rb") as f:
                f.seek(pos)
                data = f.read()
            pos += len(data)
            pending += data.decode("utf-8", "replace")
            *complete, pending = pending.split("\n")
            for raw in complete:
                line = raw.rstrip("\r")
                if not line.startswith("VMTEST "):
                    continue
                words = line[len("VMTEST "):]
                result["lines"].append(words)
                if words.startswith("QMP "):
                    answer = qmp.command(json.loads(words[4:]))
                    result["lines"].append("QMP-ANSWER " + json.dumps(answer))
                elif words.startswith("END "):
                    end_rc = int(words.split()[1])
                elif words.startswith("FAIL "):
                    result["messages"].append("guest: " + words[5:])
            if end_rc is None:
                time.sleep(0.5)
        stop_all()
        started.clear()
        if end_rc is not None:
            result["guest_rc"] = end_rc
            checks = spec["check"](result["lines"], {
                "state": state, "stick": stick, "stick_before": stick_before,
                "stick_after": sha256(stick), "rc": end_rc, "work": work})
            result["messages"] += checks
            result["ok"] = not checks and end_rc == 0 and not any(
                m.startswith("guest:") for m in result["messages"])
    finally:
        stop_all()
    elapsed = time.time() - t0
    with open(os.path.join(work, "result.json"), "w") as f:
        json.dump(result, f, indent=1)
    for m in result["messages"]:
        print("  %s: %s" % (args.scenario, m))
    print("scenario %s: %s (%d s)" % (args.scenario, "PASS" if result["ok"] else "FAIL", elapsed))
    return 0 if result["ok"] else 1


if __name__ == "__main__":
    sys.exit(main())
