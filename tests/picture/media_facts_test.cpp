// The facts a media file's reading process sends: what is sent is read back as it was, and any
// other bytes (cut short, grown, with lengths that lie) are refused rather than trusted.
#include <gtest/gtest.h>

#include <string>

#include "picture/media_reader.h"

namespace orva::picture::detail {
namespace {

MediaFacts sample() {
  MediaFacts f;
  f.DurationMicros = 3'723'456'789;
  f.Bitrate = 1'411'200;
  f.Streams = {{"video", "h264", 0, 0, 1920, 1080},
               {"audio", "aac", 48000, 6, 0, 0},
               {"", "", 0, 0, 0, 0},
               {"subtitle", std::string("a\0b\x1b[2J", 7), -1, -2, -3, -4}};
  return f;
}

void expectSame(const MediaFacts& a, const MediaFacts& b) {
  EXPECT_EQ(a.DurationMicros, b.DurationMicros);
  EXPECT_EQ(a.Bitrate, b.Bitrate);
  ASSERT_EQ(a.Streams.size(), b.Streams.size());
  for (size_t i = 0; i < a.Streams.size(); ++i) {
    EXPECT_EQ(a.Streams[i].CodecType, b.Streams[i].CodecType) << i;
    EXPECT_EQ(a.Streams[i].CodecName, b.Streams[i].CodecName) << i;
    EXPECT_EQ(a.Streams[i].SampleRate, b.Streams[i].SampleRate) << i;
    EXPECT_EQ(a.Streams[i].Channels, b.Streams[i].Channels) << i;
    EXPECT_EQ(a.Streams[i].Width, b.Streams[i].Width) << i;
    EXPECT_EQ(a.Streams[i].Height, b.Streams[i].Height) << i;
  }
}

TEST(MediaFacts, WhatIsSentIsReadBack) {
  const MediaFacts f = sample();
  auto back = decodeFacts(encodeFacts(f));
  ASSERT_TRUE(back.has_value());
  expectSame(*back, f);
  // An unknown duration stays unknown, not zero.
  MediaFacts none;
  back = decodeFacts(encodeFacts(none));
  ASSERT_TRUE(back.has_value());
  EXPECT_FALSE(back->DurationMicros.has_value());
  EXPECT_TRUE(back->Streams.empty());
}

TEST(MediaFacts, AnythingButOneWholeEncodingIsRefused) {
  const std::string bytes = encodeFacts(sample());
  for (size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_FALSE(decodeFacts(bytes.substr(0, n)).has_value()) << "cut to " << n;
  }
  EXPECT_FALSE(decodeFacts(bytes + "x").has_value());
  // A stream count far beyond what follows, and beyond any file's.
  std::string lying = bytes;
  lying[20] = '\xff';
  lying[21] = '\xff';
  EXPECT_FALSE(decodeFacts(lying).has_value());
  // A text length beyond what follows.
  lying = bytes;
  lying[27] = '\x01';
  EXPECT_FALSE(decodeFacts(lying).has_value());
  // Texts longer than any codec's name are not taken either.
  MediaFacts longName;
  longName.Streams = {{"video", std::string(100, 'x'), 0, 0, 1, 1}};
  std::string enc = encodeFacts(longName);
  auto back = decodeFacts(enc);
  ASSERT_TRUE(back.has_value());
  longName.Streams[0].CodecName = std::string(10'000, 'x');
  enc = encodeFacts(longName);  // cut to the longest text when sent
  back = decodeFacts(enc);
  ASSERT_TRUE(back.has_value());
  EXPECT_LT(back->Streams[0].CodecName.size(), size_t{1000});
}

}  // namespace
}  // namespace orva::picture::detail
