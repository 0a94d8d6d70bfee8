// orva's highlighting engine against the lexing library it stands in for, language by language,
// on the texts of the parity test (tests/highlighter/parity_inputs.h): files of this machine and
// the written texts, each language's texts run line by line through a fresh tokenizer of either
// engine, in one process, with the definitions already loaded. orva's engine runs twice: as a
// preview runs it ("orva": a pattern's long search stops at a million steps), with work and time
// enough for the whole text, and as the parity test runs it ("orva-unbounded": the library's ten
// million). After the runs a table gives, per language, orva's time over the library's, the
// slowest first, for both.
//   ./build/bench/engine_ratio_bench --benchmark_min_time=0.2
//   ./build/bench/engine_ratio_bench --benchmark_filter='/Bash/' --benchmark_repetitions=5
// Files named in ORVA_ENGINE_BENCH_TEXTS (separated by ":") are timed as well, each repeated whole
// up to 64 KiB as one text of the language its name chooses, on a row of their own ("Bash:
// highlight.sh").
// A language's two runs follow each other, so a machine whose speed drifts moves both alike; the
// table compares their CPU times, which other programs on a shared machine disturb the least.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "highlighter/ksyntax/module_build.h"
#include "highlighter/ksyntax/module_loader.h"
#include "highlighter/native/definition_pack.h"
#include "highlighter/native/repository.h"
#include "highlighter/native/tokenizer.h"
#include "highlighter/parity_inputs.h"

namespace {

using orva::highlighter::detail::LexingModule;
using orva::highlighter::engine::Repository;
using orva::highlighter::engine::Span;
using orva::highlighter::native::DefinitionPack;
using orva::highlighter::native::NativeRepository;
using orva::highlighter::native::NativeTokenizer;

// How much of a file named in ORVA_ENGINE_BENCH_TEXTS makes one text: whole copies up to this.
constexpr size_t kExtraBytes = 64 * 1024;

std::vector<std::string> extraFiles() {
  std::vector<std::string> out;
  const char* list = std::getenv("ORVA_ENGINE_BENCH_TEXTS");
  if (list == nullptr) return out;
  std::string_view rest(list);
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string_view item = rest.substr(0, colon);
    if (!item.empty()) out.emplace_back(item);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return out;
}

// A language's texts, each as its lines in UTF-16, as the token stream hands them over.
using Texts = std::vector<std::vector<std::u16string>>;

std::vector<std::u16string> linesOf(const std::string& text) {
  std::vector<std::u16string> lines;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(
        orva::highlighter::native::ToUtf16(std::string_view(text).substr(pos, nl - pos)));
    pos = nl + 1;
  }
  return lines;
}

// Runs every text of the language through a fresh tokenizer; the number of spans, so the work
// cannot be left out. Adds to `work` the units the native engine counted (see native/tokenizer.h).
size_t lexAll(Repository& repo, const std::string& language, const Texts& texts, bool bounded,
              uint64_t* work = nullptr) {
  size_t n = 0;
  std::vector<Span> spans;
  for (const auto& lines : texts) {
    auto tok = repo.NewTokenizer(language);
    if (tok == nullptr) return 0;
    // As a preview runs it, but with work and time enough for the whole text.
    if (bounded) (void)tok->Bound(UINT64_MAX, std::chrono::steady_clock::time_point::max(), {});
    for (const std::u16string& line : lines) {
      spans.clear();
      tok->Line(line, spans);
      n += spans.size();
    }
    const auto* own = dynamic_cast<const NativeTokenizer*>(tok.get());
    if (work != nullptr && own != nullptr) *work += own->Spent();
  }
  return n;
}

void BM_Engine(benchmark::State& state, Repository* repo, std::string language, const Texts* texts,
               bool bounded) {
  uint64_t work = 0;
  if (lexAll(*repo, language, *texts, bounded, &work) ==
      0) {  // loads the definitions before the timing
    state.SkipWithError("the engine does not know the language");
    return;
  }
  size_t bytes = 0;
  for (const auto& lines : *texts) {
    for (const auto& line : lines) bytes += line.size() + 1;
  }
  for (auto _ : state) benchmark::DoNotOptimize(lexAll(*repo, language, *texts, bounded));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  // How much work one run counts, per microsecond of CPU: what TokenLimits::Work is sized by.
  if (work > 0) {
    state.counters["work"] = static_cast<double>(work);
    state.counters["work_per_us"] = benchmark::Counter(
        static_cast<double>(work) * static_cast<double>(state.iterations()) / 1e6,
        benchmark::Counter::kIsRate);
  }
}

// Passes every run to the console and keeps each benchmark's time (its median when repeated),
// to print orva's over the library's per language at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      std::string name = run.run_name.str();
      const size_t slash = name.rfind('/');
      if (slash == std::string::npos) continue;
      const std::string engine = name.substr(slash + 1);
      const std::string language = name.substr(name.find('/') + 1, slash - name.find('/') - 1);
      auto& times = times_[language];
      double& slot = engine == "orva" ? times[0] : engine == "library" ? times[2] : times[1];
      // A median replaces the single runs it was made of.
      if (median || slot == 0) slot = run.GetAdjustedCPUTime();
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::vector<std::pair<double, std::string>> rows;
    for (const auto& [language, t] : times_) {
      if (t[0] > 0 && t[2] > 0) rows.emplace_back(t[0] / t[2], language);
    }
    std::sort(rows.rbegin(), rows.rend());
    std::printf("\n%-28s %12s %12s %12s %8s %10s\n", "language", "orva", "unbounded", "library",
                "ratio", "unbounded");
    for (const auto& [ratio, language] : rows) {
      const auto& t = times_[language];
      std::printf("%-28s %12.1f %12.1f %12.1f %7.2fx %9.2fx\n", language.c_str(), t[0], t[1], t[2],
                  ratio, t[2] > 0 ? t[1] / t[2] : 0.0);
    }
    std::fflush(stdout);
  }

 private:
  // orva's as a preview runs it, orva's at the library's bound, the library's.
  std::map<std::string, std::array<double, 3>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  const auto module = LexingModule::Load({ORVA_LEXING_BUILD_TREE});
  if (!module.ok()) {
    std::fprintf(stderr, "engine_ratio_bench: %s\n", module.error().message().c_str());
    return 1;
  }
  const auto& pack = DefinitionPack::Builtin();
  if (!pack.ok()) {
    std::fprintf(stderr, "engine_ratio_bench: %s\n", pack.error().message().c_str());
    return 1;
  }
  const std::unique_ptr<Repository> library = module->engine().NewRepository();
  NativeRepository own(*pack);

  // Rows by their label: the language's definition and its texts.
  std::map<std::string, std::pair<std::string, Texts>> rows;
  for (const auto& [language, files] :
       orva::highlighter::native::machineTexts(*library, 4, 24 * 1024)) {
    for (const std::string& file : files) {
      rows[language].first = language;
      rows[language].second.push_back(linesOf(file));
    }
  }
  for (const auto& sample : orva::highlighter::native::writtenTexts()) {
    rows[sample.definition].first = sample.definition;
    rows[sample.definition].second.push_back(linesOf(sample.text));
  }
  for (const std::string& path : extraFiles()) {
    const std::string name = std::filesystem::path(path).filename().string();
    const std::string language = library->NameForFileName(name);
    std::ifstream in(path, std::ios::binary);
    const std::string once((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (language.empty() || once.empty()) {
      std::fprintf(stderr, "engine_ratio_bench: %s: empty, unreadable or of no language\n",
                   path.c_str());
      return 1;
    }
    std::string text = once;
    while (text.size() + once.size() <= kExtraBytes) text += once;
    rows[language + ": " + name] = {language, {linesOf(text)}};
  }
  for (const auto& [label, row] : rows) {
    const struct {
      const char* engine;
      Repository* repo;
      bool bounded;
    } engines[] = {
        {"orva", &own, true}, {"orva-unbounded", &own, false}, {"library", library.get(), false}};
    for (const auto& e : engines) {
      benchmark::RegisterBenchmark(("Engines/" + label + "/" + e.engine).c_str(), BM_Engine, e.repo,
                                   row.first, &row.second, e.bounded)
          ->Unit(benchmark::kMicrosecond);
    }
  }

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
