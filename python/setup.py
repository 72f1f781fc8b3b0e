"""Builds the extension module from the conversion core's own sources, which
sit beside this folder (../src, ../include, ../synth): every src/*.cpp and
synth/*.cpp, so the package needs no installed libvarnook and follows the
core as its files change."""
import os
import re
import shutil
import subprocess
import sys
from glob import glob

from setuptools import Extension, setup

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)


def from_here(path):
    """A path relative to this folder, which setuptools wants for sources."""
    return os.path.relpath(path, here)


def version():
    """The library's version, from the project line of the CMake project."""
    with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as cmake:
        return re.search(r"project\(varnook VERSION ([0-9.]+)", cmake.read()).group(1)


def version_header(folder):
    """The folder, with the version header written into it from the template
    that the CMake build fills in the same way."""
    with open(os.path.join(root, "cmake", "version.h.in"), encoding="utf-8") as template:
        text = template.read().replace("@PROJECT_VERSION@", version())
    with open(os.path.join(folder, "varnook_version.h"), "w", encoding="utf-8") as header:
        header.write(text)
    return from_here(folder)


core = sorted(glob(os.path.join(root, "src", "*.cpp")))
if not core:
    raise SystemExit(f"varnook: no core sources in {os.path.join(root, 'src')}: build from a varnook checkout")

# The FM sound's sources, and its default bank: the GENMIDI lump of Debian's
# freedoom package when it is installed, else none (a bank must be given).
synth = sorted(glob(os.path.join(root, "synth", "*.cpp")))
generated = os.path.join(here, "build", "generated")
os.makedirs(generated, exist_ok=True)
default_bank = os.path.join(generated, "default_bank.cpp")
wad = "/usr/share/games/doom/freedoom2.wad"
subprocess.run([sys.executable, os.path.join(root, "synth", "genmidi_from_wad.py"), default_bank]
               + ([wad] if os.path.exists(wad) else []), check=True)
# The licences travel with the wheel (pyproject.toml's license-files): the
# bank's with the bank.
shutil.copyfile(os.path.join(root, "LICENSE"), os.path.join(generated, "LICENSE"))
bank_licence = "/usr/share/doc/freedoom/copyright"
if os.path.exists(wad) and os.path.exists(bank_licence):
    shutil.copyfile(bank_licence, os.path.join(generated, "GENMIDI-copyright"))

# Optimised across the core's files, as the CMake build does.
if os.name == "nt":
    compile_args, link_args = ["/std:c++17", "/O2"], []
else:
    compile_args, link_args = ["-std=c++17", "-O3", "-flto", "-fvisibility=hidden", "-g0"], ["-O3", "-flto"]
if sys.platform.startswith("linux"):  # the entry point alone exported
    link_args.append("-Wl,--version-script=extension.map")

setup(
    version=version(),
    packages=["varnook"],
    package_data={"varnook": ["py.typed", "*.pyi"]},
    exclude_package_data={"varnook": ["*.cpp"]},
    ext_modules=[Extension(
        "varnook._varnook",
        sources=["varnook/_varnook.cpp"] + [from_here(source) for source in core + synth + [default_bank]],
        include_dirs=[from_here(os.path.join(root, "include")), from_here(os.path.join(root, "src")),
                      from_here(os.path.join(root, "synth")), version_header(generated)],
        define_macros=[("VARNOOK_STATIC", None)],  # built in, not imported from a DLL
        language="c++",
        extra_compile_args=compile_args,
        extra_link_args=link_args,
    )],
)
