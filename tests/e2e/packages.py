"""Packages for the scenarios, built with mtapkg from files made at test time.

Two releases of the MTA: the stand-in service of the machine's platform as zantor.exe,
two libraries with real version resources (one of them shared), a plain text file, a
working-directory configuration that must never be overwritten and a compressed table.
Release 2 has a newer zantor.exe and x400conv.dll and an older x400util.dll.
"""

import os
import shutil
import subprocess
import tempfile
import threading

_RC = """#include <winver.h>
1 VERSIONINFO
FILEVERSION {commas}
PRODUCTVERSION {commas}
FILEOS VOS_NT_WINDOWS32
FILETYPE VFT_DLL
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904b0"
    BEGIN
      VALUE "FileVersion", "{dots}"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1200
  END
END
"""

_lock = threading.Lock()
_libraries = {}
_library_dir = None


def versioned_library(name, version):
    """A Windows DLL that carries only a version resource; made once per process."""
    global _library_dir
    with _lock:
        key = (name, version)
        if key in _libraries:
            return _libraries[key]
        if _library_dir is None:
            _library_dir = tempfile.TemporaryDirectory(prefix="mtasetup-e2e-pe.")
        out_dir = os.path.join(_library_dir.name, "%s-%s" % (name, version))
        os.makedirs(out_dir)
        rc = os.path.join(out_dir, "version.rc")
        with open(rc, "w") as f:
            f.write(_RC.format(commas=version.replace(".", ","), dots=version))
        with open(os.path.join(out_dir, "entry.c"), "w") as f:
            f.write("int entry(void) { return 0; }\n")
        res = os.path.join(out_dir, "version.o")
        obj = os.path.join(out_dir, "entry.o")
        dll = os.path.join(out_dir, name)
        subprocess.run(["x86_64-w64-mingw32-windres", "-F", "pe-x86-64", rc, "-o", res], check=True)
        subprocess.run(["x86_64-w64-mingw32-gcc", "-c", os.path.join(out_dir, "entry.c"), "-o", obj], check=True)
        subprocess.run(
            ["x86_64-w64-mingw32-gcc", "-nostdlib", "-shared", "-s", "-Wl,-e,entry", obj, res, "-o", dll],
            check=True,
        )
        _libraries[key] = dll
        return dll


RELEASES = {
    1: {"zantor.exe": "1.0.0.0", "x400conv.dll": "1.0.0.0", "x400util.dll": "2.0.0.0"},
    2: {"zantor.exe": "1.1.0.0", "x400conv.dll": "1.2.0.0", "x400util.dll": "1.5.0.0"},
    # Release 1 with one more file, whose name goes beyond what the archive log's 8-bit
    # text holds.
    3: {"zantor.exe": "1.0.0.0", "x400conv.dll": "1.0.0.0", "x400util.dll": "2.0.0.0"},
    # Release 1 with one more file, whose name would reach out of its folder.
    4: {"zantor.exe": "1.0.0.0", "x400conv.dll": "1.0.0.0", "x400util.dll": "2.0.0.0"},
}
WIDE_NAME = "\u03a9mega \u20ac.txt"
UNSAFE_NAME = "..\\escaped.txt"


_packages = {}


def build(mtapkg, machine, release, name=None):
    """Puts release 1 or 2 for the machine's platform into its work folder; returns the
    package's file name. Each release is built once per platform and process: packing
    the stand-in is the slow part, most of all in a sanitizer build."""
    package = name or "release%d.pkg" % release
    with _lock:
        key = (machine.standin, release)
        if key not in _packages:
            global _library_dir
            if _library_dir is None:
                _library_dir = tempfile.TemporaryDirectory(prefix="mtasetup-e2e-pe.")
            folder = tempfile.mkdtemp(prefix="release%d." % release, dir=_library_dir.name)
            _packages[key] = (folder, None)
        folder, built = _packages[key]
    if built is None:
        built = _build(mtapkg, machine.standin, release, folder)
        with _lock:
            _packages[key] = (folder, built)
    shutil.copyfile(built, os.path.join(machine.work, package))
    return package


def _build(mtapkg, standin, release, folder):
    versions = RELEASES[release]
    with open(os.path.join(folder, "readme.txt"), "wb") as f:
        f.write(b"X.400 MTA, release %d.\r\n" % release)
    with open(os.path.join(folder, "mta.cfg"), "wb") as f:
        f.write(b"MTAName=RELEASE%d\r\n" % release)
    with open(os.path.join(folder, "routing.tbl"), "wb") as f:
        f.write(b"ROUTE %d\r\n" % release * 20000)
    manifest = """
[file]
section = MTAFILES
source = {standin}
name = zantor.exe
version = {exe}
check-version = yes

[file]
section = MTAFILES
source = {conv}
version = auto
check-version = yes

[file]
section = MTAFILES
source = {util}
version = auto
check-version = yes
shared = yes

[file]
section = MTAFILES
source = readme.txt
stored = plain

[file]
section = MTAWORKING
source = mta.cfg
overwrite = keep
stored = plain

[file]
section = MTAWORKING
source = routing.tbl
""".format(
        standin=standin,
        exe=versions["zantor.exe"],
        conv=versioned_library("x400conv.dll", versions["x400conv.dll"]),
        util=versioned_library("x400util.dll", versions["x400util.dll"]),
    )
    if release == 3:
        manifest += """
[file]
section = MTAFILES
source = readme.txt
name = {wide}
""".format(wide=WIDE_NAME)
    if release == 4:
        manifest += """
[file]
section = MTAFILES
source = readme.txt
name = {unsafe}
""".format(unsafe=UNSAFE_NAME)
    path = os.path.join(folder, "release.manifest")
    with open(path, "w", encoding="utf-8") as f:
        f.write(manifest)
    package = os.path.join(folder, "release.pkg")
    subprocess.run([mtapkg, "build", path, "-o", package], check=True, capture_output=True)
    return package


def cleanup():
    global _library_dir
    with _lock:
        if _library_dir is not None:
            _library_dir.cleanup()
            _library_dir = None
            _libraries.clear()
            _packages.clear()
