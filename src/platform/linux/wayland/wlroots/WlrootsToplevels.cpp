#include "platform/linux/wayland/wlroots/WlrootsToplevels.h"

#include <wayland-client.h>

#include <algorithm>

#include "platform/linux/wayland/wlroots/WaylandGlobals.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client.h"

namespace orvo::platform::wlroots {

struct WlrootsToplevels::Entry {
  WlrootsToplevels* owner = nullptr;
  zwlr_foreign_toplevel_handle_v1* handle = nullptr;
  Toplevel state;
  bool listed = false;  // its first `done` came
  ~Entry() {
    if (handle) zwlr_foreign_toplevel_handle_v1_destroy(handle);
  }
};

namespace {

using Entry = WlrootsToplevels::Entry;

void onTitle(void* data, zwlr_foreign_toplevel_handle_v1*, const char* title) {
  static_cast<Entry*>(data)->state.title = title ? title : "";
}
void onAppId(void* data, zwlr_foreign_toplevel_handle_v1*, const char* appId) {
  static_cast<Entry*>(data)->state.appId = appId ? appId : "";
}
void onOutputEnter(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
void onOutputLeave(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
void onState(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
  auto& state = static_cast<Entry*>(data)->state;
  state.activated = false;
  state.minimized = false;
  const auto* values = static_cast<const std::uint32_t*>(states->data);
  for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i) {
    if (values[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) state.activated = true;
    if (values[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MINIMIZED) state.minimized = true;
  }
}
void onDone(void* data, zwlr_foreign_toplevel_handle_v1*) {
  auto* entry = static_cast<Entry*>(data);
  entry->owner->done(*entry);
}
void onClosed(void* data, zwlr_foreign_toplevel_handle_v1*) {
  auto* entry = static_cast<Entry*>(data);
  entry->owner->closed(*entry);
}
void onParent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}
const zwlr_foreign_toplevel_handle_v1_listener kHandleListener = {onTitle, onAppId, onOutputEnter, onOutputLeave,
                                                                   onState, onDone, onClosed, onParent};

void onToplevel(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle) {
  static_cast<WlrootsToplevels*>(data)->added(handle);
}
void onFinished(void* data, zwlr_foreign_toplevel_manager_v1*) { static_cast<WlrootsToplevels*>(data)->finished(); }
const zwlr_foreign_toplevel_manager_v1_listener kManagerListener = {onToplevel, onFinished};

}  // namespace

WlrootsToplevels::WlrootsToplevels(WaylandGlobals& globals, Logger& logger) : globals_(globals), logger_(logger) {
  publish();
  manager_ = static_cast<zwlr_foreign_toplevel_manager_v1*>(
      globals_.bind(zwlr_foreign_toplevel_manager_v1_interface, 3));
  if (!manager_) {
    logLine(logger_, "OrvoHost: the compositor offers no window list (zwlr_foreign_toplevel_manager_v1)");
    return;
  }
  zwlr_foreign_toplevel_manager_v1_add_listener(manager_, &kManagerListener, this);
  // The windows open now, each with its details.
  globals_.roundtrip();
  globals_.roundtrip();
}

WlrootsToplevels::~WlrootsToplevels() {
  entries_.clear();
  // The manager is let go without waiting for `finished`: the connection closes after it.
  if (manager_) zwlr_foreign_toplevel_manager_v1_destroy(manager_);
}

void WlrootsToplevels::added(zwlr_foreign_toplevel_handle_v1* handle) {
  auto entry = std::make_unique<Entry>();
  entry->owner = this;
  entry->handle = handle;
  entry->state.number = nextNumber_++;
  zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kHandleListener, entry.get());
  entries_.push_back(std::move(entry));
}

void WlrootsToplevels::done(Entry& entry) {
  entry.listed = true;
  publish();
}

void WlrootsToplevels::closed(Entry& entry) {
  std::erase_if(entries_, [&](const std::unique_ptr<Entry>& known) { return known.get() == &entry; });
  publish();
}

void WlrootsToplevels::finished() {
  logLine(logger_, "OrvoHost: the compositor ended its window list");
  clear();
}

void WlrootsToplevels::clear() {
  entries_.clear();
  if (manager_) zwlr_foreign_toplevel_manager_v1_destroy(manager_);
  manager_ = nullptr;
  publish();
}

void WlrootsToplevels::publish() {
  std::vector<Toplevel> list;
  for (const auto& entry : entries_) {
    if (entry->listed) list.push_back(entry->state);
  }
  published_.store(std::make_shared<const std::vector<Toplevel>>(std::move(list)));
  if (changed_) changed_();
}

bool WlrootsToplevels::activate(std::uint32_t number) {
  if (!globals_.seat()) return false;
  for (const auto& entry : entries_) {
    if (entry->state.number != number) continue;
    zwlr_foreign_toplevel_handle_v1_activate(entry->handle, globals_.seat());
    return globals_.flush();
  }
  return false;
}

std::vector<std::optional<SwayView>> matchViews(const std::vector<Toplevel>& toplevels, std::vector<SwayView> views) {
  std::vector<std::optional<SwayView>> matched(toplevels.size());
  std::vector<bool> taken(views.size(), false);
  // Views in the tree's order: the k-th of several alike windows is taken to be the k-th made.
  std::stable_sort(views.begin(), views.end(), [](const SwayView& a, const SwayView& b) { return a.id < b.id; });
  for (std::size_t i = 0; i < toplevels.size(); ++i) {
    for (std::size_t v = 0; v < views.size(); ++v) {
      if (taken[v] || views[v].appId != toplevels[i].appId || views[v].title != toplevels[i].title) continue;
      taken[v] = true;
      matched[i] = views[v];
      break;
    }
  }
  return matched;
}

std::vector<WindowInfo> WlrootsWindowList::copyWindowInfo(WindowListOption option) {
  std::vector<WindowInfo> list;
  const auto toplevels = toplevels_.snapshot();
  if (!toplevels) return list;
  std::optional<std::vector<SwayView>> views;
  if (ipc_) views = ipc_->views();
  const auto matched = views ? matchViews(*toplevels, *views) : std::vector<std::optional<SwayView>>(toplevels->size());
  struct Listed {
    WindowInfo info;
    bool front = false;
  };
  std::vector<Listed> listed;
  for (std::size_t i = 0; i < toplevels->size(); ++i) {
    const Toplevel& toplevel = (*toplevels)[i];
    const auto& view = matched[i];
    if (option == WindowListOption::onScreenOnly && (toplevel.minimized || (view && !view->visible))) continue;
    WindowInfo info;
    info.layer = 0;
    info.number = toplevel.number;
    info.name = toplevel.title;
    if (!toplevel.appId.empty()) info.ownerName = toplevel.appId;
    if (view) {
      info.ownerPID = view->pid;
      const Rect bounds = frames_ ? view->frame : view->content;
      if (bounds.width > 0 && bounds.height > 0) info.bounds = bounds;
    }
    listed.push_back({std::move(info), toplevel.activated});
  }
  // Front to back: the active window first, then the others in the order they were made.
  std::stable_partition(listed.begin(), listed.end(), [](const Listed& window) { return window.front; });
  list.reserve(listed.size());
  for (auto& window : listed) list.push_back(std::move(window.info));
  return list;
}

std::optional<RunningApplication> WlrootsActivation::runningApplication(std::int32_t pid) {
  for (const auto& window : windows_.copyWindowInfo(WindowListOption::all)) {
    if (window.ownerPID == pid) return RunningApplication{pid, window.ownerName};
  }
  return std::nullopt;
}

bool WlrootsActivation::activate(std::int32_t pid) {
  std::vector<std::uint32_t> windows;
  if (applicationWindows(pid, windows) != 0 || windows.empty()) return false;
  return toplevels_.activate(windows.front());
}

int WlrootsActivation::applicationWindows(std::int32_t pid, std::vector<std::uint32_t>& windows) {
  windows.clear();
  for (const auto& window : windows_.copyWindowInfo(WindowListOption::all)) {
    if (window.ownerPID == pid) windows.push_back(window.number);
  }
  return windows.empty() ? 1 : 0;
}

int WlrootsActivation::setFocusedWindow(std::int32_t, std::uint32_t window) {
  return toplevels_.activate(window) ? 0 : 1;
}

int WlrootsActivation::raise(std::uint32_t window) { return toplevels_.activate(window) ? 0 : 1; }

bool WlrootsActivation::hasFocus(std::uint32_t window) {
  const auto toplevels = toplevels_.snapshot();
  if (!toplevels) return false;
  return std::any_of(toplevels->begin(), toplevels->end(),
                     [&](const Toplevel& toplevel) { return toplevel.number == window && toplevel.activated; });
}

}  // namespace orvo::platform::wlroots
