#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Log.h"
#include "platform/WindowServer.h"
#include "platform/linux/wayland/wlroots/SwayIpc.h"

namespace orvo::platform::wlroots {

class WaylandGlobals;

// Window pictures of a wlroots compositor through screencopy: the window's rectangle of the
// output it is on, as shown (so only composited capture exists here: a window covered by
// another shows what covers it, as composited capture on X11 does; both modes give that).
//
// Each window has a screencopy manager of its own, because the compositor keeps the damage
// it reports per manager, and two buffers in shared memory, reused while its size stays:
// the picture handed out and the one being filled. After each picture a copy that waits
// for damage is left with the compositor; when it completes, the window may have drawn,
// and comparing its rows with the last picture tells which rows did (the compositor's
// damage covers the whole output, other windows' drawing included). Until it completes
// nothing changed, so a still window costs nothing and its kept frame answers.
//
// The capturer finds each window's rectangle itself (in the layout's global coordinates;
// the outputs' places in the layout from sway's IPC, or the first output at the origin),
// and only when it may have changed: while the copy waiting for damage is still waiting,
// nothing on the output was drawn, so no window there moved, resized or closed. A held
// request for a still window then costs no question to the compositor at all.
//
// Capture queue only: it has its own connection to the compositor, made at the first
// capture and again (at most once a second) after the compositor went away.
class WlrootsCapturer final : public WindowCapturer {
 public:
  // `locate` gives a window's rectangle now (nothing when it is gone or has none).
  WlrootsCapturer(Logger& logger, std::optional<SwayIpc> ipc,
                  std::function<std::optional<Rect>(std::uint32_t window)> locate);
  ~WlrootsCapturer() override;
  WlrootsCapturer(const WlrootsCapturer&) = delete;
  WlrootsCapturer& operator=(const WlrootsCapturer&) = delete;

  std::optional<ImageView> captureWindow(std::uint32_t window, const std::optional<Rect>& bounds,
                                         CaptureMode mode) override;
  PictureChanges takeChanges(std::uint32_t window, const std::optional<Rect>& bounds, CaptureMode mode) override;
  std::optional<bool> changePending(std::uint32_t window, CaptureMode mode) override;
  std::optional<ImageView> captureRows(std::uint32_t window, const std::optional<Rect>& bounds, CaptureMode mode,
                                       const std::vector<RowSpan>& rows) override;
  bool usesBounds() const override { return false; }

  // Pictures copied from the compositor so far (for tests and benchmarks).
  std::uint64_t copies() const { return copies_; }

  struct Frame;
  struct Window;

 private:
  struct Region {
    std::string output;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const Region&, const Region&) = default;
  };
  bool connected();
  std::optional<Region> regionOf(std::uint32_t window);
  Window* windowFor(std::uint32_t window, const Region& region);
  bool copyNow(Window& window);
  void arm(Window& window);
  void lose(const std::string& why);

  Logger& logger_;
  std::optional<SwayIpc> ipc_;
  std::function<std::optional<Rect>(std::uint32_t)> locate_;
  std::unique_ptr<WaylandGlobals> globals_;
  std::vector<SwayOutput> outputs_;
  std::map<std::uint32_t, std::unique_ptr<Window>> windows_;
  std::chrono::steady_clock::time_point lastAttempt_{};
  bool lostLogged_ = false;
  std::uint64_t copies_ = 0;
};

}  // namespace orvo::platform::wlroots
