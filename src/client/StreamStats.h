#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::client {

// The value at fraction `p` (0…1) of the samples by the nearest-rank rule: the smallest
// sample with at least p of all samples at or below it. Nothing for no samples.
std::optional<double> percentile(std::vector<double> samples, double p);

// Width and height from a JPEG's start-of-frame segment; nothing when the bytes are not a
// JPEG or end before one. Reads within the given bytes only.
struct JpegSize {
  int width = 0;
  int height = 0;
  // Colour planes smaller than the brightness plane (4:2:0, 4:2:2): the host's
  // interactive frames, where its refine frames keep full colour.
  bool subsampledChroma = false;
  friend bool operator==(const JpegSize&, const JpegSize&) = default;
};
std::optional<JpegSize> jpegSize(std::span<const std::uint8_t> jpeg);

// What one window's stream delivered, as the client sees it: frames, bytes and the time
// from each snapshot request to its frame. Requests are answered in order, so a frame
// answers the oldest request still open. Times are seconds on one monotonic clock.
class WindowStreamStats {
 public:
  explicit WindowStreamStats(std::uint32_t windowId) : windowId_(windowId) {}

  void requested(double now);
  // A frame of this window arrived; its latency counts from the request it answers.
  void received(double now, std::span<const std::uint8_t> jpeg);

  std::uint32_t windowId() const { return windowId_; }
  std::size_t frames() const { return frames_; }
  // Frames with the same bytes as the frame before: the same picture sent again.
  std::size_t repeats() const { return repeats_; }
  // Requests not answered yet, and when the oldest of them was sent.
  std::size_t outstanding() const { return open_.size(); }
  bool awaitingFrame() const { return !open_.empty(); }
  double oldestRequestAt() const { return open_.empty() ? 0 : open_.front(); }
  // When the latest request was sent (0 before the first).
  double lastRequestAt() const { return lastRequestAt_; }
  // Frames per second from the first request to the last frame.
  double framesPerSecond() const;
  double bytesPerFrame() const;
  std::optional<double> latencyPercentile(double p) const { return percentile(latencies_, p); }
  // The same over the frames with subsampled chroma only.
  std::size_t subsampledFrames() const { return subsampledLatencies_.size(); }
  std::optional<double> subsampledLatencyPercentile(double p) const { return percentile(subsampledLatencies_, p); }
  std::optional<JpegSize> lastSize() const { return lastSize_; }

  // "window=ID frames=N seconds=S fps=F bytesPerFrame=B latencyMedianMs=M latencyP95Ms=P size=WxH
  // subsampledFrames=N subsampledMedianMs=M subsampledP95Ms=P repeats=N"
  std::string summary() const;

 private:
  std::uint32_t windowId_;
  std::size_t frames_ = 0;
  std::size_t bytes_ = 0;
  std::deque<double> open_;  // times of the requests not answered yet, oldest first
  std::optional<double> firstRequestAt_;
  double lastRequestAt_ = 0;
  double lastFrameAt_ = 0;
  std::vector<double> latencies_;
  std::vector<double> subsampledLatencies_;
  std::optional<JpegSize> lastSize_;
  std::size_t repeats_ = 0;
  std::size_t lastDigest_ = 0;
  std::size_t lastLength_ = 0;
};

// A frame's picture at an eighth of its size in grey (the JPEG's DC coefficients alone, so
// decoding costs little): enough to see a character appear, too coarse to see the
// encoder's quality change. Nothing when the bytes do not decode.
struct CoarsePicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> grey;
};
std::optional<CoarsePicture> coarsePicture(std::span<const std::uint8_t> jpeg);
// Whether two coarse pictures of the same size differ by more than `threshold` grey levels
// anywhere; pictures of different sizes cannot be compared (false).
bool picturesDiffer(const CoarsePicture& a, const CoarsePicture& b, int threshold);

// Time from typing a character to the first frame that shows it: the frames received after
// the character was sent are compared with the last frame of the same size received
// before; the first that differs shows it. One character at a time.
class TypingLatency {
 public:
  // A frame arrived (every frame, typed or not).
  void frame(double now, std::span<const std::uint8_t> jpeg);
  // Whether a character may be typed now: the last one was seen and a frame is at hand.
  bool ready() const { return !typedAt_ && !lastBySize_.empty(); }
  void typed(double now);
  // Frames whose change is this small are the encoder's, not the window's. Measured on a
  // large terminal sent at half its width: the same picture at another quality differs by
  // at most 1 grey level, a typed character's frame by 22 or more.
  static constexpr int threshold = 8;
  std::size_t characters() const { return latencies_.size(); }
  std::optional<double> latencyPercentile(double p) const { return percentile(latencies_, p); }
  // "typed=N typeMedianMs=M typeP95Ms=P"
  std::string summary() const;

 private:
  std::map<std::pair<int, int>, CoarsePicture> lastBySize_;  // the latest frame of each size
  std::map<std::pair<int, int>, CoarsePicture> before_;      // those when the character was typed
  std::optional<double> typedAt_;
  std::vector<double> latencies_;
};

}  // namespace orvo::client
