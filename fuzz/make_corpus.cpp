// Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/, made by the project's
// own fixture makers and the real outside tools, so that the fuzzers start from inputs that reach
// deep into each parser rather than from nothing. Run through `./dev fuzz-corpus`; the files are
// small and checked in.
//
//   make_fuzz_corpus DIR   (DIR: the fuzz/corpus directory)
#include <turbojpeg.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "orva/preview/tools.h"
#include "picture/make_picture.h"
#include "support/encode_picture.h"
#include "support/hostile_text.h"
#include "support/make_archive.h"
#include "support/make_media.h"
#include "support/make_pdf.h"
#include "support/tree.h"
#include "vfs/localfs/trash.h"
#include "wire/wire.h"

using namespace std::string_literals;
namespace fs = std::filesystem;
namespace t = orva::testing;

namespace {

// The most bytes of a seed: the fuzzers run with -max_len=8192.
constexpr size_t kMaxSeed = 8192;

// Each seed becomes the file root/target/name, so a name must be used once per target; the same
// name under two targets gives two separate files.
class Corpus {
 public:
  explicit Corpus(fs::path root) : root_(std::move(root)) {}

  // Writes `bytes` as seed `name` of each target in `targets`, cut to kMaxSeed.
  void add(std::initializer_list<const char*> targets, const std::string& name, std::string bytes) {
    // Only the tail is lost, so the header a parser reads first stays. The size test matters: a
    // bare resize would pad shorter seeds with zero bytes.
    if (bytes.size() > kMaxSeed) bytes.resize(kMaxSeed);
    for (const char* target : targets) {
      // Creates missing parents too and accepts a directory that is already there, so a rerun over
      // an existing corpus works.
      fs::create_directories(root_ / target);
      t::WriteFileOrDie((root_ / target / name).string(), bytes);
    }
  }

 private:
  fs::path root_;
};

// Makes w * h pixels of four bytes in a fixed pattern that wraps at 256: byte 4 is 4 * 37 + 1 =
// 149, and byte 8 is 296 + 2 = 298, stored as 42. The fourth byte of a pixel varies as well, so
// the pictures have uneven alpha. Starting the product with size_t{4} keeps it out of int
// arithmetic.
std::vector<uint8_t> rgba(int w, int h) {
  std::vector<uint8_t> px(size_t{4} * w * h);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 37 + i / 4);
  return px;
}

// The output of a real tool run on a file the fixtures made; empty when the tool is missing.
std::string toolOutput(const std::string& prog, const std::vector<std::string>& args) {
  orva::preview::Tools tools;
  tools.Timeout = std::chrono::seconds(30);
  auto out = tools.run(orva::Context::Background(), 1 << 20, prog, args);
  // Any error from the run ends here, not just a missing tool. It is printed and the program goes
  // on, so stderr is the place to see which seeds lack real tool output.
  if (!out) {
    std::fprintf(stderr, "make_fuzz_corpus: %s\n", out.error().message().c_str());
    return {};
  }
  return *out;
}

void pictures(Corpus& c) {
  // This deduces an initializer_list whose array lives as long as pics, so it can be handed to
  // each add below. Both picture targets take the raw file bytes, with no prefix.
  const auto pics = {"picture", "picture_scaled"};
  c.add(pics, "png-rgba", t::EncodePNG(16, 12, rgba(16, 12)));
  c.add(pics, "png-made", t::MakePNG(5, 3));
  // The two declared sizes lie on either side of 50 million pixels: 7000 * 7000 = 49,000,000 and
  // 7072 * 7072 = 50,013,184. The picture target decodes only up to 65,536 pixels, so there they
  // exercise header parsing alone.
  c.add(pics, "png-declaring-limit", t::MakePNGDeclaring(7000, 7000));
  c.add(pics, "png-declaring-over", t::MakePNGDeclaring(7072, 7072));
  c.add(pics, "jpeg-rgb", t::EncodeJPEG(24, 16, t::PhotoLikeRGB(24, 16), TJPF_RGB, 80));
  // The buffer must match the pixel format: 16 * 16 grey pixels of one byte make 256, and so do
  // the 8 * 8 CMYK pixels of four bytes in the next seed.
  c.add(pics, "jpeg-gray", t::EncodeJPEG(16, 16, std::vector<uint8_t>(256, 90), TJPF_GRAY, 70));
  c.add(pics, "jpeg-cmyk",
        t::EncodeJPEG(8, 8, std::vector<uint8_t>(256, 40), TJPF_CMYK, 70, TJSAMP_444));
  c.add(
      pics, "jpeg-progressive",
      t::EncodeJPEG(32, 24, t::PhotoLikeRGB(32, 24), TJPF_RGB, 80, TJSAMP_420, TJFLAG_PROGRESSIVE));
  // 0xC0 and 0xC2 are JPEG's frame markers for baseline and progressive coding, so the two heads
  // lead a decoder down different paths.
  c.add(pics, "jpeg-head-large", t::MakeJPEGHead(7000, 7000, 0xC0, 200));
  c.add(pics, "jpeg-head-progressive", t::MakeJPEGHead(4000, 3000, 0xC2, 100));
  c.add(pics, "gif-made", t::MakeGIF(6, 4));
  c.add(pics, "gif-87a", t::MakeGIF(3, 3, "87a"));
  c.add(pics, "webp-lossy", t::EncodeWebP(16, 16, rgba(16, 16), false));
  c.add(pics, "webp-lossless", t::EncodeWebP(16, 16, rgba(16, 16), true));
  c.add(pics, "tiff-made", t::MakeTIFF(6, 4, 6));
  c.add(pics, "tiff-dir-after-pixels", t::MakeTIFF(5, 3, 0, true, true));
  c.add(pics, "ico-png", t::MakeICO({{16, t::MakePNG(16, 16)}}));
  c.add(pics, "pnm-plain", "P3\n2 1\n255\n255 0 0  0 0 255\n");
  // The pixel data has to be width * height * depth bytes long, here 2 * 1 * 4 = 8, hence the
  // string of eight.
  c.add(pics, "pnm-pam",
        "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" +
            std::string(8, '\x7F'));
  // ffmpeg's encoders, each of the formats in a few of their layouts.
  const t::TempDir dir;
  // Each pair is a file name and an ffmpeg pixel format. The extension also decides the extra
  // arguments below, and the name without it becomes the seed's name.
  const std::pair<const char*, const char*> stills[] = {
      {"bmp-rgb.bmp", "bgr24"},    {"bmp-palette.bmp", "pal8"}, {"bmp-four.bmp", "bgr4_byte"},
      {"bmp-565.bmp", "rgb565le"}, {"bmp-alpha.bmp", "bgra"},   {"tga-rle.tga", "bgr24"},
      {"tga-palette.tga", "pal8"}, {"tga-grey.tga", "gray"},    {"pnm-deep.pgm", "gray16be"},
      {"pnm-mono.pbm", "monob"},   {"qoi-alpha.qoi", "rgba"},   {"tiff-lzw.tif", "rgba"},
      {"jxl-ffmpeg.jxl", "rgb24"},
  };
  for (const auto& [name, pixFmt] : stills) {
    const std::string path = dir.Path(name);
    std::vector<std::string> args;
    if (std::string(name).ends_with(".tif")) args = {"-compression_algo", "lzw"};
    if (std::string(name).ends_with(".jxl")) args = {"-c:v", "libjxl"};
    // A still that cannot be made, for instance by an ffmpeg built without libjxl, is left out and
    // the others still get written.
    if (t::MakeStill(path, "testsrc2=size=12x8", pixFmt, args).ok()) {
      c.add(pics, std::string(name).substr(0, std::string(name).rfind('.')),
            t::ReadFileOrDie(path));
    }
  }
  // The entity declaration puts a '>' inside the DOCTYPE before its real end, and a comment
  // follows, so the root element has to be found past both. There is a width but no height, which
  // leaves the viewBox's 200 to 100 as the only hint of the shape.
  c.add(pics, "svg-prolog",
        "<?xml version=\"1.0\"?>\n<!DOCTYPE svg [ <!ENTITY a \"x\"> ]>\n<!-- c -->\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4in\" viewBox=\"0 0 200 100\">"
        "<circle cx=\"100\" cy=\"50\" r=\"40\" fill=\"red\"/></svg>\n");
  // libheif's own encoder: a HEIC and an AVIF of a small picture.
  t::WriteFileOrDie(dir.Path("s.png"), t::MakePNG(16, 16));
  for (const auto& [name, avif] : {std::pair{"heic-made", false}, std::pair{"avif-made", true}}) {
    std::vector<std::string> args = {"-q", "30", "-o", dir.Path(name), dir.Path("s.png")};
    // The -A switch makes heif-enc write AVIF; without it the output is HEIC.
    if (avif) args.insert(args.begin(), "-A");
    (void)toolOutput("heif-enc", args);
    // The picture goes to the -o file and not to standard output, so success is judged by whether
    // that file exists.
    if (fs::exists(dir.Path(name))) c.add(pics, name, t::ReadFileOrDie(dir.Path(name)));
  }
}

void texts(Corpus& c) {
  // The controls text contains a zero byte, so it needs the s suffix to keep what follows. Its
  // literal is split after \x00 because a hex escape swallows every hex digit behind it, and the
  // next character is an f.
  const std::pair<const char*, std::string> samples[] = {
      {"c", "#include <stdio.h>\nint main(void) {\n\treturn printf(\"%d\\n\", 1);\n}\n"},
      {"go", "package main\n\nimport \"fmt\"\n\nfunc main() { fmt.Println(`x`) }\n"},
      {"shell", "#!/bin/sh\nset -eu\nfor f in \"$@\"; do echo \"${f%.*}\"; done\n"},
      {"controls",
       "a\tb\r\nc\x1b[31md\x1b]0;t\x07\x7f\xc2\x9b e\x00"
       "f\n"s},
      {"utf8", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xe0\xa4\x95\xe0\xa5\x8d\n"},
      {"bad-utf8", "\xff\xfe\xc3\x28\xe2\x82\n\xf0\x28\x8c\x28"},
      {"crlf", "one\r\ntwo\r\n\r\nthree"},
      {"numbered", t::NumberedLines(150)},
  };
  for (const auto& [name, text] : samples) {
    c.add({"text", "terminal_filter"}, name, text);
    // The highlight target: an odd first byte picks a definition by the next two bytes; an even
    // one takes a name of the given length from the input.
    c.add({"highlight"}, std::string(name) + "-by-index", std::string("\x01\x10\x00", 3) + text);
    // For "go" the name is "x.go" and the seed starts with the bytes 0 and 4, then the name, then
    // the text. The target reads the even byte, takes four bytes as the name and starts the text
    // at offset 6. It takes the length modulo 64, so names here must stay below 64 bytes.
    const std::string fileName = std::string("x.") + name;
    c.add({"highlight"}, std::string(name) + "-by-name",
          std::string(1, '\x00') + static_cast<char>(fileName.size()) + fileName + text);
    // The prefix is a little-endian index, here 32, which the target reduces modulo its name count
    // plus one. The explicit length 2 is needed because a plain literal would end at its zero
    // byte.
    c.add({"hostile_text"}, name, std::string("\x20\x00", 2) + text);
    // The parity target: two bytes pick a definition.
    c.add({"native_parity"}, name, std::string("\x10\x00", 2) + text);
  }
  // Seeds are numbered by their place in the list, so inserting a text in the middle renames the
  // seeds after it.
  int i = 0;
  for (const auto& h : t::HostileTexts()) {
    const std::string n = "hostile-" + std::to_string(i++);
    // Same layout as the by-name seeds above. The length byte is exact for names of up to 63
    // bytes.
    c.add({"highlight"}, n,
          std::string(1, '\x00') + static_cast<char>(h.name.size() % 64) + h.name + h.content);
    c.add({"text"}, n, h.content);
  }
}

void tools(Corpus& c, const std::string& work) {
  const std::string pdf = work + "/doc.pdf";
  t::WriteFileOrDie(pdf, t::MakePDF({"first page", "second page", "third"}));
  c.add({"pdf_info"}, "pdfinfo", toolOutput("pdfinfo", {pdf}));
  // The title runs on to a second line that looks like a page count, 99, ahead of the separate
  // count of 3.
  c.add({"pdf_info"}, "title-with-pages",
        "Title:          x\nPages: 99\nProducer: y\nPages:          3\nEncrypted: no\n");
  // The final "-" sends the text to standard output, which is what toolOutput returns.
  c.add({"text"}, "pdftotext", toolOutput("pdftotext", {"-layout", pdf, "-"}));

  const std::string wav = work + "/tone.wav", video = work + "/clip.mkv";
  const std::vector<std::string> probe = {"-v",   "quiet",        "-print_format",
                                          "json", "-show_format", "-show_streams"};
  auto probed = [&](const std::string& path) {
    auto args = probe;
    // The file: prefix makes ffprobe treat the rest as a local path, even if it contains a colon
    // that would otherwise read as a protocol.
    args.push_back("file:" + path);
    return toolOutput("ffprobe", args);
  };
  // The report is added when the maker's result tests false, unlike MakeStill in pictures, whose
  // result is asked with ok().
  if (!t::MakeWAV(wav, 1, 8000, 2)) c.add({"media_report"}, "wav", probed(wav));
  if (!t::MakeVideo(video, 32, 24)) c.add({"media_report"}, "video", probed(video));
  c.add({"media_report"}, "types",
        R"({"format":{"duration":"+1e308","bit_rate":"-5"},"streams":[null,{"codec_type":"audio",)"
        R"("codec_name":"a\u001b[2Jb","channels":18446744073709551615},{"codec_type":"video",)"
        R"("width":-3,"height":1e3}]})");
}

void trash(Corpus& c) {
  // The second name holds a zero byte, a line feed, ESC, a percent sign without hex digits and a
  // byte that is not UTF-8; the s suffix keeps all that follows the zero.
  const std::string names[] = {"/home/u/notes.txt", "/tmp/\x00\n\x1b%zz\xff"s,
                               "relative/r\xc3\xa9sum\xc3\xa9 50%.txt"};
  int i = 0;
  for (const auto& n : names) {
    c.add({"trash_info"}, "info-" + std::to_string(i), orva::localfs::detail::trashInfo(n, {}));
    // The counter moves on only here, so info-0 and name-0 come from the same path: first the
    // written trash record, then the bare name.
    c.add({"trash_info"}, "name-" + std::to_string(i++), n);
  }
  // Differs from a plain record in several ways: a leading comment, CRLF line ends, the date
  // before the path, an escaped slash, a malformed %zz, and a second section with a Path of its
  // own.
  c.add({"trash_info"}, "other-writer",
        "# written elsewhere\r\n[Trash Info]\r\nDeletionDate=2024-01-01T00:00:00\r\n"
        "Path=/a%2Fb%zz\r\n[Desktop Entry]\r\nPath=/x\r\n");
}

void options(Corpus& c) {
  // Arguments separated by zero bytes, as the options target splits them.
  const std::vector<std::string> lines[] = {
      {"--json", "--max-bytes", "4096", "a.txt"},
      {"--color=always", "--theme=dracula", "--hidden", "--dir-limit", "5", "--", "-dash"},
      {"--place", "80x24@0,1", "--cell", "8x16", "--backend", "kitty", "--tmp-dir", "/tmp", "p"},
      {"--tool-timeout", "1m30.5s", "--ueberzug-cmd", "ueberzugpp layer", "--max-lines=-1", "x"},
      {"--image-cache", "/c", "--max-remote-image-bytes", "99999999999999999999", "x"},
      {"--pdftotext=", "--pdfinfo", "pdfinfo", "--ffprobe", "/usr/bin/ffprobe", "x"},
      {"--help"},
      {"--list-themes"},
      {"--tool-timeout", "500ms1us2ns3\xc2\xb5s", "--unknown", "x"},
  };
  int i = 0;
  for (const auto& args : lines) {
    std::string joined;
    for (const auto& a : args) {
      // The separator goes before every argument but the first, since the target opens a new
      // argument at each zero byte and a trailing one would add an empty argument. Testing joined
      // for emptiness means a list must not begin with an empty string: {"", "x"} would come out
      // as just "x".
      if (!joined.empty()) joined.push_back('\0');
      joined += a;
    }
    c.add({"options"}, "args-" + std::to_string(i++), joined);
  }
}

// Small archives of the formats users meet, holding a directory, a text file, a link and a name
// with a control byte, made by Python's zipfile and tarfile.
void archives(Corpus& c, const std::string& work) {
  const std::string dir = work + "/archives";
  // The script opens its output files inside this directory and does not create it.
  fs::create_directories(dir);
  // The entries include a repeated name, a path climbing with "..", an absolute path and a link to
  // itself. info.size must be set because addfile copies only that many bytes. The zip entries and
  // the gzip header record the time of writing, so a rerun changes those seeds even when the
  // script does not.
  t::PythonOrDie(R"(
import io, os, sys, tarfile, zipfile
d = sys.argv[1]
with zipfile.ZipFile(os.path.join(d, "plain.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("docs/readme.txt", "hello\n" * 20)
    z.writestr("../outside.txt", "up\n")
    z.writestr("bell\x07.txt", "ding\n")
    z.writestr("docs/readme.txt", "second\n")
def add(t, name, data=None, link=None, kind=tarfile.REGTYPE):
    info = tarfile.TarInfo(name)
    info.type = kind
    if link is not None:
        info.linkname = link
    if data is not None:
        info.size = len(data)
    t.addfile(info, io.BytesIO(data) if data is not None else None)
for mode, name in (("w", "plain.tar"), ("w:gz", "plain.tar.gz"), ("w:xz", "plain.tar.xz")):
    with tarfile.open(os.path.join(d, name), mode) as t:
        add(t, "a/b/c.txt", b"deep\n")
        add(t, "link", link="a/b/c.txt", kind=tarfile.SYMTYPE)
        add(t, "loop", link="loop", kind=tarfile.SYMTYPE)
        add(t, "/abs.txt", b"absolute\n")
)",
                 {dir});
  // These names must match the ones the script writes.
  for (const char* name : {"plain.zip", "plain.tar", "plain.tar.gz", "plain.tar.xz"}) {
    c.add({"archive"}, name, t::ReadFileOrDie(dir + "/" + name));
  }
}

// Requests and replies as the previewer sends and the server answers them.
void serverRequests(Corpus& c) {
  namespace w = orva::wire;
  // Designated initialisers have to follow the order in which the struct declares its fields. Only
  // the first request fills Program; the others leave it at its default.
  const w::Request requests[] = {
      {.Program = {.Dev = 2049, .Ino = 1234567, .MtimeNs = 1'700'000'000'000'000'000, .Size = 4096},
       .Args = {"notes.md", "80", "40", "0", "0"},
       .Cwd = "/home/user",
       .Env = {{"TERM", "xterm-kitty"}, {"COLORTERM", "truecolor"}}},
      {.Args = {"--clear"}, .Cwd = "/", .Env = {}},
      {.Args = {"--colors", "256", "--", "name\x1b[2J", "10", "5"},
       .Cwd = "/tmp",
       .Env = {{"TMUX", "/tmp/tmux-0/default,1,0"}, {"TMUX_PANE", "%1"}, {"NO_COLOR", "1"}}},
  };
  int i = 0;
  for (const w::Request& r : requests)
    c.add({"server_request"}, "request-" + std::to_string(i++), w::encode(r));
  // Replies share the requests' corpus because the target tries each input as both, and whatever
  // decodes must encode back to the same bytes.
  c.add({"server_request"}, "reply-done",
        w::encode(w::Reply{.Kind = w::ReplyKind::Done, .Status = 3}));
  c.add({"server_request"}, "reply-declined", w::encode(w::Reply{.Kind = w::ReplyKind::Declined}));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_corpus DIR\n");
    return 2;
  }
  Corpus c(argv[1]);
  // Has to outlive tools and archives, which keep their intermediate files in it; only what passes
  // through add lands in the corpus.
  t::TempDir work;
  pictures(c);
  texts(c);
  tools(c, work.path());
  trash(c);
  options(c);
  archives(c, work.path());
  serverRequests(c);
  return 0;
}
