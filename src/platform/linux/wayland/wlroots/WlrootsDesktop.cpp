#include "platform/linux/wayland/wlroots/WlrootsDesktop.h"

#include <stdexcept>

#include "platform/linux/wayland/wlroots/WaylandGlobals.h"
#include "platform/linux/wayland/wlroots/WlrootsCapturer.h"
#include "platform/linux/wayland/wlroots/WlrootsInputInjector.h"
#include "platform/linux/wayland/wlroots/WlrootsToplevels.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client.h"
#include "wlr-screencopy-unstable-v1-client.h"

namespace orvo::platform::wlroots {

bool wlrootsCompositorOffered() {
  std::string error;
  const auto globals = WaylandGlobals::connect(error);
  return globals && globals->find(zwlr_foreign_toplevel_manager_v1_interface.name) &&
         globals->find(zwlr_screencopy_manager_v1_interface.name);
}

WlrootsDesktop::WlrootsDesktop(asio::io_context& context, Logger& logger) : logger_(logger) {
  std::string error;
  globals_ = WaylandGlobals::connect(error);
  if (!globals_) throw std::runtime_error(error);
  if (const auto socket = SwayIpc::socketFromEnvironment()) {
    ipc_.emplace(*socket);
    std::string why;
    if (!ipc_->outputs(&why)) logLine(logger_, "OrvoHost: sway's IPC does not answer (" + why + ")");
  } else {
    logLine(logger_, "OrvoHost: the compositor tells no window rectangles (no SWAYSOCK): windows are listed and "
                     "typed into, but not captured or clicked");
  }
  toplevels_ = std::make_unique<WlrootsToplevels>(*globals_, logger_);
  windows_ = std::make_unique<WlrootsWindowList>(*toplevels_, ipc_, false);
  frames_ = std::make_unique<WlrootsWindowList>(*toplevels_, ipc_, true);
  captureWindows_ = std::make_unique<WlrootsWindowList>(*toplevels_, ipc_, false);
  injector_ = std::make_unique<WlrootsInputInjector>(*globals_, logger_, [this]() -> std::optional<Rect> {
    if (!ipc_) return std::nullopt;
    const auto outputs = ipc_->outputs();
    if (!outputs || outputs->empty()) return std::nullopt;
    double left = outputs->front().rect.x, top = outputs->front().rect.y;
    double right = left + outputs->front().rect.width, bottom = top + outputs->front().rect.height;
    for (const auto& output : *outputs) {
      left = std::min(left, output.rect.x);
      top = std::min(top, output.rect.y);
      right = std::max(right, output.rect.x + output.rect.width);
      bottom = std::max(bottom, output.rect.y + output.rect.height);
    }
    return Rect{left, top, right - left, bottom - top};
  });
  activation_ = std::make_unique<WlrootsActivation>(*toplevels_, *windows_, [this] { return injector_->available(); });
  capturer_ = std::make_unique<WlrootsCapturer>(logger_, ipc_, [this](std::uint32_t window) -> std::optional<Rect> {
    for (const auto& info : captureWindows_->copyWindowInfo(WindowListOption::all)) {
      if (info.number == window) return info.bounds;
    }
    return std::nullopt;
  });
  globals_->watch(context, [this](const std::string& why) {
    logLine(logger_, "OrvoHost: lost the Wayland compositor (" + why + "): no windows are listed");
    toplevels_->clear();
  });
}

WlrootsDesktop::~WlrootsDesktop() {
  // Everything made on the main connection goes before it.
  capturer_.reset();
  activation_.reset();
  injector_.reset();
  captureWindows_.reset();
  frames_.reset();
  windows_.reset();
  toplevels_.reset();
  globals_.reset();
}

WindowServer& WlrootsDesktop::windowServer() { return *windows_; }
WindowServer& WlrootsDesktop::frameWindowServer() { return *frames_; }
WindowServer& WlrootsDesktop::captureWindowServer() { return *captureWindows_; }
WindowCapturer& WlrootsDesktop::capturer() { return *capturer_; }
InputInjector& WlrootsDesktop::injector() { return *injector_; }
WindowActivation& WlrootsDesktop::activation() { return *activation_; }

void WlrootsDesktop::stop() {
  injector_->releaseAll();
  globals_->flush();
}

}  // namespace orvo::platform::wlroots
