// libFuzzer target: the bytes as a MIDI file for the FM renderer, with the
// default bank, a limit of a day and of a minute, and loops chosen by the
// input's size (0, 1, 3 or 2^32 - 1). A song opens with a length within its
// limit and renders, or is refused with its reason; the two limits agree.
// Time and memory are the fuzzer's -timeout and -rss_limit_mb.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "opl_render.h"
#include "varnook/varnook.h"

namespace {

constexpr unsigned kRate = 8000;

void fail(const char* what, const char* error) {
  std::fprintf(stderr, "%s (%s)\n", what, error);
  std::abort();
}

struct Opened {
  int status;
  unsigned long long frames;
};

// Opens the song and, when `play`, renders its first 0.1 s.
Opened open(const std::vector<std::uint8_t>& midi, unsigned loops, unsigned max_seconds, bool play) {
  varnook_opl* player = nullptr;
  char error[256] = "";
  int status = varnook_opl_open_with(midi.data(), midi.size(), nullptr, 0, kRate, loops, max_seconds, 0, &player,
                                     error, sizeof error);
  if (status == VARNOOK_OPL_TOO_LONG && std::string(error).rfind("MIDI: the song lasts ", 0) != 0)
    fail("a song too long that does not say how long", error);
  if (status != VARNOOK_OK) {
    if (status != VARNOOK_OPL_TOO_LONG && status != VARNOOK_OPL_UNREADABLE) fail("an unknown status", error);
    if (player != nullptr || error[0] == '\0') fail("a refusal without its reason, or with a player", error);
    return {status, 0};
  }
  unsigned long long frames = varnook_opl_length(player);
  if (frames > (unsigned long long)max_seconds * kRate + 1) fail("a song longer than its limit opened", "");
  std::string warnings = varnook_opl_warnings(player);
  if (!warnings.empty() && warnings.rfind("song cut at 500,000 events, at ", 0) != 0)
    fail("an unknown warning", warnings.c_str());
  std::vector<short> pcm(2 * 800);
  if (play && varnook_opl_render(player, pcm.data(), 800) != (frames < 800 ? frames : 800))
    fail("a render shorter than asked before the end", "");
  varnook_opl_close(player);
  return {status, frames};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (varnook::synth::default_bank().second == 0) return 0;
  std::vector<std::uint8_t> exact(data, data + size);  // a read past the end is caught
  static const unsigned kLoops[4] = {0, 1, 3, UINT_MAX};
  unsigned loops = kLoops[size % 4];
  Opened day = open(exact, loops, VARNOOK_OPL_MAX_SECONDS, true);
  Opened minute = open(exact, loops, 60, false);
  if (day.status == VARNOOK_OPL_UNREADABLE) {
    if (minute.status != VARNOOK_OPL_UNREADABLE) fail("a song unreadable under one limit only", "");
  } else if (day.status == VARNOOK_OK && day.frames + 1 < 60ull * kRate && minute.status != VARNOOK_OK) {
    fail("a song under a minute refused at a minute", "");
  } else if ((day.status == VARNOOK_OPL_TOO_LONG || day.frames > 60ull * kRate + 1) &&
             minute.status != VARNOOK_OPL_TOO_LONG) {
    fail("a song over a minute opened at a minute", "");
  }
  return 0;
}
