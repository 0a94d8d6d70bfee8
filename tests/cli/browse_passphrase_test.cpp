// The line editing of the browser's passphrase question: what a sequence of keys answers.
#include "browse/passphrase_prompt.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace orva::cli::browse {
namespace {

// Enter or Ctrl-D submits what was typed, but an empty line gives no answer, as do Ctrl-C and Esc.
// The 2000-character line ends the question yet is refused, not cut short.
TEST(BrowsePassphrase, KeysGiveTheAnswer) {
  struct Case {
    std::string keys;
    bool ended;
    std::optional<std::string> answer;
  };
  const Case cases[] = {
      {"open sesame\r", true, "open sesame"},
      {"open sesame\n", true, "open sesame"},
      {"opem\x7fn\r", true, "open"},
      {"x\x08\x08y\r", true, "y"},
      {"wrong\x15right\r", true, "right"},
      {"abc\x04", true, "abc"},
      {"\r", true, std::nullopt},
      {"\x04", true, std::nullopt},
      {"secret\x03", true, std::nullopt},
      {"secret\x1b", true, std::nullopt},
      {"no end yet", false, std::nullopt},
      {std::string(2000, 'a') + "\r", true, std::nullopt},
      {std::string("a\0b\r", 4), true, std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    // Starts as true so that the "no end yet" case passes only if the call itself writes false.
    bool ended = true;
    auto got = PassphraseFromKeys(c.keys, &ended);
    EXPECT_EQ(ended, c.ended) << c.keys.substr(0, 20);
    // Presence must match before the contents are compared, since c.answer is dereferenced below.
    ASSERT_EQ(got.has_value(), c.answer.has_value()) << c.keys.substr(0, 20);
    if (got) {
      EXPECT_EQ(std::string(got->view()), *c.answer);
    }
  }
}

}  // namespace
}  // namespace orva::cli::browse
