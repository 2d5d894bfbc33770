#pragma once

#include <asio/io_context.hpp>
#include <memory>
#include <optional>
#include <string>

#include "core/Log.h"
#include "platform/DesktopBackend.h"
#include "platform/linux/wayland/wlroots/SwayIpc.h"

namespace orvo::platform::wlroots {

class WaylandGlobals;
class WlrootsToplevels;
class WlrootsWindowList;
class WlrootsActivation;
class WlrootsCapturer;
class WlrootsInputInjector;

// Whether the compositor of $WAYLAND_DISPLAY lists windows and copies the screen for
// ordinary programs (the wlroots protocols): then the wlroots backend serves it.
bool wlrootsCompositorOffered();

// A wlroots compositor (sway and kin): every application window listed from
// foreign-toplevel, with its rectangle from sway's IPC, captured with screencopy and driven
// with a virtual pointer and keyboard; nothing to ask the person. A compositor without
// sway's IPC still lists, activates and types into windows, but knows no rectangles: its
// windows cannot be captured or clicked.
//
// The window list and input share one connection, watched on the main queue; capture has
// its own, on the capture queue.
class WlrootsDesktop final : public DesktopBackend {
 public:
  WlrootsDesktop(asio::io_context& context, Logger& logger);
  ~WlrootsDesktop() override;
  WlrootsDesktop(const WlrootsDesktop&) = delete;
  WlrootsDesktop& operator=(const WlrootsDesktop&) = delete;

  std::string name() const override { return "Wayland (wlroots)"; }
  WindowServer& windowServer() override;
  WindowServer& frameWindowServer() override;
  WindowServer& captureWindowServer() override;
  WindowCapturer& capturer() override;
  InputInjector& injector() override;
  WindowActivation& activation() override;
  SleepInhibitor& displaySleepInhibitor() override { return inhibitor_; }
  void stop() override;

 private:
  // The compositor blanks its outputs only through its idle protocol, which needs a surface
  // of the host's own; what keeps the display awake here is logind and the screen saver
  // service, which the host holds beside this.
  class NothingMoreToHold final : public SleepInhibitor {
   public:
    void begin(const std::string&) override {}
    void end() override {}
  };

  Logger& logger_;
  std::optional<SwayIpc> ipc_;
  std::unique_ptr<WaylandGlobals> globals_;
  std::unique_ptr<WlrootsToplevels> toplevels_;
  std::unique_ptr<WlrootsWindowList> windows_;
  std::unique_ptr<WlrootsWindowList> frames_;
  std::unique_ptr<WlrootsWindowList> captureWindows_;
  std::unique_ptr<WlrootsInputInjector> injector_;
  std::unique_ptr<WlrootsActivation> activation_;
  std::unique_ptr<WlrootsCapturer> capturer_;
  NothingMoreToHold inhibitor_;
};

}  // namespace orvo::platform::wlroots
