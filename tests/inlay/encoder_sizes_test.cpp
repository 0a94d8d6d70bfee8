// The sizes the encoders ask the picture library to fit a picture to: sixel's whole bands of six
// rows, and the pixels character cells resolve.
#include <gtest/gtest.h>

#include "orva/inlay/encoder.h"

namespace orva::inlay {
namespace {

TEST(SixelShape, WholeBandsKeepingTheShape) {
  EXPECT_EQ(sixelShape({400, 266}), (Size{396, 264}));  // whole bands, the shape kept
  EXPECT_EQ(sixelShape({800, 534}), (Size{800, 534}));
  EXPECT_EQ(sixelShape({9, 4}), (Size{9, 4}));  // less than a band: as it is
}

TEST(SymbolsDetail, SixDecodedPixelsACellAcrossAndDown) {
  EXPECT_EQ(symbolsDetail({800, 533}, 8, 16), (Size{600, 204}));  // 100 x 34 cells
  EXPECT_EQ(symbolsDetail({10, 10}, 8, 16), (Size{10, 6}));       // 2 x 1 cells
  EXPECT_EQ(symbolsDetail({30, 30}, 4, 4), (Size{30, 30}));       // no more than fitted
  EXPECT_EQ(symbolsDetail({800, 533}, 0, 16), (Size{800, 533}));  // no cell size
}

}  // namespace
}  // namespace orva::inlay
