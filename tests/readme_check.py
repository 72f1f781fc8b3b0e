"""Runs the README's Python and npm snippets exactly as printed, so that they
cannot drift: each block marked `<!-- readme_check: NAME -->` is taken from
README.md, its shell commands run from a copy of the checkout's parts they
use, in a fresh folder, and the MIDI files they write from the example (as
song.xmi) must be the command's.

    python3 tests/readme_check.py build/varnook build-wasm
"""
import argparse
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


def snippets(readme):
    """NAME -> the text of the fenced block after its marker."""
    found = dict(re.findall(r"<!-- readme_check: (\S+) -->\n```\w*\n(.*?)```", readme, re.S))
    wanted = {"python-setup", "python-code", "npm-setup", "npm-code"}
    if set(found) != wanted:
        sys.exit(f"README.md: the marked snippets are {sorted(found)}, not {sorted(wanted)}")
    return found


def shell(commands, cwd):
    """The commands in one shell, as a user pastes them, stopping at the first failure."""
    subprocess.run(["bash", "-euo", "pipefail", "-c", commands], cwd=cwd, check=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("command", help="the native build's varnook, for the expected bytes")
    parser.add_argument("wasm_build", help="the WebAssembly build (web/build.sh's folder)")
    args = parser.parse_args()
    code = snippets((ROOT / "README.md").read_text(encoding="utf-8"))

    work = Path(tempfile.mkdtemp(prefix="varnook-readme-"))
    expected = work / "expected.mid"
    subprocess.run([args.command, str(ROOT / "examples/tune.xmi"), str(expected)], check=True,
                   stdout=subprocess.DEVNULL)
    # The checkout as the snippets see it: what they read, and nothing they could write to.
    checkout = work / "varnook"
    for part in ("python", "src", "include", "synth", "cmake"):
        shutil.copytree(ROOT / part, checkout / part, ignore=shutil.ignore_patterns("build", "*.egg-info"))
    shutil.copy(ROOT / "CMakeLists.txt", checkout)
    shutil.copy(ROOT / "LICENSE", checkout)
    shutil.copytree(Path(args.wasm_build) / "package", checkout / "build-wasm/package")

    shell(code["python-setup"], checkout)
    (checkout / "convert.py").write_text(code["python-code"])
    shutil.copy(ROOT / "examples/tune.xmi", checkout / "song.xmi")
    printed = subprocess.run(["venv/bin/python", "convert.py"], cwd=checkout, check=True, capture_output=True,
                             text=True).stdout
    promised = re.search(r"print\(result\)\s+# (.*)", code["python-code"]).group(1)
    assert printed == promised + "\n", f"the Python snippet printed {printed!r}, its comment says {promised!r}"
    assert (checkout / "song-0.mid").read_bytes() == expected.read_bytes(), "Python: song-0.mid differs"
    print("README's Python snippets: as printed, the command's bytes")

    shell(code["npm-setup"], checkout)
    app = work / "my-app"
    (app / "convert.mjs").write_text(code["npm-code"])
    shutil.copy(ROOT / "examples/tune.xmi", app / "song.xmi")
    subprocess.run(["node", "convert.mjs"], cwd=app, check=True)
    assert (app / "song.mid").read_bytes() == expected.read_bytes(), "npm: song.mid differs"
    print("README's npm snippets: as printed, the command's bytes")
    shutil.rmtree(work)


if __name__ == "__main__":
    main()
