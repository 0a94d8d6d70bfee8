#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "output.h"

namespace orva::cli {
namespace {

using nlohmann::json;

json errorOrNull(const Error& e) { return e ? json(e.message()) : json(nullptr); }

// The writer escapes the C0 controls only; DEL and the C1 controls (U+0080 to U+009F, the bytes
// C2 80 to C2 9F in UTF-8) would still reach a terminal that the JSON is printed on. The dump is
// valid UTF-8 and has them only inside strings, where the \u form means the same character.
std::string escapeDelAndC1(const std::string& dumped) {
  std::string out;
  out.reserve(dumped.size());
  for (size_t i = 0; i < dumped.size(); ++i) {
    const auto c = static_cast<unsigned char>(dumped[i]);
    const auto next = i + 1 < dumped.size() ? static_cast<unsigned char>(dumped[i + 1]) : 0;
    if (c == 0x7F) {
      out += "\\u007f";
    } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
      out += fmt::format("\\u{:04x}", next);
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

json lineList(const preview::TextLines& lines) {
  json out = json::array();
  for (const std::string& l : lines) out.push_back(l);
  return out;
}

}  // namespace

std::string jsonLine(const preview::Result& r) {
  const preview::Metadata& m = r.Meta;
  json j = {
      {"path", m.Path},
      {"kind", std::string(preview::String(r.Kind))},
      {"label", m.Label},
      {"size", m.Size},
      {"mode", m.Mode},
      {"mtime_ns", UnixNanos(m.ModTime)},
      {"link_target", m.LinkTarget},
      {"truncated", r.Truncated},
      {"error", errorOrNull(r.Err)},
      {"lines", lineList(r.Lines)},
      {"plain", lineList(r.Plain)},
      {"page_count", m.PageCount},
      {"media",
       {{"duration", m.Duration},
        {"bitrate", m.Bitrate},
        {"video_codec", m.VideoCodec},
        {"dimensions", m.Dimensions},
        {"audio_codec", m.AudioCodec},
        {"sample_rate", m.SampleRate},
        {"channels", m.Channels}}},
  };
  json dir = json::array();
  for (const vfs::FileInfo& fi : r.Dir) {
    dir.push_back({{"name", fi.Name},
                   {"size", fi.Size},
                   {"mode", fi.Mode},
                   {"navigable", fi.NavigableDir()},
                   {"link_error", errorOrNull(fi.LinkErr)},
                   {"error", errorOrNull(fi.Err)}});
  }
  j["dir"] = std::move(dir);
  if (r.Image) {
    j["image"] = {{"format", r.Image->Format},
                  {"width", r.Image->Width},
                  {"height", r.Image->Height},
                  {"local", r.Image->Local},
                  {"too_large", r.Image->TooLarge}};
  } else {
    j["image"] = nullptr;
  }
  // Names and lines come from files and may hold any bytes; replacing what is not UTF-8 keeps
  // every line a valid JSON text.
  return escapeDelAndC1(j.dump(-1, ' ', false, json::error_handler_t::replace));
}

}  // namespace orva::cli
