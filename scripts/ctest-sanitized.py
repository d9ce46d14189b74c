#!/usr/bin/env python3
"""Runs ctest in a sanitizer build folder and fails on any failed test.

One fault of the sanitizer runtime itself is known: LeakSanitizer's exit-time
scan stops every thread with a tracer, and that tracer now and then crashes
("Tracer caught signal 11", then "LeakSanitizer has encountered a fatal
error") after the test has passed. Only a failure with exactly that signature,
whose output shows the test passed and holds no other sanitizer report, is run
once more; every other failure fails the run at once.

Usage: ctest-sanitized.py BUILD_DIR [ctest arguments...]
Env: SANITIZER_PRELOAD, put into LD_PRELOAD for ctest and the tests alone
(not for this script's own interpreter).
"""
import os
import subprocess
import sys
import xml.etree.ElementTree as ET

TRACER_SIGNATURE = ("Tracer caught signal", "LeakSanitizer has encountered a fatal error")
OTHER_REPORTS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer: detected memory leaks",
                 "runtime error:", "WARNING: ThreadSanitizer", "[  FAILED  ]")


def run_ctest(build, args, junit):
    command = ["ctest", "--output-on-failure", "--output-junit", junit] + args
    env = dict(os.environ)
    if env.get("SANITIZER_PRELOAD"):
        env["LD_PRELOAD"] = env["SANITIZER_PRELOAD"]
    return subprocess.run(command, cwd=build, env=env).returncode


def failed_cases(junit):
    """(name, output) of every failed test in a JUnit file of ctest."""
    failed = []
    for case in ET.parse(junit).getroot().iter("testcase"):
        if case.get("status") != "fail" and case.find("failure") is None:
            continue
        output = "".join((node.text or "") for node in case.iter("system-out"))
        failed.append((case.get("name"), output))
    return failed


def is_tracer_crash(output):
    return (all(s in output for s in TRACER_SIGNATURE)
            and "[       OK ]" in output
            and not any(s in output for s in OTHER_REPORTS))


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build, args = sys.argv[1], sys.argv[2:]
    junit = os.path.abspath(os.path.join(build, "sanitized-ctest.xml"))
    if run_ctest(build, args, junit) == 0:
        return 0
    failed = failed_cases(junit)
    others = [name for name, output in failed if not is_tracer_crash(output)]
    if others or not failed:
        print("ctest-sanitized: %d test(s) failed; none is retried" % len(failed), file=sys.stderr)
        return 1
    names = [name for name, _ in failed]
    print("ctest-sanitized: the leak checker's tracer crashed after %d passing test(s); "
          "running them once more: %s" % (len(names), ", ".join(names)), file=sys.stderr)
    pattern = "^(" + "|".join(n.replace(".", r"\.") for n in names) + ")$"
    retry = os.path.abspath(os.path.join(build, "sanitized-ctest-retry.xml"))
    return 0 if run_ctest(build, ["-R", pattern], retry) == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
