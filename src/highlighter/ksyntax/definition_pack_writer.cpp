// Writes the definition pack (highlighter/native/definition_pack_format.h) to the file named by its
// argument: every language definition of the lexing library this build links, read from the
// definition's own XML with the same reader and the same rules the library applies when it loads
// one, together with what the library decides about it (its formats and their styles, its word
// delimiters, its keyword lists with their includes resolved, which definition a name means) and
// the character tables of Qt that the library's rules test characters with. Run at build time,
// so the pack always matches the library the build links.
#include <KSyntaxHighlighting/Definition>
#include <KSyntaxHighlighting/Format>
#include <KSyntaxHighlighting/Repository>
#include <QChar>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QString>
#include <QXmlStreamReader>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "highlighter/native/definition_pack_format.h"

namespace {

namespace pack = orva::highlighter::pack;
using KSyntaxHighlighting::Definition;

// ---- the output tables -----------------------------------------------------------------------

class Tables {
 public:
  // Returns the slice of units that holds s, counted in UTF-16 units. An equal string seen before
  // gets its earlier slice back, so names, patterns and keywords share storage: with 10 units
  // stored, a new "int" gives {10, 3}, and so does the next "int". No terminator is stored; the
  // length alone marks the end.
  pack::Str Intern(const QString& s) {
    auto it = interned_.find(s);
    if (it != interned_.end()) return it.value();
    const pack::Str str{static_cast<uint32_t>(units.size()), static_cast<uint32_t>(s.size())};
    for (QChar c : s) units.push_back(c.unicode());
    interned_.insert(s, str);
    return str;
  }

  // Returns the index of this set in delimiters, storing it only the first time. The key is the
  // bitmap's raw bytes followed by the other characters in UTF-8; the bitmap part has a fixed
  // size, so two different sets cannot run together into one key.
  uint32_t InternDelimiters(const pack::Delimiters& d, const QString& others) {
    std::string key(reinterpret_cast<const char*>(d.ascii), sizeof d.ascii);
    key += others.toStdString();
    auto it = delimiterIds_.find(key);
    if (it != delimiterIds_.end()) return it->second;
    pack::Delimiters stored = d;
    // Whatever d.others held is replaced here; callers pass the non-ASCII characters separately.
    stored.others = Intern(others);
    delimiters.push_back(stored);
    const auto id = static_cast<uint32_t>(delimiters.size() - 1);
    delimiterIds_.emplace(std::move(key), id);
    return id;
  }

  std::vector<char16_t> units;
  std::vector<pack::Definition> definitions;
  std::vector<pack::Str> patterns;
  std::vector<pack::Context> contexts;
  std::vector<uint32_t> ruleRefs;
  std::vector<pack::Rule> rules;
  std::vector<pack::Delimiters> delimiters;
  std::vector<pack::KeywordList> keywordLists;
  std::vector<pack::Str> keywords;
  std::vector<pack::Regex> regexes;
  std::vector<uint16_t> charPageIndex;
  std::vector<uint8_t> charPages;
  std::vector<pack::CaseFold> caseFolds;

 private:
  QHash<QString, pack::Str> interned_;
  std::map<std::string, uint32_t> delimiterIds_;
};

// ---- one definition's XML, as the library reads it -------------------------------------------

struct RawRule {
  QString element;
  QXmlStreamAttributes attributes;
};

// The order of the rules is the order of the file, and Build emits them in that order.
struct RawContext {
  QXmlStreamAttributes attributes;
  std::vector<RawRule> rules;
};

struct RawDefinition {
  // In file order: a context's position here, added to the definition's contextsBegin, is its
  // number in the pack.
  std::vector<RawContext> contexts;
  bool caseSensitive = true;  // how its keyword lists compare, unless a rule says otherwise
};

// A missing attribute arrives as an empty view and so reads as false, as does any other text, such
// as "yes".
bool attrToBool(QStringView s) {
  return s == QLatin1String("1") || s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

// An element's position here is its number in pack::RuleType, because addRule casts the index
// straight to the enum. Keep both in the same order; the assertion below catches a differing count
// but not two swapped names.
const char* const kRuleElements[] = {
    "AnyChar", "DetectChar",   "Detect2Chars", "DetectIdentifier", "DetectSpaces", "Float",
    "HlCChar", "HlCHex",       "HlCOct",       "HlCStringChar",    "IncludeRules", "Int",
    "keyword", "LineContinue", "RangeDetect",  "RegExpr",          "StringDetect", "WordDetect",
};
static_assert(std::size(kRuleElements) == static_cast<size_t>(pack::RuleType::Count));

// The match is exact, case included. An unknown element gives -1, which makes addRule refuse it.
int ruleTypeOf(QStringView element) {
  for (size_t i = 0; i < std::size(kRuleElements); ++i) {
    if (element == QLatin1String(kRuleElements[i])) return static_cast<int>(i);
  }
  return -1;
}

// The contexts of a <contexts> element: each <context>'s attributes and the elements directly
// inside it (anything deeper is skipped, as the library does).
void readContexts(QXmlStreamReader& reader, RawDefinition& def) {
  // Entered just after the <contexts> start tag. Each child is consumed up to and including its
  // own end tag, so the first end tag this loop sees closes <contexts> itself.
  while (!reader.atEnd()) {
    const auto token = reader.readNext();
    if (token == QXmlStreamReader::EndElement) return;
    if (token != QXmlStreamReader::StartElement) continue;
    if (reader.name() != QLatin1String("context")) {
      reader.skipCurrentElement();
      continue;
    }
    RawContext context;
    context.attributes = reader.attributes();
    while (!reader.atEnd()) {
      const auto inner = reader.readNext();
      // skipCurrentElement below also eats the rule's end tag, so an end tag seen here closes the
      // <context>.
      if (inner == QXmlStreamReader::EndElement) break;
      if (inner != QXmlStreamReader::StartElement) continue;
      // Name and attributes must be taken before the skip, which moves the reader on to other
      // elements.
      context.rules.push_back(RawRule{reader.name().toString(), reader.attributes()});
      reader.skipCurrentElement();
    }
    def.contexts.push_back(std::move(context));
  }
}

// Fills def from one XML file. Returns false when the file cannot be opened or the XML is
// malformed; in the second case def may be half filled, and Build gives up rather than use it.
bool readDefinition(const QString& path, RawDefinition& def) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  QXmlStreamReader reader(&file);
  bool inGeneral = false;
  while (!reader.atEnd()) {
    const auto token = reader.readNext();
    if (token == QXmlStreamReader::EndElement && reader.name() == QLatin1String("general")) {
      inGeneral = false;
    }
    if (token != QXmlStreamReader::StartElement) continue;
    if (reader.name() == QLatin1String("general")) inGeneral = true;
    // Only a <keywords> element inside <general> sets the default, and only if it carries the
    // attribute; otherwise caseSensitive stays true.
    if (inGeneral && reader.name() == QLatin1String("keywords") &&
        reader.attributes().hasAttribute(QLatin1String("casesensitive"))) {
      def.caseSensitive = attrToBool(reader.attributes().value(QLatin1String("casesensitive")));
    }
    if (reader.name() != QLatin1String("highlighting")) continue;
    while (!reader.atEnd()) {
      const auto token = reader.readNext();
      if (token == QXmlStreamReader::EndElement) break;
      if (token != QXmlStreamReader::StartElement) continue;
      if (reader.name() == QLatin1String("contexts")) {
        readContexts(reader, def);
      } else {
        // Keyword lists and other children are passed over here: addKeywordLists takes the lists
        // from the library, with their includes already resolved.
        reader.skipCurrentElement();
      }
    }
  }
  // A parse error also makes atEnd() true, so the loops above end early and the error shows up
  // only here.
  return !reader.hasError();
}

// ---- building the tables ---------------------------------------------------------------------

struct ParsedSwitch {
  uint32_t popCount = 0;
  QString name;  // empty: no context to enter
};

// Splits a context instruction into a number of pops and a name to enter. "#pop#pop!Foo" counts
// one pop, goes on with "#pop!Foo", counts the second and returns {2, "Foo"}. An empty instruction
// and "#stay" give {0, ""}.
ParsedSwitch parseSwitch(QStringView instr) {
  ParsedSwitch s;
  for (;;) {
    if (instr.isEmpty() || instr == QLatin1String("#stay")) return s;
    // Must be tested before plain "#pop", which is a prefix of it; otherwise "!Foo" would be left
    // over as the context name.
    if (instr.startsWith(QLatin1String("#pop!"))) {
      ++s.popCount;
      s.name = instr.mid(5).toString();
      return s;
    }
    if (instr.startsWith(QLatin1String("#pop"))) {
      ++s.popCount;
      instr = instr.mid(4);
      continue;
    }
    s.name = instr.toString();
    return s;
  }
}

// Build gathers the definitions in defs_ and turns them into the tables of t_; Write then lays
// those tables out as a file, so Build has to succeed first. The repository is held by reference
// and must outlive the writer.
class Writer {
 public:
  explicit Writer(const KSyntaxHighlighting::Repository& repo) : repo_(repo) {}

  bool Build();
  bool Write(const char* path) const;

 private:
  // What the first pass of Build learns about a definition and the second pass looks up. Build
  // initializes it by position, so a change in the order or number of members must be followed
  // there.
  struct DefinitionInfo {
    Definition def;
    RawDefinition raw;
    // Number of this definition's first context in the pack-wide context table, fixed before any
    // context is emitted.
    uint32_t contextsBegin = 0;
    QHash<QString, pack::Format> formats;
    QHash<QString, uint32_t> keywordLists;  // list name → kKeywordLists index
    pack::Delimiters delimiters{};
    // Delimiters from U+0080 up, which the ASCII bitmap has no bits for.
    QString otherDelimiters;
  };

  uint32_t definitionIndex(const QString& name) const {
    auto it = indexByName_.find(name);
    return it == indexByName_.end() ? pack::kNone : it.value();
  }
  uint32_t contextByName(uint32_t defIndex, QStringView name) const;
  uint32_t resolveContextName(uint32_t defIndex, const QString& name) const;
  pack::Switch resolveSwitch(uint32_t defIndex, QStringView instr) const;
  pack::Format formatOf(const DefinitionInfo& info, QStringView name) const;
  uint32_t ruleDelimiters(DefinitionInfo& info, const QXmlStreamAttributes& a);
  bool addRule(uint32_t defIndex, const RawRule& raw);
  void addKeywordLists(DefinitionInfo& info);
  void addDelimiters(DefinitionInfo& info);
  void addCharTables();

  const KSyntaxHighlighting::Repository& repo_;
  std::vector<DefinitionInfo> defs_;
  QHash<QString, uint32_t> indexByName_;
  // Runs on across definitions, so formats with the same name in two definitions still get
  // different ids.
  uint32_t nextFormatId_ = 1;
  Tables t_;
};

// Gives the pack-wide number: with contextsBegin 40, the third context is 42. The match is exact
// and the first context of that name wins; kNone means there is none.
uint32_t Writer::contextByName(uint32_t defIndex, QStringView name) const {
  const DefinitionInfo& info = defs_[defIndex];
  for (size_t i = 0; i < info.raw.contexts.size(); ++i) {
    if (info.raw.contexts[i].attributes.value(QLatin1String("name")) == name) {
      return info.contextsBegin + static_cast<uint32_t>(i);
    }
  }
  return pack::kNone;
}

// "Name" in this definition, "Name##Other" in another, "##Other" for another's first context.
uint32_t Writer::resolveContextName(uint32_t defIndex, const QString& name) const {
  const auto sep = name.indexOf(QLatin1String("##"));
  if (sep < 0) return contextByName(defIndex, name);
  // The library decides which definition the name means. The result's own name() is then the key
  // into indexByName_, which needs every definition registered already.
  const auto other = repo_.definitionForName(name.mid(sep + 2));
  if (!other.isValid()) return pack::kNone;
  const uint32_t otherIndex = definitionIndex(other.name());
  if (otherIndex == pack::kNone) return pack::kNone;
  if (sep == 0) {
    const DefinitionInfo& info = defs_[otherIndex];
    return info.raw.contexts.empty() ? pack::kNone : info.contextsBegin;
  }
  return contextByName(otherIndex, QStringView(name).left(sep));
}

// An unresolved name loses only its target, not its pops: "#pop!Gone" with no such context becomes
// {1, kNone}.
pack::Switch Writer::resolveSwitch(uint32_t defIndex, QStringView instr) const {
  const ParsedSwitch parsed = parseSwitch(instr);
  pack::Switch s{parsed.popCount, pack::kNone};
  if (!parsed.name.isEmpty()) s.context = resolveContextName(defIndex, parsed.name);
  return s;
}

// An unknown name is no error: it gives the same default format as no name at all.
pack::Format Writer::formatOf(const DefinitionInfo& info, QStringView name) const {
  if (name.isEmpty()) return pack::Format{};
  auto it = info.formats.find(name.toString());
  return it == info.formats.end() ? pack::Format{} : it.value();
}

// Puts c into the set or takes it out. ASCII characters live in 32-bit groups: '-' is 45, so it is
// bit 13 of ascii[1]. Others are kept in a string, each at most once.
void setDelimiter(pack::Delimiters& d, QString& others, QChar c, bool on) {
  const char16_t u = c.unicode();
  if (u < 128) {
    if (on) {
      d.ascii[u / 32] |= 1u << (u % 32);
    } else {
      d.ascii[u / 32] &= ~(1u << (u % 32));
    }
    return;
  }
  if (on && !others.contains(c)) others.append(c);
  if (!on) others.remove(c);
}

// Asks the library about every UTF-16 unit, so the set already reflects what the definition itself
// adds or removes.
void Writer::addDelimiters(DefinitionInfo& info) {
  // The counter is wider than 16 bits because a 16-bit one would wrap after 0xFFFF and never end
  // the loop.
  for (uint32_t u = 0; u <= 0xFFFF; ++u) {
    const QChar c(static_cast<char16_t>(u));
    if (info.def.isWordDelimiter(c)) setDelimiter(info.delimiters, info.otherDelimiters, c, true);
  }
}

// The rules that look at word boundaries may widen or narrow their definition's delimiters.
uint32_t Writer::ruleDelimiters(DefinitionInfo& info, const QXmlStreamAttributes& a) {
  // Works on copies, so one rule's changes do not reach the definition or its other rules.
  // Additions come before removals: a character named by both attributes ends up as no delimiter.
  // With neither attribute the result is the definition's own shared entry.
  pack::Delimiters d = info.delimiters;
  QString others = info.otherDelimiters;
  for (QChar c : a.value(QLatin1String("additionalDeliminator"))) setDelimiter(d, others, c, true);
  for (QChar c : a.value(QLatin1String("weakDeliminator"))) setDelimiter(d, others, c, false);
  return t_.InternDelimiters(d, others);
}

// Case folding as Qt compares strings ignoring case: each UTF-16 unit on its own, a surrogate
// pair as its code point.
QString folded(const QString& s) {
  QString out = s;
  for (int i = 0; i < out.size(); ++i) {
    const QChar c = out[i];
    // The bound check keeps a high surrogate at the very end from reading past the string; a
    // surrogate without its partner goes through the single-unit path below.
    if (c.isHighSurrogate() && i + 1 < out.size() && QChar(out[i + 1]).isLowSurrogate()) {
      const char32_t cp = QChar::surrogateToUcs4(c, out[i + 1]);
      const char32_t f = QChar::toCaseFolded(cp);
      out[i] = QChar(QChar::highSurrogate(f));
      out[i + 1] = QChar(QChar::lowSurrogate(f));
      // The low half has been written already and must not be folded again on its own.
      ++i;
      continue;
    }
    out[i] = QChar(static_cast<char16_t>(QChar::toCaseFolded(static_cast<char32_t>(c.unicode()))));
  }
  return out;
}

// Order by unit value, independent of locale: "Z" (90) sorts before "a" (97). Both the definitions
// and the keyword lists are sorted by it.
bool unitsLess(const QString& a, const QString& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](QChar x, QChar y) { return x.unicode() < y.unicode(); });
}

// The lists a definition's rules compare ignoring case; only those need their folded words.
QSet<QString> caselessLists(const RawDefinition& raw) {
  QSet<QString> names;
  for (const RawContext& context : raw.contexts) {
    for (const RawRule& rule : context.rules) {
      if (rule.element != QLatin1String("keyword")) continue;
      const auto& a = rule.attributes;
      // A rule's own attribute wins in both directions: insensitive="0" makes it case-sensitive
      // even where the definition's default is not. addRule decides by the same test, and the two
      // must stay alike, or a rule flagged kInsensitive could name a list without folded words.
      const bool caseless = a.hasAttribute(QLatin1String("insensitive"))
                                ? attrToBool(a.value(QLatin1String("insensitive")))
                                : !raw.caseSensitive;
      if (caseless) names.insert(a.value(QLatin1String("String")).toString());
    }
  }
  return names;
}

// Stores each list as up to two sorted runs in keywords, the plain words and then the folded ones,
// and records the list's index for the keyword rules. It must run before addRule looks lists up.
void Writer::addKeywordLists(DefinitionInfo& info) {
  const QSet<QString> caseless = caselessLists(info.raw);
  for (const QString& name : info.def.keywordLists()) {
    QStringList words = info.def.keywordList(name);
    QStringList foldedWords;
    if (caseless.contains(name)) {
      for (const QString& w : words) foldedWords.push_back(folded(w));
    }
    for (QStringList* list : {&words, &foldedWords}) {
      // Sorting comes first because unique drops only neighbouring duplicates. Folding can create
      // new ones: "If" and "IF" both become "if".
      std::sort(list->begin(), list->end(), unitsLess);
      list->erase(std::unique(list->begin(), list->end()), list->end());
    }
    pack::KeywordList kl{};
    // Each begin is read before its run is pushed. Starting at 100 with 3 words and 2 folded ones
    // gives begin 100, count 3, foldedBegin 103 and foldedCount 2. A list that no rule compares
    // caselessly gets foldedCount 0.
    kl.begin = static_cast<uint32_t>(t_.keywords.size());
    kl.count = static_cast<uint32_t>(words.size());
    for (const QString& w : words) t_.keywords.push_back(t_.Intern(w));
    kl.foldedBegin = static_cast<uint32_t>(t_.keywords.size());
    kl.foldedCount = static_cast<uint32_t>(foldedWords.size());
    for (const QString& w : foldedWords) t_.keywords.push_back(t_.Intern(w));
    // The size before the push is the index the list is about to get.
    info.keywordLists.insert(name, static_cast<uint32_t>(t_.keywordLists.size()));
    t_.keywordLists.push_back(kl);
  }
}

// For these types addRule applies the rule's own delimiter attributes; a rule of another type
// takes its definition's set unchanged.
bool hasBoundaryDelimiters(pack::RuleType type) {
  using T = pack::RuleType;
  return type == T::Float || type == T::HlCHex || type == T::HlCOct || type == T::Int ||
         type == T::Keyword || type == T::WordDetect;
}

// Adds the rule to the tables and to the current context's list; false when the library would
// refuse to load it (a required attribute missing, a look-ahead that goes nowhere).
bool Writer::addRule(uint32_t defIndex, const RawRule& raw) {
  const int typeIndex = ruleTypeOf(raw.element);
  if (typeIndex < 0) return false;
  DefinitionInfo& info = defs_[defIndex];
  const auto type = static_cast<pack::RuleType>(typeIndex);
  const QXmlStreamAttributes& a = raw.attributes;
  // A missing attribute yields an empty view, which the code below treats like an empty value.
  auto attr = [&](const char* name) { return a.value(QLatin1String(name)); };

  pack::Rule r{};
  r.type = type;
  r.format = formatOf(info, attr("attribute"));
  r.context = resolveSwitch(defIndex, attr("context"));
  bool columnOk = false;
  // Column 0 is a valid demand, so a missing or non-numeric value is told apart by the conversion
  // flag and stored as -1.
  r.column = attr("column").toInt(&columnOk);
  if (!columnOk) r.column = -1;
  if (attrToBool(attr("firstNonSpace"))) r.flags |= pack::kFirstNonSpace;
  const bool lookAhead = attrToBool(attr("lookAhead"));
  if (lookAhead) r.flags |= pack::kLookAhead;
  // A look-ahead must go somewhere; the library drops one that stays.
  const ParsedSwitch parsed = parseSwitch(attr("context"));
  // Judged by the instruction's text, not by what it resolved to: "#pop" passes, while an empty
  // context and "#stay" do not.
  if (lookAhead && parsed.popCount == 0 && parsed.name.isEmpty()) return false;
  r.delimiters = hasBoundaryDelimiters(type)
                     ? ruleDelimiters(info, a)
                     : t_.InternDelimiters(info.delimiters, info.otherDelimiters);
  const bool dynamic = attrToBool(attr("dynamic"));
  const bool insensitive = attrToBool(attr("insensitive"));

  using T = pack::RuleType;
  switch (type) {
    case T::AnyChar:
    case T::StringDetect:
    case T::WordDetect: {
      const QString s = attr("String").toString();
      if (s.isEmpty()) return false;
      const pack::Str str = t_.Intern(s);
      // For these three types a and b are the text's offset and length in units; what they mean
      // differs from case to case in this switch.
      r.a = str.offset;
      r.b = str.length;
      // AnyChar ignores insensitive, and only StringDetect can be dynamic.
      if (type != T::AnyChar && insensitive) r.flags |= pack::kInsensitive;
      if (type == T::StringDetect && dynamic) r.flags |= pack::kDynamic;
      break;
    }
    case T::DetectChar: {
      const auto s = attr("char");
      if (s.isEmpty()) return false;
      if (dynamic) {
        r.flags |= pack::kDynamic;
        // A dynamic rule stores the digit's value, so "1" gives 1 and not its unit 49. A character
        // that is no digit gives kNone.
        const int digit = s.at(0).digitValue();
        r.a = digit < 0 ? pack::kNone : static_cast<uint32_t>(digit);
      } else {
        r.a = s.at(0).unicode();
      }
      break;
    }
    case T::Detect2Chars:
    case T::RangeDetect: {
      const auto s1 = attr("char");
      const auto s2 = attr("char1");
      if (s1.isEmpty() || s2.isEmpty()) return false;
      // Only the first unit of each attribute counts; longer values are cut without an error.
      r.a = s1.at(0).unicode();
      r.b = s2.at(0).unicode();
      break;
    }
    case T::LineContinue: {
      const auto s = attr("char");
      // Unlike the other character rules, this one has a default, the backslash, so a missing
      // attribute does not refuse it.
      r.a = s.isEmpty() ? u'\\' : s.at(0).unicode();
      break;
    }
    case T::Keyword: {
      const QString list = attr("String").toString();
      if (list.isEmpty()) return false;
      auto it = info.keywordLists.find(list);
      // A rule naming an unknown list is kept, with kNone in place of the list.
      r.a = it == info.keywordLists.end() ? pack::kNone : it.value();
      const bool caseless =
          a.hasAttribute(QLatin1String("insensitive")) ? insensitive : !info.raw.caseSensitive;
      if (caseless) r.flags |= pack::kInsensitive;
      break;
    }
    case T::RegExpr: {
      const QString pattern = attr("String").toString();
      if (pattern.isEmpty()) return false;
      pack::Regex re{};
      re.pattern = t_.Intern(pattern);
      // Minimal and caseless belong to the regex entry, dynamic to the rule. Entries are not
      // shared between rules, though equal pattern texts are.
      if (attrToBool(attr("minimal"))) re.flags |= pack::kMinimal;
      if (insensitive) re.flags |= pack::kCaseless;
      r.a = static_cast<uint32_t>(t_.regexes.size());
      t_.regexes.push_back(re);
      if (dynamic) r.flags |= pack::kDynamic;
      break;
    }
    case T::IncludeRules: {
      const QString name = attr("context").toString();
      if (name.isEmpty()) return false;
      // Here the context attribute names the rules' source, not a switch, so it is resolved again
      // as a plain name and the switch computed above is cleared. An unresolved source stays as
      // kNone.
      r.a = resolveContextName(defIndex, name);
      if (attrToBool(attr("includeAttrib"))) r.flags |= pack::kIncludeAttribute;
      // An include is no rule of its own: it only names rules.
      r.context = pack::Switch{0, pack::kNone};
      r.format = pack::Format{};
      break;
    }
    // These types need no attributes beyond the common ones read above.
    case T::DetectIdentifier:
    case T::DetectSpaces:
    case T::Float:
    case T::HlCChar:
    case T::HlCHex:
    case T::HlCOct:
    case T::HlCStringChar:
    case T::Int:
    case T::Count:
      break;
  }
  // Reached only by accepted rules, so a refused one leaves no trace in ruleRefs or rules. The
  // reference is pushed first because the size of rules is then still the new rule's index.
  t_.ruleRefs.push_back(static_cast<uint32_t>(t_.rules.size()));
  t_.rules.push_back(r);
  return true;
}

// A unit's flags are found in two steps: charPageIndex[u >> 8] gives a page id, and charPages[id *
// 256 + (u & 255)] the flags. For U+0416 that is entry 4 of the index, then byte 22 of that page.
void Writer::addCharTables() {
  // Pages of 256 units, identical pages stored once.
  std::map<std::string, uint16_t> pageIds;
  for (uint32_t hi = 0; hi < 256; ++hi) {
    std::string page(256, '\0');
    for (uint32_t lo = 0; lo < 256; ++lo) {
      const QChar c(static_cast<char16_t>(hi << 8 | lo));
      uint8_t f = 0;
      if (c.isLetter()) f |= pack::kLetter;
      if (c.isDigit()) f |= pack::kDigit;
      if (c.isLetterOrNumber()) f |= pack::kLetterOrNumber;
      if (c.isSpace()) f |= pack::kSpace;
      page[lo] = static_cast<char>(f);
    }
    // The size before insertion is the next free id, so ids follow the order in which pages are
    // appended to charPages. A page already known keeps its old id and adds nothing.
    auto [it, added] = pageIds.emplace(page, static_cast<uint16_t>(pageIds.size()));
    if (added) t_.charPages.insert(t_.charPages.end(), page.begin(), page.end());
    t_.charPageIndex.push_back(it->second);
  }
  // Only code points that folding changes are stored, in ascending order: 'A' gives {65, 97}, 'a'
  // gives no entry.
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    const char32_t f = QChar::toCaseFolded(cp);
    if (f != cp) t_.caseFolds.push_back(pack::CaseFold{cp, f});
  }
}

// Works in two passes. The first numbers every definition and context and collects formats,
// delimiters and keyword lists; the second emits the tables. A rule may name a context of a
// definition that sorts later, so no reference can be resolved until all numbers are known.
bool Writer::Build() {
  for (const Definition& def : repo_.definitions())
    defs_.push_back(DefinitionInfo{def, {}, 0, {}, {}, {}, {}});
  // Must precede the numbering, since indexByName_ and Context::definition hold positions in the
  // sorted order.
  std::sort(defs_.begin(), defs_.end(), [](const DefinitionInfo& x, const DefinitionInfo& y) {
    return unitsLess(x.def.name(), y.def.name());
  });
  uint32_t contexts = 0;
  for (uint32_t i = 0; i < defs_.size(); ++i) {
    DefinitionInfo& info = defs_[i];
    indexByName_.insert(info.def.name(), i);
    // A definition without a file path is not read and simply has no contexts; one whose file
    // cannot be read stops the whole build.
    if (!info.def.filePath().isEmpty() && !readDefinition(info.def.filePath(), info.raw)) {
      std::fprintf(stderr, "definition_pack_writer: cannot read %s\n",
                   qPrintable(info.def.filePath()));
      return false;
    }
    info.contextsBegin = contexts;
    contexts += static_cast<uint32_t>(info.raw.contexts.size());
    for (const auto& f : info.def.formats()) {
      info.formats.insert(f.name(),
                          pack::Format{nextFormatId_++, static_cast<uint8_t>(f.textStyle()), {}});
    }
    addDelimiters(info);
    addKeywordLists(info);
  }

  for (uint32_t i = 0; i < defs_.size(); ++i) {
    DefinitionInfo& info = defs_[i];
    pack::Definition d{};
    d.name = t_.Intern(info.def.name());
    d.priority = info.def.priority();
    d.flags = info.def.isHidden() ? pack::kHidden : 0;
    // Where the library takes this name to mean another definition, this one is marked invalid
    // too.
    if (!info.def.isValid() || repo_.definitionForName(info.def.name()) != info.def) {
      d.flags |= pack::kInvalid;
    }
    d.patternsBegin = static_cast<uint32_t>(t_.patterns.size());
    for (const QString& p : info.def.extensions()) t_.patterns.push_back(t_.Intern(p));
    d.patternsCount = static_cast<uint32_t>(t_.patterns.size()) - d.patternsBegin;
    d.contextsBegin = info.contextsBegin;
    d.contextsCount = static_cast<uint32_t>(info.raw.contexts.size());
    t_.definitions.push_back(d);

    for (const RawContext& raw : info.raw.contexts) {
      const QXmlStreamAttributes& a = raw.attributes;
      pack::Context c{};
      c.definition = i;
      c.format = formatOf(info, a.value(QLatin1String("attribute")));
      c.lineEnd = resolveSwitch(i, a.value(QLatin1String("lineEndContext")));
      c.lineEmpty = resolveSwitch(i, a.value(QLatin1String("lineEmptyContext")));
      c.fallthrough = resolveSwitch(i, a.value(QLatin1String("fallthroughContext")));
      // A fall-through context alone makes the context fall through; the old "fallthrough"
      // attribute no longer decides anything.
      if (c.fallthrough.popCount != 0 || c.fallthrough.context != pack::kNone) {
        c.flags |= pack::kFallthrough;
      }
      c.rulesBegin = static_cast<uint32_t>(t_.ruleRefs.size());
      // The result is ignored on purpose: a refused rule is dropped and the context goes on. Of 5
      // elements with 1 refused, rulesCount is 4.
      for (const RawRule& rule : raw.rules) addRule(i, rule);
      c.rulesCount = static_cast<uint32_t>(t_.ruleRefs.size()) - c.rulesBegin;
      // One entry per raw context, even one without rules, in the order the first pass counted
      // them; skipping one would shift every context number after it.
      t_.contexts.push_back(c);
    }
  }
  addCharTables();
  return true;
}

// Pads to a multiple of 16, so a section after 100 bytes starts at 112. The entry records a byte
// offset from the start of the file and a number of items, not of bytes. Items are copied as they
// lie in memory, in this machine's byte order and struct layout.
template <typename T>
void appendSection(std::string& out, pack::Header& header, pack::Section id,
                   const std::vector<T>& items) {
  while (out.size() % 16 != 0) out.push_back('\0');
  header.sections[id] =
      pack::SectionEntry{static_cast<uint32_t>(out.size()), static_cast<uint32_t>(items.size())};
  out.append(reinterpret_cast<const char*>(items.data()), items.size() * sizeof(T));
}

bool Writer::Write(const char* path) const {
  pack::Header header{};
  std::memcpy(header.magic, pack::kMagic, sizeof header.magic);
  header.version = pack::kVersion;
  header.sectionCount = pack::kSectionCount;
  // Room for the header is reserved first so that section offsets count from the start of the
  // file; the finished header is copied in once every section has filled its entry.
  std::string out(sizeof header, '\0');
  appendSection(out, header, pack::kUnits, t_.units);
  appendSection(out, header, pack::kDefinitions, t_.definitions);
  appendSection(out, header, pack::kPatterns, t_.patterns);
  appendSection(out, header, pack::kContexts, t_.contexts);
  appendSection(out, header, pack::kRuleRefs, t_.ruleRefs);
  appendSection(out, header, pack::kRules, t_.rules);
  appendSection(out, header, pack::kDelimiters, t_.delimiters);
  appendSection(out, header, pack::kKeywordLists, t_.keywordLists);
  appendSection(out, header, pack::kKeywords, t_.keywords);
  appendSection(out, header, pack::kRegexes, t_.regexes);
  appendSection(out, header, pack::kCharPageIndex, t_.charPageIndex);
  appendSection(out, header, pack::kCharPages, t_.charPages);
  appendSection(out, header, pack::kCaseFolds, t_.caseFolds);
  std::memcpy(out.data(), &header, sizeof header);

  // Written beside the target and renamed at the end, so the target path never holds a
  // half-written pack.
  const std::string tmp = std::string(path) + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) {
    std::perror(tmp.c_str());
    return false;
  }
  const bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  // fclose stands first so that the file is closed even after a short write, and because buffered
  // data may fail only then. The rename happens only if both succeeded.
  if (std::fclose(f) != 0 || !written || std::rename(tmp.c_str(), path) != 0) {
    std::perror(path);
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: definition_pack_writer OUTPUT\n");
    return 2;
  }
  const KSyntaxHighlighting::Repository repo;
  // Stops here rather than write a pack without languages.
  if (repo.definitions().isEmpty()) {
    std::fprintf(stderr, "definition_pack_writer: the lexing library holds no definitions\n");
    return 1;
  }
  Writer writer(repo);
  // A failed Build skips Write, leaving an existing output as it was.
  if (!writer.Build() || !writer.Write(argv[1])) return 1;
  return 0;
}
