#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Log.h"
#include "core/SharedSlot.h"
#include "platform/WindowActivation.h"
#include "platform/WindowServer.h"
#include "platform/linux/wayland/wlroots/SwayIpc.h"

struct zwlr_foreign_toplevel_manager_v1;
struct zwlr_foreign_toplevel_handle_v1;

namespace orvo::platform::wlroots {

class WaylandGlobals;

// One application window as the compositor lists it.
struct Toplevel {
  std::uint32_t number = 0;  // the host's own number, never reused while the host runs
  std::string title;
  std::string appId;
  bool activated = false;
  bool minimized = false;
};

// Every application window of a wlroots compositor, from its foreign-toplevel list: titles,
// app ids and states as they change, a window gone as soon as it closes. Main queue (the
// connection's events arrive there); the list is handed to other threads as a snapshot.
class WlrootsToplevels {
 public:
  WlrootsToplevels(WaylandGlobals& globals, Logger& logger);
  ~WlrootsToplevels();
  WlrootsToplevels(const WlrootsToplevels&) = delete;
  WlrootsToplevels& operator=(const WlrootsToplevels&) = delete;

  bool available() const { return manager_ != nullptr; }
  // The windows in the order the compositor made them. Any thread.
  std::shared_ptr<const std::vector<Toplevel>> snapshot() const { return published_.load(); }
  // Asks the compositor to activate the window (raise and focus it). Main queue.
  bool activate(std::uint32_t number);
  // Called on the main queue after each change of the list.
  void onChange(std::function<void()> changed) { changed_ = std::move(changed); }

  // For the compositor's callbacks.
  struct Entry;
  void added(zwlr_foreign_toplevel_handle_v1* handle);
  void done(Entry& entry);
  void closed(Entry& entry);
  void finished();
  // Forgets every window (the connection is gone).
  void clear();

 private:
  void publish();

  WaylandGlobals& globals_;
  Logger& logger_;
  zwlr_foreign_toplevel_manager_v1* manager_ = nullptr;
  std::vector<std::unique_ptr<Entry>> entries_;
  std::uint32_t nextNumber_ = 1;
  SharedSlot<const std::vector<Toplevel>> published_;
  std::function<void()> changed_;
};

// Which sway window each listed window is: the first not yet taken with the same app id
// and title (two windows alike in both may be told apart wrongly; nothing on either side
// tells them apart). Windows without a match have no view.
std::vector<std::optional<SwayView>> matchViews(const std::vector<Toplevel>& toplevels, std::vector<SwayView> views);

// The listed windows as a window list, with rectangles, process ids and front-to-back
// order from sway's IPC (asked afresh at each call) where there is one. `frames`: whole
// containers (title bars included) instead of the windows' own surfaces. Any thread.
class WlrootsWindowList final : public WindowServer {
 public:
  WlrootsWindowList(const WlrootsToplevels& toplevels, std::optional<SwayIpc> ipc, bool frames)
      : toplevels_(toplevels), ipc_(std::move(ipc)), frames_(frames) {}
  std::vector<WindowInfo> copyWindowInfo(WindowListOption option) override;

 private:
  const WlrootsToplevels& toplevels_;
  std::optional<SwayIpc> ipc_;
  bool frames_;
};

// Bringing windows forward through foreign-toplevel activation. An application is a process
// (its pid from sway's IPC); its windows are the listed windows of that process. Main queue.
class WlrootsActivation final : public WindowActivation {
 public:
  WlrootsActivation(WlrootsToplevels& toplevels, WindowServer& windows, std::function<bool()> inputAvailable)
      : toplevels_(toplevels), windows_(windows), inputAvailable_(std::move(inputAvailable)) {}
  bool isTrusted() override { return inputAvailable_(); }
  std::optional<RunningApplication> runningApplication(std::int32_t pid) override;
  bool activate(std::int32_t pid) override;
  int applicationWindows(std::int32_t pid, std::vector<std::uint32_t>& windows) override;
  int setFocusedWindow(std::int32_t pid, std::uint32_t window) override;
  int raise(std::uint32_t window) override;
  bool hasFocus(std::uint32_t window) override;

 private:
  WlrootsToplevels& toplevels_;
  WindowServer& windows_;
  std::function<bool()> inputAvailable_;
};

}  // namespace orvo::platform::wlroots
