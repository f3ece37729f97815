#!/usr/bin/env python3
"""The command line's Windows build end to end: quorvane-cli.exe under Wine (through
scripts/wine-run, as the ordinary test user) against the Linux build of the same run. Each
case runs the same command with both, each in a scratch folder of its own laid out alike,
and compares what they print (the folder's name and the line ends aside), their exit
statuses and every file the command leaves, byte for byte: the firmware saved, the original
kept, the frames and pictures written. A few cases are Windows' own (a read-only file, a
folder the user may not write in, TIFF, which only the Windows build reads) and say what
they expect.

The examples of docs/windows.md run too, as an owner types them in a Command Prompt: a line
"> quorvane-cli.exe ARGS" in an indented block, the lines after it what it prints ("..."
any number of lines), in a folder holding docs/examples/ and a sample resource.bin.

usage: cli_windows_e2e.py WINE_RUN CLI_EXE LINUX_CLI SAMPLE_MAKER WINDOWS_PAGE
Run inside scripts/wine-session.
"""
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile

WINE_RUN, EXE, LINUX_CLI, SAMPLE_MAKER, WINDOWS_PAGE = sys.argv[1:6]
PROMPT = "> quorvane-cli.exe"

failures = []


def fail(case, text):
    failures.append(f"{case}: {text}")
    print(f"FAIL {case}: {text}", flush=True)


def run_windows(args):
    """The .exe's status, stdout and stderr; names of the scratch folder are given as Z:."""
    done = subprocess.run([WINE_RUN, EXE] + args, capture_output=True, timeout=120)
    return done.returncode, done.stdout, done.stderr


def run_linux(args):
    done = subprocess.run([LINUX_CLI] + args, capture_output=True, timeout=120)
    return done.returncode, done.stdout, done.stderr


def picture(path, kind):
    """A small picture made by ImageMagick: a disc and a bar on white, 80 x 60."""
    subprocess.run(["convert", "-size", "80x60", "xc:white", "-fill", "black", "-draw",
                    "circle 40,30 40,12", "-fill", "gray40", "-draw", "rectangle 2,2 20,56",
                    *(["-type", "truecolor", "BMP3:" + path] if kind == "bmp" else [path])],
                   check=True)


def pictures(folder):
    """The firmware and the pictures every case starts from, made once (ImageMagick writes
    the time into a PNG): a 16-bit gray PNG, an 8-bit one, a BMP, a GIF, a TIFF and an
    exact 64 x 48, 24-bit BMP, which takes the dialog's rule."""
    os.mkdir(folder)
    subprocess.run([SAMPLE_MAKER, os.path.join(folder, "resource.bin")], check=True)
    for kind in ("png", "bmp", "gif"):
        picture(os.path.join(folder, "logo." + kind), kind)
    for name in ("logo8.png", "logo.tif"):
        subprocess.run(["convert", os.path.join(folder, "logo.png"), "-depth", "8", "-type",
                        "truecolor", os.path.join(folder, name)], check=True)
    subprocess.run(["convert", "-size", "64x48", "xc:black", "-fill", "#50A0FF", "-draw",
                    "rectangle 8,8 40,30", "-type", "truecolor",
                    "BMP3:" + os.path.join(folder, "exact.bmp")], check=True)
    # A JPEG, and the same stored sideways with an EXIF block saying to turn it a quarter
    # clockwise (orientation 6), as a phone stores a photo.
    plain = os.path.join(folder, "plain.jpg")
    subprocess.run(["convert", "-size", "120x80", "xc:white", "-fill", "black", "-draw",
                    "rectangle 0,0 59,79", "-fill", "gray30", "-draw", "rectangle 60,0 119,20",
                    "-quality", "95", plain], check=True)
    jpeg = open(plain, "rb").read()
    tiff = (b"II*\x00" + struct.pack("<IH", 8, 1) + struct.pack("<HHIHH", 0x0112, 3, 1, 6, 0) +
            struct.pack("<I", 0))
    exif = b"Exif\x00\x00" + tiff
    with open(os.path.join(folder, "sideways.jpg"), "wb") as f:
        f.write(jpeg[:2] + b"\xff\xe1" + struct.pack(">H", len(exif) + 2) + exif + jpeg[2:])
    # An owner's fonts: a TrueType one, and a bitmap one gzipped as X's fonts are.
    shutil.copy("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", os.path.join(folder, "sans.ttf"))
    shutil.copy("/usr/share/fonts/X11/misc/9x15.pcf.gz", os.path.join(folder, "fixed.pcf.gz"))


def scratch(root, name):
    """A folder the test user may write in, with a copy of the firmware and the pictures."""
    folder = os.path.join(root, name)
    shutil.copytree(os.path.join(root, "pictures"), folder)
    for entry in os.listdir(folder):
        os.chmod(os.path.join(folder, entry), 0o666)
    os.chmod(folder, 0o777)
    return folder


def snapshot(folder):
    """Every file under the folder, by its path within it, and its bytes."""
    files = {}
    for top, _, names in os.walk(folder):
        for n in names:
            path = os.path.join(top, n)
            with open(path, "rb") as f:
                files[os.path.relpath(path, folder)] = f.read()
    return files


def normal(text, folder, windows, own_words=False):
    """What a run printed, its folder's name as {d}; with own_words, what the system says of
    a failure (after "cannot be opened: ") left out, as each system words it its own way."""
    text = text.decode("utf-8", "replace").replace("\r\n", "\n")
    text = text.replace(("Z:" if windows else "") + folder, "{d}")
    if own_words:
        text = re.sub(r"(cannot be opened: ).*", r"\1...", text)
    return text


def second_name(folder):
    os.link(os.path.join(folder, "resource.bin"), os.path.join(folder, "second.bin"))


# name, arguments ({d} the scratch folder), and what is done first in both: a command, or a
# function given each folder (or None). Where
# the system's own words for a failure end a message, the name ends in "*": they are left
# out of the comparison.
CASES = [
    ("version", ["--version"], None),
    ("help", ["help"], None),
    ("help of import", ["import", "--help"], None),
    ("no command", [], None),
    ("unknown command", ["frobnicate"], None),
    ("info", ["info", "{d}/resource.bin"], None),
    ("info of a missing file*", ["info", "{d}/missing.bin"], None),
    ("info of a picture", ["info", "{d}/logo.png"], None),
    ("import a PNG in place", ["import", "{d}/resource.bin", "boot=" + "{d}/logo.png"], None),
    ("import an 8-bit PNG in place", ["import", "{d}/resource.bin", "quit-1={d}/logo8.png",
                                      "--fit", "cover"], None),
    ("import a BMP to another file",
     ["import", "{d}/resource.bin", "start-2={d}/logo.bmp", "-o", "{d}/new.bin"], None),
    ("import the dialog's exact BMP", ["import", "{d}/resource.bin", "quit-3={d}/exact.bmp"], None),
    ("import a GIF with options",
     ["import", "{d}/resource.bin", "boot={d}/logo.gif", "--dither", "atkinson", "--invert"], None),
    ("import a missing picture*", ["import", "{d}/resource.bin", "boot={d}/none.png"], None),
    ("import with a bad option", ["import", "{d}/resource.bin", "boot={d}/logo.png", "--fit",
                                  "sideways"], None),
    ("an output that is an input",
     ["import", "{d}/resource.bin", "boot={d}/logo.png", "-o", "{d}/logo.png"], None),
    ("dry run", ["import", "{d}/resource.bin", "boot={d}/logo.png", "--dry-run"], None),
    ("words in a TrueType font",
     ["import", "{d}/resource.bin", "boot={d}/logo.png", "--text", "Hi Jo", "--font",
      "{d}/sans.ttf", "--font-size", "14"], None),
    ("words in a gzipped PCF font",
     ["import", "{d}/resource.bin", "quit-2={d}/logo.bmp", "--text", "Hello", "--font",
      "{d}/fixed.pcf.gz"], None),
    ("a letter the font does not draw",
     ["import", "{d}/resource.bin", "boot={d}/logo.png", "--text", "\u0416", "--font",
      "{d}/fixed.pcf.gz"], None),
    ("convert to a BMP", ["convert", "{d}/logo.png", "{d}/frame.bmp"], None),
    # Wine's imaging component decodes a JPEG with libjpeg, as the Linux build does (and at
    # this size neither decodes it smaller): the same frames, turned upright by its EXIF.
    ("convert a JPEG", ["convert", "{d}/plain.jpg", "{d}/plain.bmp"], None),
    ("convert a JPEG stored sideways", ["convert", "{d}/sideways.jpg", "{d}/sideways.bmp"], None),
    ("convert to a PNG", ["convert", "{d}/logo.bmp", "{d}/frame.png", "--scale", "2"], None),
    ("convert to a GIF", ["convert", "quit=scroll:Bye", "{d}/bye.gif"], None),
    ("export", ["export", "{d}/resource.bin", "{d}/out"], None),
    ("restore from the kept original", ["restore", "{d}/resource.bin"],
     ["import", "{d}/resource.bin", "boot={d}/logo.png", "quit-8={d}/logo.bmp"]),
    ("info with the original kept", ["info", "{d}/resource.bin"],
     ["import", "{d}/resource.bin", "boot={d}/logo.png"]),
    ("a second import keeps the first original",
     ["import", "{d}/resource.bin", "start-1={d}/logo.gif"],
     ["import", "{d}/resource.bin", "boot={d}/logo.png"]),
    ("restore with no original", ["restore", "{d}/resource.bin"], None),
    ("a firmware of two names", ["import", "{d}/resource.bin", "boot={d}/logo.png"],
     second_name),
]


def compare(root, name, args, first):
    lin = scratch(root, "linux-" + str(len(os.listdir(root))))
    win = scratch(root, "windows-" + str(len(os.listdir(root))))
    # The two folders' names are as long, so that a name cut in a message is cut alike.
    fill = lambda a, d: [x.replace("{d}", d) for x in a]
    if callable(first):
        first(lin)
        first(win)
    elif first:
        run_linux(fill(first, lin))
        run_windows(fill(first, "Z:" + win))
    ls, lo, le = run_linux(fill(args, lin))
    ws, wo, we = run_windows(fill(args, "Z:" + win))
    if ls != ws:
        fail(name, f"exit status {ws} on Windows, {ls} on Linux; stderr: {we!r}")
    words = name.endswith("*")
    for what, l, w in (("stdout", lo, wo), ("stderr", le, we)):
        ln, wn = normal(l, lin, False, words), normal(w, win, True, words)
        if ln != wn:
            fail(name, f"{what} differs:\n--- Linux\n{ln}--- Windows\n{wn}")
    a, b = snapshot(lin), snapshot(win)
    if sorted(a) != sorted(b):
        fail(name, f"files differ: Linux {sorted(a)}, Windows {sorted(b)}")
    for path in sorted(set(a) & set(b)):
        if a[path] != b[path]:
            fail(name, f"{path} differs from the Linux build's")
    print(f"ok   {name} (status {ws})", flush=True)


def closed_and_full(root):
    """Standard output closed, or a full disk behind it: said, and the same status."""
    d = scratch(root, "streams")
    info = ["info", d + "/resource.bin"]
    for what, redirect in (("closed", ">&-"), ("full", ">/dev/full")):
        shell = ["bash", "-c", 'exec "$@" ' + redirect, "-"]
        lin = subprocess.run(shell + [LINUX_CLI] + info, stderr=subprocess.PIPE, timeout=120)
        win = subprocess.run(shell + [WINE_RUN, EXE] + ["info", "Z:" + d + "/resource.bin"],
                             stderr=subprocess.PIPE, timeout=120)
        ls, ws = lin.stderr.decode().replace("\r\n", "\n"), win.stderr.decode().replace("\r\n", "\n")
        if lin.returncode != win.returncode or ls != ws:
            fail(f"standard output {what}", f"Linux {lin.returncode} {ls!r}, Windows "
                                            f"{win.returncode} {ws!r}")
        else:
            print(f"ok   standard output {what} (status {win.returncode})", flush=True)


def windows_only(root):
    # A read-only firmware (no write permission, which Wine shows as the read-only
    # attribute): refused, the file as it was, no original made.
    d = scratch(root, "readonly")
    path = os.path.join(d, "resource.bin")
    os.chmod(path, 0o444)
    before = snapshot(d)
    s, _, e = run_windows(["import", "Z:" + path, "boot=Z:" + d + "/logo.png"])
    if s != 1 or b"read-only" not in e or snapshot(d) != before:
        fail("a read-only firmware", f"status {s}, stderr {e!r}, files changed: "
                                     f"{snapshot(d) != before}")
    else:
        print("ok   a read-only firmware is refused and left as it was", flush=True)

    # A firmware the user may write in a folder it may not add files to: the new file
    # cannot be made, and the firmware is as it was, byte for byte.
    locked = os.environ.get("QV_LOCKED_FOLDER", "")
    if not locked.startswith("Z:"):
        fail("a failed write", "no locked folder: run inside scripts/wine-session")
    else:
        target = locked[2:] + "/resource.bin"
        with open(target, "rb") as f:
            before = f.read()
        logo = scratch(root, "locked-pictures") + "/logo.png"
        s, _, e = run_windows(["import", locked + "/resource.bin", "boot=Z:" + logo,
                               "--no-backup"])
        with open(target, "rb") as f:
            after = f.read()
        leftovers = [n for n in os.listdir(locked[2:]) if n != "resource.bin"]
        if s != 1 or after != before or leftovers:
            fail("a failed write", f"status {s}, stderr {e!r}, file changed: {after != before}, "
                                   f"left: {leftovers}")
        else:
            print("ok   a write that fails leaves the file as it was", flush=True)

    # TIFF, read by Windows' own decoder: the same frame as the same pixels in a PNG.
    d = scratch(root, "tiff")
    s1, _, e1 = run_windows(["convert", "Z:" + d + "/logo.tif", "Z:" + d + "/from-tiff.bmp"])
    s2, _, e2 = run_windows(["convert", "Z:" + d + "/logo8.png", "Z:" + d + "/from-png.bmp"])
    files = snapshot(d)
    if s1 != 0 or s2 != 0 or files.get("from-tiff.bmp") != files.get("from-png.bmp"):
        fail("a TIFF", f"statuses {s1} {s2}, stderr {e1!r} {e2!r}")
    else:
        print("ok   a TIFF gives the frame its pixels give as a PNG", flush=True)

    # A WebP: read where the system has its codec, and otherwise refused naming what adds it
    # (Wine has none).
    d = scratch(root, "webp")
    subprocess.run(["convert", d + "/logo8.png", d + "/logo.webp"], check=True)
    os.chmod(d + "/logo.webp", 0o666)
    s, _, e = run_windows(["convert", "Z:" + d + "/logo.webp", "Z:" + d + "/webp.bmp"])
    lacking = (b"a WebP picture, and this Windows has no decoder for it (Microsoft's WebP Image "
               b"Extensions add one): export it as PNG")
    if not (s == 0 and os.path.exists(d + "/webp.bmp")) and not (s == 1 and lacking in e):
        fail("a WebP", f"status {s}, stderr {e!r}")
    else:
        print("ok   a WebP is read, or refused naming the codec that reads it", flush=True)

    # A name that is not ASCII reaches the file as it was typed, and is said in UTF-8.
    d = scratch(root, "unicode")
    name = "d\u00e9j\u00e0-\u30ed\u30b4.png"
    shutil.copy(d + "/logo.png", d + "/" + name)
    os.chmod(d + "/" + name, 0o666)
    s, o, e = run_windows(["convert", "Z:" + d + "/" + name, "Z:" + d + "/\u00fc.bmp"])
    if s != 0 or not os.path.exists(d + "/\u00fc.bmp"):
        fail("a name in UTF-8", f"status {s}, stderr {e!r}")
    s, o, e = run_windows(["info", "Z:" + d + "/" + name])
    if s != 1 or ("Z:" + d + "/" + name).encode() not in e:
        fail("a name in UTF-8 said", f"status {s}, stderr {e!r}")
    else:
        print("ok   a name that is not ASCII is read and said as typed", flush=True)


def short_name(folder, name):
    """The 8.3 name Windows gives `name` in `folder`, as `dir /x` lists it."""
    listing = subprocess.run([WINE_RUN, "cmd", "/c", "dir", "/x"], capture_output=True,
                             timeout=120, env=dict(os.environ, QV_RUN_IN=folder))
    for line in listing.stdout.decode("utf-8", "replace").replace("\r", "").splitlines():
        words = line.split()
        if len(words) >= 2 and words[-1] == name and words[-2] != name:
            return words[-2]
    return None


def other_spellings(root):
    """Names Windows reads as another: a trailing dot or space, which it drops, an 8.3 short
    name, a file's data stream. Each is the file it names: the kept original cannot be
    replaced through one, nor two outputs be one file."""
    d = scratch(root, "spellings")
    s, _, e = run_windows(["import", "Z:" + d + "/resource.bin", "boot=Z:" + d + "/logo.png"])
    if s != 0 or not os.path.exists(d + "/resource.bin.orig"):
        fail("other spellings", f"the first import: status {s}, stderr {e!r}")
        return
    short = short_name(d, "resource.bin.orig")
    if not short:
        fail("other spellings", "no short name listed for resource.bin.orig")
    spellings = ["resource.bin.orig.", "resource.bin.orig ", "resource.bin.orig..  ",
                 "RESOURCE.BIN.ORIG::$DATA", short or "resource.bin.orig"]
    for spelling in spellings:
        for how in (["-o"], ["--no-backup", "--sheet"]):
            before = snapshot(d)
            s, _, e = run_windows(["import", "Z:" + d + "/resource.bin",
                                   "boot=Z:" + d + "/exact.bmp", *how, "Z:" + d + "/" + spelling])
            case = f"{' '.join(how)} {spelling!r} for the kept original"
            if (s != 2 or b"is the original kept for" not in e or
                    b"an output may not take its place" not in e or snapshot(d) != before):
                fail(case, f"status {s}, stderr {e!r}, files changed: {snapshot(d) != before}")
            else:
                print(f"ok   {case} is refused", flush=True)
    for spelling in ("new.bin.", "new.bin ", "NEW.BIN::$DATA"):
        before = snapshot(d)
        s, _, e = run_windows(["import", "Z:" + d + "/resource.bin", "boot=Z:" + d + "/exact.bmp",
                               "-o", "Z:" + d + "/new.bin", "--sheet", "Z:" + d + "/" + spelling])
        case = f"-o new.bin --sheet {spelling!r}"
        if s != 2 or b"two outputs may not be the same file" not in e or snapshot(d) != before:
            fail(case, f"status {s}, stderr {e!r}, files changed: {snapshot(d) != before}")
        else:
            print(f"ok   {case} is refused as one output twice", flush=True)


def device_names(root):
    """A reserved device name with an extension (CON.png), which Windows opens as the device
    in any folder: refused before anything is written, in the words Linux has for a device
    (/dev/null as the sheet or the firmware written; a convert's output, which must end in a
    picture's extension, as the sheet)."""
    lin, win = scratch(root, "devices-linux"), scratch(root, "devices-windows")
    sheet = lambda d, o: ["import", d + "/resource.bin", "boot=" + d + "/logo.png", "--sheet", o]
    commands = [
        ("--sheet", sheet, sheet),
        ("-o", lambda d, o: ["import", d + "/resource.bin", "boot=" + d + "/logo.png", "-o", o],
         None),
        ("convert", lambda d, o: ["convert", d + "/logo.png", o], sheet),
    ]
    names = ["CON.png", "con.png", "LPT1.gif", "AUX.bin", "NUL.txt", "COM1.bmp", "con.png.",
             "aux.bin ", "Prn.gif"]
    for what, command, like in commands:
        ls, _, le = run_linux((like or command)(lin, "/dev/null"))
        expected = normal(le, lin, False)
        if like is not command and like is not None:
            # A convert says only its refusal of the output, and says no firmware is changed.
            expected = "".join(line.replace("; {d}/resource.bin not changed", "") + "\n"
                               for line in expected.splitlines() if "/dev/null" in line)
        # A convert's output names a picture's kind by its last letters.
        for name in [n for n in names if what != "convert" or n.endswith((".png", ".gif", ".bmp"))]:
            before = snapshot(win)
            ws, _, we = run_windows(command("Z:" + win, "Z:" + win + "/" + name))
            said = normal(we, win, True)
            for shown in ('"{d}/' + name + '"', "{d}/" + name):
                said = said.replace(shown, "/dev/null")
            case = f"{what} {name!r}"
            if ws != ls or said != expected or snapshot(win) != before:
                fail(case, f"status {ws} (Linux {ls}), said {said!r} (Linux {expected!r}), "
                           f"files changed: {snapshot(win) != before}")
            else:
                print(f"ok   {case} is refused as a device (status {ws})", flush=True)


def the_process_reading(path):
    """The Windows program (the Wine process whose command is the .exe) that has `path` open:
    one that has read its names and caught the console's Ctrl+C."""
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            command = open(f"/proc/{pid}/cmdline", "rb").read().split(b"\0")
            if not command[0].endswith(b"quorvane-cli.exe"):
                continue
            fds = os.listdir(f"/proc/{pid}/fd")
            if any(os.readlink(f"/proc/{pid}/fd/{fd}") == path for fd in fds):
                return int(pid)
        except OSError:
            pass
    return None


def interrupted(root):
    """Ctrl+C (Wine turns SIGINT into the console's Ctrl+C) while an import reads its
    pictures: status 130, each file said, the firmware as it was, nothing left beside it. The
    signal is sent once the program has a picture open; should the machine be so slow that
    the save came first, what it says must be true of the file all the same."""
    d = scratch(root, "interrupted")
    subprocess.run(["convert", "-size", "6000x6000", "xc:gray50", "-fill", "black", "-draw",
                    "circle 3000,3000 3000,1000", "-depth", "8", d + "/big.png"], check=True)
    os.chmod(d + "/big.png", 0o666)
    before = snapshot(d)
    names = ["boot"] + [f"start-{i}" for i in range(1, 7)] + [f"quit-{i}" for i in range(1, 9)]
    job = subprocess.Popen([WINE_RUN, EXE, "import", "Z:" + d + "/resource.bin"] +
                           [f"{n}=Z:{d}/big.png" for n in names],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    pid = None
    while pid is None and job.poll() is None:
        pid = the_process_reading(d + "/big.png")
    if pid is None:
        job.communicate()
        fail("Ctrl+C", "the program ended before it could be interrupted")
        return
    os.kill(pid, signal.SIGINT)
    _, err = job.communicate(timeout=120)
    said = err.decode("utf-8", "replace").replace("\r\n", "\n").replace("Z:" + d, "{d}")
    after = snapshot(d)
    if job.returncode == 130:
        expected = ("quorvane-cli: {d}/resource.bin: interrupted, the file is as it was\n"
                    "quorvane-cli: {d}/resource.bin.orig: interrupted, not written\n")
        if said != expected or after != before:
            fail("Ctrl+C", f"said {said!r}; files as they were: {after == before}")
        else:
            print("ok   Ctrl+C while pictures are read: status 130, the file as it was", flush=True)
    elif job.returncode == 0:
        if (after.get("resource.bin.orig") != before["resource.bin"] or
                after["resource.bin"] == before["resource.bin"]):
            fail("Ctrl+C", f"status 0, yet not saved with its original kept; said {said!r}")
        else:
            print("ok   Ctrl+C came after the save, which is whole", flush=True)
    else:
        fail("Ctrl+C", f"status {job.returncode}, said {said!r}")


def page_examples(page):
    """The (arguments, expected lines, line number) of each example of the page."""
    lines = open(page, encoding="utf-8").read().split("\n")
    found = []
    for i, line in enumerate(lines):
        if not line.startswith("    " + PROMPT + " "):
            continue
        expected = []
        for after in lines[i + 1:]:
            if not after.startswith("    ") or after.startswith("    > "):
                break
            expected.append(after[4:].rstrip())
        found.append((line[4 + len(PROMPT):].split(), expected, i + 1))
    return found


def matches(expected, actual):
    """Whether the lines match, "..." standing for any number of lines."""
    if not expected:
        return not actual
    if expected[0] == "...":
        return any(matches(expected[1:], actual[n:]) for n in range(len(actual) + 1))
    return bool(actual) and actual[0] == expected[0] and matches(expected[1:], actual[1:])


def run_page(root):
    found = page_examples(WINDOWS_PAGE)
    if not found:
        fail("docs/windows.md", "no example of quorvane-cli.exe found")
        return
    folder = os.path.join(root, "page")
    shutil.copytree(os.path.join(os.path.dirname(WINDOWS_PAGE), "examples"), folder)
    subprocess.run([SAMPLE_MAKER, os.path.join(folder, "resource.bin")], check=True)
    for entry in os.listdir(folder):
        os.chmod(os.path.join(folder, entry), 0o666)
    os.chmod(folder, 0o777)
    for args, expected, number in found:
        done = subprocess.run([WINE_RUN, EXE] + args, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=120,
                              env=dict(os.environ, QV_RUN_IN=folder))
        actual = done.stdout.decode("utf-8", "replace").replace("\r\n", "\n").split("\n")
        while actual and actual[-1] == "":
            actual.pop()
        shown = " ".join(args)
        if not matches(expected, actual):
            fail(f"docs/windows.md:{number}",
                 f"{PROMPT} {shown}\n  shows:\n    " + "\n    ".join(expected) +
                 "\n  prints:\n    " + "\n    ".join(actual))
        else:
            print(f"ok   docs/windows.md:{number}: {PROMPT} {shown}", flush=True)


def main():
    root = tempfile.mkdtemp(prefix="quorvane-cli-exe-")
    os.chmod(root, 0o777)
    try:
        pictures(os.path.join(root, "pictures"))
        for name, args, first in CASES:
            compare(root, name, args, first)
        closed_and_full(root)
        windows_only(root)
        other_spellings(root)
        device_names(root)
        interrupted(root)
        run_page(root)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    if failures:
        print(f"{len(failures)} of the cases failed", file=sys.stderr)
        return 1
    return 0


sys.exit(main())
