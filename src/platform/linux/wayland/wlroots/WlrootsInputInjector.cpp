#include "platform/linux/wayland/wlroots/WlrootsInputInjector.h"

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/linux/dbus/SdBusHandles.h"
#include "platform/linux/input/Keysyms.h"
#include "virtual-keyboard-unstable-v1-client.h"
#include "wlr-virtual-pointer-unstable-v1-client.h"

namespace orvo::platform::wlroots {

void destroyPointerManager(zwlr_virtual_pointer_manager_v1* manager) { zwlr_virtual_pointer_manager_v1_destroy(manager); }
void destroyPointer(zwlr_virtual_pointer_v1* pointer) { zwlr_virtual_pointer_v1_destroy(pointer); }
void destroyKeyboardManager(zwp_virtual_keyboard_manager_v1* manager) { zwp_virtual_keyboard_manager_v1_destroy(manager); }
void destroyKeyboard(zwp_virtual_keyboard_v1* keyboard) { zwp_virtual_keyboard_v1_destroy(keyboard); }
void destroyCallback(wl_callback* callback) { wl_callback_destroy(callback); }

namespace {

// The Control bit of the keymap's modifier masks: the real modifiers come first, in the
// fixed order Shift, Lock, Control.
constexpr std::uint32_t kControlMask = 1u << 2;
// What one wheel click of a mouse moves on an axis (libinput's usual 15 degrees).
constexpr double kWheelStep = 15.0;

std::uint32_t milliseconds() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

bool isC1(char32_t scalar) { return scalar >= 0x80 && scalar <= 0x9F; }

void onSyncDone(void* data, wl_callback*, std::uint32_t) {
  static_cast<WlrootsInputInjector*>(data)->keymapAnswered();
}
const wl_callback_listener kSyncListener = {onSyncDone};

}  // namespace

WlrootsInputInjector::WlrootsInputInjector(WaylandGlobals& globals, Logger& logger,
                                           std::function<std::optional<Rect>()> layoutBounds)
    : globals_(globals), logger_(logger), layoutBounds_(std::move(layoutBounds)) {
  if (!globals_.seat()) {
    logLine(logger_, "OrvoHost: the compositor offers no seat; remote input is unavailable");
    return;
  }
  pointerManager_.reset(static_cast<zwlr_virtual_pointer_manager_v1*>(
      globals_.bind(zwlr_virtual_pointer_manager_v1_interface, 1)));
  if (pointerManager_) {
    pointer_.reset(zwlr_virtual_pointer_manager_v1_create_virtual_pointer(pointerManager_.get(), globals_.seat()));
  } else {
    logLine(logger_, "OrvoHost: the compositor offers no virtual pointer (zwlr_virtual_pointer_manager_v1); remote "
                     "pointer input is unavailable");
  }
  keyboardManager_.reset(static_cast<zwp_virtual_keyboard_manager_v1*>(
      globals_.bind(zwp_virtual_keyboard_manager_v1_interface, 1)));
  if (keyboardManager_) {
    keyboard_.reset(zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboardManager_.get(), globals_.seat()));
    // A virtual keyboard must have a keymap before its first key.
    if (!uploadKeymap()) keyboard_.reset();
  } else {
    logLine(logger_, "OrvoHost: the compositor offers no virtual keyboard (zwp_virtual_keyboard_manager_v1); remote "
                     "keyboard input is unavailable");
  }
  globals_.flush();
}

WlrootsInputInjector::~WlrootsInputInjector() {
  releaseAll();
  keymapSync_.reset();
  keyboard_.reset();
  pointer_.reset();
  if (connected()) globals_.flush();
}

bool WlrootsInputInjector::connected() const { return wl_display_get_error(globals_.display()) == 0; }

bool WlrootsInputInjector::available() const { return pointer_ && keyboard_ && connected(); }

bool WlrootsInputInjector::uploadKeymap() {
  const std::string text = keymap_.text();
  dbus::UniqueFd fd(memfd_create("orvo-keymap", MFD_CLOEXEC));
  if (!fd) {
    logLine(logger_, "OrvoHost: cannot make the virtual keyboard's keymap:", std::strerror(errno));
    return false;
  }
  // The compositor reads it as a C string: the size counts the final NUL.
  const std::size_t size = text.size() + 1;
  for (std::size_t written = 0; written < size;) {
    const ssize_t count = ::write(fd.get(), text.c_str() + written, size - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      logLine(logger_, "OrvoHost: cannot write the virtual keyboard's keymap:", std::strerror(errno));
      return false;
    }
    written += static_cast<std::size_t>(count);
  }
  // The request carries a copy of the descriptor; ours closes here.
  zwp_virtual_keyboard_v1_keymap(keyboard_.get(), WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd.get(),
                                 static_cast<std::uint32_t>(size));
  keymapSync_.reset(wl_display_sync(globals_.display()));
  wl_callback_add_listener(keymapSync_.get(), &kSyncListener, this);
  return true;
}

void WlrootsInputInjector::keymapAnswered() {
  keymapSync_.reset();
  keymapAnsweredAt_ = std::chrono::steady_clock::now();
}

// The sync answer tells that the compositor has read the upload; clients read the keymap
// it passes on in their own time, hence the margin after it (keymapSettle).
bool WlrootsInputInjector::keymapSettling() const {
  return keymapSync_ || std::chrono::steady_clock::now() - keymapAnsweredAt_ < keymapSettle;
}

// Pointer

void WlrootsInputInjector::button(std::uint32_t code, bool pressed) {
  // The compositor counts the presses of all the seat's pointers, not per button: a
  // second press of a held button, or a release of one not held here, would leave its
  // count (and the implicit grab that goes with it) wrong.
  const auto held = std::find(heldButtons_.begin(), heldButtons_.end(), code);
  if (pressed == (held != heldButtons_.end())) return;
  zwlr_virtual_pointer_v1_button(pointer_.get(), milliseconds(), code,
                                 pressed ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
  zwlr_virtual_pointer_v1_frame(pointer_.get());
  if (pressed) {
    heldButtons_.push_back(code);
  } else {
    heldButtons_.erase(held);
  }
}

bool WlrootsInputInjector::postMouse(MouseEventType type, MouseButton which, Point at, std::int64_t clickCount) {
  if (!pointer_ || !connected()) return false;
  const std::uint32_t code = which == MouseButton::secondary ? BTN_RIGHT : BTN_LEFT;
  const auto box = layoutBounds_ ? layoutBounds_() : std::nullopt;
  const bool placeable = std::isfinite(at.x) && std::isfinite(at.y) && box && box->width >= 1 && box->height >= 1;
  if (!placeable) {
    // A release goes out whatever the point, where the pointer is: a button must never
    // stay down.
    if (type != MouseEventType::up) return false;
    button(code, false);
    return globals_.flush();
  }
  // The point falls in the pixel that contains it; a point off the layout goes to the
  // nearest pixel of its edge.
  Point target{std::clamp(std::floor(at.x), box->x, box->x + box->width - 1),
               std::clamp(std::floor(at.y), box->y, box->y + box->height - 1)};
  // Clients count multiple clicks by time and by distance from the first press: every
  // click of a double or triple click lands where the first one did.
  const bool isClick = clickCount >= 1 && type != MouseEventType::dragged;
  if (isClick && clickCount > 1 && lastClickAt_) target = *lastClickAt_;
  if (isClick && type == MouseEventType::down) lastClickAt_ = target;

  // Absolute motion is a fraction of the extent, mapped by the compositor onto the whole
  // layout: whole pixels within the box give that pixel exactly.
  zwlr_virtual_pointer_v1_motion_absolute(pointer_.get(), milliseconds(), static_cast<std::uint32_t>(target.x - box->x),
                                          static_cast<std::uint32_t>(target.y - box->y),
                                          static_cast<std::uint32_t>(box->width),
                                          static_cast<std::uint32_t>(box->height));
  zwlr_virtual_pointer_v1_frame(pointer_.get());
  switch (type) {
    case MouseEventType::down: button(code, true); break;
    case MouseEventType::up: button(code, false); break;
    case MouseEventType::dragged: break;  // the motion, with whatever is held
  }
  return globals_.flush();
}

bool WlrootsInputInjector::postScroll(std::int32_t deltaY, std::int32_t deltaX) {
  if (!pointer_ || !connected()) return false;
  // Positive deltas scroll toward the top and the left edge: negative axis values.
  const std::int64_t clicks[2] = {-vertical_.add(deltaY), -horizontal_.add(deltaX)};
  const std::uint32_t axes[2] = {WL_POINTER_AXIS_VERTICAL_SCROLL, WL_POINTER_AXIS_HORIZONTAL_SCROLL};
  // One click per frame, as a wheel gives them: GTK 4.8 takes one step from a frame
  // whatever its discrete count, and one axis only.
  for (int axis = 0; axis < 2; ++axis) {
    const std::int32_t step = clicks[axis] > 0 ? 1 : -1;
    for (std::int64_t i = 0; i < std::llabs(clicks[axis]); ++i) {
      zwlr_virtual_pointer_v1_axis_source(pointer_.get(), WL_POINTER_AXIS_SOURCE_WHEEL);
      zwlr_virtual_pointer_v1_axis_discrete(pointer_.get(), milliseconds(), axes[axis],
                                            wl_fixed_from_double(kWheelStep * step), step);
      zwlr_virtual_pointer_v1_frame(pointer_.get());
    }
  }
  return globals_.flush();
}

// Keyboard

void WlrootsInputInjector::tap(std::uint32_t keycode, bool control) {
  // Virtual keyboard keys are evdev codes: the xkb key code less 8.
  const std::uint32_t key = keycode - 8;
  if (control) zwp_virtual_keyboard_v1_modifiers(keyboard_.get(), kControlMask, 0, 0, 0);
  zwp_virtual_keyboard_v1_key(keyboard_.get(), milliseconds(), key, WL_KEYBOARD_KEY_STATE_PRESSED);
  zwp_virtual_keyboard_v1_key(keyboard_.get(), milliseconds(), key, WL_KEYBOARD_KEY_STATE_RELEASED);
  if (control) zwp_virtual_keyboard_v1_modifiers(keyboard_.get(), 0, 0, 0, 0);
}

bool WlrootsInputInjector::postKey(std::uint16_t virtualKeyCode) {
  const auto keysym = keysymForVirtualKey(virtualKeyCode);
  if (!keysym || !keyboard_ || !connected()) return false;
  // The editing keys are in every keymap: typed at once. Only the first keymap could
  // still be settling, and only for a moment after the injector was made.
  tap(*keymap_.keycodeOf(*keysym), false);
  return globals_.flush();
}

bool WlrootsInputInjector::postCharacter(char32_t scalar) {
  if (isC1(scalar)) {
    // C1 controls have no key and no meaning an application would act on.
    logLine(logger_, "OrvoHost: dropped control character", static_cast<std::uint32_t>(scalar));
    return false;
  }
  const bool control = scalar >= 0x01 && scalar < 0x20 && !hasOwnKey(scalar);
  const auto keysym = keysymForScalar(control ? controlBase(scalar) : scalar);
  if (!keysym || !keyboard_ || !connected()) return false;
  // A key the keymap has is typed at once, as postKey does; else the upload is made now
  // and the character typed by a later call.
  if (const auto keycode = keymap_.keycodeOf(*keysym)) {
    tap(*keycode, control);
    return globals_.flush();
  }
  return postCharacters(std::u32string_view(&scalar, 1)) == 1 && connected();
}

std::size_t WlrootsInputInjector::postCharacters(std::u32string_view scalars) {
  scalars = scalars.substr(0, maxRunPerCall);
  // What each scalar types: nothing (skipped), its keysym, or Control and a letter.
  std::vector<std::optional<Stroke>> strokes;
  strokes.reserve(scalars.size());
  for (const char32_t scalar : scalars) {
    if (isC1(scalar)) {
      strokes.emplace_back();
    } else if (scalar >= 0x01 && scalar < 0x20 && !hasOwnKey(scalar)) {
      strokes.push_back(Stroke{*keysymForScalar(controlBase(scalar)), true});
    } else if (const auto keysym = keysymForScalar(scalar)) {
      strokes.push_back(Stroke{*keysym, false});
    } else {
      strokes.emplace_back();  // not a character that can be typed
    }
  }
  if (scalars.empty() || !keyboard_ || !connected()) return scalars.size();
  // A keymap just uploaded is not ready for keys; nothing is taken until it is.
  if (keymapSettling()) return 0;

  // Every scalar up to the first keysym without a key is typed now.
  std::size_t ready = 0;
  while (ready < strokes.size() && (!strokes[ready] || keymap_.keycodeOf(strokes[ready]->keysym))) ++ready;
  if (ready == 0) {
    // The rest of the run in one upload: its keys are ready when it is offered again.
    std::vector<Keysym> keysyms;
    for (const auto& stroke : strokes) {
      if (stroke) keysyms.push_back(stroke->keysym);
    }
    keymap_.prepare(keysyms);
    if (!uploadKeymap() || !globals_.flush()) return scalars.size();
    return 0;
  }
  std::size_t dropped = 0;
  for (std::size_t i = 0; i < ready; ++i) {
    if (!strokes[i]) {
      // C1 controls have no key and no meaning an application would act on: left out,
      // named once per run.
      dropped += isC1(scalars[i]) ? 1 : 0;
      continue;
    }
    tap(*keymap_.keycodeOf(strokes[i]->keysym), strokes[i]->control);
    // Flushed as it goes: a long run must not fill the connection's buffer.
    if ((i + 1) % flushEvery == 0 && !globals_.flush()) return scalars.size();
  }
  if (dropped > 0) logLine(logger_, "OrvoHost: dropped", dropped, "control characters (U+0080-U+009F)");
  globals_.flush();
  return ready;
}

void WlrootsInputInjector::releaseAll() {
  vertical_.reset();
  horizontal_.reset();
  if (!pointer_ || !connected()) {
    // Whatever was held went with the compositor.
    heldButtons_.clear();
    return;
  }
  if (heldButtons_.empty()) return;
  while (!heldButtons_.empty()) button(heldButtons_.back(), false);
  globals_.flush();
}

}  // namespace orvo::platform::wlroots
