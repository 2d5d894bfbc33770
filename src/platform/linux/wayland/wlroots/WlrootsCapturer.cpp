#include "platform/linux/wayland/wlroots/WlrootsCapturer.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/linux/dbus/SdBusHandles.h"
#include "platform/linux/wayland/wlroots/WaylandGlobals.h"
#include "wlr-screencopy-unstable-v1-client.h"

namespace orvo::platform::wlroots {
namespace {

constexpr auto kCopyTimeout = std::chrono::seconds(1);
constexpr auto kReconnectInterval = std::chrono::seconds(1);

// A picture in shared memory that the compositor copies into.
class ShmBuffer {
 public:
  ShmBuffer() = default;
  ~ShmBuffer() { reset(); }
  ShmBuffer(const ShmBuffer&) = delete;
  ShmBuffer& operator=(const ShmBuffer&) = delete;

  bool make(wl_shm* shm, std::uint32_t format, int width, int height, int stride) {
    reset();
    const std::size_t size = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
    dbus::UniqueFd fd(::memfd_create("orvo-screencopy", MFD_CLOEXEC));
    if (!fd || ::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) return false;
    void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (map == MAP_FAILED) return false;
    map_ = static_cast<std::uint8_t*>(map);
    size_ = size;
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd.get(), static_cast<std::int32_t>(size));
    buffer_ = wl_shm_pool_create_buffer(pool, 0, width, height, stride, format);
    wl_shm_pool_destroy(pool);  // the buffer keeps the memory
    format_ = format;
    width_ = width;
    height_ = height;
    stride_ = stride;
    return buffer_ != nullptr;
  }
  void reset() {
    if (buffer_) wl_buffer_destroy(buffer_);
    if (map_) ::munmap(map_, size_);
    buffer_ = nullptr;
    map_ = nullptr;
    width_ = height_ = stride_ = 0;
  }
  bool fits(std::uint32_t format, int width, int height, int stride) const {
    return buffer_ && format == format_ && width == width_ && height == height_ && stride == stride_;
  }
  wl_buffer* buffer() const { return buffer_; }
  std::uint8_t* pixels() const { return map_; }
  int width() const { return width_; }
  int height() const { return height_; }
  int stride() const { return stride_; }
  ImageView view() const { return ImageView{map_, width_, height_, stride_}; }

 private:
  wl_buffer* buffer_ = nullptr;
  std::uint8_t* map_ = nullptr;
  std::size_t size_ = 0;
  std::uint32_t format_ = 0;
  int width_ = 0;
  int height_ = 0;
  int stride_ = 0;
};

void flipRows(ShmBuffer& buffer) {
  std::vector<std::uint8_t> row(static_cast<std::size_t>(buffer.stride()));
  for (int top = 0, bottom = buffer.height() - 1; top < bottom; ++top, --bottom) {
    std::uint8_t* a = buffer.pixels() + static_cast<std::size_t>(top) * buffer.stride();
    std::uint8_t* b = buffer.pixels() + static_cast<std::size_t>(bottom) * buffer.stride();
    std::memcpy(row.data(), a, row.size());
    std::memcpy(a, b, row.size());
    std::memcpy(b, row.data(), row.size());
  }
}

}  // namespace

// One screencopy frame: the compositor says what buffer it wants, the host gives one, the
// compositor fills it (at once, or at its next damage) and says ready or failed.
struct WlrootsCapturer::Frame {
  enum class State { describing, copying, ready, failed };
  zwlr_screencopy_frame_v1* frame = nullptr;
  ShmBuffer* target = nullptr;
  wl_shm* shm = nullptr;
  bool withDamage = false;
  State state = State::describing;
  std::uint32_t format = 0;
  int width = 0;
  int height = 0;
  int stride = 0;
  bool described = false;
  bool yInverted = false;
  ~Frame() {
    if (frame) zwlr_screencopy_frame_v1_destroy(frame);
  }
  // The buffer is known (all of it: version 3 ends the list with buffer_done).
  void start() {
    if (state != State::describing) return;
    if (!described || (format != WL_SHM_FORMAT_XRGB8888 && format != WL_SHM_FORMAT_ARGB8888)) {
      state = State::failed;
      return;
    }
    if (!target->fits(format, width, height, stride) && !target->make(shm, format, width, height, stride)) {
      state = State::failed;
      return;
    }
    if (withDamage) {
      zwlr_screencopy_frame_v1_copy_with_damage(frame, target->buffer());
    } else {
      zwlr_screencopy_frame_v1_copy(frame, target->buffer());
    }
    state = State::copying;
  }
};

struct WlrootsCapturer::Window {
  Owned<zwlr_screencopy_manager_v1, zwlr_screencopy_manager_v1_destroy> manager;
  Region region;
  ShmBuffer pictures[2];
  int front = 0;  // pictures[front] is the last picture
  bool havePicture = false;
  std::unique_ptr<Frame> watch;  // a copy waiting for damage, into the other buffer
  ShmBuffer& current() { return pictures[front]; }
  ShmBuffer& spare() { return pictures[1 - front]; }
};

namespace {

using Frame = WlrootsCapturer::Frame;

void onBuffer(void* data, zwlr_screencopy_frame_v1* proxy, std::uint32_t format, std::uint32_t width,
              std::uint32_t height, std::uint32_t stride) {
  auto* frame = static_cast<Frame*>(data);
  frame->format = format;
  frame->width = static_cast<int>(width);
  frame->height = static_cast<int>(height);
  frame->stride = static_cast<int>(stride);
  frame->described = width > 0 && height > 0 && stride >= width * 4;
  // Before version 3 nothing follows the buffer's description.
  if (zwlr_screencopy_frame_v1_get_version(proxy) < 3) frame->start();
}
void onFlags(void* data, zwlr_screencopy_frame_v1*, std::uint32_t flags) {
  static_cast<Frame*>(data)->yInverted = (flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
}
void onReady(void* data, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {
  static_cast<Frame*>(data)->state = Frame::State::ready;
}
void onFailed(void* data, zwlr_screencopy_frame_v1*) { static_cast<Frame*>(data)->state = Frame::State::failed; }
void onDamage(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void onDmabuf(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {}
void onBufferDone(void* data, zwlr_screencopy_frame_v1*) { static_cast<Frame*>(data)->start(); }
const zwlr_screencopy_frame_v1_listener kFrameListener = {onBuffer, onFlags,  onReady,     onFailed,
                                                          onDamage, onDmabuf, onBufferDone};

}  // namespace

WlrootsCapturer::WlrootsCapturer(Logger& logger, std::optional<SwayIpc> ipc,
                                 std::function<std::optional<Rect>(std::uint32_t)> locate)
    : logger_(logger), ipc_(std::move(ipc)), locate_(std::move(locate)) {}

WlrootsCapturer::~WlrootsCapturer() {
  windows_.clear();  // before the connection they were made on
  globals_.reset();
}

bool WlrootsCapturer::connected() {
  if (globals_) return true;
  const auto now = std::chrono::steady_clock::now();
  if (lastAttempt_ != std::chrono::steady_clock::time_point{} && now - lastAttempt_ < kReconnectInterval) return false;
  lastAttempt_ = now;
  std::string error;
  globals_ = WaylandGlobals::connect(error);
  if (!globals_) {
    if (!lostLogged_) logLine(logger_, "OrvoHost: cannot capture windows: " + error);
    lostLogged_ = true;
    return false;
  }
  if (!globals_->find(zwlr_screencopy_manager_v1_interface.name) || !globals_->shm()) {
    if (!lostLogged_) logLine(logger_, "OrvoHost: the compositor offers no screen copies (zwlr_screencopy_manager_v1)");
    lostLogged_ = true;
    globals_.reset();
    return false;
  }
  lostLogged_ = false;
  outputs_.clear();
  return true;
}

void WlrootsCapturer::lose(const std::string& why) {
  logLine(logger_, "OrvoHost: lost the compositor's screen copies (" + why + ")");
  windows_.clear();
  globals_.reset();
  outputs_.clear();
  lostLogged_ = true;
}

std::optional<WlrootsCapturer::Region> WlrootsCapturer::regionOf(std::uint32_t window) {
  const auto located = locate_(window);
  if (!located) return std::nullopt;
  const Rect bounds = *located;
  if (bounds.width < 1 || bounds.height < 1) return std::nullopt;
  const Point centre{bounds.x + bounds.width / 2, bounds.y + bounds.height / 2};
  auto find = [&]() -> const SwayOutput* {
    for (const auto& output : outputs_) {
      if (output.rect.contains(centre)) return &output;
    }
    return nullptr;
  };
  const SwayOutput* output = find();
  if (!output && ipc_) {
    // Outputs are asked again when a window lies on none known (one added, moved or resized).
    if (auto outputs = ipc_->outputs()) outputs_ = std::move(*outputs);
    output = find();
  }
  Region region;
  Rect origin{};
  if (output) {
    region.output = output->name;
    origin = output->rect;
  } else if (ipc_ || globals_->outputs().empty()) {
    return std::nullopt;
  }
  region.x = static_cast<int>(bounds.x - origin.x);
  region.y = static_cast<int>(bounds.y - origin.y);
  region.width = static_cast<int>(bounds.width);
  region.height = static_cast<int>(bounds.height);
  return region;
}

WlrootsCapturer::Window* WlrootsCapturer::windowFor(std::uint32_t number, const Region& region) {
  auto& window = windows_[number];
  if (window && window->region == region) return window.get();
  if (!window) {
    window = std::make_unique<Window>();
    window->manager.reset(static_cast<zwlr_screencopy_manager_v1*>(globals_->bind(zwlr_screencopy_manager_v1_interface, 3)));
  }
  // Moved or resized: the last picture shows another place.
  window->watch.reset();
  window->havePicture = false;
  window->region = region;
  return window->manager ? window.get() : nullptr;
}

bool WlrootsCapturer::copyNow(Window& window) {
  window.watch.reset();
  const WaylandGlobals::Output* output = nullptr;
  if (window.region.output.empty() || globals_->outputs().size() == 1) {
    output = globals_->outputs().empty() ? nullptr : &globals_->outputs().front();
  } else {
    output = globals_->output(window.region.output);
  }
  if (!output) return false;
  Frame frame;
  frame.target = &window.spare();
  frame.shm = globals_->shm();
  frame.frame = zwlr_screencopy_manager_v1_capture_output_region(window.manager.get(), 0, output->output,
                                                                 window.region.x, window.region.y,
                                                                 window.region.width, window.region.height);
  zwlr_screencopy_frame_v1_add_listener(frame.frame, &kFrameListener, &frame);
  const auto deadline = std::chrono::steady_clock::now() + kCopyTimeout;
  while (frame.state == Frame::State::describing || frame.state == Frame::State::copying) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (!globals_->dispatch(left)) {
      const int code = wl_display_get_error(globals_->display());
      lose(code ? std::strerror(code) : "the compositor closed the connection");
      return false;
    }
  }
  if (frame.state != Frame::State::ready) return false;
  ++copies_;
  if (frame.yInverted) flipRows(*frame.target);
  window.front = 1 - window.front;
  window.havePicture = true;
  return true;
}

void WlrootsCapturer::arm(Window& window) {
  window.watch.reset();
  const WaylandGlobals::Output* output =
      window.region.output.empty() || globals_->outputs().size() == 1
          ? (globals_->outputs().empty() ? nullptr : &globals_->outputs().front())
          : globals_->output(window.region.output);
  if (!output || zwlr_screencopy_manager_v1_get_version(window.manager.get()) < 2) return;
  window.watch = std::make_unique<Frame>();
  window.watch->target = &window.spare();
  window.watch->shm = globals_->shm();
  window.watch->withDamage = true;
  window.watch->frame = zwlr_screencopy_manager_v1_capture_output_region(
      window.manager.get(), 0, output->output, window.region.x, window.region.y, window.region.width,
      window.region.height);
  zwlr_screencopy_frame_v1_add_listener(window.watch->frame, &kFrameListener, window.watch.get());
  globals_->flush();
}

std::optional<ImageView> WlrootsCapturer::captureWindow(std::uint32_t number, const std::optional<Rect>&,
                                                        CaptureMode) {
  if (!connected()) return std::nullopt;
  const auto region = regionOf(number);
  if (!region) return std::nullopt;
  Window* window = windowFor(number, *region);
  if (!window || !copyNow(*window)) {
    windows_.erase(number);
    return std::nullopt;
  }
  arm(*window);
  return window->current().view();
}

PictureChanges WlrootsCapturer::takeChanges(std::uint32_t number, const std::optional<Rect>&, CaptureMode) {
  const PictureChanges everything;
  const auto it = windows_.find(number);
  if (!globals_ || it == windows_.end() || !it->second->havePicture || !it->second->watch) return everything;
  Window& window = *it->second;
  if (!globals_->dispatch(std::chrono::milliseconds(0))) {
    lose("the compositor closed the connection");
    return everything;
  }
  if (window.watch->state == Frame::State::describing || window.watch->state == Frame::State::copying) {
    return PictureChanges{false, {}};  // nothing drawn on the output: the window is where it was
  }
  if (window.watch->state != Frame::State::ready) {
    window.watch.reset();
    return everything;
  }
  // Something was drawn: the window may have moved, resized or gone too.
  if (const auto region = regionOf(number); !region || *region != window.region) {
    window.watch.reset();
    window.havePicture = false;
    return everything;
  }
  // A new picture is in the spare buffer: its rows against the last picture's.
  const bool inverted = window.watch->yInverted;
  window.watch.reset();
  ShmBuffer& fresh = window.spare();
  if (inverted) flipRows(fresh);
  const ShmBuffer& last = window.current();
  ++copies_;
  PictureChanges changes{false, {}};
  if (fresh.width() != last.width() || fresh.height() != last.height() || fresh.stride() != last.stride()) {
    changes.everything = true;
  } else {
    const std::size_t rowBytes = static_cast<std::size_t>(fresh.width()) * 4;
    for (int row = 0; row < fresh.height(); ++row) {
      const std::size_t offset = static_cast<std::size_t>(row) * fresh.stride();
      if (std::memcmp(fresh.pixels() + offset, last.pixels() + offset, rowBytes) == 0) continue;
      if (!changes.rows.empty() && changes.rows.back().bottom == row) {
        changes.rows.back().bottom = row + 1;
      } else {
        changes.rows.push_back({row, row + 1});
      }
    }
  }
  window.front = 1 - window.front;
  arm(window);
  return changes;
}

std::optional<bool> WlrootsCapturer::changePending(std::uint32_t number, CaptureMode) {
  const auto it = windows_.find(number);
  if (!globals_ || it == windows_.end() || !it->second->watch) return std::nullopt;
  if (!globals_->dispatch(std::chrono::milliseconds(0))) {
    lose("the compositor closed the connection");
    return std::nullopt;
  }
  const auto state = it->second->watch->state;
  return state != Frame::State::describing && state != Frame::State::copying;
}

std::optional<ImageView> WlrootsCapturer::captureRows(std::uint32_t number, const std::optional<Rect>&, CaptureMode,
                                                      const std::vector<RowSpan>&) {
  const auto it = windows_.find(number);
  if (!globals_ || it == windows_.end() || !it->second->havePicture) return std::nullopt;
  // takeChanges has just read the whole picture, of the window where it is now.
  return it->second->current().view();
}

}  // namespace orvo::platform::wlroots
