// Keys of the browser: bytes read from the terminal decoded into keys by libtermkey, each key
// named as the key table names it and mapped through the table to what it does. libtermkey is given
// the bytes; it never reads or writes the terminal itself, so the only writer of the terminal stays
// the one serialized channel.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "browse/key_table.h"

struct TermKey;

namespace orva::cli::browse {

// One key as the browser takes it: its name as the key table names keys (empty for a key without
// a name there, such as Alt-j), the text it types when it is a plain character, and what the
// table says it does.
struct Key {
  std::string Name;
  std::string Text;
  Action Does = Action::None;
  // The mouse wheel, where the terminal reports it: 1 turned down, -1 up, 0 for every other key;
  // with the column it was turned over (0-based).
  int Wheel = 0;
  int Col = 0;
};

class KeyDecoder {
 public:
  // `term` is the TERM value (may be empty): it tells libtermkey the terminal's own key strings.
  explicit KeyDecoder(std::string_view term);
  ~KeyDecoder();
  KeyDecoder(const KeyDecoder&) = delete;
  KeyDecoder& operator=(const KeyDecoder&) = delete;

  // The most bytes one Push takes: read at most this many at a time, and take every key with
  // Next before the next Push.
  static constexpr size_t kMaxPush = 1024;

  // Hands over bytes read from the terminal; they may end inside a key's sequence.
  void Push(std::string_view bytes);
  // The next whole key's action; nothing when the bytes so far end inside a sequence (or none are
  // left). A lone ESC stays pending: Wait() tells how long to wait for the rest before Flush().
  std::optional<Action> Next();
  // As Next, with the key's name and text.
  std::optional<Key> NextKey();
  // Whether bytes are pending that may still become a key.
  bool Pending() const { return pending_ || !carry_.empty(); }
  // How long to wait for the rest of a pending sequence.
  std::chrono::milliseconds Wait() const;
  // Decodes what is pending as it stands (a lone ESC becomes the Escape key).
  std::optional<Action> Flush();
  std::optional<Key> FlushKey();

 private:
  struct Free {
    void operator()(TermKey* tk) const;
  };
  static constexpr size_t kBufferSize = 4 * kMaxPush;
  std::unique_ptr<TermKey, Free> tk_;
  bool pending_ = false;
  // Bytes pushed but not yet handed to libtermkey, in order, with the mouse reports taken out.
  struct Queued {
    std::string Bytes;
    std::optional<Key> Mouse;
  };
  std::deque<Queued> queue_;
  std::string carry_;  // the start of what may be a mouse report, until its rest arrives
};

}  // namespace orva::cli::browse
