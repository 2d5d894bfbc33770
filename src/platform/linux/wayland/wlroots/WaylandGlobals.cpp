#include "platform/linux/wayland/wlroots/WaylandGlobals.h"

#include <poll.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstring>

namespace orvo::platform::wlroots {
namespace {

void onGlobal(void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version) {
  static_cast<WaylandGlobals*>(data)->added(name, interface, version);
}
void onGlobalRemove(void* data, wl_registry*, std::uint32_t name) { static_cast<WaylandGlobals*>(data)->removed(name); }
const wl_registry_listener kRegistryListener = {onGlobal, onGlobalRemove};

void onGeometry(void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, const char*,
                const char*, std::int32_t) {}
void onMode(void*, wl_output*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) {}
void onDone(void*, wl_output*) {}
void onScale(void*, wl_output*, std::int32_t) {}
void onName(void* data, wl_output* output, const char* name) {
  static_cast<WaylandGlobals*>(data)->outputNamed(output, name);
}
void onDescription(void*, wl_output*, const char*) {}
const wl_output_listener kOutputListener = {onGeometry, onMode, onDone, onScale, onName, onDescription};

}  // namespace

std::unique_ptr<WaylandGlobals> WaylandGlobals::connect(std::string& error) {
  auto globals = std::make_unique<WaylandGlobals>(Key{});
  globals->display_ = wl_display_connect(nullptr);
  if (!globals->display_) {
    error = std::string("cannot connect to the Wayland compositor: ") + std::strerror(errno);
    return nullptr;
  }
  globals->registry_ = wl_display_get_registry(globals->display_);
  wl_registry_add_listener(globals->registry_, &kRegistryListener, globals.get());
  // The globals, then the outputs' names.
  if (!globals->roundtrip() || !globals->roundtrip()) {
    error = "the Wayland compositor did not answer";
    return nullptr;
  }
  return globals;
}

WaylandGlobals::~WaylandGlobals() {
  stopWatching();
  for (const auto& output : outputs_) {
    if (wl_output_get_version(output.output) >= WL_OUTPUT_RELEASE_SINCE_VERSION) {
      wl_output_release(output.output);
    } else {
      wl_output_destroy(output.output);
    }
  }
  if (seat_) wl_seat_destroy(seat_);
  if (shm_) wl_shm_destroy(shm_);
  if (registry_) wl_registry_destroy(registry_);
  if (display_) wl_display_disconnect(display_);
}

void WaylandGlobals::added(std::uint32_t name, const char* interface, std::uint32_t version) {
  globals_.push_back({name, interface, version});
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && !seat_) {
    seat_ = static_cast<wl_seat*>(wl_registry_bind(registry_, name, &wl_seat_interface, std::min(version, 5u)));
  } else if (std::strcmp(interface, wl_shm_interface.name) == 0 && !shm_) {
    shm_ = static_cast<wl_shm*>(wl_registry_bind(registry_, name, &wl_shm_interface, 1));
  } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
    auto* output = static_cast<wl_output*>(wl_registry_bind(registry_, name, &wl_output_interface, std::min(version, 4u)));
    wl_output_add_listener(output, &kOutputListener, this);
    outputs_.push_back({name, output, {}});
  }
}

void WaylandGlobals::removed(std::uint32_t name) {
  std::erase_if(globals_, [&](const Global& global) { return global.name == name; });
  std::erase_if(outputs_, [&](const Output& output) {
    if (output.globalName != name) return false;
    if (wl_output_get_version(output.output) >= WL_OUTPUT_RELEASE_SINCE_VERSION) {
      wl_output_release(output.output);
    } else {
      wl_output_destroy(output.output);
    }
    return true;
  });
}

void WaylandGlobals::outputNamed(wl_output* output, const char* name) {
  for (auto& known : outputs_) {
    if (known.output == output) known.name = name;
  }
}

const WaylandGlobals::Global* WaylandGlobals::find(std::string_view interface) const {
  for (const auto& global : globals_) {
    if (global.interface == interface) return &global;
  }
  return nullptr;
}

void* WaylandGlobals::bind(const wl_interface& interface, std::uint32_t maxVersion) const {
  const Global* global = find(interface.name);
  if (!global) return nullptr;
  return wl_registry_bind(registry_, global->name, &interface, std::min(global->version, maxVersion));
}

const WaylandGlobals::Output* WaylandGlobals::output(std::string_view name) const {
  for (const auto& output : outputs_) {
    if (output.name == name) return &output;
  }
  return nullptr;
}

bool WaylandGlobals::flush() {
  while (wl_display_flush(display_) < 0) {
    if (errno != EAGAIN) return false;
    pollfd descriptor{wl_display_get_fd(display_), POLLOUT, 0};
    if (::poll(&descriptor, 1, 1000) <= 0) return false;
  }
  return true;
}

bool WaylandGlobals::roundtrip() { return wl_display_roundtrip(display_) >= 0; }

bool WaylandGlobals::dispatch(std::chrono::milliseconds timeout) {
  // The queue may hold events read by an earlier call.
  if (wl_display_dispatch_pending(display_) < 0) return false;
  while (wl_display_prepare_read(display_) != 0) {
    if (wl_display_dispatch_pending(display_) < 0) return false;
  }
  if (!flush()) {
    wl_display_cancel_read(display_);
    return false;
  }
  pollfd descriptor{wl_display_get_fd(display_), POLLIN, 0};
  const int ready = ::poll(&descriptor, 1, static_cast<int>(timeout.count()));
  if (ready <= 0) {
    wl_display_cancel_read(display_);
    return ready == 0 || errno == EINTR;
  }
  if (wl_display_read_events(display_) < 0) return false;
  return wl_display_dispatch_pending(display_) >= 0;
}

void WaylandGlobals::watch(asio::io_context& context, std::function<void(const std::string&)> lost) {
  lost_ = std::move(lost);
  descriptor_.emplace(context, wl_display_get_fd(display_));
  waitReadable();
}

void WaylandGlobals::stopWatching() {
  if (!descriptor_) return;
  descriptor_->cancel();
  descriptor_->release();  // the socket closes with the display
  descriptor_.reset();
}

void WaylandGlobals::waitReadable() {
  if (!descriptor_) return;
  flush();
  descriptor_->async_wait(asio::posix::stream_descriptor::wait_read, [this](const std::error_code& error) {
    if (error) return;  // cancelled
    if (wl_display_dispatch(display_) < 0) {
      const int code = wl_display_get_error(display_);
      stopWatching();
      if (lost_) lost_(code ? std::strerror(code) : "the compositor closed the connection");
      return;
    }
    waitReadable();
  });
}

}  // namespace orvo::platform::wlroots
