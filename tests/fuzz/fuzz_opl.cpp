// libFuzzer target: the bytes as an instrument bank (and, when they load, a
// short song played with it) and as a MIDI file played for a moment with the
// default bank. A bank or song that cannot be used must say so; nothing may
// read outside the bytes (the sanitizers' part).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "opl_bank.h"
#include "opl_render.h"

namespace {

// A note on each of channels 1 and 10, a second long, in banks 0 and 127.
const std::uint8_t kSong[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0, 20,
                              0, 0x90, 60, 100, 0, 0x99, 36, 100, 0x81, 0x40, 0x80, 60, 0, 0, 0xFF, 0x2F, 0, 0};

void play(const std::uint8_t* midi, std::size_t midi_size, const std::uint8_t* bank, std::size_t bank_size) {
  varnook::synth::OplRenderer renderer;
  if (!renderer.open(midi, midi_size, bank, bank_size, 8000, 0).empty()) return;
  std::vector<std::int16_t> pcm(2 * 4000);
  renderer.render(pcm.data(), 4000);  // half a second at most
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> exact(data, data + size);  // a read past the end is caught
  varnook::synth::OplBank bank;
  if (bank.load(exact.data(), exact.size()).empty()) {
    if (bank.size() == 0) {
      std::fprintf(stderr, "a bank loaded with no timbres\n");
      std::abort();
    }
    play(kSong, sizeof kSong, exact.data(), exact.size());
  }
  if (varnook::synth::default_bank().second) play(exact.data(), exact.size(), nullptr, 0);
  return 0;
}
