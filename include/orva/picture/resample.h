// Approximate bilinear resampling of decoded pictures: each target pixel's centre is mapped into
// the source and its four nearest source pixels are blended with bilinear weights (source-copy,
// no wider area averaged), so the cost depends on the target size only. Channels are blended as
// they are; premultiplied pixels blend correctly.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "orva/picture/registry.h"

namespace orva::picture {

namespace detail {
// One axis of the resampling: the two source samples around a target pixel's centre (b is a or
// a + 1) and the weight of the second, in 1/256.
struct Tap {
  int a = 0;
  int b = 0;
  uint32_t f = 0;
};
}  // namespace detail

// A new tw x th picture resampled from the whole of `src`; an empty picture when a size is not
// positive or `src` holds fewer pixels than its size says.
Picture Resample(const Picture& src, int tw, int th);

// The same resampling for a source whose rows arrive one at a time from top to bottom, as a
// decoder produces them: only the two source rows that the blend reads are kept, so memory
// follows the target, not the source. Pushing all source rows in order gives exactly the
// picture Resample gives for the whole source.
class RowResampler {
 public:
  // Both sizes positive.
  RowResampler(int srcW, int srcH, int tw, int th);

  // Where the next source row goes: 4 * srcW bytes, RGBA.
  std::span<uint8_t> NextRow() { return next_; }
  // Whether any target pixel reads the next source row. One that none reads must still be
  // pushed, but its contents do not matter (a decoder may skip converting it).
  bool NextRowRead() const;
  // Takes NextRow() as the next source row and writes every target row it completes.
  void Push();

  // The source rows that any target row reads, ascending, each once: the only rows whose
  // contents matter when all srcH rows are pushed. For a decoder that cannot give rows in order
  // (an interlaced picture's passes), so that it keeps these rows alone until they are whole.
  static std::vector<int> RowsRead(int srcH, int th);

  // The target; complete once every source row was pushed.
  Picture Take() &&;

 private:
  int srcH_, th_;
  int pushed_ = 0;   // source rows pushed so far
  int written_ = 0;  // target rows written so far
  std::vector<detail::Tap> cols_;
  std::vector<uint8_t> prevStore_, nextStore_;
  std::span<uint8_t> prev_, next_;  // source rows pushed_ - 1 and pushed_
  Picture out_;
};

}  // namespace orva::picture
