"""The two machines the end-to-end scenarios run on.

Both drive the host runner the way the product's setup host calls the library, and look at
the machine afterwards the way an administrator would: `reg query`, `sc query` and the
files on drive C:. `EmbeddedMachine` is the embedded platform in a folder of its own (the
Linux host runner with --root, mtareg, mtasc); `WineMachine` is the Windows build in a
fresh Wine prefix (mtasetup.exe, Wine's own reg and sc). A machine also keeps a transcript
of what it saw, normalised so that the transcripts of the two platforms can be compared.
"""

import fcntl
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

import differential

SETTINGS_KEY = r"HKLM\software\vornex\services\zantor\currentversion\settings"
RECORD_KEY = r"HKLM\software\vornex\services\zantor\currentversion"
SHARED_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\SharedDLLs"
SCM_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services\vornex.zantor"
STANDIN_KEY = r"HKLM\SOFTWARE\mtasetup\mta-standin"
SERVICE = "vornex.zantor"
COMMON_VORNEX = r"C:\Program Files\Common Files\VORNEX"
ARCLOG = COMMON_VORNEX + r"\zantor.arclog"
LOG = r"C:\setup.log"

# The registry keys whose values the library writes, and the folders it places files in.
WRITTEN_KEYS = (RECORD_KEY, SETTINGS_KEY, SHARED_KEY)
WATCHED_FOLDERS = (r"C:\Program Files\VORNEX", r"C:\VORNEX", COMMON_VORNEX)

_TIMESTAMP = re.compile(r"^\d{8} \d\d:\d\d:\d\d ")
_VALUE = re.compile(r"^    (.*?)    (REG_[A-Z_]+)    ?(.*)$")


class Result:
    def __init__(self, code, lines, stderr, plan=None, changes=None):
        self.code = code  # the library's result: 0, -7, -9 or -10
        self.lines = lines  # the host's progress lines
        self.stderr = stderr
        self.plan = plan  # what `mtasetup --plan` said before the run (with the differential)
        self.changes = changes  # what `mtasetup --changes` saw it change

    def __repr__(self):
        return "Result(%d, %r)" % (self.code, self.lines)


def host_to_windows(path):
    """A host path as the machines see it: drive Z: is the host's root on both."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def parse_reg_query(text):
    """The values of the first key in `reg query` output: {name: (type, data)}."""
    values = {}
    for line in text.splitlines()[2:]:
        if not line.strip():
            break
        m = _VALUE.match(line)
        if m:
            values[m.group(1)] = (m.group(2), m.group(3))
    return values


def parse_state(text):
    m = re.search(r"STATE\s*:\s*(\d+)", text)
    return int(m.group(1)) if m else None


class Machine:
    name = "machine"
    # Every run is planned first and the plan compared with what the run changed.
    differential = True

    def __init__(self, work):
        self.work = work  # the scenario's own host folder (packages, fixtures)
        self.transcript = []
        self._log_seen = 0
        self.assumptions_failed = 0  # runs whose plan assumed what the machine did not do
        self.misbehaved = False  # the stand-in was scripted to fail a switch or a stop

    # What a platform provides.
    def _host_runner(self, action, params, options=()):
        raise NotImplementedError

    def _reg(self, *args):
        raise NotImplementedError

    def _sc(self, *args):
        raise NotImplementedError

    def drive_c(self):
        raise NotImplementedError

    standin = None  # the stand-in service executable of this platform

    # Shared by both.
    def host_path(self, windows_path):
        assert windows_path[:3].upper() == "C:\\", windows_path
        return os.path.join(self.drive_c(), *windows_path[3:].split("\\"))

    def prepare_host(self):
        """What the product's setup host does before it calls the library."""
        os.makedirs(self.host_path(COMMON_VORNEX), exist_ok=True)

    def run(self, action, **params):
        """Runs one action; records its result, host lines and new install-log lines.
        With the differential, plans it first and checks the plan against the run."""
        args = ["%s=%s" % (k, v) for k, v in params.items()]
        plan = changes = None
        if self.differential:
            plan = self._json_run(action, args, ["--plan", "--changes", "--json"])
            if not differential.empty(plan["changes"]):
                raise AssertionError("%s: planning changed the machine: %r" % (self.name, plan["changes"]))
            plan = plan["plan"]
            real = self._json_run(action, args, ["--changes", "--json"])
            code, lines, stderr, changes = real["result"], real["host_lines"], real["stderr"], real["changes"]
            self._check_digests(changes)
        else:
            proc = self._host_runner(action, args)
            code = 0
            m = re.search(r"^result: (-?\d+)$", proc.stderr, re.M)
            if m:
                code = int(m.group(1))
            elif proc.returncode != 0:
                raise AssertionError("%s: host runner failed (%d): %s" % (self.name, proc.returncode, proc.stderr))
            lines = proc.stdout.replace("\r\n", "\n").splitlines()
            stderr = proc.stderr
        new_log = self.new_log_lines()
        if plan is not None:
            try:
                if not differential.check(plan, real, params.get("LogPath"), new_log):
                    self.assumptions_failed += 1
            except AssertionError as e:
                raise AssertionError("%s: %s %s: %s" % (self.name, action, " ".join(args), e)) from None
        result = Result(code, lines, stderr, plan, changes)
        self.transcript.append(("run", action, self._normalised(sorted(args)), code, lines, self._normalised(new_log)))
        return result

    def _utf8(self, text):
        """The runner's JSON, which is UTF-8, as read from its output."""
        return text

    def _check_digests(self, changes):
        """The runner's sizes and SHA-256 digests are those of the files on drive C:."""
        for f in changes["files"]:
            after = f["after"]
            if after is None or after["kind"] != "file" or not f["path"].upper().startswith("C:\\"):
                continue
            with open(self.host_path(f["path"]), "rb") as data:
                content = data.read()
            assert (after["size"], after["sha256"]) == (len(content), hashlib.sha256(content).hexdigest()), f

    def _json_run(self, action, args, options):
        proc = self._host_runner(action, args, options)
        if "--plan" in options and proc.returncode != 0 and not proc.stdout and not proc.stderr:
            # A plan changes nothing, so one that ended without a word (Wine failing to start
            # the runner on a loaded machine) is made again; any output is judged as it came.
            proc = self._host_runner(action, args, options)
        try:
            doc = json.loads(self._utf8(proc.stdout))
        except ValueError:
            raise AssertionError(
                "%s: %s gave no JSON (%d): %s%s" % (self.name, " ".join(options), proc.returncode, proc.stdout, proc.stderr)
            ) from None
        result = doc["plan"]["result"] if "plan" in doc else doc["result"]
        # The exit status is the result's magnitude; anything else (a sanitizer's report, a
        # crash) is a failure of the runner.
        expected = abs(result) if abs(result) <= 255 else 1
        if proc.returncode != expected:
            raise AssertionError(
                "%s: %s ended with %d for the result %d: %s" % (self.name, " ".join(options), proc.returncode, result, proc.stderr)
            )
        doc["stderr"] = proc.stderr
        return doc

    def log_lines(self):
        """The install log without its timestamps."""
        path = self.host_path(LOG)
        if not os.path.exists(path):
            return []
        with open(path, "rb") as f:
            text = f.read().decode("latin-1")
        return [_TIMESTAMP.sub("", line) for line in text.replace("\r\n", "\n").split("\n") if line]

    def new_log_lines(self):
        lines = self.log_lines()
        new = lines[self._log_seen :]
        self._log_seen = len(lines)
        return new

    def _normalised(self, lines):
        # Each machine has a work folder of its own; the stand-in differs in size between
        # the platforms, and with it the package.
        work = host_to_windows(self.work)
        lines = [line.replace(work, "<work>") for line in lines]
        return [re.sub(r"(Space requirements for install:\s+)\d+", r"\1<n>", line) for line in lines]

    def reg_values(self, key):
        """{name: (type, data)}, or None when the key does not exist."""
        proc = self._reg("query", key)
        if proc.returncode != 0:
            # A missing key fails again; a query that failed for another reason (Wine on a
            # loaded machine) is not taken for a missing key.
            proc = self._reg("query", key)
        if proc.returncode != 0:
            return None
        return parse_reg_query(proc.stdout)

    def reg_set(self, key, name, reg_type, data):
        proc = self._reg("add", key, "/v", name, "/t", reg_type, "/d", str(data), "/f")
        assert proc.returncode == 0, "%s: reg add %s %s: %s%s" % (self.name, key, name, proc.stdout, proc.stderr)

    def reg_delete_value(self, key, name):
        proc = self._reg("delete", key, "/v", name, "/f")
        assert proc.returncode == 0, "%s: reg delete %s %s: %s" % (self.name, key, name, proc.stderr)

    def misbehave(self, **values):
        """Scripts the stand-in service (see `mta-standin --help`)."""
        self.misbehaved = True
        for name, value in values.items():
            self.reg_set(STANDIN_KEY, name, "REG_DWORD", value)

    def service_state(self):
        """The MTA service's state (1 stopped, 4 running), or None when it does not exist."""
        proc = self._sc("query", SERVICE)
        if proc.returncode != 0 and "1060" not in proc.stdout:
            # Only "does not exist" (1060) means no service; a query that failed for another
            # reason (Wine's service manager on a loaded machine) is asked again.
            proc = self._sc("query", SERVICE)
        return parse_state(proc.stdout) if proc.returncode == 0 else None

    def files(self, folder):
        """{windows path: digest} of every file below a folder; the stand-in is named."""
        root = self.host_path(folder)
        with open(self.standin, "rb") as f:
            standin = hashlib.sha1(f.read()).hexdigest()
        found = {}
        for top, dirs, names in os.walk(root):
            dirs.sort()
            for n in sorted(names):
                path = os.path.join(top, n)
                with open(path, "rb") as f:
                    digest = hashlib.sha1(f.read()).hexdigest()
                rel = os.path.relpath(path, self.drive_c()).replace("/", "\\")
                found["C:\\" + rel] = "stand-in" if digest == standin else digest[:12]
        return found

    def directories(self, folder):
        root = self.host_path(folder)
        found = []
        for top, dirs, _ in os.walk(root):
            for d in dirs:
                rel = os.path.relpath(os.path.join(top, d), self.drive_c()).replace("/", "\\")
                found.append("C:\\" + rel)
        return sorted(found)

    def arclog(self):
        path = self.host_path(ARCLOG)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read().decode("latin-1").replace("\r\n", "\n").splitlines()

    def observe(self):
        """What the library left on the machine; recorded for the comparison."""
        seen = {
            "registry": {key: self.reg_values(key) for key in WRITTEN_KEYS},
            "files": {},
            "directories": [],
            "service": self.service_state(),
            "arclog": self.arclog(),
        }
        for folder in WATCHED_FOLDERS:
            seen["files"].update(self.files(folder))
            seen["directories"] += self.directories(folder)
        self.transcript.append(("observe", seen))
        return seen

    def close(self):
        raise NotImplementedError


class EmbeddedMachine(Machine):
    """The embedded platform: a Windows machine kept in a folder."""

    name = "embedded"

    def __init__(self, work, bin_dir):
        super().__init__(work)
        self.root = os.path.join(work, "machine")
        self.host = os.path.join(bin_dir, "mtasetup")
        self.mtareg = os.path.join(bin_dir, "tools", "mtareg", "mtareg")
        self.mtasc = os.path.join(bin_dir, "tools", "mtasc", "mtasc")
        self.standin = os.path.join(bin_dir, "tools", "mta-standin", "mta-standin")
        os.makedirs(self.root)
        self.env = dict(os.environ)
        # The caller's scripting of the stand-in must not leak into a scenario.
        for k in list(self.env):
            if k.startswith("MTA_STANDIN_"):
                del self.env[k]

    def drive_c(self):
        return os.path.join(self.root, "drive_c")

    def _call(self, args):
        return subprocess.run(args, capture_output=True, text=True, env=self.env, timeout=120)

    def _host_runner(self, action, args, options=()):
        return self._call([self.host, "--root", self.root] + list(options) + [action] + args)

    def _reg(self, *args):
        return self._call([self.mtareg, "--root", self.root] + list(args))

    def _sc(self, *args):
        return self._call([self.mtasc, "--root", self.root] + list(args))

    def _service_processes(self):
        scm = os.path.join(self.root, "scm")
        found = []
        if not os.path.isdir(scm):
            return found
        for name in os.listdir(scm):
            fields = {}
            with open(os.path.join(scm, name)) as f:
                for line in f:
                    k, _, v = line.strip().partition("=")
                    fields[k] = v
            pid, start = int(fields.get("pid", "0") or 0), fields.get("processStart", "")
            if pid > 0 and _process_start(pid) == start:
                found.append(pid)
        return found

    def close(self):
        # Services are real processes that outlive the host runner: take them down.
        for pid in self._service_processes():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            for _ in range(200):
                if _process_start(pid) is None:
                    break
                time.sleep(0.01)


def _process_start(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
    except OSError:
        return None
    fields = stat[stat.rfind(")") + 2 :].split()
    if fields[0] == "Z":
        return None
    return fields[19]


class WineMachine(Machine):
    """The Windows build in a Wine prefix of its own, with a wineserver kept for the run."""

    name = "wine"

    def __init__(self, work, bin_dir):
        super().__init__(work)
        self.host = os.path.join(bin_dir, "mtasetup.exe")
        self.standin = os.path.join(bin_dir, "tools", "mta-standin", "mta-standin.exe")
        self.deny_key = os.path.join(bin_dir, "tests", "e2e", "e2e_deny_key.exe")
        wine_dir = os.path.join(bin_dir, "wine")
        template = os.path.join(wine_dir, "template")
        runs = os.path.join(wine_dir, "runs")
        os.makedirs(runs, exist_ok=True)
        self.env = dict(os.environ)
        for k in ("DISPLAY", "WAYLAND_DISPLAY"):
            self.env.pop(k, None)
        self.env.update(WINEDEBUG="-all", WINEARCH="win64", WINEDLLOVERRIDES="mscoree=;mshtml=")
        _make_template(wine_dir, template, self.env)
        self.run_dir = tempfile.mkdtemp(prefix="e2e.", dir=runs)
        self.prefix = os.path.join(self.run_dir, "prefix")
        self.env["WINEPREFIX"] = self.prefix
        try:
            _copy_template(template, self.prefix)
            # One wineserver for the whole scenario: the service runs on between the steps.
            subprocess.run(["wineserver", "-p"], env=self.env, check=True)
        except BaseException:
            self.close()
            raise

    def drive_c(self):
        return os.path.join(self.prefix, "drive_c")

    def _call(self, args):
        # Output goes through files, not pipes: the Windows processes that the first call
        # starts (services, the MTA service itself) inherit the handles and keep a pipe open.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            proc = subprocess.run(["wine"] + args, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                  env=self.env, timeout=180)
            texts = []
            for f in (out, err):
                f.seek(0)
                texts.append(f.read().decode("latin-1").replace("\r\n", "\n"))
        return subprocess.CompletedProcess(args, proc.returncode, texts[0], texts[1])

    def _host_runner(self, action, args, options=()):
        return self._call([self.host] + list(options) + [action] + args)

    def _utf8(self, text):
        # _call reads the output one character a byte.
        return text.encode("latin-1").decode("utf-8")

    def deny_writes(self, key):
        """Makes the key below HKEY_LOCAL_MACHINE readable but not writable."""
        proc = self._call([self.deny_key, key])
        assert proc.returncode == 0, "deny_key %s: %d" % (key, proc.returncode)

    def _reg(self, *args):
        return self._call(["reg"] + list(args))

    def _sc(self, *args):
        return self._call(["sc"] + list(args))

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True)
        subprocess.run(["wineserver", "-w"], env=self.env, capture_output=True)
        shutil.rmtree(self.run_dir, ignore_errors=True)


def _make_template(wine_dir, template, env):
    # The same template as scripts/wine-run makes, under the same lock.
    with open(os.path.join(wine_dir, "template.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.exists(os.path.join(template, "system.reg")):
            return
        fresh = template + ".new"
        shutil.rmtree(fresh, ignore_errors=True)
        e = dict(env, WINEPREFIX=fresh)
        with open(os.path.join(wine_dir, "wineboot.log"), "w") as log:
            subprocess.run(["wineboot", "-i"], env=e, stdout=log, stderr=log, check=True)
        subprocess.run(["wineserver", "-w"], env=e, check=True)
        os.rename(fresh, template)


_SHARED_SUFFIXES = (".dll", ".exe", ".drv", ".sys", ".nls", ".tlb", ".ocx", ".cpl", ".acm", ".ax")


def _copy_template(template, prefix):
    # The Windows folder's binaries are hard links into the template (no test writes to
    # them); everything else is a real copy, so no run sees another's changes.
    def copy(src, dst):
        if os.path.basename(src).lower().endswith(_SHARED_SUFFIXES) and "/drive_c/windows/" in src:
            os.link(src, dst)
        else:
            shutil.copy2(src, dst)

    shutil.copytree(template, prefix, symlinks=True, copy_function=copy)
