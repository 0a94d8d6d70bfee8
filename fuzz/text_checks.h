// What the text fuzz targets share: a file name per language definition, so every lexer can be
// reached, and the check that output carries no raw control byte.
#pragma once

#include <KSyntaxHighlighting/Definition>
#include <KSyntaxHighlighting/Repository>

#include <string>
#include <string_view>
#include <vector>

namespace orva::fuzz {

// "x.ext" for a definition's first "*.ext" pattern, or its first literal file name.
inline std::vector<std::string> definitionFileNames() {
  KSyntaxHighlighting::Repository repo;
  std::vector<std::string> names;
  for (const auto& def : repo.definitions()) {
    for (const QString& pattern : def.extensions()) {
      const std::string p = pattern.toStdString();
      if (p.rfind("*.", 0) == 0 && p.find_first_of("*?[", 2) == std::string::npos) {
        names.push_back("x" + p.substr(1));
        break;
      }
      if (p.find_first_of("*?[") == std::string::npos) {
        names.push_back(p);
        break;
      }
    }
  }
  return names;
}

// Which bytes a target's output may hold besides printable text.
struct Allowed {
  bool Sgr = false;   // SGR colour sequences (ESC [ digits and ; m)
  bool Tabs = false;  // tabs (the highlighter keeps them; the preview's lines have expanded them)
  bool C1 = false;    // C1 controls in UTF-8 form (not checked where the output may name them)
};

// A C0 control or DEL, or a C1 control in UTF-8 form, beyond what `allowed` lets through.
inline bool hasRawControl(std::string_view s, Allowed allowed) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (allowed.Sgr && c == 0x1B && i + 1 < s.size() && s[i + 1] == '[') {
      size_t j = i + 2;
      while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';')) ++j;
      if (j < s.size() && s[j] == 'm') {
        i = j;
        continue;
      }
    }
    if (allowed.Tabs && c == '\t') continue;
    if (c < 0x20 || c == 0x7F) return true;
    if (!allowed.C1 && c == 0xC2 && i + 1 < s.size()) {
      const auto n = static_cast<unsigned char>(s[i + 1]);
      if (n >= 0x80 && n <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace orva::fuzz
