// The media builder: a short table of an audio or video file's technical facts, read from the
// JSON report of the media probing tool.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "orva/base/visible_text.h"
#include "orva/picture/registry.h"
#include "orva/preview/tools.h"
#include "preview/builders.h"
#include "preview/local_tool.h"
#include "preview/media.h"
#include "preview/report_cache.h"

namespace orva::preview::detail {

namespace {

using nlohmann::json;

// The whole report of the probing tool fits easily; a report cut here fails to decode.
constexpr int64_t probeMaxBytes = int64_t{1} << 20;

// The members of the report that the table is made from; all others are ignored.
struct probeFormat {
  std::string Duration;  // seconds, as a decimal number in text
  std::string Bitrate;   // bits per second, as an integer in text
};
struct probeStream {
  std::string CodecType;
  std::string CodecName;
  std::string SampleRate;
  int64_t Channels = 0;
  int64_t Width = 0;
  int64_t Height = 0;
};
struct probeReport {
  probeFormat Format;
  std::vector<probeStream> Streams;
};

// Decoding is typed: a member that is missing or null leaves its field as it is; a member of any
// other JSON type than the field's is an error that names the member. The first error is kept.
class decoder {
 public:
  Error err;

  // Whether `v` is an object to look into (null is not, and is no error).
  bool object(const json& v, const std::string& where) {
    return is(v, v.is_object(), where, "an object");
  }
  bool array(const json& v, const std::string& where) {
    return is(v, v.is_array(), where, "an array");
  }

  void text(const json& obj, const char* name, std::string& out, const std::string& where) {
    auto it = obj.find(name);
    if (it != obj.end() && is(*it, it->is_string(), where + name, "a string")) {
      out = it->get_ref<const std::string&>();
    }
  }
  void integer(const json& obj, const char* name, int64_t& out, const std::string& where) {
    auto it = obj.find(name);
    const bool fits = it != obj.end() && it->is_number_integer() &&
                      !(it->is_number_unsigned() && it->get<uint64_t>() > INT64_MAX);
    if (it != obj.end() && is(*it, fits, where + name, "an integer")) out = it->get<int64_t>();
  }

 private:
  bool is(const json& v, bool right, const std::string& where, const char* want) {
    if (v.is_null() || err) return false;
    if (right) return true;
    const std::string got = v.is_number() ? "the number " + v.dump() : v.type_name();
    err = Error::New(fmt::format("{}: expected {}, not {}", where, want, got));
    return false;
  }
};

Expected<probeReport> decodeReport(std::string_view out) {
  json doc;
  try {
    doc = json::parse(out);
  } catch (const json::exception& e) {
    return Error::New(e.what());
  }
  probeReport r;
  decoder d;
  if (d.object(doc, "report")) {
    if (auto f = doc.find("format"); f != doc.end() && d.object(*f, "format")) {
      d.text(*f, "duration", r.Format.Duration, "format.");
      d.text(*f, "bit_rate", r.Format.Bitrate, "format.");
    }
    if (auto s = doc.find("streams"); s != doc.end() && d.array(*s, "streams")) {
      r.Streams.resize(s->size());
      for (size_t i = 0; i < s->size() && !d.err; ++i) {
        const json& e = (*s)[i];
        const std::string where = fmt::format("streams[{}]", i);
        if (!d.object(e, where)) continue;
        probeStream& st = r.Streams[i];
        d.text(e, "codec_type", st.CodecType, where + ".");
        d.text(e, "codec_name", st.CodecName, where + ".");
        d.text(e, "sample_rate", st.SampleRate, where + ".");
        d.integer(e, "channels", st.Channels, where + ".");
        d.integer(e, "width", st.Width, where + ".");
        d.integer(e, "height", st.Height, where + ".");
      }
    }
  }
  if (d.err) return d.err;
  return r;
}

// A leading "+" is accepted, as number parsers of other languages do; from_chars alone refuses it.
std::string_view withoutPlus(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  return s;
}

// "m:ss" below an hour, "h:mm:ss" from there; empty when `secs` is not a finite decimal number.
std::string durationText(std::string_view secs) {
  secs = withoutPlus(secs);
  double v = 0;
  auto [end, ec] = std::from_chars(secs.data(), secs.data() + secs.size(), v);
  // Whole seconds must fit the integer they are counted in.
  if (secs.empty() || ec != std::errc() || end != secs.data() + secs.size() || !std::isfinite(v) ||
      std::fabs(v) >= 9.2e18) {
    return {};
  }
  const int64_t s = static_cast<int64_t>(v);  // towards zero
  if (s < 3600) return fmt::format("{}:{:02}", s / 60, s % 60);
  return fmt::format("{}:{:02}:{:02}", s / 3600, s % 3600 / 60, s % 60);
}

// "N kbps" from bits per second; empty when `bps` is not a whole decimal number.
std::string bitrateText(std::string_view bps) {
  bps = withoutPlus(bps);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(bps.data(), bps.data() + bps.size(), n);
  if (bps.empty() || ec != std::errc() || end != bps.data() + bps.size()) return {};
  return fmt::format("{} kbps", n / 1000);
}

}  // namespace

std::string channels(int64_t n) {
  switch (n) {
    case 0:
      return {};
    case 1:
      return "mono";
    case 2:
      return "stereo";
    case 6:
      return "5.1";
    case 8:
      return "7.1";
    default:
      return fmt::format("{} ch", n);
  }
}

Result buildMedia(const Context& ctx, const Request& req, Result res, Kind k) {
  const std::string path = localPath(req);
  if (path.empty()) {
    return withNote(std::move(res), k,
                    "Media file on a remote file system: metadata is not available.");
  }
  const Tools* tools = req.Tools.get();
  if (tools == nullptr || tools->FFProbe.empty()) {
    return withNote(std::move(res), k, "Media file. Install ffmpeg (ffprobe) for metadata.");
  }
  if (auto read = mediaFromLibrary(ctx, req, res, k)) return std::move(*read);
  // Where a tool can find the tenth of the length by itself, the frame is made while the probe
  // runs: each run costs mostly the loading of ffmpeg's libraries, and the two need not wait for
  // one another. Ended at once where the probe's answer wants no picture.
  std::optional<CancelScope> earlyScope;
  EarlyFrame early;
  std::jthread earlyMaker;
  if (earlyFrames(ctx, req)) {
    earlyScope.emplace(ctx);
    earlyMaker = std::jthread([&] { early = earlyFrame(earlyScope->context(), req, k); });
  }
  const auto stopEarly = [&] {
    if (!earlyMaker.joinable()) return;
    earlyScope->Cancel();
    earlyMaker.join();
  };
  // "file:" makes the tool take the path as a file name, never as a protocol ("concat:a|b",
  // "http:x") nor as an option.
  auto out = runKept(
      ctx, *tools, probeMaxBytes, tools->FFProbe,
      {"-v", "quiet", "-print_format", "json", "-show_format", "-show_streams", "file:" + path},
      path);
  if (!out.ok()) {
    stopEarly();
    res.Kind = Kind::Error;
    res.Err = out.error();
    return res;
  }
  Result built = mediaFromReport(*out, std::move(res), k);
  if (built.Kind != k) {
    stopEarly();
    return built;
  }
  const FrameFacts facts = frameFacts(*out);
  if (!earlyMaker.joinable()) return withFrame(ctx, req, std::move(built), facts);
  if (!facts.hasVideo || facts.width > picture::MaxPixels || facts.height > picture::MaxPixels ||
      facts.width * facts.height > picture::MaxPixels) {
    // No picture to wait for: the stream claims more pixels than any picture drawn may have
    // (withFrame says so), or there is none.
    stopEarly();
    return facts.hasVideo ? withFrame(ctx, req, std::move(built), facts) : built;
  }
  earlyMaker.join();
  return withEarlyFrame(ctx, req, std::move(built), facts, std::move(early));
}

FrameFacts frameFacts(std::string_view report) {
  FrameFacts f;
  auto decoded = decodeReport(report);
  if (!decoded.ok()) return f;
  const std::string& d = decoded->Format.Duration;
  double v = 0;
  if (auto [end, ec] = std::from_chars(d.data(), d.data() + d.size(), v);
      ec == std::errc() && std::isfinite(v) && v > 0) {
    f.seconds = v;
  }
  for (const probeStream& s : decoded->Streams) {
    if (s.CodecType == "video") {
      f.hasVideo = true;
      f.width = s.Width;
      f.height = s.Height;
      break;
    }
  }
  return f;
}

Result mediaFromReport(std::string_view report, Result res, Kind k) {
  auto decoded = decodeReport(report);
  if (!decoded.ok()) {
    res.Kind = Kind::Error;
    res.Err = Wrap("ffprobe output", decoded.error());
    return res;
  }

  Metadata& m = res.Meta;
  m.Duration = durationText(decoded->Format.Duration);
  m.Bitrate = bitrateText(decoded->Format.Bitrate);
  // The first stream of each type whose codec is named; one without a name lets the next count.
  for (const probeStream& s : decoded->Streams) {
    if (s.CodecType == "audio" && m.AudioCodec.empty()) {
      m.AudioCodec = s.CodecName;
      if (!s.SampleRate.empty()) m.SampleRate = s.SampleRate + " Hz";
      m.Channels = channels(s.Channels);
    } else if (s.CodecType == "video" && m.VideoCodec.empty()) {
      m.VideoCodec = s.CodecName;
      if (s.Width > 0) m.Dimensions = fmt::format("{}x{}", s.Width, s.Height);
    }
  }

  const std::pair<const char*, const std::string*> rows[] = {
      {"Duration", &m.Duration},     {"Bitrate", &m.Bitrate},  {"Video", &m.VideoCodec},
      {"Resolution", &m.Dimensions}, {"Audio", &m.AudioCodec}, {"Rate", &m.SampleRate},
      {"Channels", &m.Channels},
  };
  std::vector<std::string> lines;
  for (const auto& [label, value] : rows) {
    if (value->empty()) continue;
    // The values come from the tool: shown, never obeyed by the terminal.
    std::string line = fmt::format("{:<11} ", std::string(label) + ":");
    AppendVisible(line, *value, false);
    lines.push_back(std::move(line));
  }
  res.Kind = k;
  res.Lines = TextLines(std::move(lines));
  res.Plain = res.Lines;
  return res;
}

}  // namespace orva::preview::detail
