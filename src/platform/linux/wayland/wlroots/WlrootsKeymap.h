#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/linux/input/Keysyms.h"

namespace orvo::platform::wlroots {

// The keymap of the host's virtual keyboard on a wlroots compositor. Such a keyboard types
// key codes through a keymap the host gives it, so every keysym the host types needs a key
// of its own: one single-level key per keysym, nothing else on it, so no modifier or
// layout state can change what it types.
//
// The editing keys (BackSpace, Return, Escape, Left, Right, Up, Down, Tab, Delete) and
// Control_L (the Control modifier, held for control characters typed as Control and a
// letter) always sit on their usual evdev keys, so applications that read key codes see
// the keys they expect. Every other keysym gets one of the spare key codes when first
// needed and keeps it while the keymap grows; when a run would take more than
// maxExtraKeys spare keys, the keymap starts over with the keysyms of that run alone.
// Key codes stay below 256, the limit of X11 clients (Xwayland).
//
// Pure: builds the keymap text; sending it is the injector's part.
class WlrootsKeymap {
 public:
  static constexpr std::size_t maxExtraKeys = 200;
  // xkb key codes (evdev code + 8).
  static constexpr std::uint32_t controlKeycode = 37;

  struct Prepared {
    // How many of the keysyms given, from the first, now have a key.
    std::size_t covered = 0;
    // Whether the keymap changed (and must be sent again).
    bool changed = false;
  };

  // Gives a key to every keysym of the run that has none. A run with more distinct new
  // keysyms than maxExtraKeys is covered up to the first that does not fit.
  Prepared prepare(std::span<const Keysym> keysyms);
  // The xkb key code that types `keysym`, or nothing.
  std::optional<std::uint32_t> keycodeOf(Keysym keysym) const;
  // The spare keys in use.
  std::size_t extraKeyCount() const { return extras_.size(); }
  // The keymap in xkb text format (XKB_KEYMAP_FORMAT_TEXT_V1), without the final NUL.
  std::string text() const;

 private:
  struct Key {
    Keysym keysym;
    std::uint32_t keycode;
  };
  std::optional<std::uint32_t> extraKeycodeOf(Keysym keysym) const;
  // The next spare key code, for the extraKeyCount()-th extra key.
  static std::uint32_t spareKeycode(std::size_t index);

  std::vector<Key> extras_;
};

}  // namespace orvo::platform::wlroots
