// The texts the engine is held to the lexing library on, shared by the parity test and the
// benchmark that times both engines on them: files of this machine for each definition that
// claims them, and texts written for rules that such files rarely reach.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "highlighter/engine_interface.h"

namespace orva::highlighter::native {

// Up to `perDefinition` files of this machine for each definition that claims them, each cut to
// its first `maxBytes` bytes at a line end.
inline std::map<std::string, std::vector<std::string>> machineTexts(engine::Repository& repo,
                                                                    size_t perDefinition,
                                                                    size_t maxBytes) {
  std::map<std::string, std::vector<std::string>> out;
  const char* roots[] = {"/usr/include/c++/12/bits",
                         "/usr/include/linux",
                         "/usr/lib/python3.11",
                         "/usr/lib/python3/dist-packages",
                         "/usr/share/cmake-3.25/Modules",
                         "/usr/share/perl/5.36",
                         "/usr/share/perl5",
                         "/usr/bin",
                         "/etc",
                         "/usr/share/doc",
                         "/usr/share/xml",
                         "/usr/share/X11",
                         "/usr/lib/x86_64-linux-gnu/pkgconfig",
                         "/usr/share/bash-completion",
                         "/usr/share/vim",
                         "/usr/share/zsh",
                         "/usr/share/tmux",
                         "/usr/share/fish",
                         "/usr/lib/node_modules",
                         ORVA_SOURCE_DIR};
  for (const char* root : roots) {
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(
        root, std::filesystem::directory_options::skip_permission_denied, ec);
    size_t seen = 0;
    for (; !ec && it != std::filesystem::recursive_directory_iterator() && seen < 4000;
         it.increment(ec)) {
      if (!it->is_regular_file(ec) || it->file_size(ec) == 0) continue;
      ++seen;
      const std::string path = it->path().string();
      if (path.find("/build") != std::string::npos) continue;
      const std::string def = repo.NameForFileName(it->path().filename().string());
      if (def.empty() || out[def].size() >= perDefinition) continue;
      std::ifstream in(path, std::ios::binary);
      std::string text(maxBytes, '\0');
      in.read(text.data(), static_cast<std::streamsize>(maxBytes));
      text.resize(static_cast<size_t>(in.gcount()));
      if (text.find('\0') != std::string::npos) continue;  // binary
      if (text.size() == maxBytes) text.resize(text.rfind('\n') + 1);
      out[def].push_back(std::move(text));
    }
  }
  return out;
}

// A definition's name and a text of it.
struct SampleText {
  const char* definition;
  const char* text;
};

// Texts written for the rules that the files of a machine rarely reach: rules whose text comes
// from what another rule captured (here-documents, raw strings, long brackets), languages inside
// languages, and line continuations.
inline const std::vector<SampleText>& writtenTexts() {
  static const std::vector<SampleText> samples = {
      {"C++",
       "auto a = R\"x(raw \" )\" text\n still)x\";\nauto b = R\"(one)\"; int c = 1'000'000;\n"
       "#define M(x) \\\n  do { x; } while (0)\n#if 0\nint dead;\n#endif\nu8\"\\u00e9\" 0x1p-3 "
       "42ull\n"},
      // Bash's path pattern backtracks past ten thousand steps from "ONBUILD"'s letters before
      // it matches at the "[": a search that gives up early is run again under the library's
      // bound.
      {"Bash", "echo ONBUILD[-\\ADDMAINTAINERONBUILD/}\nls foo[-\\ADDMAINTAINERONBUILD/}\n"},
      {"Bash",
       "cat <<EOF\nhello $name ${x:-y} $(date)\nEOF\ncat <<-'END'\n\t$literal\n\tEND\n"
       "cat <<\"Q\" | grep x\nq $y\nQ\nif [[ $a == b* ]]; then (( i++ )); fi\ncase $x in a) ;; "
       "esac\n"},
      {"Zsh", "cat <<EOF >out\n${(j:,:)arr}\nEOF\nfor f in **/*(.); do print $f; done\n"},
      {"Perl",
       "print <<\"END\";\n$x and @y\nEND\nprint <<'RAW';\n$not\nRAW\ns/a(b)/$1/g; my @w = qw(a "
       "b);\n"
       "=pod\n\ndoc\n\n=cut\nmy $h = { a => 1 };\n"},
      {"Ruby",
       "x = <<~EOS\n  #{interp} text\n  EOS\ny = <<-'RAW'\n #{no}\n RAW\n%w[a b] =~ /re#{1}/i\n"
       "def m(a, *b) = a\n"},
      {"PHP (HTML)",
       "<p><?php\n$a = <<<EOT\n{$x} text\nEOT;\n$b = <<<'NOW'\n$raw\nNOW;\necho \"$a\";\n?></p>\n"},
      {"Lua", "s = [==[\nlong ]] still\n]==]\n--[[ comment\n]] x = 1\n--[=[ c ]=] y = [[a]]\n"},
      {"Rust",
       "let s = r#\"raw \"quoted\" \"#;\nlet t = r##\"a\"#b\"##;\nfn f<'a>(x: &'a str) -> u8 { "
       "b'x' }\n"},
      {"D", "string s = q\"EOS\nheredoc\nEOS\";\nauto t = q{ token } ~ `wys` ~ x\"41 42\";\n"},
      {"Markdown",
       "# Title\n\n```python\ndef f():\n    return 1\n```\n\n~~~cpp\nint x;\n~~~\n\n"
       "* item `code` **bold** [link](http://x)\n> quote\n\n    indented\n"},
      {"HTML",
       "<!DOCTYPE html>\n<script>\nlet x = `a ${b} c`; // c\n</script>\n<style>\np { color: red; "
       "}\n"
       "</style>\n<!-- comment -->\n<p class=\"a\">&amp; text</p>\n"},
      {"JavaScript",
       "const t = `line ${a + `inner ${b}`}\nnext`;\nconst r = /ab+c/gi.test(s);\nx => x ** 2;\n"},
      {"Python",
       "s = f\"{x!r:>10} {{literal}}\"\nt = '''multi\nline'''\n@decorator\ndef f(*a, **k): ...\n"
       "b = rb'\\x00' + br\"\\d\"\n"},
      {"YAML", "key: |\n  block\n  text\nother: >-\n  folded\n- item: &anchor\n  ref: *anchor\n"},
      {"LaTeX",
       "\\begin{verbatim}\n$not math$ \\x\n\\end{verbatim}\n$a^2 + \\frac{1}{2}$ % comment\n"
       "\\begin{lstlisting}[language=C]\nint x;\n\\end{lstlisting}\n"},
      {"XML",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE a [<!ENTITY e \"x\">]>\n<a b='c'><![CDATA[ <raw> "
       "]]>&e;</a>\n"},
      {"Diff", "--- a/x\n+++ b/x\n@@ -1,2 +1,2 @@\n-old\n+new\n context\n"},
      {"Makefile",
       "all: a.o \\\n  b.o\n\t$(CC) -o $@ $^ # c\nx := $(shell echo \"y\")\ndefine "
       "V\nbody\nendef\n"},
      {"CMake", "if(A AND NOT B)\n  set(X [=[raw ]] text]=])\nendif()\n#[[ block\ncomment ]]\n"},
      {"SQL", "SELECT a, 'it''s' FROM t WHERE x = 1 -- c\n/* block\n comment */ ORDER BY 2;\n"},
      {"Go", "s := `raw\nstring`\nfunc (r *T) M() error { return nil }\n"},
      {"TypeScript", "type A<T> = { [K in keyof T]?: T[K] };\nconst x = <const>[1, 2];\n"},
  };
  return samples;
}

}  // namespace orva::highlighter::native
