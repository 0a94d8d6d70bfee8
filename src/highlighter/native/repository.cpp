#include "highlighter/native/repository.h"

#include <algorithm>
#include <cstdint>

#include "base/utf16.h"
#include "highlighter/native/tokenizer.h"
#include "orva/base/utf8.h"

namespace orva::highlighter::native {

std::u16string ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    char32_t cp = 0;
    const size_t used = Utf8Sequence(utf8.substr(i), cp);
    if (used == 0) {
      out += char16_t{0xFFFD};
      ++i;
      continue;
    }
    i += used;
    if (cp < 0x10000) {
      out += static_cast<char16_t>(cp);
    } else {
      out += HighSurrogate(cp);
      out += LowSurrogate(cp);
    }
  }
  return out;
}

std::string ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    char32_t cp = utf16[i];
    if (IsHighSurrogate(cp) && i + 1 < utf16.size() && IsLowSurrogate(utf16[i + 1])) {
      cp = FromSurrogates(cp, utf16[++i]);
    } else if (IsSurrogate(cp)) {
      cp = 0xFFFD;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

namespace {

constexpr size_t kMaxDynamicRegexes = 64;

// Matches the pattern's first `w` units against the name's first `c` units, from the right.
bool matchFromRight(std::u16string_view name, std::u16string_view pattern, size_t c, size_t w) {
  while (w > 0) {
    const char16_t p = pattern[w - 1];
    if (p == u'*') {
      if (w == 1) return true;
      // Let the star take any number of the remaining characters, the fewest first.
      for (size_t take = 0; take <= c; ++take) {
        if (matchFromRight(name, pattern, c - take, w - 1)) return true;
      }
      return false;
    }
    if (c == 0) return false;
    if (p != u'?' && p != name[c - 1]) return false;
    --c;
    --w;
  }
  return c == 0;
}

bool unitsLess(std::u16string_view a, std::u16string_view b) { return a < b; }

}  // namespace

bool MatchesFileNamePattern(std::u16string_view name, std::u16string_view pattern) {
  return matchFromRight(name, pattern, name.size(), pattern.size());
}

uint32_t NativeRepository::IndexOf(std::u16string_view name) const {
  const auto defs = pack_.Definitions();
  auto it = std::lower_bound(defs.begin(), defs.end(), name,
                             [&](const pack::Definition& d, std::u16string_view n) {
                               return unitsLess(pack_.Text(d.name), n);
                             });
  if (it == defs.end() || pack_.Text(it->name) != name || (it->flags & pack::kInvalid) != 0) {
    return pack::kNone;
  }
  return static_cast<uint32_t>(it - defs.begin());
}

std::string NativeRepository::NameForFileName(std::string_view fileName) {
  // Only the last element of a path is matched.
  const size_t slash = fileName.rfind('/');
  if (slash != std::string_view::npos) fileName.remove_prefix(slash + 1);
  const std::u16string name = ToUtf16(fileName);
  const pack::Definition* best = nullptr;
  for (const pack::Definition& d : pack_.Definitions()) {
    if (best != nullptr && d.priority <= best->priority) continue;
    for (uint32_t p = d.patternsBegin; p < d.patternsBegin + d.patternsCount; ++p) {
      if (MatchesFileNamePattern(name, pack_.Text(pack_.Patterns()[p]))) {
        best = &d;
        break;
      }
    }
  }
  return best == nullptr ? std::string() : ToUtf8(pack_.Text(best->name));
}

std::string NativeRepository::NameOf(std::string_view name) {
  const uint32_t i = IndexOf(ToUtf16(name));
  return i == pack::kNone ? std::string() : std::string(name);
}

std::string NativeRepository::VisibleNameIgnoringCase(std::string_view name) {
  const std::u16string wanted = ToUtf16(name);
  auto folded = [&](std::u16string_view s) {
    std::u16string out(s);
    for (char16_t& c : out) c = static_cast<char16_t>(pack_.Fold(c));
    return out;
  };
  const std::u16string key = folded(wanted);
  for (const pack::Definition& d : pack_.Definitions()) {
    if ((d.flags & pack::kHidden) != 0) continue;
    const std::u16string_view n = pack_.Text(d.name);
    if (n.size() == key.size() && folded(n) == key) return ToUtf8(n);
  }
  return {};
}

std::unique_ptr<engine::LineTokenizer> NativeRepository::NewTokenizer(std::string_view name) {
  const uint32_t i = IndexOf(ToUtf16(name));
  if (i == pack::kNone) return nullptr;
  return std::make_unique<NativeTokenizer>(*this, i);
}

std::vector<std::string> NativeRepository::Names() {
  std::vector<std::string> names;
  for (const pack::Definition& d : pack_.Definitions()) names.push_back(ToUtf8(pack_.Text(d.name)));
  return names;
}

ResolvedContext& NativeRepository::slot(uint32_t context) {
  const pack::Context& c = pack_.Contexts()[context];
  const pack::Definition& d = pack_.Definitions()[c.definition];
  return loaded_[c.definition]->contexts[context - d.contextsBegin];
}

const ResolvedContext& NativeRepository::Context(uint32_t context) {
  ResolvedContext& rc = slot(context);
  if (rc.state != ResolvedContext::State::Resolved) resolve(context);
  return rc;
}

void NativeRepository::loadSwitchTarget(const pack::Switch& s) {
  if (s.context != pack::kNone) Load(pack_.Contexts()[s.context].definition);
}

// As the library loads a definition: its contexts' switches are resolved first, loading each
// definition they lead into, and then each context's includes, in the order of the contexts.
// Everything a definition can lead to is loaded before its first line, so a tokenizer never
// meets an unloaded context.
bool NativeRepository::Load(uint32_t definition) {
  if (loaded_.empty()) loaded_.resize(pack_.Definitions().size());
  if (broken_ || definition >= loaded_.size()) return false;
  if (loaded_[definition] != nullptr) return !broken_;
  auto& loaded = loaded_[definition];
  loaded = std::make_unique<Loaded>();
  // The pack is this program's own, so a definition that fails its check means the program is
  // damaged: nothing of this repository is trusted any more.
  if (!pack_.CheckDefinition(definition)) {
    broken_ = true;
    return false;
  }
  const pack::Definition& d = pack_.Definitions()[definition];
  loaded->contexts.resize(d.contextsCount);
  const auto contexts = pack_.Contexts();
  for (uint32_t c = d.contextsBegin; c < d.contextsBegin + d.contextsCount; ++c) {
    const pack::Context& ctx = contexts[c];
    for (const pack::Switch* s : {&ctx.lineEnd, &ctx.lineEmpty, &ctx.fallthrough}) {
      loadSwitchTarget(*s);
    }
    for (uint32_t i = ctx.rulesBegin; i < ctx.rulesBegin + ctx.rulesCount; ++i) {
      loadSwitchTarget(pack_.Rules()[pack_.RuleRefs()[i]].context);
    }
  }
  for (uint32_t c = d.contextsBegin; c < d.contextsBegin + d.contextsCount && !broken_; ++c) {
    resolve(c);
  }
  return !broken_;
}

// Replaces each include of the context by the included context's rules, resolving that one
// first. A context met again while it is being resolved (includes that go round) is taken as it
// stands at that moment, as the library does.
void NativeRepository::resolve(uint32_t context) {
  ResolvedContext& rc = slot(context);
  if (rc.state != ResolvedContext::State::Unresolved) return;
  rc.state = ResolvedContext::State::Resolving;
  const pack::Context& ctx = pack_.Contexts()[context];
  rc.format = ctx.format;
  const auto refs = pack_.RuleRefs().subspan(ctx.rulesBegin, ctx.rulesCount);
  rc.rules.assign(refs.begin(), refs.end());
  for (size_t i = 0; i < rc.rules.size();) {
    const pack::Rule& r = pack_.Rules()[rc.rules[i]];
    if (r.type != pack::RuleType::IncludeRules || r.a == pack::kNone || r.a == context) {
      ++i;
      continue;
    }
    const uint32_t target = r.a;
    if (!Load(pack_.Contexts()[target].definition)) return;
    ResolvedContext& included = slot(target);
    if (included.state != ResolvedContext::State::Resolved) resolve(target);
    if ((r.flags & pack::kIncludeAttribute) != 0) rc.format = included.format;
    // Copied first: `included` may be a context whose list is this very one's, in a cycle.
    const std::vector<uint32_t> rules = included.rules;
    rc.rules.erase(rc.rules.begin() + static_cast<std::ptrdiff_t>(i));
    rc.rules.insert(rc.rules.begin() + static_cast<std::ptrdiff_t>(i), rules.begin(), rules.end());
    i += rules.size();
  }
  rc.usesCaptures = std::any_of(rc.rules.begin(), rc.rules.end(), [&](uint32_t rule) {
    return (pack_.Rules()[rule].flags & pack::kDynamic) != 0;
  });
  rc.state = ResolvedContext::State::Resolved;
}

const KeywordSet& NativeRepository::Keywords(uint32_t list, bool folded) {
  if (keywordSets_.empty()) keywordSets_.resize(2 * pack_.KeywordLists().size());
  auto& slot = keywordSets_[2 * size_t{list} + (folded ? 1 : 0)];
  if (slot == nullptr) {
    slot = std::make_unique<KeywordSet>();
    const pack::KeywordList& kl = pack_.KeywordLists()[list];
    const auto words = pack_.Keywords().subspan(folded ? kl.foldedBegin : kl.begin,
                                                folded ? kl.foldedCount : kl.count);
    slot->words.reserve(words.size());
    slot->shortest = SIZE_MAX;
    for (const pack::Str w : words) {
      slot->words.insert(pack_.CheckedText(w));
      slot->shortest = std::min<size_t>(slot->shortest, w.length);
      slot->longest = std::max<size_t>(slot->longest, w.length);
    }
  }
  return *slot;
}

const Regex& NativeRepository::RegexOf(uint32_t regex, bool captures) {
  if (regexes_.empty()) regexes_.resize(2 * pack_.Regexes().size());
  auto& slot = regexes_[2 * size_t{regex} + (captures ? 1 : 0)];
  if (slot == nullptr) {
    const pack::Regex& re = pack_.Regexes()[regex];
    slot = std::make_unique<Regex>(pack_.Text(re.pattern), (re.flags & pack::kMinimal) != 0,
                                   (re.flags & pack::kCaseless) != 0, captures);
  }
  return *slot;
}

const Regex& NativeRepository::DynamicRegex(const std::u16string& pattern, uint32_t flags,
                                            bool captures) {
  // Each captured delimiter (a here-document's word, a raw string's) makes a pattern of its own;
  // a text may hold thousands, and a repository lives as long as its host. A few dozen are
  // kept, which covers the delimiters a text reuses.
  const auto key = std::make_tuple(pattern, flags, captures);
  if (dynamicRegexes_.size() >= kMaxDynamicRegexes &&
      dynamicRegexes_.find(key) == dynamicRegexes_.end()) {
    dynamicRegexes_.clear();
  }
  auto& slot = dynamicRegexes_[key];
  if (slot == nullptr) {
    slot = std::make_unique<Regex>(pattern, (flags & pack::kMinimal) != 0,
                                   (flags & pack::kCaseless) != 0, captures);
  }
  return *slot;
}

}  // namespace orva::highlighter::native
