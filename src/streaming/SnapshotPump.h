#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "host/HostConstants.h"
#include "host/OrvoHost.h"
#include "core/Bytes.h"
#include "host/SessionHandlers.h"
#include "platform/Network.h"
#include "platform/WindowServer.h"
#include "streaming/FrameProducer.h"
#include "streaming/WindowStateMap.h"

namespace orvo {

class Clock;
class Logger;
class MainQueue;
class WindowCatalogue;
class WindowFocus;
namespace platform {
class Connection;
}

// Where one window stands in the pump.
struct SnapshotPumpState {
  bool isCapturing = false;  // a capture was admitted and its frame is not finished
  bool pending = false;      // a request is waiting
  double lastRequestAt = 0;  // absolute time of the latest request
  // The waiting request is held: the window shows what its last frame showed.
  bool held = false;
  double heldSince = 0;
  // Another request arrived while one was held: it follows the held one's frame.
  bool followsHeld = false;
  // Held after a new picture: the window server is asked at each poll, which tells of the
  // next picture sooner than a notice of the change arrives.
  bool askWhileHeld = false;
  // Held until its time was up: answered with the last frame again, at once.
  bool repeatLast = false;
  // Held until the window changed: answered at once.
  bool holdEnded = false;
  // The latest request arrived before the window's read-ahead was done: answered from
  // what that read took, without asking the window server again.
  bool fromReadAhead = false;
  friend bool operator==(const SnapshotPumpState&, const SnapshotPumpState&) = default;
};

// Turns the client's frame requests into frames on the wire, and holds the per-window
// policy each frame follows: the effective capture mode, the stream profile and the
// adaptive JPEG quality.
//
// Requests for a window collapse into one follow-up while its frame is under way; at most
// two frames are in flight host-wide; a free slot goes to the most recently requested
// window, unless another has waited while two frames of other windows were admitted. The
// pump owns admission, ordering and completion; the FrameProducer it owns only turns
// (window, mode, profile, quality) into a frame. Every 60th frame handed to the network
// writes a timing line.
//
// A request for a window that has not changed since the frame last sent for it (same
// mode, no refine frame due), when that frame already showed no change either, is held,
// taking no slot, until the window draws or `maxHoldSeconds` have passed: a change
// answers it at once, the time limit with that last frame again. A still window so costs
// a few frames a second on the wire instead of as many as the client asks; the client,
// which waits for each frame it asked for, sees the same pictures. After a new picture
// the window server is asked at once, and again at each look while the request is held,
// since a busy server sends its notices of drawing late. A request that finds the window
// changed is never held, nor one whose refine frame is due after input.
//
// Read-ahead. Where taking a window's changes asks the window server (a round trip, the
// picture often read with it), a window whose frame showed a new picture is asked again as
// soon as that frame is handed to the network, unless another window's request waits: the
// round trip overlaps the frame's send and the client's turn. A request that arrived
// before that read was done (queued behind it) is answered from it; the picture is then
// never older than the request. One that arrives later asks again.
//
// Queues. The pump's bookkeeping belongs to the capture queue; capture modes, their last
// effective values and focus-kick times to the focus-state queue; input and refine dates
// to the stream-state queue. The capture queue reads the other two synchronously and
// writes them asynchronously; nothing else waits, so no cycle of waits can form. Each
// method below names the queue it runs on.
//
// Lifetime. Everything passed in must outlive the pump. The owner stops the host's serial
// queues (runs or drops what is queued) before destroying the pump; main-queue tasks hold
// the pump weakly and do nothing once it is gone.
class SnapshotPump final : public StreamHandler, public InputTimeRecorder {
 public:
  SnapshotPump(SessionContext& session, HostQueues queues, MainQueue& main, const Clock& clock, Logger& logger,
               WindowCatalogue& catalogue, WindowFocus& focus, platform::WindowCapturer& capturer);

  // Send queue: the frame (header and JPEG) in one write; `completion` runs (on the main
  // queue) once the bytes have been processed by the network, whether or not they went out.
  static void sendFrame(platform::Connection& connection, Bytes frame,
                        platform::Connection::SendCompletion completion);
  ~SnapshotPump() override;
  SnapshotPump(const SnapshotPump&) = delete;
  SnapshotPump& operator=(const SnapshotPump&) = delete;

  // Main queue.
  // Forwards a request to the capture queue; a request without a window is logged.
  void handleSnapshotRequest(std::optional<std::uint32_t> windowId) override;
  // Enqueues the requested mode of the window on the focus-state queue.
  void setCaptureMode(std::uint32_t windowId, CaptureMode mode) override;
  // Enqueues the pump's reset on the capture queue (end of a session).
  void resetStreamState() override;
  // Records input (on the stream-state queue); input on a window also makes it the
  // client's active window.
  void noteInput(std::optional<std::uint32_t> windowId) override;

  // Capture queue.
  void requestSnapshot(std::uint32_t windowId);
  void runSnapshotPump();
  // One frame of the window for the connection the pump took: admission, capture in the
  // effective mode, profile, quality, the frame, then the send; the slot is released when
  // the network has processed the frame, or at once when a step fails.
  void captureAndSendFrame(std::uint32_t windowId, const std::shared_ptr<platform::Connection>& connection);
  // Takes the changes of a window that just showed a new picture ahead of its next request,
  // unless another window's request waits (see the class comment).
  void readAhead(std::uint32_t windowId, const std::optional<Rect>& bounds, CaptureMode mode);
  // The first step of every capture: refuses when `connection` is no longer the
  // session's connection, or when the in-flight limits are reached (the request then
  // waits for the next pump run); otherwise counts the frame as in flight.
  bool admitSnapshot(std::uint32_t windowId, const std::shared_ptr<platform::Connection>& connection);
  // Releases the window's in-flight slot and serves the next pending request.
  void finishSnapshot(std::uint32_t windowId);
  // Whether the window's waiting request is to be held (see the class comment); marks a
  // changing window's request that finds nothing drawn as one to answer with the last frame.
  bool shouldHold(std::uint32_t windowId, SnapshotPumpState& state);
  // Ends the holds whose window changed or whose time is up, and serves them; looks
  // again while any request is held: when the capturer's notice descriptor turns
  // readable, and at the latest after `holdPollSeconds`.
  void pollHeldRequests();
  void scheduleHoldPoll();

  static constexpr double maxHoldSeconds = 0.1;
  static constexpr double holdPollSeconds = 0.002;
  // Forgets every request and in-flight frame.
  void resetStreamStateOnQueue();
  // Composited only for the client's active window that asked for it; a window that has
  // just turned composited gets a forced focus (at most every 0.25 s), enqueued on the
  // main queue. Reads and writes the focus-state queue.
  CaptureMode resolveEffectiveCaptureMode(std::uint32_t windowId);
  // Interactive while input is recent (0.22 s), refine once it pauses, refine frames of a
  // window at most every 0.4 s. Reads the stream-state queue.
  const StreamProfile& chooseStreamProfile(std::uint32_t windowId, double now);
  // Enqueues the date of the window's refine frame on the stream-state queue.
  void noteRefineSent(std::uint32_t windowId, double date);

  // Capture-queue state, for inspection.
  std::int64_t globalHostSnapshotsInFlight() const { return globalHostSnapshotsInFlight_; }
  std::optional<SnapshotPumpState> pumpState(std::uint32_t windowId) const;
  std::size_t pumpStateCount() const { return snapshotPumpByWindow_.size(); }
  // The window's stored quality, if it has one.
  std::optional<double> jpegQuality(std::uint32_t windowId) const;
  void setJpegQuality(std::uint32_t windowId, double quality);
  std::uint64_t frameCounter() const { return perf_frameCounter_; }
  FrameProducer& producer() { return producer_; }

 private:
  // Stores a window's pump state. Returns false when the map is full of windows that are
  // waiting or capturing, and the state was not stored.
  bool storePumpState(std::uint32_t windowId, SnapshotPumpState state);
  void logTiming(std::uint32_t windowId, std::size_t bytes, const char* profile, double quality, double cap,
                 double scale, double encode, double total);

  SessionContext& session_;
  HostQueues queues_;
  MainQueue& main_;
  const Clock& clock_;
  Logger& logger_;
  WindowCatalogue& catalogue_;
  WindowFocus& focus_;

  // Capture queue.
  WindowStateMap<SnapshotPumpState> snapshotPumpByWindow_;
  // How often each waiting window has seen another window take a slot; only windows that
  // wait have an entry.
  std::unordered_map<std::uint32_t, int> passOversByWindow_;
  static constexpr int maxPassOvers = 2;
  std::unordered_set<std::uint32_t> snapshotsInFlight_;
  std::int64_t globalHostSnapshotsInFlight_ = 0;
  bool pumping_ = false;  // a pump run is under way further up this queue's stack
  // The frame last sent for each window: what it showed and how it was made.
  struct SentFrameNote {
    std::uint64_t serial = 0;
    CaptureMode mode = CaptureMode::isolated;
    bool refine = false;
    double quality = 0;
    bool changed = true;  // it showed another picture than the frame sent before it
    // The read-ahead done after it, while requests arriving count on it (0: none).
    std::uint64_t readAhead = 0;
  };
  WindowStateMap<SentFrameNote> lastSentByWindow_;

  std::uint64_t readAheads_ = 0;
  bool holdPollScheduled_ = false;
  WindowStateMap<double> jpegQualityByWindow_;
  std::uint64_t perf_frameCounter_ = 0;
  FrameProducer producer_;

  // Focus-state queue.
  WindowStateMap<CaptureMode> captureModeByWindow_;
  WindowStateMap<CaptureMode> lastEffectiveCaptureModeByWindow_;
  WindowStateMap<double> lastCompositedFocusKickAtByWindow_;

  // Stream-state queue.
  double lastAnyInputAt_;
  WindowStateMap<double> lastInputAtByWindow_;
  WindowStateMap<double> lastRefineSentAtByWindow_;

  std::shared_ptr<SnapshotPump*> self_ = std::make_shared<SnapshotPump*>(this);
};

}  // namespace orvo
