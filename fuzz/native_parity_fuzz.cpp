// orva's highlighting engine against the lexing library it stands in for, on any text: the first
// two bytes pick a language definition, the rest is the text, line by line. Both engines must
// give every line the same formats; the first line where they differ stops the run.
//
// Lines are cut at 200 UTF-16 units: on longer ones a pattern that backtracks without end is
// given up sooner by orva (after a million steps) than by the library (ten million), which is
// a difference on purpose.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf16.h"
#include "highlighter/ksyntax/module_build.h"
#include "highlighter/ksyntax/module_loader.h"
#include "highlighter/native/definition_pack.h"
#include "highlighter/native/repository.h"

namespace {

namespace hl = orva::highlighter;

constexpr size_t kMaxLineUnits = 200;

struct Engines {
  Engines()
      : module(hl::detail::LexingModule::Load({ORVA_LEXING_BUILD_TREE})),
        pack(hl::native::DefinitionPack::Builtin()) {
    if (!module.ok() || !pack.ok()) {
      std::fprintf(stderr, "native_parity_fuzz: %s%s\n", module.error().message().c_str(),
                   pack.error().message().c_str());
      std::abort();
    }
    library = module->engine().NewRepository();
    own = std::make_unique<hl::native::NativeRepository>(*pack);
    for (const auto& d : pack->Definitions()) {
      if ((d.flags & hl::pack::kInvalid) == 0)
        names.push_back(hl::native::ToUtf8(pack->Text(d.name)));
    }
  }
  orva::Expected<hl::detail::LexingModule> module;
  const orva::Expected<hl::native::DefinitionPack>& pack;
  std::unique_ptr<hl::engine::Repository> library;
  std::unique_ptr<hl::native::NativeRepository> own;
  std::vector<std::string> names;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Engines* const engines = new Engines();  // kept for the process: loading is slow
  if (size < 2) return 0;
  const std::string& name =
      engines->names[(data[0] | size_t{data[1]} << 8) % engines->names.size()];
  auto lib = engines->library->NewTokenizer(name);
  auto own = engines->own->NewTokenizer(name);
  if (lib == nullptr || own == nullptr) std::abort();
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
  std::vector<hl::engine::Span> a, b;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::u16string line = hl::native::ToUtf16(text.substr(pos, nl - pos));
    if (line.size() > kMaxLineUnits) line.resize(kMaxLineUnits);
    // A cut must not leave half a surrogate pair.
    if (!line.empty() && orva::IsHighSurrogate(line.back())) line.pop_back();
    a.clear();
    b.clear();
    lib->Line(line, a);
    own->Line(line, b);
    if (a != b) {
      std::fprintf(stderr, "native_parity_fuzz: %s differs on \"%s\"\n", name.c_str(),
                   hl::native::ToUtf8(line).c_str());
      std::abort();
    }
    pos = nl + 1;
  }
  return 0;
}
