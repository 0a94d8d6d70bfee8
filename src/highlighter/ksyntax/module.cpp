// The KSyntaxHighlighting engine: the engine interface (engine_interface.h) over the lexing
// library itself. This and the definition pack writer are the only code that touches the library
// and Qt; it is built into the lexing module, liborva-lexing.so, which the highlighter loads on
// first use where it takes this engine (engine_choice.h).
#include <KSyntaxHighlighting/AbstractHighlighter>
#include <KSyntaxHighlighting/Definition>
#include <KSyntaxHighlighting/Format>
#include <KSyntaxHighlighting/Repository>
#include <KSyntaxHighlighting/State>
#include <KSyntaxHighlighting/Theme>
#include <QString>
#include <string>
#include <vector>

#include "highlighter/engine_interface.h"
#include "highlighter/ksyntax/module_build.h"

namespace orva::highlighter::ksyntax {

using engine::LineTokenizer;
using engine::Repository;
using engine::Span;

namespace {

// applyFormat casts the library's text style straight to TokenType, so the two enums must agree
// value by value. These assertions check only the last one; a reordering in the middle would pass.
static_assert(static_cast<int>(KSyntaxHighlighting::Theme::Others) == kTokenTypeCount - 1);
static_assert(static_cast<int>(TokenType::Others) == kTokenTypeCount - 1);

QString toQ(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// An empty string stands for "no such definition" in the methods below.
std::string nameOf(const KSyntaxHighlighting::Definition& def) {
  return def.isValid() ? def.name().toStdString() : std::string();
}

// Carries the lexer's state from one line to the next, so a text's lines must be passed in order,
// and a new text needs a new tokenizer.
class KsyntaxTokenizer final : public LineTokenizer,
                               private KSyntaxHighlighting::AbstractHighlighter {
 public:
  explicit KsyntaxTokenizer(const KSyntaxHighlighting::Definition& def) { setDefinition(def); }

  // highlightLine calls applyFormat back before it returns, which is why out_ is set only for the
  // length of the call. Spans are appended; out is not cleared. Offsets count UTF-16 units within
  // the line.
  void Line(std::u16string_view line, std::vector<Span>& out) override {
    out_ = &out;
    state_ = highlightLine(QStringView(line.data(), static_cast<qsizetype>(line.size())), state_);
    out_ = nullptr;
  }

 private:
  void applyFormat(int offset, int length, const KSyntaxHighlighting::Format& format) override {
    const auto type =
        format.isValid() ? static_cast<TokenType>(format.textStyle()) : TokenType::Normal;
    out_->push_back(Span{offset, length, type});
  }

  KSyntaxHighlighting::State state_;
  std::vector<Span>* out_ = nullptr;
};

class KsyntaxRepository final : public Repository {
 public:
  std::string NameForFileName(std::string_view fileName) override {
    return nameOf(repo_.definitionForFileName(toQ(fileName)));
  }

  std::string NameOf(std::string_view name) override {
    return nameOf(repo_.definitionForName(toQ(name)));
  }

  // Returns the definition's own spelling, so "PYTHON" gives "Python". The first match in the
  // repository's order wins.
  std::string VisibleNameIgnoringCase(std::string_view name) override {
    const QString q = toQ(name);
    for (const auto& def : repo_.definitions()) {
      if (!def.isHidden() && def.name().compare(q, Qt::CaseInsensitive) == 0) {
        return def.name().toStdString();
      }
    }
    return {};
  }

  // Null for an unknown name. Each tokenizer starts from a fresh state.
  std::unique_ptr<LineTokenizer> NewTokenizer(std::string_view name) override {
    const auto def = repo_.definitionForName(toQ(name));
    if (!def.isValid()) return nullptr;
    return std::make_unique<KsyntaxTokenizer>(def);
  }

  // Hidden definitions are listed too, unlike in VisibleNameIgnoringCase.
  std::vector<std::string> Names() override {
    std::vector<std::string> names;
    for (const auto& def : repo_.definitions()) names.push_back(def.name().toStdString());
    return names;
  }

 private:
  KSyntaxHighlighting::Repository repo_;
};

std::unique_ptr<Repository> newRepository() { return std::make_unique<KsyntaxRepository>(); }

// Static storage, so the pointer handed out below stays good as long as the module is loaded.
constexpr engine::Engine kModule{ORVA_LEXING_BUILD_ID, &newRepository};

}  // namespace

}  // namespace orva::highlighter::ksyntax

// C linkage and default visibility keep the symbol findable by its plain name through dlsym. The
// loader compares the returned build id with its own before using the engine.
extern "C" __attribute__((visibility("default"))) const orva::highlighter::engine::Engine*
orva_lexing_module_v1() {
  return &orva::highlighter::ksyntax::kModule;
}
