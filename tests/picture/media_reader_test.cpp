// The media reader over ffmpeg's libraries on inputs that never end: a stream whose streams are
// known and whose frame never comes answers its facts and ends at its time with the reason, and
// one that never says anything ends at its time too. (Files made with ffmpeg, and the rest of
// the reader's behaviour, are tested through the media previews.)
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "orva/base/unique_fd.h"
#include "picture/media_reader.h"
#include "support/run_command.h"
#include "support/tree.h"

namespace orva::picture::detail {
namespace {

using namespace std::chrono_literals;

// A named pipe whose writing end stays open (so that its reader never meets the end) after
// `head` was written to it; the reader opens it as a file.
class OpenPipe {
 public:
  OpenPipe(const std::string& path, std::string head) : path_(path) {
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // Opened for writing once the reader opens it; written from a thread of its own, as the
    // reader may not read all of it at once.
    writer_ = std::jthread([this, head = std::move(head)](std::stop_token stop) {
      // A reader killed before it read everything leaves the write failing, not this process
      // ended by the signal a write to a pipe without readers raises.
      sigset_t pipeSignal;
      sigemptyset(&pipeSignal);
      sigaddset(&pipeSignal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
      fd_ = UniqueFd(::open(path_.c_str(), O_WRONLY | O_CLOEXEC));
      if (!fd_.valid()) return;
      (void)!::write(fd_.get(), head.data(), head.size());
      while (!stop.stop_requested()) std::this_thread::sleep_for(10ms);
    });
  }
  ~OpenPipe() {
    writer_.request_stop();
    // A reader that never came: open the pipe's other end so that the writer's open returns.
    UniqueFd unblock(::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    writer_.join();
  }

 private:
  std::string path_;
  UniqueFd fd_;
  std::jthread writer_;
};

TEST(MediaReader, AFrameThatNeverComesEndsAtTheTimeWithTheFactsKept) {
  testing::TempDir dir;
  // 30 s of sound, and a picture from 25 s on: the first half of the file says what its streams
  // are (more than the five seconds the libraries look at for that) and holds no frame.
  const std::string whole = dir.Path("late.mkv");
  const auto made =
      testing::RunCommand({"ffmpeg",     "-nostdin", "-v",
                           "error",      "-y",       "-f",
                           "lavfi",      "-i",       "sine=duration=30:sample_rate=48000",
                           "-itsoffset", "25",       "-f",
                           "lavfi",      "-i",       "testsrc2=s=64x48:r=10:d=5",
                           "-map",       "0",        "-map",
                           "1",          "-c:a",     "mp2",
                           "-c:v",       "mpeg4",    "file:" + whole});
  ASSERT_EQ(made.exit, 0) << made.err;
  const std::string bytes = testing::ReadFileOrDie(whole);
  const std::string path = dir.Path("stream.mkv");
  OpenPipe pipe(path, bytes.substr(0, bytes.size() / 2));
  const auto start = std::chrono::steady_clock::now();
  auto read = readMedia(mediaLibraryName(), path,
                        {.Picture = true, .BoxWidth = 32, .BoxHeight = 32, .Time = 1500ms});
  ASSERT_TRUE(read.ok()) << read.error().message();
  ASSERT_EQ(read->Facts.Streams.size(), 2u);
  EXPECT_EQ(read->Facts.Streams[0].CodecType, "audio");
  EXPECT_EQ(read->Facts.Streams[0].SampleRate, 48000);
  EXPECT_EQ(read->Facts.Streams[1].CodecType, "video");
  EXPECT_EQ(read->Facts.Streams[1].Width, 64);
  EXPECT_TRUE(read->HasPictureStream);
  EXPECT_FALSE(read->Image);
  ASSERT_TRUE(read->ImageErr);
  EXPECT_EQ(read->ImageErr.message(), "media file: reading it took longer than 1.5s");
  EXPECT_FALSE(read->ImageErrAboutFile);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(MediaReader, AFileThatNeverSaysAnythingEndsAtTheTime) {
  testing::TempDir dir;
  const std::string path = dir.Path("silent.mkv");
  OpenPipe pipe(path, "");
  auto read = readMedia(mediaLibraryName(), path,
                        {.Picture = true, .BoxWidth = 32, .BoxHeight = 32, .Time = 500ms});
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message(), "media file: reading it took longer than 500ms");
}

}  // namespace
}  // namespace orva::picture::detail
