#include "platform/linux/wayland/wlroots/WlrootsKeymap.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/input/Keysyms.h"

namespace orvo::platform::wlroots {
namespace {

using Context = std::unique_ptr<xkb_context, decltype(&xkb_context_unref)>;
using Keymap = std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)>;
using State = std::unique_ptr<xkb_state, decltype(&xkb_state_unref)>;

Keymap compile(const WlrootsKeymap& keymap) {
  static Context context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES), &xkb_context_unref);
  const std::string text = keymap.text();
  return Keymap(xkb_keymap_new_from_string(context.get(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                           XKB_KEYMAP_COMPILE_NO_FLAGS),
                &xkb_keymap_unref);
}

// Each keysym has a key of its own, below 256, that gives exactly that keysym at its only
// level, as the compositor and its clients will read the keymap.
void expectEachTyped(const WlrootsKeymap& keymap, const std::vector<Keysym>& keysyms) {
  const auto compiled = compile(keymap);
  ASSERT_NE(compiled, nullptr) << keymap.text();
  std::set<std::uint32_t> keycodes;
  for (const Keysym keysym : keysyms) {
    const auto keycode = keymap.keycodeOf(keysym);
    ASSERT_TRUE(keycode) << std::hex << keysym;
    EXPECT_LE(*keycode, 255u);
    EXPECT_EQ(xkb_keymap_num_levels_for_key(compiled.get(), *keycode, 0), 1u) << std::hex << keysym;
    const xkb_keysym_t* syms = nullptr;
    const int count = xkb_keymap_key_get_syms_by_level(compiled.get(), *keycode, 0, 0, &syms);
    ASSERT_EQ(count, 1) << std::hex << keysym;
    EXPECT_EQ(syms[0], keysym) << std::hex << keysym;
    keycodes.insert(*keycode);
  }
  std::set<Keysym> distinct(keysyms.begin(), keysyms.end());
  EXPECT_EQ(keycodes.size(), distinct.size()) << "two keysyms share a key";
}

std::vector<Keysym> keysymsOf(std::u32string_view text) {
  std::vector<Keysym> keysyms;
  for (const char32_t scalar : text) keysyms.push_back(*keysymForScalar(scalar));
  return keysyms;
}

TEST(WlrootsKeymapTest, EveryCharacterHasAKeyThatTypesExactlyIt) {
  const std::u32string_view cases[] = {
      U"ABCXYZabcxyz0123456789",
      U" !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~",
      U"Grüße àéîõçÿ ß§°±µ¶×÷",
      U"Привет Ёё Жж",
      U"你好世界",
      U"😀🎉\U0010FFFD",
      U"€ŁŒœ‰–—“”…",
  };
  for (std::size_t index = 0; index < std::size(cases); ++index) {
    SCOPED_TRACE(testing::Message() << "case " << index);
    const auto text = cases[index];
    WlrootsKeymap keymap;
    const auto keysyms = keysymsOf(text);
    const auto prepared = keymap.prepare(keysyms);
    EXPECT_EQ(prepared.covered, keysyms.size());
    EXPECT_TRUE(prepared.changed);
    expectEachTyped(keymap, keysyms);
  }
}

TEST(WlrootsKeymapTest, EveryNamedKeysymIsReadBackAsItself) {
  // xkbcommon's names of Latin-1 and Unicode keysyms ("section", "Babovedot") must read
  // back as the same keysym inside a keymap, keywords of its grammar included.
  std::vector<Keysym> named;
  for (char32_t scalar = 0x20; scalar < 0x30000; ++scalar) {
    const auto keysym = keysymForScalar(scalar);
    if (!keysym) continue;
    char name[64];
    xkb_keysym_get_name(*keysym, name, sizeof name);
    const bool unicodeName = name[0] == 'U' && std::isxdigit(static_cast<unsigned char>(name[1]));
    if (scalar <= 0xFF || !unicodeName) named.push_back(*keysym);
  }
  ASSERT_GT(named.size(), 800u);
  for (std::size_t start = 0; start < named.size(); start += WlrootsKeymap::maxExtraKeys) {
    const std::vector<Keysym> chunk(named.begin() + static_cast<std::ptrdiff_t>(start),
                                    named.begin() + static_cast<std::ptrdiff_t>(
                                                        std::min(named.size(), start + WlrootsKeymap::maxExtraKeys)));
    WlrootsKeymap keymap;
    ASSERT_EQ(keymap.prepare(chunk).covered, chunk.size());
    expectEachTyped(keymap, chunk);
  }
}

TEST(WlrootsKeymapTest, EditingKeysAndControlAreFixedAndControlIsTheModifier) {
  WlrootsKeymap keymap;
  const std::vector<Keysym> editing = {XKB_KEY_BackSpace, XKB_KEY_Return, XKB_KEY_Escape, XKB_KEY_Left,
                                       XKB_KEY_Right,     XKB_KEY_Up,     XKB_KEY_Down,   XKB_KEY_Tab,
                                       XKB_KEY_Delete,    XKB_KEY_Control_L};
  // They need no change of the first keymap, and a run of letters does not move them.
  EXPECT_FALSE(keymap.prepare(editing).changed);
  EXPECT_EQ(keymap.keycodeOf(XKB_KEY_BackSpace), 22u);  // evdev KEY_BACKSPACE
  EXPECT_EQ(keymap.keycodeOf(XKB_KEY_Left), 113u);      // evdev KEY_LEFT
  keymap.prepare(keysymsOf(U"abc"));
  expectEachTyped(keymap, editing);

  // Control_L sets Control, and a letter keeps its keysym with Control held.
  const auto compiled = compile(keymap);
  ASSERT_NE(compiled, nullptr);
  State state(xkb_state_new(compiled.get()), &xkb_state_unref);
  xkb_state_update_key(state.get(), WlrootsKeymap::controlKeycode, XKB_KEY_DOWN);
  EXPECT_EQ(xkb_state_mod_name_is_active(state.get(), XKB_MOD_NAME_CTRL, XKB_STATE_MODS_DEPRESSED), 1);
  State control(xkb_state_new(compiled.get()), &xkb_state_unref);
  const xkb_mod_mask_t mask = 1u << xkb_keymap_mod_get_index(compiled.get(), XKB_MOD_NAME_CTRL);
  EXPECT_EQ(mask, 4u);  // the mask the injector sends
  xkb_state_update_mask(control.get(), mask, 0, 0, 0, 0, 0);
  EXPECT_EQ(xkb_state_key_get_one_sym(control.get(), *keymap.keycodeOf('c')), static_cast<xkb_keysym_t>('c'));
}

TEST(WlrootsKeymapTest, GrowingKeepsEarlierKeys) {
  WlrootsKeymap keymap;
  const auto first = keysymsOf(U"Hello");
  ASSERT_TRUE(keymap.prepare(first).changed);
  std::vector<std::uint32_t> before;
  for (const Keysym keysym : first) before.push_back(*keymap.keycodeOf(keysym));

  EXPECT_FALSE(keymap.prepare(keysymsOf(U"olleH")).changed);  // nothing new
  const auto second = keysymsOf(U"Привет, world");
  const auto prepared = keymap.prepare(second);
  EXPECT_TRUE(prepared.changed);
  EXPECT_EQ(prepared.covered, second.size());
  for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(keymap.keycodeOf(first[i]), before[i]);
  std::vector<Keysym> all = first;
  all.insert(all.end(), second.begin(), second.end());
  expectEachTyped(keymap, all);
}

TEST(WlrootsKeymapTest, AFullKeymapStartsOverWithTheRunAlone) {
  std::vector<Keysym> cjk;
  for (char32_t scalar = 0x4E00; scalar < 0x4E00 + 2 * WlrootsKeymap::maxExtraKeys + 10; ++scalar) {
    cjk.push_back(*keysymForScalar(scalar));
  }
  const std::vector<Keysym> fill(cjk.begin(), cjk.begin() + WlrootsKeymap::maxExtraKeys - 2);
  WlrootsKeymap keymap;
  ASSERT_EQ(keymap.prepare(fill).covered, fill.size());

  // Room for two more: grown.
  const std::vector<Keysym> two = keysymsOf(U"xy");
  EXPECT_EQ(keymap.prepare(two).covered, 2u);
  EXPECT_EQ(keymap.extraKeyCount(), WlrootsKeymap::maxExtraKeys);
  EXPECT_TRUE(keymap.keycodeOf(fill.front()));

  // One past the bound: only this run's keysyms (one already known, one new, editing keys
  // fixed) are left.
  const std::vector<Keysym> run = {two[0], XKB_KEY_Return, 'z'};
  const auto restarted = keymap.prepare(run);
  EXPECT_TRUE(restarted.changed);
  EXPECT_EQ(restarted.covered, run.size());
  EXPECT_EQ(keymap.extraKeyCount(), 2u);
  EXPECT_FALSE(keymap.keycodeOf(fill.front()));
  expectEachTyped(keymap, run);

  // A run that alone passes the bound is covered up to the first keysym that does not fit;
  // repeats and fixed keys along the way take no spare key.
  std::vector<Keysym> huge = {cjk[0], XKB_KEY_BackSpace, cjk[0]};
  huge.insert(huge.end(), cjk.begin() + 1, cjk.end());
  const auto partial = keymap.prepare(huge);
  EXPECT_EQ(partial.covered, 3 + WlrootsKeymap::maxExtraKeys - 1);
  EXPECT_EQ(keymap.extraKeyCount(), WlrootsKeymap::maxExtraKeys);
  expectEachTyped(keymap, std::vector<Keysym>(huge.begin(), huge.begin() + static_cast<std::ptrdiff_t>(partial.covered)));
  EXPECT_FALSE(keymap.keycodeOf(huge[partial.covered]));
}

}  // namespace
}  // namespace orvo::platform::wlroots
