#include "support/user_definitions.h"

#include <filesystem>

namespace orva::testing {

namespace {

constexpr char kSampleLanguage[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE language>
<language name="Orva Sample" version="1" kateversion="5.0" section="Other"
          extensions="*.orvasample">
  <highlighting>
    <list name="words"><item>orvaword</item></list>
    <contexts>
      <context name="Text" attribute="Plain" lineEndContext="#stay">
        <keyword String="words" attribute="Word"/>
      </context>
    </contexts>
    <itemDatas>
      <itemData name="Plain" defStyleNum="dsNormal"/>
      <itemData name="Word" defStyleNum="dsKeyword"/>
    </itemDatas>
  </highlighting>
</language>
)";

}  // namespace

UserDefinitions::UserDefinitions() {
  std::filesystem::create_directories(dir_.Path("home"));
  std::filesystem::create_directories(dir_.Path("data"));
}

void UserDefinitions::AddSampleLanguage() {
  std::filesystem::create_directories(SyntaxDirectory());
  WriteFileOrDie(SyntaxDirectory() + "/orva-sample.xml", kSampleLanguage);
}

}  // namespace orva::testing
