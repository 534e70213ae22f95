#!/usr/bin/env python3
"""Runs the end-to-end scenarios on the embedded platform, under Wine, or on both.

  run_scenarios.py --machine embedded --embedded-bin BUILD [--group G] [-k PATTERN]
  run_scenarios.py --machine both --embedded-bin BUILD --wine-bin MINGW_BUILD

With "both" every scenario runs on the two platforms side by side, its checks hold on each,
and then the two transcripts (host lines, results, install logs without timestamps,
the registry values the library wrote, the files it placed, the service's state) must be
the same.

Every run of a scenario is planned first (`mtasetup --plan`), and the plan must equal what
the run then changes (`mtasetup --changes`), up to the plan's assumptions (differential.py);
--no-differential leaves that out.
"""

import argparse
import difflib
import os
import pprint
import shutil
import signal
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import machines  # noqa: E402
import packages  # noqa: E402
import scenarios  # noqa: E402


class Options:
    machine = "embedded"
    embedded_bin = None
    wine_bin = None
    mtapkg = None


_open_machines = set()
_open_lock = threading.Lock()


def make_machine(kind, work):
    if kind == "embedded":
        machine = machines.EmbeddedMachine(work, Options.embedded_bin)
    else:
        machine = machines.WineMachine(work, Options.wine_bin)
    with _open_lock:
        _open_machines.add(machine)
    return machine


def close_machine(machine):
    with _open_lock:
        if machine not in _open_machines:
            return
        _open_machines.discard(machine)
    machine.close()


def close_all(signum, frame):
    # A time-out or an interrupt must not leave a wineserver or a service behind.
    for machine in list(_open_machines):
        close_machine(machine)
    packages.cleanup()
    os._exit(128 + signum)


def readable(transcript):
    return pprint.pformat(transcript, width=110).splitlines()


class ScenarioCase(unittest.TestCase):
    scenario = None  # set per generated class

    def _run_on(self, kind, outcome):
        self._run_once(kind, outcome)
        # Wine, on a loaded machine, has failed to start a program (ERROR_INTERNAL_ERROR from
        # CreateProcess, which the install log shows): the scenario is run once more on a
        # fresh machine, and says so. Any other failure stands.
        log = outcome.get(kind + ".log") or []
        if kind == "wine" and kind + ".error" in outcome and any(l.endswith(" - 1359") for l in log):
            print("\n  Wine failed to start a program (1359); the scenario is run again", file=sys.stderr)
            for key in (kind, kind + ".error", kind + ".log"):
                outcome.pop(key, None)
            self._run_once(kind, outcome)

    def _run_once(self, kind, outcome):
        work = tempfile.mkdtemp(prefix="mtasetup-e2e-%s." % kind)
        machine = None
        try:
            machine = make_machine(kind, work)
            machine.mtapkg = Options.mtapkg
            machine.prepare_host()
            self.scenario(machine)
            # A plan's assumptions fail where, and only where, the stand-in was told to.
            if machine.differential and (machine.assumptions_failed > 0) != machine.misbehaved:
                raise AssertionError(
                    "on %s: %d runs parted from their plans' assumptions, and the stand-in %s scripted"
                    % (kind, machine.assumptions_failed, "was" if machine.misbehaved else "was not")
                )
            outcome[kind] = machine.transcript
        except BaseException as e:  # noqa: B902 - handed to the main thread
            outcome[kind + ".error"] = e
            # The install log says why an action ended as it did (a service that would not
            # stop, a program that failed), which the assertion alone does not.
            try:
                outcome[kind + ".log"] = machine.log_lines()[-60:] if machine is not None else []
            except Exception:  # noqa: B902 - the log is a help, never the failure
                outcome[kind + ".log"] = []
        finally:
            if machine is not None:
                close_machine(machine)
            shutil.rmtree(work, ignore_errors=True)

    def runTest(self):
        kinds = ["embedded", "wine"] if Options.machine == "both" else [Options.machine]
        reason = self.notes["wine_only"]
        if reason and "embedded" in kinds:
            kinds.remove("embedded")
            if not kinds:
                self.skipTest("under Wine only: " + reason)
        outcome = {}
        threads = [threading.Thread(target=self._run_on, args=(k, outcome), daemon=True) for k in kinds]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for k in kinds:
            error = outcome.get(k + ".error")
            if error is not None:
                log = outcome.get(k + ".log") or []
                if log:
                    print("\n  the install log on %s, its last lines:\n    %s" % (k, "\n    ".join(log)), file=sys.stderr)
                if isinstance(error, AssertionError):
                    raise AssertionError("on %s: %s" % (k, error)) from error
                raise error
        if len(kinds) == 2 and self.notes["wine_limit"]:
            print("\n  not compared, a limitation of Wine: %s" % self.notes["wine_limit"], file=sys.stderr)
        elif len(kinds) == 2:
            a, b = readable(outcome["embedded"]), readable(outcome["wine"])
            if a != b:
                diff = "\n".join(difflib.unified_diff(a, b, "embedded", "wine", lineterm="", n=2))
                self.fail("the platforms differ:\n" + diff)


def suite(group, pattern):
    s = unittest.TestSuite()
    for name, group_name, function, notes in scenarios.ALL:
        if group and group_name != group:
            continue
        if pattern and pattern not in name:
            continue
        case_class = type(name, (ScenarioCase,), {"scenario": staticmethod(function), "notes": notes})
        s.addTest(case_class())
    return s


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--machine", choices=["embedded", "wine", "both"], default="embedded")
    parser.add_argument("--embedded-bin")
    parser.add_argument("--wine-bin")
    parser.add_argument("--group")
    parser.add_argument("-k", dest="pattern")
    parser.add_argument("--no-differential", action="store_true", help="do not plan each run first")
    args = parser.parse_args()
    machines.Machine.differential = not args.no_differential
    Options.machine = args.machine
    Options.embedded_bin = args.embedded_bin and os.path.abspath(args.embedded_bin)
    Options.wine_bin = args.wine_bin and os.path.abspath(args.wine_bin)
    if not Options.embedded_bin:
        parser.error("--embedded-bin is needed: mtapkg comes from the Linux build")
    if args.machine != "embedded" and not Options.wine_bin:
        parser.error("--wine-bin is needed for Wine")
    Options.mtapkg = os.path.join(Options.embedded_bin, "tools", "mtapkg", "mtapkg")
    if not os.access(Options.mtapkg, os.X_OK):
        parser.error("%s is missing: build the Linux preset (default) first" % Options.mtapkg)
    signal.signal(signal.SIGTERM, close_all)
    signal.signal(signal.SIGINT, close_all)
    tests = suite(args.group, args.pattern)
    if tests.countTestCases() == 0:
        parser.error("no scenario matches")
    try:
        result = unittest.TextTestRunner(verbosity=2).run(tests)
    finally:
        packages.cleanup()
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
