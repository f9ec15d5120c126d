#!/usr/bin/python3
"""Checks the CI workflows in .github/workflows: each parses as YAML and has the shape a runner
takes (triggers, jobs with a runner and steps that each use an action or run commands), and every
command a step runs is one the README gives, so that what a runner does can be done by hand.

    scripts/check_workflows.py
"""

import os
import sys

import yaml

TREE = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))


def problems_of(path, readme):
    with open(path, encoding="utf-8") as f:
        workflow = yaml.safe_load(f)
    name = os.path.relpath(path, TREE)
    if not isinstance(workflow, dict):
        return [f"{name}: not a mapping"]
    found = []
    # YAML 1.1 reads the key `on` as true.
    if "on" not in workflow and True not in workflow:
        found.append(f"{name}: no triggers (on)")
    jobs = workflow.get("jobs")
    if not isinstance(jobs, dict) or not jobs:
        return found + [f"{name}: no jobs"]
    for job_name, job in jobs.items():
        if not isinstance(job, dict) or "runs-on" not in job:
            found.append(f"{name}: job {job_name} has no runs-on")
            continue
        steps = job.get("steps")
        if not isinstance(steps, list) or not steps:
            found.append(f"{name}: job {job_name} has no steps")
            continue
        for number, step in enumerate(steps, 1):
            if not isinstance(step, dict) or ("uses" in step) == ("run" in step):
                found.append(f"{name}: job {job_name} step {number} needs either uses or run")
                continue
            for line in str(step.get("run", "")).splitlines():
                if line.strip() and line.strip() not in readme:
                    found.append(f"{name}: job {job_name} runs a command the README does not "
                                 f"give: {line.strip()}")
    return found


def main():
    with open(os.path.join(TREE, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    folder = os.path.join(TREE, ".github", "workflows")
    paths = sorted(os.path.join(folder, n) for n in os.listdir(folder)
                   if n.endswith((".yml", ".yaml")))
    found = []
    for path in paths:
        try:
            found += problems_of(path, readme)
        except yaml.YAMLError as error:
            found.append(f"{os.path.relpath(path, TREE)}: {error}")
    for problem in found:
        print(f"workflows: {problem}", file=sys.stderr)
    print(f"workflows: {len(paths)} checked, {len(found)} problems", file=sys.stderr)
    return 1 if found or not paths else 0


if __name__ == "__main__":
    sys.exit(main())
