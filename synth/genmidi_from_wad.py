"""Writes the GENMIDI lump of a Doom-engine WAD as a C++ source file holding
the default OPL bank; with no WAD, a source file with an empty bank.
Usage: genmidi_from_wad.py OUT.cpp [FILE.wad]"""
import struct
import sys


def lump(wad: bytes, name: bytes) -> bytes:
    kind, count, table = struct.unpack_from("<4sii", wad, 0)
    if kind not in (b"IWAD", b"PWAD"):
        raise SystemExit("not a WAD file")
    for i in range(count):
        offset, size, entry = struct.unpack_from("<ii8s", wad, table + 16 * i)
        if entry.rstrip(b"\0") == name:
            return wad[offset:offset + size]
    raise SystemExit(f"no {name.decode()} lump")


data = b""
if len(sys.argv) > 2:
    with open(sys.argv[2], "rb") as f:
        data = lump(f.read(), b"GENMIDI")
rows = ",\n".join(", ".join(str(b) for b in data[i:i + 24]) for i in range(0, len(data), 24))
with open(sys.argv[1], "w") as out:
    out.write("// Generated from freedoom2.wad's GENMIDI lump (Freedoom's BSD-style licence).\n")
    out.write('#include "opl_render.h"\n\nnamespace varnook::synth {\nnamespace {\n')
    out.write(f"const uint8_t kBank[] = {{{rows or '0'}}};\n}}  // namespace\n\n")
    out.write("std::pair<const uint8_t*, std::size_t> default_bank() {\n")
    out.write(f"  return {{kBank, {len(data)}}};\n}}\n\n}}  // namespace varnook::synth\n")
