// Text previews: normalised lines and their highlighted twins in the style of the host's theme.
#include "orva/preview/highlight.h"

#include <array>
#include <optional>

#include "orva/base/visible_text.h"
#include "orva/highlighter/lexer.h"
#include "orva/highlighter/style.h"
#include "orva/theme/theme.h"
#include "preview/builders.h"
#include "preview/text.h"

namespace orva::preview {

namespace {

// How often the context is looked at: once per this many tokens, so a short text costs nothing
// and a long one stops soon after its context ends.
constexpr size_t kTokensPerContextCheck = 256;

// Ends each coloured piece, so no style runs on past a line's end or into unstyled text.
constexpr std::string_view kReset = "\x1b[0m";

// The fallback when no lexer is found. It gives one line more than there are newlines: "a\nb\n"
// becomes "a", "b" and an empty line, and empty text becomes one empty line.
std::vector<std::string> plainSplit(std::string_view src) {
  std::vector<std::string> lines;
  size_t pos = 0;
  for (;;) {
    const size_t nl = src.find('\n', pos);
    std::string line;
    AppendVisible(line, src.substr(pos, nl == std::string_view::npos ? nl : nl - pos), true);
    lines.push_back(std::move(line));
    if (nl == std::string_view::npos) return lines;
    pos = nl + 1;
  }
}

}  // namespace

namespace detail {

// Only attributes set to Yes are added; any other state adds nothing. Bold with the foreground
// 255, 0, 0 gives the parameters "1;38;2;255;0;0". An entry that sets nothing gives an empty
// string, which tells the caller to write neither an escape nor a reset.
std::string sgrFor(const highlighter::StyleEntry& e) {
  using highlighter::Tri;
  std::string params;
  auto add = [&](std::string_view p) {
    if (!params.empty()) params += ';';
    params += p;
  };
  if (e.bold == Tri::Yes) add("1");
  if (e.italic == Tri::Yes) add("3");
  if (e.underline == Tri::Yes) add("4");
  if (e.foreground) {
    add("38;2;" + std::to_string(e.foreground->r) + ";" + std::to_string(e.foreground->g) + ";" +
        std::to_string(e.foreground->b));
  }
  if (params.empty()) return {};
  return "\x1b[" + params + "m";
}

Result highlightInto(const Context& ctx, const Request& req, Result res, std::string_view name,
                     std::string_view src) {
  auto [plain, cut] = textLines(src, req.MaxLines);
  // Only ever set here, so a mark the caller already put on the result survives.
  if (cut) res.Truncated = true;
  if (req.Uncoloured) {
    res.Plain = TextLines(std::move(plain));
    res.Lines = res.Plain;
    return res;
  }
  // Starting from the line count leaves room for the newlines put between the lines.
  size_t total = plain.size();
  for (const auto& l : plain) total += l.size();
  std::string joined;
  joined.reserve(total);
  for (size_t i = 0; i < plain.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += plain[i];
  }
  // The normalised, cut lines are highlighted rather than `src`, so both sets come from the same
  // text and can be matched by index. A style named in the request wins over the theme.
  auto lines = req.Style.empty() ? Highlight(ctx, name, joined, req.Theme)
                                 : HighlightWithStyle(ctx, name, joined, req.Style);
  if (!lines.ok()) {
    res.Kind = Kind::Error;
    res.Err = lines.error();
    res.Lines = {};
    res.Plain = {};
    return res;
  }
  // Taken before the lines are moved away, as the comparison below still needs it.
  const size_t count = plain.size();
  res.Plain = TextLines(std::move(plain));
  // A count that differs would draw colours against the wrong lines; show them plain instead.
  res.Lines = lines->size() == count ? TextLines(std::move(*lines)) : res.Plain;
  return res;
}

}  // namespace detail

Expected<std::vector<std::string>> Highlight(const Context& ctx, std::string_view name,
                                             std::string_view src, std::string_view themeName) {
  return HighlightWithStyle(ctx, name, src, theme::HighlightStyle(themeName));
}

Expected<std::vector<std::string>> HighlightWithStyle(const Context& ctx, std::string_view name,
                                                      std::string_view src,
                                                      std::string_view styleName) {
  // The name decides first; the content is looked at only when the name finds no lexer.
  auto lexer = highlighter::LexerForFileName(name);
  if (!lexer) lexer = highlighter::LexerForContent(src);
  if (!lexer) return plainSplit(src);

  const highlighter::Style& style = highlighter::StyleOrFallback(styleName);
  auto stream = highlighter::Tokenise(*lexer, src);
  if (!stream.ok()) return stream.error();
  highlighter::MergingStream tokens(std::move(stream).value());

  std::vector<std::string> lines;
  std::string line;  // grows once, reused for every line
  std::array<std::optional<std::string>, highlighter::kTokenTypeCount> sgrCache;
  // Counting from 1 puts the first context check at token 256, not at the first token.
  for (size_t n = 1;; ++n) {
    const highlighter::Token tok = tokens.Next();
    if (tok.end) break;
    if (n % kTokensPerContextCheck == 0) {
      if (Error err = ctx.Err()) return err;
    }
    // Each token type's escape is built once. The optional keeps "not built yet" apart from a type
    // whose escape is empty.
    auto& cached = sgrCache[static_cast<size_t>(tok.type)];
    if (!cached) cached = detail::sgrFor(style.Entry(tok.type));
    const std::string& sgr = *cached;

    std::string_view rest = tok.value;
    // A token may span lines, such as a block comment. Each piece after the first starts a new
    // line and gets its own escape and reset, so every line can be drawn alone.
    for (bool first = true;; first = false) {
      const size_t nl = rest.find('\n');
      const std::string_view piece = rest.substr(0, nl);
      if (!first) {
        lines.push_back(line);
        line.clear();
      }
      if (!piece.empty()) {
        if (sgr.empty()) {
          AppendVisible(line, piece, true);
        } else {
          line += sgr;
          AppendVisible(line, piece, true);
          line += kReset;
        }
      }
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  }
  // The last line has no newline to push it. It is added even when empty, which keeps the count at
  // newlines plus one, as highlightInto expects.
  lines.push_back(line);
  return lines;
}

}  // namespace orva::preview
