#include "platform/linux/wayland/wlroots/WlrootsKeymap.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <cstdio>

namespace orvo::platform::wlroots {
namespace {

struct FixedKey {
  Keysym keysym;
  std::uint32_t keycode;  // xkb: evdev + 8
};
// The usual evdev keys of the editing keys and of Control_L.
constexpr std::array<FixedKey, 10> kFixedKeys = {{
    {XKB_KEY_Escape, 9},
    {XKB_KEY_BackSpace, 22},
    {XKB_KEY_Tab, 23},
    {XKB_KEY_Return, 36},
    {XKB_KEY_Control_L, WlrootsKeymap::controlKeycode},
    {XKB_KEY_Up, 111},
    {XKB_KEY_Left, 113},
    {XKB_KEY_Right, 114},
    {XKB_KEY_Down, 116},
    {XKB_KEY_Delete, 119},
}};

constexpr std::uint32_t kFirstKeycode = 9;  // 8 is evdev's KEY_RESERVED
constexpr std::uint32_t kLastKeycode = 255;

constexpr bool isFixedKeycode(std::uint32_t keycode) {
  return std::any_of(kFixedKeys.begin(), kFixedKeys.end(), [&](const FixedKey& key) { return key.keycode == keycode; });
}

constexpr auto kSpareKeycodes = [] {
  std::array<std::uint32_t, kLastKeycode - kFirstKeycode + 1 - kFixedKeys.size()> spare{};
  std::size_t next = 0;
  for (std::uint32_t keycode = kFirstKeycode; keycode <= kLastKeycode; ++keycode) {
    if (!isFixedKeycode(keycode)) spare[next++] = keycode;
  }
  return spare;
}();
static_assert(kSpareKeycodes.size() >= WlrootsKeymap::maxExtraKeys);

std::string keysymName(Keysym keysym) {
  // Unicode keysyms without a name of their own come out as "U1F600", which xkbcommon
  // reads back as the same keysym.
  char name[64];
  if (xkb_keysym_get_name(keysym, name, sizeof name) < 0) return "NoSymbol";
  return name;
}

void appendKey(std::string& keycodes, std::string& symbols, std::uint32_t keycode, Keysym keysym) {
  char line[128];
  std::snprintf(line, sizeof line, "  <K%03u> = %u;\n", keycode, keycode);
  keycodes += line;
  std::snprintf(line, sizeof line, "  key <K%03u> { [ %s ] };\n", keycode, keysymName(keysym).c_str());
  symbols += line;
}

}  // namespace

std::optional<std::uint32_t> WlrootsKeymap::keycodeOf(Keysym keysym) const {
  for (const auto& key : kFixedKeys) {
    if (key.keysym == keysym) return key.keycode;
  }
  return extraKeycodeOf(keysym);
}

std::optional<std::uint32_t> WlrootsKeymap::extraKeycodeOf(Keysym keysym) const {
  const auto found = std::find_if(extras_.begin(), extras_.end(), [&](const Key& key) { return key.keysym == keysym; });
  if (found == extras_.end()) return std::nullopt;
  return found->keycode;
}

std::uint32_t WlrootsKeymap::spareKeycode(std::size_t index) { return kSpareKeycodes[index]; }

WlrootsKeymap::Prepared WlrootsKeymap::prepare(std::span<const Keysym> keysyms) {
  std::vector<Keysym> missing;
  for (const Keysym keysym : keysyms) {
    if (!keycodeOf(keysym) && std::find(missing.begin(), missing.end(), keysym) == missing.end()) {
      missing.push_back(keysym);
    }
  }
  if (missing.empty()) return {keysyms.size(), false};
  if (extras_.size() + missing.size() <= maxExtraKeys) {
    // Growing keeps every earlier key where it was.
    for (const Keysym keysym : missing) extras_.push_back({keysym, spareKeycode(extras_.size())});
    return {keysyms.size(), true};
  }
  // Full: the keysyms of this run are the best guess of what comes next.
  extras_.clear();
  std::size_t covered = 0;
  for (; covered < keysyms.size(); ++covered) {
    const Keysym keysym = keysyms[covered];
    if (keycodeOf(keysym)) continue;
    if (extras_.size() == maxExtraKeys) break;
    extras_.push_back({keysym, spareKeycode(extras_.size())});
  }
  return {covered, true};
}

std::string WlrootsKeymap::text() const {
  std::string keycodes;
  std::string symbols;
  for (const auto& key : kFixedKeys) appendKey(keycodes, symbols, key.keycode, key.keysym);
  for (const auto& key : extras_) appendKey(keycodes, symbols, key.keycode, key.keysym);
  char control[64];
  std::snprintf(control, sizeof control, "  modifier_map Control { <K%03u> };\n", controlKeycode);
  return "xkb_keymap {\n"
         "xkb_keycodes \"orvo\" {\n"
         "  minimum = 8;\n"
         "  maximum = 255;\n" +
         keycodes +
         "};\n"
         "xkb_types \"orvo\" { include \"complete\" };\n"
         "xkb_compatibility \"orvo\" { include \"complete\" };\n"
         "xkb_symbols \"orvo\" {\n" +
         symbols + control +
         "};\n"
         "};\n";
}

}  // namespace orvo::platform::wlroots
