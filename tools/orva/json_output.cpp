/*
 * Turns a finished preview into the text of one JSON object. The same top-level keys are written
 * for every kind of preview, so a reader need not test for them. The dump has no indentation and
 * escapes line feeds inside strings, so the text stays on one line; the caller adds the line feed
 * that ends it.
 */
#include <nlohmann/json.hpp>

#include "output.h"

namespace orva::cli {
namespace {

using nlohmann::json;

// No error becomes null, not an empty string, so a reader can test for failure without looking at
// the text.
json errorOrNull(const Error& e) { return e ? json(e.message()) : json(nullptr); }

// Starts as an explicit array because a default json value is null: no lines must give [].
json lineList(const preview::TextLines& lines) {
  json out = json::array();
  for (const std::string& l : lines) out.push_back(l);
  return out;
}

}  // namespace

std::string jsonLine(const preview::Result& r) {
  const preview::Metadata& m = r.Meta;
  // Braces make an object only while each entry is a pair that starts with a string; one entry of
  // another shape would turn the whole into an array.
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
  // As in lineList, an empty listing gives [], also for previews that are not directories.
  json dir = json::array();
  for (const vfs::FileInfo& fi : r.Dir) {
    dir.push_back({{"name", fi.Name},
                   {"size", fi.Size},
                   {"mode", fi.Mode},
                   {"navigable", fi.NavigableDir()},
                   {"link_error", errorOrNull(fi.LinkErr)}});
  }
  j["dir"] = std::move(dir);
  if (r.Image) {
    j["image"] = {{"format", r.Image->Format},
                  {"width", r.Image->Width},
                  {"height", r.Image->Height},
                  {"local", r.Image->Local},
                  {"too_large", r.Image->TooLarge}};
  } else {
    // The key stays, with null, when there is no picture.
    j["image"] = nullptr;
  }
  // Names and lines come from files and may hold any bytes; replacing what is not UTF-8 keeps
  // every line a valid JSON text.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace orva::cli
