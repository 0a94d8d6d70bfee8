// Where the lexing library looks for language definitions of the user's own, made hermetic for a
// test: the data directories point into a temporary directory, empty unless the test asks for a
// definition there. Sets the process environment, so tests that use it must not run in threads;
// programs the test starts inherit it.
#pragma once

#include <memory>
#include <string>

#include "support/env_scope.h"
#include "support/tree.h"

namespace orva::testing {

class UserDefinitions {
 public:
  // Data directories with no definitions in them.
  UserDefinitions();
  // Puts a definition of the user's own in the user's data directory: the language
  // "Orva Sample" of files named *.orvasample, whose one keyword, "orvaword", is coloured as a
  // keyword and everything else as plain text.
  void AddSampleLanguage();

  // The directory the definition went to.
  std::string SyntaxDirectory() const {
    return dir_.Path("data/org.kde.syntax-highlighting/syntax");
  }

 private:
  TempDir dir_;
  EnvScope home_{"HOME", dir_.Path("home")};
  EnvScope dataHome_{"XDG_DATA_HOME", dir_.Path("data")};
  EnvScope dataDirs_{"XDG_DATA_DIRS", dir_.Path("system")};
};

}  // namespace orva::testing
