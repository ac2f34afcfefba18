// The frames of the network's transform for a chunk.
#include "families/scnet/chunk_call.h"

#include <gtest/gtest.h>

namespace {

TEST(ScnetFrames, PadsEachChunkToAnOddNumberOfHops) {
  struct FramesCase {
    int64_t chunk, padded, frames;
  };
  const FramesCase cases[] = {
      {485100, 486400, 476},  // the published chunk: 1300 samples of padding
      {882000, 883712, 864},  // 20 s
      {441000, 441344, 432},  // 10 s
      {65536, 66560, 66},     // a whole number of hops still gets one more
      {64512, 66560, 66},     // an even number of hops gets two
      {8192, 9216, 10},
  };
  for (const FramesCase &c : cases) {
    const ScnetFrames f = scnet_frames(c.chunk);
    EXPECT_EQ(f.padded, c.padded) << c.chunk;
    EXPECT_EQ(f.frames, c.frames) << c.chunk;
  }
}

}  // namespace
