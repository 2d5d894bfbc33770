#pragma once

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct wl_shm;
struct wl_output;
struct wl_interface;

namespace orvo::platform::wlroots {

// A Wayland object owned by the host, let go with the request or function that ends it.
template <class T, void (*Destroy)(T*)>
struct ProxyDeleter {
  void operator()(T* proxy) const { Destroy(proxy); }
};
template <class T, void (*Destroy)(T*)>
using Owned = std::unique_ptr<T, ProxyDeleter<T, Destroy>>;

// One connection to the compositor of $WAYLAND_DISPLAY with the globals it offers: the
// first seat, shared memory and every output (with its name) are bound at once; other
// globals by whoever needs them. Used by one queue at a time: driven either by an
// io_context (watch) or by blocking waits of its owner.
class WaylandGlobals {
 public:
  struct Global {
    std::uint32_t name = 0;
    std::string interface;
    std::uint32_t version = 0;
  };
  struct Output {
    std::uint32_t globalName = 0;
    wl_output* output = nullptr;
    std::string name;  // the compositor's name for it ("HEADLESS-1"); empty before version 4
  };

  struct Key {
   private:
    Key() = default;
    friend class WaylandGlobals;
  };
  explicit WaylandGlobals(Key) {}

  // Connects and reads the globals. Null, with the reason in `error`, when there is no
  // compositor to connect to.
  static std::unique_ptr<WaylandGlobals> connect(std::string& error);
  ~WaylandGlobals();
  WaylandGlobals(const WaylandGlobals&) = delete;
  WaylandGlobals& operator=(const WaylandGlobals&) = delete;

  wl_display* display() const { return display_; }
  const Global* find(std::string_view interface) const;
  // Binds a global at the lower of its version and `maxVersion`; null when not offered.
  void* bind(const wl_interface& interface, std::uint32_t maxVersion) const;
  wl_seat* seat() const { return seat_; }
  wl_shm* shm() const { return shm_; }
  const std::vector<Output>& outputs() const { return outputs_; }
  const Output* output(std::string_view name) const;

  // Sends what is queued; false when the connection is gone.
  bool flush();
  // Blocking: every request so far answered and its events dispatched.
  bool roundtrip();
  // Reads and dispatches what has arrived, waiting at most `timeout` for something to.
  // False when the connection is gone.
  bool dispatch(std::chrono::milliseconds timeout);

  // Dispatches events on `context` as they arrive; `lost` is called once when the
  // connection ends. Until stopWatching() or destruction.
  void watch(asio::io_context& context, std::function<void(const std::string&)> lost);
  void stopWatching();

  // For the registry's callbacks.
  void added(std::uint32_t name, const char* interface, std::uint32_t version);
  void removed(std::uint32_t name);
  void outputNamed(wl_output* output, const char* name);

 private:
  void waitReadable();

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  wl_shm* shm_ = nullptr;
  std::vector<Global> globals_;
  std::vector<Output> outputs_;
  std::optional<asio::posix::stream_descriptor> descriptor_;
  std::function<void(const std::string&)> lost_;
};

}  // namespace orvo::platform::wlroots
