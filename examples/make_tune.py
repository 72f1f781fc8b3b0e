#!/usr/bin/env python3
"""Writes examples/tune.xmi: a short tune on two channels, wrapped in the
FORM/XDIR, CAT/XMID, FORM/XMID, TIMB and EVNT chunks of an XMI file."""
import pathlib
import struct


def chunk(tag, body):
    data = tag + struct.pack(">I", len(body)) + body
    return data + b"\0" if len(body) % 2 else data


def note(channel, key, duration):
    """A note-on with its duration as a variable-length quantity."""
    groups = [duration & 0x7F]
    duration >>= 7
    while duration:
        groups.insert(0, 0x80 | (duration & 0x7F))
        duration >>= 7
    return bytes([0x90 | channel, key, 0x64] + groups)


def delay(ticks):
    """A delay: bytes below 0x80 that add up to ticks."""
    return bytes([0x7F] * (ticks // 0x7F) + ([ticks % 0x7F] if ticks % 0x7F else []))


events = (
    bytes([0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20])  # tempo 500000: 120 quarter notes a minute
    + bytes([0xFF, 0x21, 0x01, 0x00])  # port 0, dropped by the converter
    + bytes([0xC0, 0x00, 0xC1, 0x20])  # piano on channel 0, bass on channel 1
    + bytes([0xB0, 0x07, 0x64, 0xB1, 0x07, 0x50])
    + note(0, 0x3C, 60) + note(1, 0x30, 120) + delay(60)
    + note(0, 0x3E, 60) + delay(60)
    + note(0, 0x40, 60) + note(1, 0x37, 120) + delay(60)
    + note(0, 0x41, 60) + delay(60)
    + note(0, 0x43, 240) + note(1, 0x30, 240) + delay(240)
    + bytes([0xFF, 0x2F, 0x00])
)

timbres = struct.pack("<H", 2) + bytes([0x00, 0x00, 0x20, 0x00])
xdir = chunk(b"FORM", b"XDIR" + chunk(b"INFO", struct.pack("<H", 1)))
xmid = chunk(b"CAT ", b"XMID" + chunk(b"FORM", b"XMID" + chunk(b"TIMB", timbres) + chunk(b"EVNT", events)))

out = pathlib.Path(__file__).with_name("tune.xmi")
out.write_bytes(xdir + xmid)
print(f"wrote {out} ({len(xdir + xmid)} bytes)")
