// The lines the README gives file managers, run the way the file manager runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_command.h"
#include "support/tree.h"

namespace orva::cli {
namespace {

// The README's line for ranger's scope.sh: the one that runs orva-preview with PV_WIDTH.
std::string rangerLine() {
  std::istringstream readme(orva::testing::ReadFileOrDie(ORVA_SOURCE_DIR "/README.md"));
  for (std::string line; std::getline(readme, line);) {
    if (line.starts_with("orva-preview ") && line.find("${PV_WIDTH}") != std::string::npos) {
      return line;
    }
  }
  return {};
}

// ranger caches what scope.sh printed by its exit status (ranger's own scope.sh lists them):
// 0 for this pane's width and height, 3 for any width ("fix width"), 4 for any height ("fix
// height"), 5 for any size ("fix both": never run again). ranger first runs the script for a
// pane narrower than the one it then shows, so the preview must be one it makes again when the
// width changes: 0 or 4. And what it prints must fit each width it is given.
TEST(RangerLine, ThePreviewIsMadeAgainForEachWidth) {
  const std::string line = rangerLine();
  ASSERT_FALSE(line.empty()) << "no ranger line in README.md";
  orva::testing::TempTree tree(orva::testing::Tree().File(
      "wide.txt", std::string(120, 'w') + "\n" + std::string(120, 'v') + "\n"));
  std::string previewerDir = ORVA_PREVIEWER_PATH;
  previewerDir.erase(previewerDir.rfind('/'));
  size_t widest15 = 0;
  for (const int width : {15, 80}) {
    SCOPED_TRACE(width);
    // As scope.sh sets the shell up and names its arguments; a line that does not exit falls
    // through to the rest of the script.
    const std::string script =
        "set -o noclobber -o noglob -o nounset -o pipefail\n"
        "FILE_PATH=\"$1\" PV_WIDTH=\"$2\" PV_HEIGHT=\"$3\"\n" +
        line + "\nexit 1\n";
    const orva::testing::CommandOutcome r = orva::testing::RunCommand(
        {"/usr/bin/env", "PATH=" + previewerDir + ":/usr/bin:/bin", "ORVA_SERVER=off", "NO_COLOR=1",
         "bash", "-c", script, "scope.sh", tree.Path("wide.txt"), std::to_string(width), "10"});
    EXPECT_TRUE(r.exit == 0 || r.exit == 4) << "exit " << r.exit << ": ranger would keep this "
                                            << "preview when the pane's width changes\n"
                                            << r.err;
    std::istringstream out(r.out);
    size_t widest = 0;
    for (std::string row; std::getline(out, row);) {
      EXPECT_LE(row.size(), static_cast<size_t>(width)) << row;  // ASCII: a byte a cell
      widest = std::max(widest, row.size());
    }
    if (width == 15) widest15 = widest;
    if (width == 80) {
      EXPECT_GT(widest, widest15) << r.out;
    }
  }
}

}  // namespace
}  // namespace orva::cli
