#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/Log.h"
#include "platform/InputInjector.h"
#include "platform/linux/input/WheelAccumulator.h"
#include "platform/linux/wayland/wlroots/WaylandGlobals.h"
#include "platform/linux/wayland/wlroots/WlrootsKeymap.h"

struct wl_callback;
struct zwlr_virtual_pointer_manager_v1;
struct zwlr_virtual_pointer_v1;
struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;

namespace orvo::platform::wlroots {

void destroyPointerManager(zwlr_virtual_pointer_manager_v1* manager);
void destroyPointer(zwlr_virtual_pointer_v1* pointer);
void destroyKeyboardManager(zwp_virtual_keyboard_manager_v1* manager);
void destroyKeyboard(zwp_virtual_keyboard_v1* keyboard);
void destroyCallback(wl_callback* callback);

// Synthetic input on a wlroots compositor (sway and kin) through a virtual pointer
// (wlr-virtual-pointer) and a virtual keyboard (virtual-keyboard-unstable-v1) of the
// connection's seat.
//
// Pointer: absolute motion within the bounding box of all outputs (`layoutBounds`, global
// layout coordinates, the space of the points given), then the left (primary) or right
// (secondary) button; a drag is a motion with the button held. A point outside the box
// goes to the nearest pixel of its edge. Clients count multiple clicks themselves, from
// time and distance, so a click counted as the second or third of a series is posted
// where the first one was. A release goes out whatever the point, so no button stays down;
// a button is pressed and released only as this injector holds it, since the compositor
// counts presses across all pointers of the seat.
//
// Scroll: pixel deltas become wheel clicks (WheelAccumulator), each sent in a frame of its
// own as a discrete wheel step of 15 units, as a mouse wheel gives them. Positive deltaY
// scrolls toward the top, positive deltaX toward the left edge: negative axis values, as
// the protocol has them (GTK 4.8 reads discrete horizontal steps reversed, for a real
// wheel as well).
//
// Keys and characters: the virtual keyboard types key codes through a keymap the host
// uploads (WlrootsKeymap), one key per keysym. A character whose keysym has no key yet
// makes the keymap grow, uploaded once per run. Keys that follow an upload closely can be
// lost (keymapSettle), so after an upload keys wait until the compositor has answered a
// sync request sent behind it and keymapSettle more has passed. Meanwhile postCharacters
// takes nothing and the caller offers the run again later; postCharacter answers false
// for a character that needs an upload (the upload is made, so a later try types it).
// postKey and postCharacter type a key the keymap already has at once. C0 controls
// without a key of their own are typed as Control (the depressed modifier) and their
// letter; C1 controls are dropped with a log line.
//
// A compositor that went away, or one that does not offer the managers (logged once),
// leaves every post false. Main queue only; the connection is the main queue's, dispatched
// by its owner. The globals and the logger must outlive the injector.
class WlrootsInputInjector final : public InputInjector {
 public:
  // Measured on sway 1.7 with foot, 250 runs each needing an upload: keys sent right
  // after the upload were lost in bursts (35 to 112 of 251); after the sync answer alone,
  // the first key of the new keyboard was lost in 2 of 6 tries; 20 ms more lost none in
  // 4 tries, 50 ms none in 3. GTK 4 lost none in any case.
  static constexpr std::chrono::milliseconds keymapSettle{50};
  // At most this many characters per postCharacters call, flushed in groups of
  // flushEvery, so that a long run never fills the connection's buffer.
  static constexpr std::size_t maxRunPerCall = 256;
  static constexpr std::size_t flushEvery = 32;

  WlrootsInputInjector(WaylandGlobals& globals, Logger& logger, std::function<std::optional<Rect>()> layoutBounds);
  ~WlrootsInputInjector() override;
  WlrootsInputInjector(const WlrootsInputInjector&) = delete;
  WlrootsInputInjector& operator=(const WlrootsInputInjector&) = delete;

  // Both virtual devices made, on a live connection.
  bool available() const;

  bool postMouse(MouseEventType type, MouseButton button, Point at, std::int64_t clickCount) override;
  bool postScroll(std::int32_t deltaY, std::int32_t deltaX) override;
  bool postKey(std::uint16_t virtualKeyCode) override;
  bool postCharacter(char32_t scalar) override;
  std::size_t postCharacters(std::u32string_view scalars) override;
  void releaseAll() override;

  // Whether an uploaded keymap is not yet ready for keys (tests and diagnostics).
  bool keymapSettling() const;
  // The compositor answered the sync request that followed an upload.
  void keymapAnswered();

 private:
  struct Stroke {
    Keysym keysym = 0;
    bool control = false;  // typed with Control held
  };
  bool connected() const;
  bool uploadKeymap();
  void tap(std::uint32_t keycode, bool control);
  void button(std::uint32_t code, bool pressed);

  WaylandGlobals& globals_;
  Logger& logger_;
  std::function<std::optional<Rect>()> layoutBounds_;
  Owned<zwlr_virtual_pointer_manager_v1, destroyPointerManager> pointerManager_;
  Owned<zwlr_virtual_pointer_v1, destroyPointer> pointer_;
  Owned<zwp_virtual_keyboard_manager_v1, destroyKeyboardManager> keyboardManager_;
  Owned<zwp_virtual_keyboard_v1, destroyKeyboard> keyboard_;
  WlrootsKeymap keymap_;
  // The sync request that follows an upload, until answered; then when it was.
  Owned<wl_callback, destroyCallback> keymapSync_;
  std::chrono::steady_clock::time_point keymapAnsweredAt_;
  std::vector<std::uint32_t> heldButtons_;
  std::optional<Point> lastClickAt_;  // where the last click went down, as posted
  WheelAccumulator vertical_;
  WheelAccumulator horizontal_;
};

}  // namespace orvo::platform::wlroots
