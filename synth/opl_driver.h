// Plays MIDI on the OPL3 the way the games' sound drivers did: timbres by
// (bank, program), channel 10 by key from bank 127, voices allocated over
// the chip's 18 channels and six 4-operator pairs.
#pragma once

#include <cstdint>
#include <set>
#include <utility>

#include "opl3.h"
#include "opl_bank.h"

namespace varnook::synth {

// The F-number and block that sound a note (semitones, 69 = A 440 Hz) on
// the chip at its own rate: the lowest block that keeps F within 10 bits.
std::pair<unsigned, unsigned> fnum_block(double note);

// Where the driver's register writes go: the chip, or a test's record.
class OplRegisters {
public:
  virtual ~OplRegisters() = default;
  virtual void write(uint16_t reg, uint8_t value) = 0;
};

class OplDriver {
public:
  // song_bank: the game's timbres, or null; fallback: the default bank,
  // which plays what a game's bank lacks only when fill_missing is set (the
  // game's driver left such notes silent).
  OplDriver(OplRegisters& chip, const OplBank* song_bank, const OplBank& fallback, bool fill_missing = false);
  void event(uint8_t status, uint8_t a, uint8_t b);
  // (bank, patch) pairs the song asked for that its bank lacks.
  const std::set<std::pair<int, int>>& missing() const { return missing_; }

private:
  struct Voice {
    int channel = -1;     // MIDI channel, -1 when free
    int key = 0;
    int note = 0;         // the note sounded, transposed
    int velocity = 0;
    bool held = false;    // key down or kept by the sustain pedal
    bool released_by_pedal = false;
    uint64_t since = 0;   // when it began or was released
    bool four_op = false;
    const OplTimbre* timbre = nullptr;
  };
  struct Channel {
    int program = 0, bank = 0;
    int volume = 100, expression = 127, pan = 64, modulation = 0;
    bool sustain = false;
    int bend = 0;  // -8192..8191
    int bend_range = 2;  // semitones, from registered parameter 0
    int rpn = 0x3FFF;    // the registered parameter selected (101, 100), none at first
  };

  const OplTimbre* lookup(int bank, int patch);
  void note_on(int ch, int key, int velocity);
  void note_off(int ch, int key);
  void release(int v);
  int allocate(bool four_op);
  void set_pair(int pair, bool on);
  void write_timbre(int v);
  void write_levels(int v);
  void write_pitch(int v, bool key_on);
  void write_outputs(int v);
  void write_vibrato(int v);
  void controller(int ch, int number, int value);

  OplRegisters& chip_;
  const OplBank* song_bank_;
  const OplBank& fallback_;
  bool fill_missing_;
  Voice voices_[18];
  Channel channels_[16];
  uint8_t fourop_ = 0;
  uint64_t clock_ = 0;
  std::set<std::pair<int, int>> missing_;
};

}  // namespace varnook::synth
