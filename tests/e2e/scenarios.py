"""The scenarios: install, upgrade and remove of the MTA through the host runner.

Each scenario takes a fresh machine (embedded or Wine, machines.py) and checks what the
host saw, the result and what was left on the machine. `m.observe()` records the machine's
state in the transcript that the comparison of the two platforms uses.
"""

import os
import stat
import time
import unittest

import packages
from machines import ARCLOG, LOG, RECORD_KEY, SCM_KEY, SERVICE, SETTINGS_KEY, SHARED_KEY, host_to_windows

T = unittest.TestCase()
T.maxDiff = None

ALL = []  # (name, group, function, notes)


def scenario(group, wine_limit=None, wine_only=None):
    """Registers a scenario. `wine_limit` names a way in which Wine does not behave as
    Windows does, so the platforms are not compared; `wine_only` says why the embedded
    platform cannot run the scenario (a known fault or a missing feature)."""

    def register(function):
        ALL.append((function.__name__, group, function, {"wine_limit": wine_limit, "wine_only": wine_only}))
        return function

    return register


ROOTDIR = r"C:\Program Files\VORNEX\MTA"
WORKINGDIR = r"C:\VORNEX\work"
DISPLAY = "VORNEX X.400 Mail (MTA)"
RUNNING, STOPPED = 4, 1
RETIRED = ["sarquddo.exe", "fenwolak.exe", "gobrint.exe", "tejulvon.exe", "morilpad.exe", "kavunest.exe"]

INSTALL_LINES = [
    "Making directories",
    "Unpacking files from archive",
    "Creating configuration",
    "Installing the services",
    "Installing " + DISPLAY,
    "Starting " + DISPLAY,
]
UPGRADE_LINES = [
    "Reading configuration",
    "Stopping services",
    "Stopping " + DISPLAY,
    "Unpacking files from archive",
    "Upgrading the services",
    "Upgrading " + DISPLAY,
    "Starting " + DISPLAY,
]
REMOVE_LINES = [
    "Reading configuration",
    "Stopping services",
    "Stopping " + DISPLAY,
    "Uninstalling services",
    "Uninstalling " + DISPLAY,
    "Deleting Files",
]


def prog(name):
    return ROOTDIR + "\\" + name


def work(name):
    return WORKINGDIR + "\\" + name


def install(m, release=1, **extra):
    params = dict(
        Options="ZANTOR",
        ROOTDIR=ROOTDIR,
        WORKINGDIR=WORKINGDIR,
        TransferDir=host_to_windows(m.work),
        ArchiveFile=packages.build(m.mtapkg, m, release),
        MTAID="MTA1",
        TSELECTOR="0001",
        LogPath=LOG,
    )
    params.update(extra)
    return m.run("install", **{k: v for k, v in params.items() if v is not None})


def installed(m):
    """A machine with release 1 installed and the MTA running."""
    r = install(m)
    T.assertEqual((r.code, r.lines), (0, INSTALL_LINES))
    T.assertEqual(m.service_state(), RUNNING)
    m.new_log_lines()
    return r


def upgrade(m, archive):
    return m.run("upgrade", Options="ZANTOR", TransferDir=host_to_windows(m.work), ArchiveFile=archive, LogPath=LOG)


def remove(m):
    return m.run("remove", Options="ZANTOR", LogPath=LOG)


def put_file(m, path, data=b"old tool\r\n"):
    host = m.host_path(path)
    os.makedirs(os.path.dirname(host), exist_ok=True)
    with open(host, "wb") as f:
        f.write(data)


def make_read_only(m, path):
    # Both platforms show a file without write permission as read-only.
    host = m.host_path(path)
    os.chmod(host, os.stat(host).st_mode & ~(stat.S_IWUSR | stat.S_IWGRP | stat.S_IWOTH))


def exists(m, path):
    return os.path.exists(m.host_path(path))


# Install


@scenario("install")
def full_install(m):
    r = install(m)
    T.assertEqual(r.code, 0)
    T.assertEqual(r.lines, INSTALL_LINES)
    seen = m.observe()
    T.assertEqual(
        sorted(seen["files"]),
        sorted([prog("zantor.exe"), prog("x400conv.dll"), prog("x400util.dll"), prog("readme.txt"),
                work("mta.cfg"), work("routing.tbl"), ARCLOG]),
    )
    T.assertEqual(seen["files"][prog("zantor.exe")], "stand-in")
    T.assertFalse(exists(m, prog("~buf0001.tmp")))
    # The compressed table comes out expanded, byte for byte.
    with open(m.host_path(work("routing.tbl")), "rb") as f:
        T.assertEqual(f.read(), b"ROUTE 1\r\n" * 20000)
    T.assertEqual(
        seen["arclog"],
        [
            'MTAFILES - "%s"' % prog("zantor.exe"),
            'MTAFILES - "%s"' % prog("x400conv.dll"),
            'MTAFILES S "%s"' % prog("x400util.dll"),
            'MTAFILES - "%s"' % prog("readme.txt"),
            'MTAWORKING - "%s"' % work("mta.cfg"),
            'MTAWORKING - "%s"' % work("routing.tbl"),
        ],
    )
    T.assertEqual(
        seen["registry"][SETTINGS_KEY],
        {"MTAName": ("REG_SZ", "MTA1"), "TSAP": ("REG_SZ", "0001"), "X400WorkingDirectory": ("REG_SZ", WORKINGDIR)},
    )
    T.assertEqual(seen["registry"][RECORD_KEY]["PathName"], ("REG_SZ", prog("zantor.exe")))
    T.assertEqual(seen["registry"][RECORD_KEY]["Description"], ("REG_SZ", DISPLAY))
    # A file that did not exist before starts at 1; the library counts it after the copy.
    T.assertEqual(seen["registry"][SHARED_KEY], {prog("x400util.dll"): ("REG_DWORD", "0x2")})
    service = m.reg_values(SCM_KEY)
    T.assertEqual(service["DisplayName"][1], DISPLAY)
    T.assertEqual(service["ImagePath"][1], '"%s"' % prog("zantor.exe"))
    T.assertEqual(seen["service"], RUNNING)
    log = m.log_lines()
    T.assertEqual(log[0], "Starting install of ZANTOR")
    T.assertIn('Executing "%s" -install' % prog("zantor.exe"), log)
    T.assertEqual(log[-1], "Service - Started service 'vornex.zantor'")


@scenario("install")
def install_with_optional_components_restarts_once(m):
    r = install(m, Options="ZANTOR,BELQIN,MIRQUA")
    T.assertEqual(r.code, 0)
    T.assertEqual(r.lines, INSTALL_LINES + ["Restarting MTA", "Stopping " + DISPLAY, "Starting " + DISPLAY])
    log = m.log_lines()
    T.assertLess(log.index("Installing BELQIN"), log.index("Installing MIRQUA"))
    T.assertLess(log.index("Service - Started service 'vornex.zantor'"), log.index("Installing BELQIN"))
    T.assertEqual(m.observe()["service"], RUNNING)


@scenario("install")
def optional_component_alone(m):
    # Without the MTA the restart cannot find the service.
    r = m.run("install", Options="BELQIN", LogPath=LOG)
    T.assertEqual((r.code, r.lines), (-7, []))
    T.assertIn("Installing BELQIN", m.log_lines())
    # With the MTA installed and stopped, it is only started.
    installed(m)
    m.run("upgrade", Options="BELQIN")  # ignored by an upgrade
    T.assertEqual(m.service_state(), RUNNING)
    stop = m._sc("stop", "vornex.zantor")
    T.assertEqual(stop.returncode, 0, stop.stdout + stop.stderr)
    wait_for_state(m, STOPPED)
    r = m.run("install", Options="MIRQUA", LogPath=LOG)
    T.assertEqual((r.code, r.lines), (0, ["Restarting MTA", "Starting " + DISPLAY]))
    T.assertEqual(m.observe()["service"], RUNNING)


def wait_for_state(m, state):
    for _ in range(100):
        if m.service_state() == state:
            return
        time.sleep(0.1)
    T.fail("the service never reached state %d" % state)


@scenario("install")
def install_without_program_directory(m):
    r = install(m, ROOTDIR=None)
    T.assertEqual((r.code, r.lines), (-9, ["Making directories"]))
    seen = m.observe()
    T.assertEqual((seen["files"], seen["directories"], seen["service"]), ({}, [], None))
    T.assertIsNone(seen["registry"][SETTINGS_KEY])


@scenario("install")
def install_with_failing_switch(m):
    m.misbehave(InstallExit=1)
    r = install(m)
    T.assertEqual((r.code, r.lines), (-7, INSTALL_LINES[:5]))
    seen = m.observe()
    T.assertIn(prog("zantor.exe"), seen["files"])
    T.assertEqual(seen["registry"][SETTINGS_KEY]["MTAName"], ("REG_SZ", "MTA1"))
    T.assertIsNone(seen["service"])
    T.assertEqual(m.log_lines()[-2:], ["Process returns: 1", "Service - Unable to install service 'vornex.zantor'"])
    # The host runner says which switch failed, on standard error.
    T.assertIn(
        "mtasetup: note: the service program's -install switch failed: \"%s\" -install exited with 1" % prog("zantor.exe"),
        r.stderr,
    )


@scenario("install")
def install_of_unpackable_packages(m):
    # Only a package that cannot be opened or read through fails the unpack; one of
    # another format version reads as empty and succeeds.
    cases = {"missing.pkg": None, "empty.pkg": b"", "truncated.pkg": truncated_package(m)}
    for name, data in cases.items():
        if data is not None:
            with open(os.path.join(m.work, name), "wb") as f:
                f.write(data)
        r = install(m, ArchiveFile=name)
        T.assertEqual((name, r.code, r.lines), (name, -9, INSTALL_LINES[:2]))
    # The directories stay; nothing was placed or configured.
    seen = m.observe()
    T.assertIn(WORKINGDIR, seen["directories"])
    T.assertIn(ROOTDIR, seen["directories"])
    T.assertEqual([p for p in seen["files"] if not p.endswith("zantor.arclog")], [])
    T.assertIsNone(seen["registry"][SETTINGS_KEY])
    T.assertIsNone(seen["service"])


def truncated_package(m):
    """Release 2 cut off inside its third record."""
    with open(os.path.join(m.work, packages.build(m.mtapkg, m, 2)), "rb") as f:
        data = f.read()
    return data[: len(data) - 30000]


# Upgrade


@scenario("upgrade")
def full_upgrade(m):
    installed(m)
    m.observe()
    for tool in ("sarquddo.exe", "fenwolak.exe", "kavunest.exe"):
        put_file(m, prog(tool))
    os.makedirs(m.host_path(prog("gobrint.exe")))  # a directory by that name stays
    put_file(m, work("mta.cfg"), b"MTAName=SITE\r\n")  # the site's configuration
    r = upgrade(m, packages.build(m.mtapkg, m, 2))
    T.assertEqual(r.code, 0)
    T.assertEqual(r.lines, UPGRADE_LINES)
    seen = m.observe()
    for tool in ("sarquddo.exe", "fenwolak.exe", "kavunest.exe"):
        T.assertNotIn(prog(tool), seen["files"])
    T.assertIn(prog("gobrint.exe"), seen["directories"])
    T.assertEqual(seen["files"][prog("x400conv.dll")], digest(packages.versioned_library("x400conv.dll", "1.2.0.0")))
    T.assertEqual(seen["files"][prog("x400util.dll")], digest(packages.versioned_library("x400util.dll", "2.0.0.0")))
    with open(m.host_path(work("mta.cfg")), "rb") as f:
        T.assertEqual(f.read(), b"MTAName=SITE\r\n")
    with open(m.host_path(prog("readme.txt")), "rb") as f:
        T.assertEqual(f.read(), b"X.400 MTA, release 2.\r\n")
    # Kept because newer, and still counted; the settings are not rewritten.
    T.assertEqual(seen["registry"][SHARED_KEY], {prog("x400util.dll"): ("REG_DWORD", "0x3")})
    T.assertEqual(seen["registry"][SETTINGS_KEY]["MTAName"], ("REG_SZ", "MTA1"))
    T.assertEqual(seen["service"], RUNNING)
    log = m.log_lines()
    T.assertIn("FileSystem : Deleted file '%s'" % prog("fenwolak.exe"), log)
    T.assertIn("Current file is newer/same  %s" % prog("x400util.dll"), log)
    T.assertIn("Not overwriting  %s" % work("mta.cfg"), log)
    T.assertIn('Executing "%s" -update' % prog("zantor.exe"), log)
    T.assertEqual(len(seen["arclog"]), 12)


def digest(path):
    import hashlib

    with open(path, "rb") as f:
        return hashlib.sha1(f.read()).hexdigest()[:12]


@scenario("upgrade")
def upgrade_and_remove_without_mta(m):
    package = packages.build(m.mtapkg, m, 2)
    r = upgrade(m, package)
    T.assertEqual((r.code, r.lines), (-7, ["Reading configuration"]))
    r = remove(m)
    T.assertEqual((r.code, r.lines), (-7, ["Reading configuration"]))
    seen = m.observe()
    T.assertEqual((seen["files"], seen["directories"]), ({}, []))


@scenario("upgrade")
def working_directory_setting_missing_or_a_number(m):
    installed(m)
    package = packages.build(m.mtapkg, m, 2)
    put_file(m, prog("sarquddo.exe"))
    for bad in ("missing", "number"):
        if bad == "missing":
            m.reg_delete_value(SETTINGS_KEY, "X400WorkingDirectory")
        else:
            m.reg_set(SETTINGS_KEY, "X400WorkingDirectory", "REG_DWORD", 7)
        for action in ("upgrade", "remove"):
            r = upgrade(m, package) if action == "upgrade" else remove(m)
            T.assertEqual((bad, action, r.code, r.lines), (bad, action, -10, ["Reading configuration"]))
            T.assertEqual(m.service_state(), RUNNING)
    seen = m.observe()
    T.assertIn(prog("sarquddo.exe"), seen["files"])


@scenario("upgrade")
def service_that_will_not_stop(m):
    installed(m)
    m.misbehave(RefuseStop=1)
    # The service reads its misbehaviour when it starts.
    T.assertEqual(m.run("install", Options="BELQIN").code, 0)
    put_file(m, prog("sarquddo.exe"))
    package = packages.build(m.mtapkg, m, 2)
    r = upgrade(m, package)
    T.assertEqual((r.code, r.lines), (-7, UPGRADE_LINES[:3]))
    r = remove(m)
    T.assertEqual((r.code, r.lines), (-7, REMOVE_LINES[:3]))
    seen = m.observe()
    T.assertEqual(seen["service"], RUNNING)
    T.assertIn(prog("sarquddo.exe"), seen["files"])
    T.assertIn("Service - Unable to stop service 'vornex.zantor'", m.log_lines())


@scenario("upgrade")
def retired_tool_that_cannot_be_deleted(m):
    installed(m)
    put_file(m, prog("sarquddo.exe"))
    put_file(m, prog("fenwolak.exe"))
    make_read_only(m, prog("sarquddo.exe"))
    r = upgrade(m, packages.build(m.mtapkg, m, 2))
    T.assertEqual((r.code, r.lines), (-9, UPGRADE_LINES[:3]))
    seen = m.observe()
    # The later names are not looked at, and the service stays stopped.
    T.assertIn(prog("fenwolak.exe"), seen["files"])
    T.assertEqual(seen["service"], STOPPED)
    T.assertIn("FileSystem : Unable to delete file '%s' - 5" % prog("sarquddo.exe"), m.log_lines())


@scenario("upgrade")
def upgrade_with_failing_switch(m):
    installed(m)
    m.misbehave(UpdateExit=3)
    r = upgrade(m, packages.build(m.mtapkg, m, 2))
    T.assertEqual((r.code, r.lines), (-7, UPGRADE_LINES[:6]))
    seen = m.observe()
    T.assertEqual(seen["service"], STOPPED)
    T.assertEqual(seen["files"][prog("x400conv.dll")], digest(packages.versioned_library("x400conv.dll", "1.2.0.0")))
    T.assertEqual(m.log_lines()[-2:], ["Process returns: 3", "Service - Unable to upgrade service 'vornex.zantor'"])


@scenario("upgrade")
def upgrade_with_unpackable_package(m):
    installed(m)
    put_file(m, prog("sarquddo.exe"))
    with open(os.path.join(m.work, "truncated.pkg"), "wb") as f:
        f.write(truncated_package(m))
    r = upgrade(m, "truncated.pkg")
    T.assertEqual((r.code, r.lines), (-9, UPGRADE_LINES[:4]))
    seen = m.observe()
    T.assertNotIn(prog("sarquddo.exe"), seen["files"])
    T.assertEqual(seen["service"], STOPPED)


# Remove


@scenario("remove")
def full_remove(m):
    installed(m)
    r = remove(m)
    T.assertEqual(r.code, 0)
    T.assertEqual(r.lines, REMOVE_LINES)
    seen = m.observe()
    T.assertIsNone(seen["service"])
    # The shared library stays with its count lowered; so the directory stays too.
    T.assertEqual(
        sorted(seen["files"]),
        sorted([prog("x400util.dll"), work("mta.cfg"), work("routing.tbl"), ARCLOG]),
    )
    T.assertEqual(seen["registry"][SHARED_KEY], {prog("x400util.dll"): ("REG_DWORD", "0x1")})
    T.assertEqual(seen["arclog"], ['MTAWORKING - "%s"' % work("mta.cfg"), 'MTAWORKING - "%s"' % work("routing.tbl")])
    T.assertEqual(m.log_lines()[-1], "Working directory '%s' must be deleted manually" % WORKINGDIR)
    # The registry keys of the MTA stay.
    T.assertEqual(seen["registry"][SETTINGS_KEY]["X400WorkingDirectory"], ("REG_SZ", WORKINGDIR))


@scenario("remove")
def remove_deletes_the_empty_program_directory(m):
    installed(m)
    # Only what the package placed: without the shared library the folder empties.
    os.remove(m.host_path(prog("x400util.dll")))
    r = remove(m)
    T.assertEqual(r.code, 0)
    seen = m.observe()
    T.assertEqual(seen["directories"], [WORKINGDIR])
    T.assertTrue(os.path.isdir(m.host_path(r"C:\Program Files\VORNEX")))


@scenario("remove")
def remove_keeps_a_program_directory_with_other_files(m):
    installed(m)
    put_file(m, prog("queue.dat"), b"made by the MTA")
    r = remove(m)
    T.assertEqual(r.code, 0)
    seen = m.observe()
    T.assertIn(prog("queue.dat"), seen["files"])
    T.assertNotIn(prog("zantor.exe"), seen["files"])
    T.assertIn("FileSystem : Unable to delete directory '%s' - path still contains files" % ROOTDIR, m.log_lines())


@scenario("remove")
def remove_takes_back_only_what_the_installation_owns(m):
    # A name beyond Latin-1 is found again; lines added to the archive log that name files
    # outside the program directory stay, and so do those files.
    r = install(m, release=3)
    T.assertEqual((r.code, r.lines), (0, INSTALL_LINES))
    T.assertTrue(exists(m, prog(packages.WIDE_NAME)))
    canaries = [r"C:\canary.txt", r"C:\Program Files\VORNEX\MTA2\canary.txt"]
    for path in canaries:
        put_file(m, path, b"canary")
    hostile = {
        r"C:\canary.txt": "outside the program directory",
        ROOTDIR + r"\..\..\..\canary.txt": "a relative component in the path",
        ROOTDIR + r"2\canary.txt": "outside the program directory",
        r"\\?\C:\canary.txt": "not a plain local path",
    }
    with open(m.host_path(ARCLOG), "ab") as f:
        for path in hostile:
            f.write(('MTAFILES - "%s"\r\n' % path).encode("latin-1"))
    # Without the shared library, which stays, the program directory empties.
    os.remove(m.host_path(prog("x400util.dll")))
    r = remove(m)
    T.assertEqual((r.code, r.lines), (0, REMOVE_LINES))
    seen = m.observe()
    T.assertNotIn(ROOTDIR, seen["directories"])
    for path in canaries:
        T.assertTrue(exists(m, path), path)
    T.assertEqual(seen["arclog"][-len(hostile) :], ['MTAFILES - "%s"' % path for path in hostile])
    lines = m.log_lines()
    for path, reason in hostile.items():
        T.assertIn("Archive log entry kept (%s): %s" % (reason, path), lines)


@scenario("remove")
def remove_with_failing_switch(m):
    installed(m)
    m.misbehave(EraseExit=2)
    r = remove(m)
    T.assertEqual((r.code, r.lines), (-7, REMOVE_LINES[:5]))
    seen = m.observe()
    T.assertEqual(seen["service"], STOPPED)
    T.assertIn(prog("zantor.exe"), seen["files"])
    T.assertEqual(len(seen["arclog"]), 6)
    T.assertEqual(m.log_lines()[-2:], ["Process returns: 2", "Service - Unable to uninstall service 'vornex.zantor'"])


def erase_service_behind_the_setup(m):
    """What a removal that ended after the erase switch leaves: the service is gone, its
    record and the files are still there."""
    stop = m._sc("stop", SERVICE)
    T.assertEqual(stop.returncode, 0, stop.stdout + stop.stderr)
    wait_for_state(m, STOPPED)
    gone = m._sc("delete", SERVICE)
    T.assertEqual(gone.returncode, 0, gone.stdout + gone.stderr)
    for _ in range(100):
        if m.service_state() is None:
            return
        time.sleep(0.1)
    T.fail("the service was never deleted")


@scenario("remove")
def remove_finishes_a_removal_that_ended_after_the_erase(m):
    installed(m)
    erase_service_behind_the_setup(m)
    r = remove(m)
    T.assertEqual((r.code, r.lines), (0, ["Reading configuration", "Deleting Files"]))
    seen = m.observe()
    T.assertIsNone(seen["service"])
    T.assertEqual(
        sorted(seen["files"]),
        sorted([prog("x400util.dll"), work("mta.cfg"), work("routing.tbl"), ARCLOG]),
    )
    log = m.log_lines()
    T.assertIn("Service 'vornex.zantor' is already gone, removing the files", log)
    T.assertNotIn("Service - Erasing service 'vornex.zantor'", log)
    T.assertEqual(log[-1], "Working directory '%s' must be deleted manually" % WORKINGDIR)
    # The record is kept by a removal, so a later one finds nothing left to do but succeeds.
    r = remove(m)
    T.assertEqual((r.code, r.lines), (0, ["Reading configuration", "Deleting Files"]))
    T.assertEqual(sorted(m.observe()["files"]), sorted(seen["files"]))


@scenario("remove")
def remove_without_service_or_record_is_refused(m):
    installed(m)
    erase_service_behind_the_setup(m)
    m.reg_delete_value(RECORD_KEY, "PathName")
    r = remove(m)
    T.assertEqual((r.code, r.lines), (-7, ["Reading configuration"]))
    T.assertIn(prog("zantor.exe"), m.observe()["files"])


@scenario(
    "install",
    wine_limit="Wine's LZOpenFileW, when it cannot create a file, creates the file with its last"
    " letter replaced by an underscore (zantor.ex_), so the running zantor.exe seems replaced",
)
def second_install_over_a_running_mta(m):
    # The install does not look for an existing MTA: it unpacks over it and runs the
    # install switch again; the service executable may accept or refuse that.
    installed(m)
    r = install(m, release=2)
    seen = m.observe()
    T.assertEqual(seen["service"], RUNNING)
    log = m.log_lines()
    T.assertIn('Executing "%s" -install' % prog("zantor.exe"), log[log.index("Creating configuration"):])
    if r.code == 0:
        T.assertEqual(r.lines, INSTALL_LINES)
    else:
        T.assertEqual((r.code, r.lines), (-7, INSTALL_LINES[:5]))
        T.assertEqual(log[-1], "Service - Unable to install service 'vornex.zantor'")
    T.assertEqual(seen["files"][prog("x400conv.dll")], digest(packages.versioned_library("x400conv.dll", "1.2.0.0")))
    if m.name != "wine":
        # The running program cannot be replaced; the placement says so and goes on.
        T.assertIn("Copy file failure (LZ32.DLL) -  %s" % prog("~buf0001.tmp"), log)
        T.assertNotIn(prog("zantor.ex_"), seen["files"])


@scenario("install")
def install_switch_exit_code_above_255(m):
    m.misbehave(InstallExit=256)
    r = install(m)
    T.assertEqual(r.code, -7)
    T.assertEqual(m.log_lines()[-2:], ["Process returns: 256", "Service - Unable to install service 'vornex.zantor'"])


@scenario("install", wine_only="the embedded registry has no key security to deny writes with")
def install_with_unwritable_settings_key(m):
    m.deny_writes(SETTINGS_KEY[len("HKLM\\"):])
    r = install(m)
    T.assertEqual((r.code, r.lines), (-10, INSTALL_LINES[:3]))
    seen = m.observe()
    T.assertEqual(seen["registry"][SETTINGS_KEY], {})
    T.assertIn(prog("zantor.exe"), seen["files"])
    T.assertIsNone(seen["service"])
    key = SETTINGS_KEY[len("HKLM\\"):]
    T.assertEqual(
        m.log_lines()[-2:],
        ["Registry - Unable to open registry key '%s' - 5" % key, "Registry - unable to create registry key '%s' - 5" % key],
    )


@scenario("remove")
def plan_tells_what_stays_and_why(m):
    """Each file an action leaves alone stands in its plan with the reason; and the shared
    count's changes are planned as they then happen (the differential checks the rest)."""
    if not m.differential:
        raise unittest.SkipTest("needs the plans of the differential")
    installed_with_unsafe = install(m, release=4)
    T.assertEqual((installed_with_unsafe.code, installed_with_unsafe.lines), (0, INSTALL_LINES))
    upgraded = upgrade(m, packages.build(m.mtapkg, m, 2))
    T.assertEqual(upgraded.code, 0)
    put_file(m, r"C:\canary.txt", b"canary")
    with open(m.host_path(ARCLOG), "ab") as f:
        f.write(b'MTAFILES - "C:\\canary.txt"\r\n')
    removed = remove(m)
    T.assertEqual(removed.code, 0)
    cases = [
        (installed_with_unsafe, "file refused", packages.UNSAFE_NAME, "unsafe name"),
        (upgraded, "file kept", work("mta.cfg"), "keep-existing"),
        (upgraded, "file kept", prog("x400util.dll"), "the installed version 2.0.0.0 is newer or the same"),
        (removed, "file kept", prog("x400util.dll"), "shared: it stays and its count goes down to 2"),
        (removed, "file kept", r"C:\canary.txt", "outside the program directory"),
    ]
    for run, kind, path, reason in cases:
        steps = [s for s in run.plan["steps"] if s["kind"] == kind and s["path"].lower() == path.lower()]
        T.assertEqual(len(steps), 1, "%s %s in %r" % (kind, path, run.plan["steps"]))
        T.assertIn(reason, steps[0]["reason"])
    for run, before, after in ((upgraded, 2, 3), (removed, 3, 2)):
        counts = [(s["kind"], s["before"]["data"], s["after"]["data"]) for s in run.plan["steps"]
                  if s.get("name", "").lower() == prog("x400util.dll").lower()]
        T.assertEqual(counts, [("value changed", before, after)])
    T.assertTrue(exists(m, r"C:\canary.txt"))
    T.assertFalse(exists(m, r"C:\Program Files\VORNEX\escaped.txt"))
