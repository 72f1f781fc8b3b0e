// The C interface of the FM sound.
#include <memory>
#include <cstring>
#include <new>
#include <string>

#include "opl_render.h"
#include "varnook/varnook.h"

// The two strings hold the text whose c_str varnook_opl_missing and varnook_opl_warnings return,
// so those pointers stay owned by the player.
struct varnook_opl {
  varnook::synth::OplRenderer renderer;
  std::string missing, warnings;
};

namespace {

// The text is cut to size - 1 bytes and always terminated. For example, with size 4, "out of
// memory" becomes "out".
void put_error(const std::string& text, char* error, size_t size) {
  if (!error || size == 0) return;
  size_t n = std::min(text.size(), size - 1);
  std::memcpy(error, text.data(), n);
  error[n] = '\0';
}

}  // namespace

extern "C" int varnook_opl_open(const unsigned char* midi, size_t midi_size, const unsigned char* bank,
                                size_t bank_size, unsigned rate, unsigned loops, varnook_opl** player,
                                char* error, size_t error_size) {
  // The same as varnook_opl_open_with at the default limit and with no options.
  return varnook_opl_open_with(midi, midi_size, bank, bank_size, rate, loops, VARNOOK_OPL_MAX_SECONDS, 0, player,
                               error, error_size);
}

extern "C" int varnook_opl_open_with(const unsigned char* midi, size_t midi_size, const unsigned char* bank,
                                     size_t bank_size, unsigned rate, unsigned loops, unsigned max_seconds,
                                     unsigned options, varnook_opl** player, char* error, size_t error_size) {
  // Cleared first, so every failure leaves the caller with null.
  if (player) *player = nullptr;
  if (options & ~unsigned(VARNOOK_OPL_FILL_MISSING)) {
    put_error("unknown option bits", error, error_size);
    return VARNOOK_INVALID_ARGUMENT;
  }
  // A null pointer is accepted only with a zero size. The MIDI then points at a static byte, while
  // a null bank means the default bank.
  if (!player || (!midi && midi_size) || (!bank && bank_size)) {
    put_error("a null pointer where data is needed", error, error_size);
    return VARNOOK_INVALID_ARGUMENT;
  }
  try {
    auto made = std::make_unique<varnook_opl>();
    static const unsigned char nothing = 0;
    std::string text =
        made->renderer.open(midi ? midi : &nothing, midi_size, bank, bank_size, rate, loops, max_seconds,
                            (options & VARNOOK_OPL_FILL_MISSING) != 0);
    if (!text.empty()) {
      put_error(text, error, error_size);
      // too_long() tells a refused length apart from bytes that could not be read.
      return made->renderer.too_long() ? VARNOOK_OPL_TOO_LONG : VARNOOK_OPL_UNREADABLE;
    }
    made->warnings = made->renderer.warnings();
    *player = made.release();
    return VARNOOK_OK;
  } catch (const std::bad_alloc&) {
    put_error("out of memory", error, error_size);
    return VARNOOK_NO_MEMORY;
  }
}

extern "C" size_t varnook_opl_render(varnook_opl* player, short* pcm, size_t frames) {
  if (!player || !pcm) return 0;
  return player->renderer.render(pcm, frames);
}

extern "C" unsigned long long varnook_opl_length(const varnook_opl* player) {
  return player ? player->renderer.length() : 0;
}

extern "C" const char* varnook_opl_missing(varnook_opl* player) {
  if (!player) return "";
  // Rebuilt on each call as space-separated "bank:patch" pairs, such as "0:30 127:35", so the last
  // pointer returned changes.
  player->missing.clear();
  for (auto [bank, patch] : player->renderer.missing()) {
    if (!player->missing.empty()) player->missing += ' ';
    player->missing += std::to_string(bank) + ":" + std::to_string(patch);
  }
  return player->missing.c_str();
}

extern "C" const char* varnook_opl_warnings(const varnook_opl* player) {
  return player ? player->warnings.c_str() : "";
}

extern "C" void varnook_opl_close(varnook_opl* player) { delete player; }
