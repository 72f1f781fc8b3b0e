#!/usr/bin/python3
"""The unpacked Windows zip used as HOWTO.txt tells a new user to, under Wine.

Usage: windows_zip_check.py NATIVE_VARNOOK UNPACKED_ZIP_FOLDER EXAMPLE_XMI

- Step 3's command, as printed in HOWTO.txt with only the drive and folders
  substituted, run by Wine's `cmd /c` in a folder holding intro.xmi.
- Step 4's loop, in a .cmd file as HOWTO.txt says (%%f for %f), in a game
  folder that holds its own RESET.MID, which must stay as it is.
- A full drive: a small tmpfs as drive F: (needs root and the right to
  mount; skipped with the reason otherwise): exit status 255, the message
  last, the incomplete file removed.
- On a console (Wine gives one to a program started on a terminal, here
  `script`'s): names with ü and in Cyrillic show as typed.

Wine's prefix and server are the caller's (WINEPREFIX, `wineserver -p`).
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def cmd(line, folder):
    """Runs a command line through Wine's cmd /c; gives its status and error stream."""
    r = subprocess.run(["wine", "cmd", "/c", line], cwd=folder, capture_output=True, stdin=subprocess.DEVNULL,
                       timeout=120)
    return r.returncode, r.stderr.decode("utf-8", "replace")


def main():
    native, unpacked, example = sys.argv[1:4]
    work = tempfile.mkdtemp(prefix="varnook-zip-check-")
    expected = os.path.join(work, "expected.mid")
    subprocess.run([native, example, expected], stdout=subprocess.DEVNULL, check=True)
    midi = open(expected, "rb").read()
    failures = []

    def check(what, ok, detail=""):
        print(("PASS " if ok else "FAIL ") + what + ("" if ok else ": " + detail))
        if not ok:
            failures.append(what)

    with open(os.path.join(unpacked, "HOWTO.txt"), "rb") as f:
        howto = f.read().decode("utf-8")
    check("HOWTO.txt has Windows line ends", "\n" not in howto.replace("\r\n", ""))
    commands = [line.strip() for line in howto.split("\r\n") if line.startswith("       ")]
    step3 = next(c for c in commands if "intro.xmi" in c)
    loop = next(c for c in commands if c.startswith("for %f"))
    mkdir = next(c for c in commands if c.startswith("mkdir"))
    # Only the drive and folder of the unpacked zip change.
    home = lambda line: line.replace("C:\\varnook", windows_path(unpacked))  # noqa: E731

    music = os.path.join(work, "music")
    os.mkdir(music)
    shutil.copy(example, os.path.join(music, "intro.xmi"))
    status, err = cmd(home(step3), music)
    out = os.path.join(music, "intro.mid")
    check(f"step 3 ({step3})", status == 0 and os.path.exists(out) and open(out, "rb").read() == midi,
          f"status {status}, {err.strip()}")

    game = os.path.join(work, "game")
    os.mkdir(game)
    for name in ("RESET.XMI", "intro.xmi"):
        shutil.copy(example, os.path.join(game, name))
    own = b"MThd the game's own MIDI file"
    with open(os.path.join(game, "RESET.MID"), "wb") as f:
        f.write(own)
    batch = os.path.join(work, "step4.cmd")
    with open(batch, "w", newline="\r\n") as f:
        f.write(mkdir + "\n" + home(loop).replace("%f", "%%f").replace("%~nf", "%%~nf") + "\n")
    status, err = cmd(windows_path(batch), game)
    made = {name: open(os.path.join(game, "midi", name), "rb").read() == midi
            for name in os.listdir(os.path.join(game, "midi"))} if os.path.isdir(os.path.join(game, "midi")) else {}
    check(f"step 4 ({mkdir}; {loop})", status == 0 and made == {"RESET.mid": True, "intro.mid": True},
          f"status {status}, made {made}, {err.strip()}")
    check("step 4 keeps the game's RESET.MID", open(os.path.join(game, "RESET.MID"), "rb").read() == own)

    full_drive(unpacked, example, work, check)
    console_names(unpacked, example, work, check)

    shutil.rmtree(work, ignore_errors=True)
    print(f"{6 - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


def full_drive(unpacked, example, work, check):
    mount = os.path.join(work, "full")
    os.mkdir(mount)
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", mount], capture_output=True, text=True)
    if r.returncode != 0:
        print(f"SKIP a full drive: cannot mount a tmpfs as drive F: ({r.stderr.strip()})")
        return
    drive = os.path.join(os.environ["WINEPREFIX"], "dosdevices", "f:")
    try:
        os.symlink(mount, drive)
        subprocess.run(["dd", "if=/dev/zero", f"of={mount}/filler", "bs=4k"], capture_output=True)
        r = subprocess.run(["wine", os.path.join(unpacked, "bin", "varnook.exe"), example, "F:\\out.mid"],
                           capture_output=True, stdin=subprocess.DEVNULL, timeout=60)
        err = r.stderr.decode("utf-8", "replace")
        check("a full drive: 255, the message last, no file left",
              r.returncode == 255 and err.endswith("Error writing output file: F:\\out.mid: No space left on device\r\n")
              and b"Size of MID-File:" in r.stdout and not os.path.exists(os.path.join(mount, "out.mid")),
              f"status {r.returncode}, error stream {err!r}, files {os.listdir(mount)}")
    finally:
        if os.path.islink(drive):
            os.remove(drive)
        subprocess.run(["umount", mount])


def console_names(unpacked, example, work, check):
    folder = os.path.join(work, "console")
    os.mkdir(folder)
    shutil.copy(example, os.path.join(folder, "Müller.xmi"))
    command = f"wine '{os.path.join(unpacked, 'bin', 'varnook.exe')}' Müller.xmi Гимн.mid"
    typescript = os.path.join(work, "typescript")
    subprocess.run(["script", "-qec", command, typescript], cwd=folder, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, timeout=60, env=dict(os.environ, LANG="C.UTF-8"))
    # Wine's console draws through escape sequences: cursor on and off, and
    # a space as "erase and move right".
    shown = open(typescript, "rb").read().decode("utf-8", "replace")
    shown = re.sub(r"\x1b\[\?25[lh]", "", shown)
    shown = re.sub(r"\x1b\[K\x1b\[(\d*)C", lambda m: " " * int(m.group(1) or 1), shown)
    check("a console shows Müller.xmi and Гимн.mid",
          "Input  XMI-File:       Müller.xmi" in shown and "Output MID-File:       Гимн.mid" in shown,
          repr(shown[-400:]))


if __name__ == "__main__":
    sys.exit(main())
