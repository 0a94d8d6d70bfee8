#include "support/user_definitions.h"

#include <filesystem>

namespace orva::testing {

UserDefinitions::UserDefinitions() {
  std::filesystem::create_directories(dir_.Path("home"));
  std::filesystem::create_directories(dir_.Path("data"));
}

void UserDefinitions::AddSampleLanguage() {
  std::filesystem::create_directories(SyntaxDirectory());
  // The install test puts the same file in place, so both describe one language.
  std::filesystem::copy_file(ORVA_SOURCE_DIR "/tests/highlighter/fixtures/orva-sample.xml",
                             SyntaxDirectory() + "/orva-sample.xml",
                             std::filesystem::copy_options::overwrite_existing);
}

}  // namespace orva::testing
