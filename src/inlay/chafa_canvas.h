// Owning handles for the libchafa objects the sixel and symbols encoders make per picture.
#pragma once

#include <chafa.h>

#include <memory>

namespace orva::inlay::detail {

struct ChafaConfigFree {
  void operator()(ChafaCanvasConfig* c) const { chafa_canvas_config_unref(c); }
};
struct ChafaCanvasFree {
  void operator()(ChafaCanvas* c) const { chafa_canvas_unref(c); }
};
struct ChafaSymbolsFree {
  void operator()(ChafaSymbolMap* m) const { chafa_symbol_map_unref(m); }
};
struct GStringFree {
  void operator()(GString* s) const { g_string_free(s, TRUE); }
};

using ChafaConfig = std::unique_ptr<ChafaCanvasConfig, ChafaConfigFree>;
using ChafaCanvasPtr = std::unique_ptr<ChafaCanvas, ChafaCanvasFree>;
using ChafaSymbols = std::unique_ptr<ChafaSymbolMap, ChafaSymbolsFree>;
using GStringPtr = std::unique_ptr<GString, GStringFree>;

}  // namespace orva::inlay::detail
