// The PDF builder and the runner every outside program goes through.
#include "orva/preview/tools.h"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <thread>
#include <utility>

#include "orva/base/process.h"
#include "preview/builders.h"
#include "preview/local_tool.h"
#include "preview/media.h"
#include "preview/pdf_info.h"
#include "preview/report_cache.h"
#include "preview/text.h"

namespace orva::preview {

namespace {
constexpr char kToolTimeoutText[] = "timed out";
}  // namespace

// Constant-initialised, so a static initialiser anywhere (a host's start-up tables) sees it whole.
constinit const Error ErrToolTimeout{Error::SentinelOf<kToolTimeoutText>()};

namespace {

// Once a tool has exited, how long its output may take to reach end of file: a child it left
// behind may still hold it open.
constexpr Duration toolDrain = std::chrono::milliseconds(200);

constexpr Duration longestTimeout = std::chrono::hours(24 * 365);

// The information tool's report is a few lines; more than this is not a report.
constexpr int64_t infoMaxBytes = 65536;

constexpr std::string_view pagesPrefix = "Pages:";

std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view space = " \t\n\v\f\r";
  const size_t first = s.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(space) - first + 1);
}

}  // namespace

Expected<std::string> Tools::run(const Context& ctx, int64_t max, const std::string& prog,
                                 const std::vector<std::string>& args) const {
  const Duration timeout = Timeout > Duration::zero() ? Timeout : defaultToolTimeout;
  // A time-out beyond any real run still needs a deadline the clock can hold.
  CancelScope scope(ctx, std::chrono::steady_clock::now() + std::min(timeout, longestTimeout));
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(prog);
  argv.insert(argv.end(), args.begin(), args.end());
  auto ran = RunProgram(scope.context(), argv, {.OutputCap = max, .Drain = toolDrain});

  // The context's end decides first, whatever the tool did meanwhile.
  if (Error ended = scope.context().Err()) {
    if (ended == ErrDeadlineExceeded) {
      return Error::Wrap(
          prog + ": " + ErrToolTimeout.message() + " after " + FormatDuration(timeout),
          {ErrToolTimeout});
    }
    return ended;
  }
  if (!ran.ok()) return Wrap(prog, ran.error());
  if (Error failed = ran->Err()) return Wrap(prog, failed);
  return std::move(ran->Output);
}

namespace detail {

std::string pageCount(std::string_view info) {
  std::string pages;
  size_t pos = 0;
  while (pos <= info.size()) {
    size_t nl = info.find('\n', pos);
    if (nl == std::string_view::npos) nl = info.size();
    const std::string_view line = info.substr(pos, nl - pos);
    if (line.starts_with(pagesPrefix)) pages = trimSpace(line.substr(pagesPrefix.size()));
    pos = nl + 1;
  }
  return pages;
}

Result buildPDF(const Context& ctx, const Request& req, Result res) {
  const std::string path = localPath(req);
  if (path.empty()) {
    return withNote(std::move(res), Kind::PDF,
                    "PDF on a remote file system: text preview is not available.");
  }
  const Tools* tools = req.Tools.get();
  if (tools == nullptr || tools->PdfToText.empty()) {
    return withNote(std::move(res), Kind::PDF,
                    "PDF file. Install poppler-utils (pdftotext) for a text preview.");
  }
  const std::string arg = notAnOption(path);
  // The first page's picture is made, and the page count read, while the text is extracted: each
  // run costs mostly the start of its program, and the three need not wait for one another.
  PictureOutcome page;
  std::jthread pageMaker([&] { page = pdfPage(ctx, req); });
  // The page count is a nicety: without it the text preview stands.
  std::string pages;
  std::jthread counter;
  if (!tools->PdfInfo.empty()) {
    counter = std::jthread([&] {
      if (auto info = runKept(ctx, *tools, infoMaxBytes, tools->PdfInfo, {arg}, path); info.ok()) {
        pages = pageCount(*info);
      }
    });
  }
  // The first three pages, physical layout kept, no page-break characters, text to standard
  // output.
  auto text = runKept(ctx, *tools, req.MaxBytes, tools->PdfToText,
                      {"-l", "3", "-layout", "-nopgbrk", arg, "-"}, path);
  if (counter.joinable()) counter.join();
  if (!text.ok()) {
    res.Kind = Kind::Error;
    res.Err = text.error();
    return res;
  }
  res.Meta.PageCount = std::move(pages);
  auto [lines, truncated] = textLines(*text, req.MaxLines);
  res.Kind = Kind::PDF;
  res.Lines = TextLines(std::move(lines));
  res.Plain = res.Lines;
  res.Truncated = truncated;
  pageMaker.join();
  return withOutcome(std::move(res), std::move(page));
}

}  // namespace detail
}  // namespace orva::preview
