#include "client/StreamStats.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <memory>

#include "core/Bytes.h"

namespace orvo::client {
namespace {

// SOI, an APP0 segment, a DQT stub, then a baseline frame header of the given size.
Bytes jpegHeader(int width, int height, std::uint8_t sofMarker = 0xC0) {
  Bytes b = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 'J', 'F', 0xFF, 0xDB, 0x00, 0x03, 0x00};
  const Bytes sof = {0xFF, sofMarker, 0x00, 0x0B, 0x08, static_cast<std::uint8_t>(height >> 8),
                     static_cast<std::uint8_t>(height), static_cast<std::uint8_t>(width >> 8),
                     static_cast<std::uint8_t>(width), 0x01, 0x01, 0x11, 0x00};
  b.insert(b.end(), sof.begin(), sof.end());
  return b;
}

TEST(Percentile, NearestRank) {
  EXPECT_EQ(percentile({}, 0.5), std::nullopt);
  EXPECT_EQ(percentile({7}, 0.95), 7);
  EXPECT_EQ(percentile({4, 1, 3, 2}, 0.5), 2);
  EXPECT_EQ(percentile({5, 1, 4, 2, 3}, 0.5), 3);
  std::vector<double> hundred;
  for (int i = 100; i >= 1; --i) hundred.push_back(i);
  EXPECT_EQ(percentile(hundred, 0.95), 95);
  EXPECT_EQ(percentile(hundred, 0), 1);
  EXPECT_EQ(percentile(hundred, 1), 100);
}

TEST(JpegSize, ReadsTheFrameHeaderAndRejectsEverythingElse) {
  EXPECT_EQ(jpegSize(jpegHeader(1600, 1000)), (JpegSize{1600, 1000}));
  EXPECT_EQ(jpegSize(jpegHeader(1, 65535, 0xC2)), (JpegSize{1, 65535})) << "progressive";
  const Bytes full = jpegHeader(1200, 800);
  for (std::size_t cut = 0; cut < full.size(); ++cut) {
    EXPECT_EQ(jpegSize(std::span(full).first(cut)), std::nullopt) << cut;
  }
  Bytes huffmanOnly = jpegHeader(10, 10, 0xC4);  // DHT is not a frame header
  EXPECT_EQ(jpegSize(huffmanOnly), std::nullopt);
  Bytes notJpeg = full;
  notJpeg[1] = 0xD9;
  EXPECT_EQ(jpegSize(notJpeg), std::nullopt);
  Bytes badLength = full;
  badLength[5] = 0x00;  // APP0 length 0
  EXPECT_EQ(jpegSize(badLength), std::nullopt);
  EXPECT_EQ(jpegSize(jpegHeader(0, 10)), std::nullopt);
}

TEST(WindowStreamStats, LatencyRunsFromEachRequestToItsFrame) {
  WindowStreamStats stats(42);
  const Bytes jpeg = jpegHeader(1600, 1000);
  double now = 100.0;
  for (int i = 0; i < 10; ++i) {
    stats.requested(now);
    EXPECT_TRUE(stats.awaitingFrame());
    now += 0.010 + 0.001 * i;  // 10 … 19 ms
    stats.received(now, jpeg);
    EXPECT_FALSE(stats.awaitingFrame());
  }
  stats.received(102.0, jpeg);  // unasked: counted as a frame, not as a latency
  EXPECT_EQ(stats.frames(), 11u);
  EXPECT_NEAR(*stats.latencyPercentile(0.5), 0.014, 1e-9);
  EXPECT_NEAR(*stats.latencyPercentile(0.95), 0.019, 1e-9);
  EXPECT_NEAR(stats.framesPerSecond(), 5.5, 1e-9);
  EXPECT_EQ(stats.bytesPerFrame(), static_cast<double>(jpeg.size()));
  EXPECT_EQ(stats.summary(), "window=42 frames=11 seconds=2.00 fps=5.5 bytesPerFrame=26 latencyMedianMs=14.0 "
                             "latencyP95Ms=19.0 size=1600x1000 subsampledFrames=0 subsampledMedianMs=0.0 "
                             "subsampledP95Ms=0.0 repeats=10");
}

TEST(WindowStreamStats, FramesWithSubsampledChromaHaveTheirOwnLatencies) {
  // A three-component frame header, luma sampled 2 × 2 against the chroma's 1 × 1, or not.
  const auto colourJpeg = [](std::uint8_t lumaSampling) {
    Bytes b = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x10, 0x00, 0x10, 0x03,
               0x01, lumaSampling, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01};
    return b;
  };
  EXPECT_TRUE(jpegSize(colourJpeg(0x22))->subsampledChroma);
  EXPECT_FALSE(jpegSize(colourJpeg(0x11))->subsampledChroma);
  WindowStreamStats stats(3);
  double now = 50;
  for (int i = 0; i < 4; ++i) {
    stats.requested(now);
    now += i == 3 ? 0.100 : 0.010;  // the full-colour frame is the slow one
    stats.received(now, colourJpeg(i == 3 ? 0x11 : 0x22));
  }
  EXPECT_EQ(stats.subsampledFrames(), 3u);
  EXPECT_EQ(stats.repeats(), 2u);  // the same bytes as the frame before; the full-colour one is new
  EXPECT_NEAR(*stats.subsampledLatencyPercentile(0.95), 0.010, 1e-9);
  EXPECT_NEAR(*stats.latencyPercentile(0.95), 0.100, 1e-9);
}

TEST(WindowStreamStats, WithSeveralRequestsOpenEachFrameAnswersTheOldest) {
  WindowStreamStats stats(1);
  const Bytes jpeg = jpegHeader(8, 8);
  stats.requested(10.000);
  stats.requested(10.001);
  EXPECT_EQ(stats.outstanding(), 2u);
  EXPECT_EQ(stats.oldestRequestAt(), 10.000);
  stats.received(10.010, jpeg);  // answers the first: 10 ms
  EXPECT_EQ(stats.oldestRequestAt(), 10.001);
  stats.requested(10.010);
  stats.received(10.021, jpeg);  // answers the second: 20 ms
  stats.received(10.040, jpeg);  // answers the third: 30 ms
  EXPECT_EQ(stats.outstanding(), 0u);
  EXPECT_NEAR(*stats.latencyPercentile(0), 0.010, 1e-9);
  EXPECT_NEAR(*stats.latencyPercentile(0.5), 0.020, 1e-9);
  EXPECT_NEAR(*stats.latencyPercentile(1), 0.030, 1e-9);
}

// A 1600x1000 page of grey text-like stripes as a JPEG at `quality` (4:2:0), with a dark
// character of `characterSize` (8x14 unless given) at (x, y) when asked.
Bytes page(int quality, std::optional<std::pair<int, int>> character = std::nullopt,
           std::pair<int, int> characterSize = {8, 14}) {
  constexpr int width = 1600, height = 1000;
  std::vector<std::uint8_t> grey(width * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) grey[y * width + x] = (y % 16 < 12 && x % 9 < 6 && (x / 9 + y / 16) % 3) ? 90 : 235;
  }
  if (character) {
    for (int y = character->second; y < character->second + characterSize.second; ++y) {
      for (int x = character->first; x < character->first + characterSize.first; ++x) grey[y * width + x] = (x + y) % 3 ? 20 : 235;
    }
  }
  const std::unique_ptr<void, decltype(&tjDestroy)> encoder(tjInitCompress(), &tjDestroy);
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  EXPECT_EQ(tjCompress2(encoder.get(), grey.data(), width, width, height, TJPF_GRAY, &jpeg, &size, TJSAMP_GRAY,
                        quality, 0),
            0);
  Bytes bytes(jpeg, jpeg + size);
  tjFree(jpeg);
  return bytes;
}

TEST(TypingLatency, TheFirstFrameThatShowsTheCharacterEndsTheWait) {
  TypingLatency typing;
  EXPECT_FALSE(typing.ready());  // nothing to compare with yet
  typing.frame(1.0, page(80));
  ASSERT_TRUE(typing.ready());
  typing.typed(2.0);
  EXPECT_FALSE(typing.ready());
  // The same page at other qualities, and a frame that does not decode: not the character.
  for (const int quality : {30, 55, 95}) typing.frame(2.01, page(quality));
  typing.frame(2.02, Bytes{0xFF, 0xD8, 0x00});
  EXPECT_EQ(typing.characters(), 0u);
  typing.frame(2.05, page(60, std::pair{400, 304}));
  EXPECT_EQ(typing.characters(), 1u);
  EXPECT_NEAR(*typing.latencyPercentile(0.5), 0.05, 1e-9);
  EXPECT_TRUE(typing.ready());

  // The next character is compared with the page that shows the first.
  typing.typed(3.0);
  typing.frame(3.02, page(80, std::pair{400, 304}));
  typing.frame(3.04, page(80, std::pair{408, 304}));
  EXPECT_EQ(typing.characters(), 2u);
  EXPECT_EQ(typing.summary(), "typed=2 typeMedianMs=40.0 typeP95Ms=50.0");
}

TEST(TypingLatency, ACharacterAsSmallAsAHalfWidthFrameShowsCounts) {
  // A large window's text sent at half its width: a 4x7 character across the corner of
  // four 8x8 blocks changes each block's mean by a few grey levels only.
  TypingLatency typing;
  typing.frame(1.0, page(80));
  typing.typed(2.0);
  typing.frame(2.01, page(50));  // the encoder's change alone
  EXPECT_EQ(typing.characters(), 0u);
  typing.frame(2.03, page(70, std::pair{398, 309}, std::pair{4, 7}));
  EXPECT_EQ(typing.characters(), 1u);
  EXPECT_NEAR(*typing.latencyPercentile(0.5), 0.03, 1e-9);
}

}  // namespace
}  // namespace orvo::client
