#include "opl_bank.h"

#include <cstring>

namespace varnook::synth {
namespace {

constexpr char kGenmidiMagic[] = "#OPL_II#";
constexpr std::size_t kGenmidiRecords = 175, kGenmidiRecord = 36;

unsigned u16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t u32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

}  // namespace

std::string OplBank::load(const uint8_t* data, std::size_t size) {
  timbres_.clear();
  if (size >= 8 && std::memcmp(data, kGenmidiMagic, 8) == 0) return load_genmidi(data, size);
  return load_timbre_library(data, size);
}

const OplTimbre* OplBank::find(int bank, int patch) const {
  auto it = timbres_.find(bank * 256 + patch);
  return it == timbres_.end() ? nullptr : &it->second;
}

// Six-byte entries (patch, bank, u32 offset) up to FF FF; at each offset a
// u16 length (itself included), a signed transpose and the registers.
std::string OplBank::load_timbre_library(const uint8_t* data, std::size_t size) {
  std::size_t at = 0;
  for (;; at += 6) {
    if (at + 2 > size) return "no end to the timbre list (FF FF)";
    if (data[at] == 0xFF && data[at + 1] == 0xFF) break;
    if (at + 6 > size) return "a timbre entry is cut short";
    uint8_t patch = data[at], bank = data[at + 1];
    uint32_t offset = u32(data + at + 2);
    if (patch > 127 || bank > 127) return "a timbre entry has a patch or bank above 127";
    if (offset > size || size - offset < 2) return "a timbre's offset is past the end of the file";
    unsigned length = u16(data + offset);
    if (length > size - offset) return "a timbre's length runs past the end of the file";
    if (length != 14 && length != 25) continue;  // not an OPL timbre: another chip's
    const uint8_t* b = data + offset;
    OplTimbre t;
    t.four_op = length == 25;
    auto signed_byte = [](uint8_t v) { return v < 128 ? int(v) : int(v) - 256; };
    if (bank == 127) {
      t.drum_note = b[2] & 0x7F;
    } else {
      t.transpose = signed_byte(b[2]);
    }
    std::memcpy(t.op[0], b + 3, 5);
    // Feedback and first connection; bit 7 holds a pair's second connection.
    t.c0[0] = b[8] & 0x0F;
    std::memcpy(t.op[1], b + 9, 5);
    if (t.four_op) {
      t.c0[1] = (b[8] >> 7) & 1;
      std::memcpy(t.op[2], b + 14, 5);
      std::memcpy(t.op[3], b + 20, 5);
    }
    timbres_[bank * 256 + patch] = t;
  }
  if (timbres_.empty()) return "no OPL timbres";
  return {};
}

// "#OPL_II#", 175 records of 36 bytes (128 instruments, then drums for keys
// 35-81), then their names.
std::string OplBank::load_genmidi(const uint8_t* data, std::size_t size) {
  if (size < 8 + kGenmidiRecords * kGenmidiRecord) return "a GENMIDI bank cut short";
  for (std::size_t i = 0; i < kGenmidiRecords; ++i) {
    const uint8_t* r = data + 8 + i * kGenmidiRecord;
    unsigned flags = u16(r);
    const uint8_t* v = r + 4;  // the first voice
    OplTimbre t;
    // Operator order in the lump: 0x20, 0x60, 0x80, 0xE0, KSL, TL.
    for (int op = 0; op < 2; ++op) {
      const uint8_t* o = v + op * 7;
      t.op[op][0] = o[0];
      t.op[op][1] = (o[4] & 0xC0) | (o[5] & 0x3F);
      t.op[op][2] = o[1];
      t.op[op][3] = o[2];
      t.op[op][4] = o[3];
    }
    t.c0[0] = v[6] & 0x0F;  // the lump's bits 4-5 are not output bits here
    int offset = int16_t(u16(v + 14));
    // The lump's players sound a note one octave above its standard pitch.
    if (i < 128) {
      t.transpose = offset + 12;
      timbres_[int(i)] = t;
    } else {
      int note = (flags & 1) ? r[3] : 60 + offset;
      t.drum_note = note + 12;
      timbres_[127 * 256 + int(i - 128 + 35)] = t;
    }
  }
  return {};
}

}  // namespace varnook::synth
