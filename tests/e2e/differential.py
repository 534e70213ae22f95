"""Plan equals reality: what `mtasetup --plan` says before an action against what
`mtasetup --changes` then reports.

The plan assumes what it cannot ask: that each program it would run exits 0 (and what the
service program's switch does to the service), that a service starts and stops when asked.
Where the machine keeps to the assumptions, the install log lines, the host lines, the
result and the changes must be the same; the service's own record in the service manager's
key is the switch's work, which the plan only assumes, and the install log's content
differs by its time stamps, so it is compared by size. Where an assumption fails (a
switch that exits 1, a service that will not stop), the lines must be the same up to the
first line that shows the assumption's outcome, and must differ there.
"""

import json

SCM_KEYS = "hklm\\system\\currentcontrolset\\services\\"


def empty(changes):
    return not any(changes[k] for k in ("files", "keys", "values", "services"))


def _first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return i
    return None if len(a) == len(b) else min(len(a), len(b))


def _normalised(changes, log_path, switched):
    """{what: state} with case aside; the log by size; the switch's service records out."""
    out = {}
    log = (log_path or "").lower()

    def facts(f, is_log):
        if f is None:
            return None
        if f["kind"] == "folder":
            return "folder"
        return (f["size"],) if is_log else (f["size"], f["sha256"])

    for f in changes["files"]:
        path = f["path"].lower()
        out[("file", path)] = (facts(f["before"], path == log), facts(f["after"], path == log))
    for k in changes["keys"]:
        key = k["key"].lower()
        if not any(key == SCM_KEYS + s or key.startswith(SCM_KEYS + s + "\\") for s in switched):
            out[("key", key)] = k["made"]
    for v in changes["values"]:
        key = v["key"].lower()
        if not any(key == SCM_KEYS + s or key.startswith(SCM_KEYS + s + "\\") for s in switched):
            out[("value", key, v["name"].lower())] = (json.dumps(v["before"]), json.dumps(v["after"]))
    for s in changes["services"]:
        out[("service", s["name"].lower())] = (s["before"], s["after"])
    return out


def check(plan, real, log_path, log_lines):
    """Raises AssertionError when the plan and what happened part other than the plan said
    they might. Returns whether every assumption held."""
    log = plan["install_log"]
    plan_log = log["lines"] if log and log["opened"] else []
    held = (
        plan_log == log_lines
        and plan["host_lines"] == real["host_lines"]
        and plan["result"] == real["result"]
    )
    if not held:
        points = {a["log_line"] for a in plan["assumptions"]}
        where, mine, theirs = _first_difference(plan_log, log_lines), plan_log, log_lines
        if where is None:
            points = {a["host_line"] for a in plan["assumptions"]}
            where, mine, theirs = _first_difference(plan["host_lines"], real["host_lines"]), plan["host_lines"], real["host_lines"]
        if where is None or where not in points:
            raise AssertionError(
                "the plan parts from what happened where it assumed nothing, at line %r:\n"
                "  plan: %r\n  real: %r\n  plan result %d, real result %d"
                % (where, mine[where:where + 3] if where is not None else None,
                   theirs[where:where + 3] if where is not None else None, plan["result"], real["result"])
            )
        return False
    switched = {s["name"].lower() for s in plan["steps"]
                if s["kind"] in ("service made", "service erased") and "assumption" in s}
    planned = _normalised(plan["changes"], log_path, switched)
    happened = _normalised(real["changes"], log_path, switched)
    if planned != happened:
        lines = []
        for what in sorted(set(planned) | set(happened)):
            if planned.get(what) != happened.get(what):
                lines.append("  %r\n    plan: %r\n    real: %r" % (what, planned.get(what), happened.get(what)))
        raise AssertionError("the plan and the changes differ:\n" + "\n".join(lines))
    return True
