#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

The seeds are small inputs of the shapes the tests use: packages in both text forms and
every length shape, SZDD files with literals and matches, the PE fixtures of the package
tests, archive logs as the unpacker writes them, and the parameter texts of the entry
tests. Run it again after changing it; the files are committed.
"""
import os
import shutil
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)


def put(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# --- package files -------------------------------------------------------------------

def word(v):
    return struct.pack("<H", v)


def dword(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def count(n):
    return word(n) if n < 0xFFFF else word(0xFFFF) + dword(n)


def length(n):
    if n < 0xFF:
        return bytes([n])
    if n < 0xFFFE:
        return b"\xff" + word(n)
    return b"\xff" + word(0xFFFF) + dword(n)


def utf16(text):
    return b"\xff" + word(0xFFFE) + length(len(text)) + text.encode("utf-16-le")


def ansi(text):
    raw = text.encode("latin-1")
    return length(len(raw)) + raw


def record(data, texts, numbers, form=utf16):
    out = count(len(data)) + data
    for t in texts:
        out += t if isinstance(t, bytes) else form(t)
    for n in numbers:
        out += dword(n)
    return out


def package(records, version=2, count_field=None):
    n = len(records) if count_field is None else count_field
    return word(version) + word(n) + b"".join(records)


def packages():
    plain = record(b"hello", ["MTAFILES", "1.2.3.4", "", "readme.txt", "", "", ""],
                   [0, 5, 0, 0, 3, 0])
    shared = record(b"SZDD", ["MTAFILES", "6.0.0.1", "x", "util.dll", "a", "b", "c"],
                    [0, 4, 7, 1, 2, 1], form=ansi)
    working = record(b"", ["MTAWORKING", "", "", "", "", "", ""], [1, 0, 0, 0, 3, 0])
    mixed = record(b"\x00\x01\x02", [utf16("MTAFILES"), ansi("1.0"), ansi("a\x00b"),
                                     utf16("sub\\caf\u00e9.txt"), b"\x00", b"\xff\xfe\xff\x00",
                                     ansi("")], [0, 3, 0, 1, 3, 0])
    put("package_reader", "empty", package([]))
    put("package_reader", "one_record", package([plain]))
    put("package_reader", "three_records", package([plain, shared, working]))
    put("package_reader", "mixed_text_forms", package([mixed, plain]))
    put("package_reader", "other_version", package([plain], version=3))
    put("package_reader", "cut_short", package([plain, shared])[:-7])
    put("package_reader", "count_beyond_records", package([plain], count_field=2))
    put("package_reader", "bytes_after_last", package([plain]) + b"trailing")
    put("package_reader", "long_texts",
        package([record(b"z" * 300, ["A" * 254, "B" * 255, "", "n", "", "", ""],
                        [0, 300, 0, 0, 3, 0])]))
    # The escape with a small count after it: a writer never makes it, a reader takes it.
    escaped = word(0xFFFF) + dword(3) + b"abc" + record(b"", ["MTAFILES"] + [""] * 6,
                                                       [0, 3, 0, 0, 3, 0])[2:]
    put("package_reader", "escaped_count", package([escaped, record(b"r" * 0xFFFE, ["MTAFILES",
        "", "", "big", "", "", ""], [0, 0xFFFE, 0, 0, 3, 0])])[:200])
    put("package_reader", "forged_count", word(2) + word(1) + word(0xFFFF) + dword(0xFFFFFFF0))
    put("package_reader", "forged_length", word(2) + word(1) + word(0) + b"\xff\xfe\xff\xff" +
        word(0xFFFF) + dword(0x7FFFFFFF))


def unpack_packages():
    """Packages whose records place files: plain and SZDD data, both sections, shared,
    kept and version-checked files, skipped records, and names that try to climb out."""
    words = szdd([bytes([c]) for c in b"placed"], 6)

    def placed(name, data=b"plain", section="MTAFILES", kind=0, size=None, check=0,
               mode=3, shared=0, version="1.0.0.0"):
        return record(data, [section, version, "", name, "", "", ""],
                      [kind, len(data) if size is None else size, 0, check, mode, shared])

    put("package_unpack", "two_sections", package([
        placed("a.txt"), placed("w.dat", section="MTAWORKING"),
        placed("unmapped.txt", section="OTHER")]))
    put("package_unpack", "expanded_and_shared", package([
        placed("p.txt", data=words, size=6, shared=1), placed("p.txt", data=words, size=6, shared=1)]))
    put("package_unpack", "keep_check_skip", package([
        placed("k.txt"), placed("k.txt", mode=2), placed("k.txt", check=1, version="0.0.0.1"),
        placed("skipped.txt", kind=1), placed(""), placed("bad.txt", size=99)]))
    put("package_unpack", "climbing_names", package([
        placed("..\\out.txt"), placed("sub\\..\\..\\out.txt"), placed("\\root.txt"),
        placed("C:\\drive.txt"), placed("a.txt:stream"), placed(". .\\x.txt"),
        placed("sub\\deep.txt"), placed("CON"), placed("trail. ")]))


# --- SZDD files ----------------------------------------------------------------------

SIGNATURE = b"SZDD\x88\xf0\x27\x33"


def szdd(tokens, size, missing=b"\x00", mode=b"A"):
    """tokens: bytes (a literal) or (position, length) (a match)."""
    body = b""
    for i in range(0, len(tokens), 8):
        group = tokens[i:i + 8]
        control = 0
        data = b""
        for bit, t in enumerate(group):
            if isinstance(t, bytes):
                control |= 1 << bit
                data += t
            else:
                pos, n = t
                data += bytes([pos & 0xFF, ((pos >> 4) & 0xF0) | (n - 3)])
        body += bytes([control]) + data
    return SIGNATURE + mode + missing + dword(size) + body


def szdd_files():
    literals = [bytes([c]) for c in b"Hello, world"]
    put("szdd_expander", "literals", szdd(literals, 12))
    # "abc" at the window's start position 0xFF0, then a run that copies itself.
    run = [b"a", b"b", b"c", (0xFF0, 18), (0xFF0, 3)]
    put("szdd_expander", "overlapping_match", szdd(run, 24))
    put("szdd_expander", "blank_window", szdd([(0x000, 18), b"x"], 19, missing=b"t"))
    many = [bytes([65 + i % 26]) if i % 3 else (0xFF0 + i, 3 + i % 16) for i in range(64)]
    put("szdd_expander", "full_groups", szdd(many, 0))
    put("szdd_expander", "header_only", SIGNATURE + b"A" + b"\x00" + dword(0))
    put("szdd_expander", "cut_match", szdd(literals, 12)[:-1] + b"\x00\xf0")
    put("szdd_expander", "other_mode", szdd(literals, 12, mode=b"B"))
    put("szdd_expander", "plain_file", b"not compressed at all\r\n")
    # What another tool's coder writes, when it is there.
    if shutil.which("mscompress"):
        import subprocess
        import tempfile
        with tempfile.TemporaryDirectory() as scratch:
            plain = os.path.join(scratch, "words.txt")
            with open(plain, "wb") as f:
                f.write(b"the quick brown fox jumps over the lazy dog; " * 12)
            subprocess.run(["mscompress", plain], check=True, capture_output=True)
            with open(plain + "_", "rb") as f:
                put("szdd_expander", "other_coder", f.read())


# --- PE files ------------------------------------------------------------------------

def pe_files():
    fixtures = os.path.join(SOURCE, "tests", "package", "fixtures")
    for name in sorted(os.listdir(fixtures)):
        if name.endswith(".exe"):
            shutil.copy(os.path.join(fixtures, name), os.path.join(HERE, "corpus", "pe_version", name))


# --- archive logs and parameter texts ------------------------------------------------

def texts():
    # The first byte picks the section that is removed (0 every one, 1 MTAFILES, 2 the
    # first field of the first line).
    log = (b'MTAFILES - "C:\\app\\a.dll"\r\n'
           b'MTAFILES S "C:\\app\\b.exe"\r\n'
           b'MTAWORKING - "C:\\app\\sub\\c.txt"\r\n')
    put("archive_log", "all_sections", b"\x00" + log)
    put("archive_log", "one_section", b"\x01" + log)
    put("archive_log", "first_section", b"\x02" + log)
    put("archive_log", "odd_lines", b"\x01" + b'EARLIER - "C:\\x"\r\n\r\n  \t\n'
        b'MTAFILES - "C:\\app\\unterminated\n'
        b'MTAFILES - C:\\app\\empty extra\n'
        b'MTAFILES S "C:\\app\\a.dll"')
    put("archive_log", "climbing_paths", b"\x00" + b'MTAFILES - "C:\\..\\..\\app\\a.dll"\r\n'
        b'MTAFILES - "\\app\\b.exe"\r\nMTAFILES - "app\\sub\\c.txt"\r\n'
        b'MTAFILES - "Z:\\nothing"\r\nMTAFILES - "\\\\?\\C:\\app\\empty"\r\n')

    put("parameter_list", "empty", b"")
    put("parameter_list", "install", b"Options=ZANTOR\nROOTDIR=C:\\MTA\nWORKINGDIR=C:\\MTA\\work\n"
        b"TransferDir=D:\\setup\nArchiveFile=zantor.pkg\nMTAID=mta1\nTSELECTOR=0103\n"
        b"LogPath=C:\\setup.log\n")
    put("parameter_list", "edge_lines", b"\n\nZANTOR\n=x\nArchiveFile=a=b\nMTAID=first\r\n"
        b"MTAID=second\n logpath=C:\\setup.log\nLogPath=")
    put("parameter_list", "utf16_text", "Options=ZANTOR\nLogPath=C:\\caf\u00e9.log\n"
        .encode("utf-16-le"))


def main():
    packages()
    unpack_packages()
    szdd_files()
    pe_files()
    texts()
    return 0


if __name__ == "__main__":
    sys.exit(main())
