"""Builds the extension module from the conversion core's own sources, which
sit beside this folder (../src, ../include): every src/*.cpp, so the package
needs no installed libvarnook and follows the core as its files change."""
import os
import re
import sys
import tempfile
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


def version_header():
    """A folder holding the version header, written from the template that
    the CMake build fills in the same way."""
    with open(os.path.join(root, "cmake", "version.h.in"), encoding="utf-8") as template:
        text = template.read().replace("@PROJECT_VERSION@", version())
    folder = tempfile.mkdtemp(prefix="varnook-version-")
    with open(os.path.join(folder, "varnook_version.h"), "w", encoding="utf-8") as header:
        header.write(text)
    return folder


core = sorted(glob(os.path.join(root, "src", "*.cpp")))
if not core:
    raise SystemExit(f"varnook: no core sources in {os.path.join(root, 'src')}: build from a varnook checkout")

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
        sources=["varnook/_varnook.cpp"] + [from_here(source) for source in core],
        include_dirs=[from_here(os.path.join(root, "include")), from_here(os.path.join(root, "src")), version_header()],
        define_macros=[("VARNOOK_STATIC", None)],  # built in, not imported from a DLL
        language="c++",
        extra_compile_args=compile_args,
        extra_link_args=link_args,
    )],
)
