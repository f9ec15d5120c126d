"""The ./vmtest.sh scenarios: what the runner sets up for each, and the host's checks on the
bridges' state folder and the stick's image once the guest is done. The guest's half of each is
tools/vmtest/guest/<name>.sh. A check returns the list of what went wrong."""

import json
import os


def state_of(state, key):
    with open(os.path.join(state, key, "state.json")) as f:
        return json.load(f)


def lines_with(lines, word):
    return [line[len(word) + 1:] for line in lines if line.startswith(word + " ")]


def stick_unchanged(env):
    if env["stick_before"] != env["stick_after"]:
        return ["the stick's image changed"]
    return []


def check_list(lines, env):
    errors = stick_unchanged(env)
    devices = [json.loads(j) for j in lines_with(lines, "JSON")]
    bridges = dict(line.split(" ", 1) for line in lines_with(lines, "BRIDGE"))
    if len(devices) != 2:
        errors.append("kvlmp list showed %d devices, not the two bridges" % len(devices))
    for i, dev in enumerate(devices):
        key = "dev%d" % (i + 1)
        saved = state_of(env["state"], key)
        if dev["ic_uuid"] != saved["ic_uuid"] or dev["track_id"] != saved["track_id"]:
            errors.append("%s: list shows uuid %#x track %#x, the state folder %#x %#x" % (
                key, dev["ic_uuid"], dev["track_id"], saved["ic_uuid"], saved["track_id"]))
        if "[Port%d]" % (i + 1) not in dev["name"]:
            errors.append("%s: no hub port %d in %r" % (key, i + 1, dev["name"]))
        sd = os.path.basename(dev["interface_path"])
        if sd not in bridges or bridges[sd] != dev["interface_path"]:
            errors.append("%s: interface %s is not a bridge's disk (%s)" % (
                key, dev["interface_path"], bridges))
    sg = lines_with(lines, "SG")
    if len(sg) != 2:
        errors.append("the bridges' sg names: %s" % sg)
    return errors


def check_job(lines, env):
    errors = stick_unchanged(env)
    for job, fs, count in (("job1", "exfat", 2), ("job2", None, 1)):
        rc = lines_with(lines, job + "_RC")
        if rc != ["0"]:
            errors.append("%s ended with %s" % (job, rc))
        readback = lines_with(lines, job + "_READBACK")
        if len(readback) != count or any(not r.endswith(" ok") for r in readback):
            errors.append("%s: the volumes read back as %s" % (job, readback))
        mounts = lines_with(lines, job + "_MOUNT")
        if fs and any(m.split()[2] != fs for m in mounts):
            errors.append("%s: mounted as %s" % (job, mounts))
    if not any(p.endswith(" gpt") for p in lines_with(lines, "JOB1_PTTYPE")):
        errors.append("job1 made no GPT: %s" % lines_with(lines, "JOB1_PTTYPE"))
    if not any(p.endswith(" dos") for p in lines_with(lines, "JOB2_PTTYPE")):
        errors.append("job2 made no MBR: %s" % lines_with(lines, "JOB2_PTTYPE"))
    for key in ("dev1", "dev2"):
        saved = state_of(env["state"], key)
        if saved["boot_mode"] == "Rom":
            errors.append("%s still boots the ROM after the firmware step" % key)
        with open(os.path.join(env["state"], key, "efuse.bin"), "rb") as f:
            efuse = f.read()
        if efuse.count(0) + efuse.count(0xFF) > len(efuse) - 4 - 16:
            errors.append("%s: no UUID in the eFuse" % key)
    return errors


SCENARIOS = {
    "list": {"check": check_list},
    "job": {"check": check_job},
}
