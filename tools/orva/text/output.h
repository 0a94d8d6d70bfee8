// The two ways the orva command prints a preview.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "common/options.h"
#include "orva/preview/preview.h"

namespace orva::cli {

// One JSON object on one line, keys sorted, always valid UTF-8 (bytes that are not become
// U+FFFD), with every control character escaped (DEL and the C1 controls too), so that it is safe
// to print on a terminal. Its keys are a stable interface: later options add keys, never rename
// them.
std::string jsonLine(const preview::Result& r);

// What previewLines hands each line to: the line without its line feed, safe for a terminal.
// Answers whether more lines are wanted.
using LineSink = std::function<bool(std::string_view line)>;

// The lines writeTerminalText prints for `r` (without the path line), one call of `emit` each,
// until `emit` answers false: the header, the page count, then the body. With `colored` the
// coloured lines, keeping their SGR colour sequences.
// The limits the preview was made with (zero: the library's defaults): a cut text or listing
// ends with a line that says how much of it is shown ("(80 of 2,000 entries)", "(64.0 KiB of
// 5.0 MiB shown)").
struct CutLimits {
  int64_t MaxBytes = 0;
  int64_t MaxLines = 0;
};
void previewLines(const preview::Result& r, bool colored, const LineSink& emit,
                  CutLimits limits = {});

// A byte count as people read it: "512 B", "64.0 KiB", "5.0 MiB".
std::string humanSize(int64_t n);

// `n` with a comma between each group of three digits: 2,000.
std::string groupedNumber(int64_t n);

// A one-line header (label, size, mode, time, link target), a "Pages: N" line for a PDF whose
// page count is known, and then the lines or the listing (a PDF's text, a media table, ...),
// safe for a terminal: control bytes from files never reach it raw. With `o.colored` the
// coloured lines are printed, keeping their SGR colour sequences and nothing else.
// Written to `f` as it is made; a write error is left in the stream's error flag.
// `part`: all of it, or the header alone, or all but the header (a picture goes between them).
enum class TextPart { All, Header, Body };
void writeTerminalText(std::FILE* f, const preview::Result& r, const Options& o,
                       TextPart part = TextPart::All);

// `s` with every byte that is not valid UTF-8 replaced by U+FFFD and every control character
// (C0 except tab, DEL, C1) replaced by a visible stand-in, so that it cannot drive a terminal.
std::string printable(std::string_view s);

// printable() for names and messages, which are one line each: a tab is a control character there
// as well (U+2409), so that a name with a tab stays apart from the columns around it. Text lines
// of a file keep their tabs through printable().
std::string printableName(std::string_view s);

// Whether the preview got as far as the entry's own record: one that failed after that (a tool
// that failed, a directory that cannot be read, a damaged archive) still has a header to show.
bool recordRead(const preview::Result& r);

// A failed preview's message, naming the entry: most causes name it already (the volume's
// "lstat PATH: ...", an archive's, a picture's), but an outside tool's names only the tool, so
// `givenPath` (the path as the user gave it) goes in front of a message that holds no path.
std::string failureMessage(const preview::Result& r, std::string_view givenPath);

// printable(), except that well-formed SGR sequences (ESC "[" digits and ";" "m") are kept.
std::string printableKeepingSgr(std::string_view s);
void appendPrintableKeepingSgr(std::string& out, std::string_view s);

// The length of the well-formed SGR sequence (ESC "[", digits and ";", "m") at the start of `s`,
// or 0 when there is none.
size_t sgrLength(std::string_view s);

// "-rw-r--r--" in the manner of ls, from a mode word.
std::string modeString(uint32_t mode);

}  // namespace orva::cli
