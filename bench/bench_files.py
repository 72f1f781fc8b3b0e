"""The 64 MB XMI file of bench.py (seed 1), for the benchmarks of the
library's other forms, and the folder that holds it."""
import contextlib
import os
import shutil
import subprocess
import tempfile


@contextlib.contextmanager
def work_folder(work):
    """The folder given with --work, kept; without one, a temporary folder,
    removed at the end."""
    folder = work or tempfile.mkdtemp(prefix="varnook-bench-")
    os.makedirs(folder, exist_ok=True)
    try:
        yield folder
    finally:
        if not work:
            shutil.rmtree(folder)


def xmi_64(build, work):
    """bench-64.xmi in the work folder: bench.py's, when it is there already,
    or made with the native build's bench/make_xmi."""
    big = os.path.join(work, "bench-64.xmi")
    if not os.path.exists(big):
        subprocess.run([os.path.join(build, "bench", "make_xmi"), "64", "1", big], check=True)
    return big
