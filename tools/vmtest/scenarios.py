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
    for job, fs, count in (("job1", "exfat", 2), ("job2", "ntfs", 1)):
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


def one(lines, word):
    found = lines_with(lines, word)
    return found[0] if found else None


def log_of(lines, name):
    return "\n".join(lines_with(lines, name + "_LOG") + lines_with(lines, name + "_ERR") +
                     lines_with(lines, name + "_OUT"))


def check_stranger(lines, env):
    errors = stick_unchanged(env)
    stick = one(lines, "STICK")
    if stick != one(lines, "OLD"):
        errors.append("the stick took %s, not the bridge's old name %s" % (stick, one(lines, "OLD")))
    rc = one(lines, "job_RC")
    if rc == "0":
        # Passed: then on the bridge's new name, never on the stick's.
        for out in lines_with(lines, "job_OUT"):
            number = int(out.split()[0].rsplit("PHYSICALDRIVE", 1)[1])
            name = "sd" + chr(ord("a") + number - 1)
            if name == one(lines, "STICK_AFTER") or name not in (one(lines, "BRIDGES_AFTER") or ""):
                errors.append("the job worked on %s, not on the bridge" % name)
    if rc != "0" and "changed" not in log_of(lines, "job"):
        errors.append("the job failed (%s) without saying the device changed" % rc)
    return errors


def check_sigterm(lines, env):
    errors = stick_unchanged(env)
    if not lines_with(lines, "KILL"):
        errors.append("kvlmp was not stopped during the preload")
    if one(lines, "MOUNTS_AFTER") != "0":
        errors.append("mounts left after SIGTERM: %s" % lines_with(lines, "LEFT_MOUNTED"))
    if one(lines, "list_RC") != "0":
        errors.append("the next list failed")
    if one(lines, "again_RC") != "0":
        errors.append("the next format and preload failed:\n" + log_of(lines, "again"))
    return errors


def check_guard(lines, env):
    errors = stick_unchanged(env)
    if one(lines, "first_RC") != "0":
        errors.append("the first job failed:\n" + log_of(lines, "first"))
    text = log_of(lines, "mounted")
    if one(lines, "mounted_RC") == "0" or "mounted at /mnt/operator" not in text:
        errors.append("the mounted bridge was not refused by its rule:\n" + text)
    if one(lines, "STILL_MOUNTED") != "1":
        errors.append("the operator's mount went")
    if one(lines, "stick_RC") in (None, "0"):
        errors.append("the stick was not refused")
    return errors


def check_record(lines, env):
    import base64
    import gzip
    errors = stick_unchanged(env)
    if one(lines, "rec_RC") != "0" or one(lines, "replay_RC") != "0":
        errors.append("record %s, replay %s" % (one(lines, "rec_RC"), one(lines, "replay_RC")))
    if lines_with(lines, "rec_OUT") != lines_with(lines, "replay_OUT"):
        errors.append("the replay's listing differs from the recorded one")
    if "left the recording" in log_of(lines, "replay"):
        errors.append("the replay left the recording: " + log_of(lines, "replay"))
    data = "".join(lines_with(lines, "TRACE"))
    try:
        trace = gzip.decompress(base64.b64decode(data))
        with open(os.path.join(env["work"], "trace.json"), "wb") as f:
            f.write(trace)
    except Exception as e:  # noqa: BLE001
        errors.append("the trace did not come back whole: %s" % e)
    return errors


def check_pull(lines, env):
    errors = stick_unchanged(env)
    if not lines_with(lines, "PULL") or "UPDATING" not in one(lines, "PULL"):
        errors.append("the bridge was not pulled during its firmware write")
    results = {o.split()[0]: o for o in lines_with(lines, "job_OUT")}
    first = results.get("\\\\.\\PHYSICALDRIVE1", "")
    pulled = results.get("\\\\.\\PHYSICALDRIVE2", "")
    if " PASS " not in first + " ":
        errors.append("the other bridge did not pass: %r" % first)
    words = pulled.split()
    if "FAIL" not in words or len(words) < 3:
        errors.append("the pulled bridge did not fail with a cause: %r" % pulled)
    return errors


SCENARIOS = {
    "list": {"check": check_list},
    "job": {"check": check_job},
    "stranger": {"check": check_stranger, "stick_at_start": False, "restart_delay_ms": 10000},
    "guard": {"check": check_guard},
    "sigterm": {"check": check_sigterm},
    "pull": {"check": check_pull},
    "record": {"check": check_record},
}
