// The browser's question for a key passphrase, asked on the terminal before the browser takes
// the screen over.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "orva/sftpfs/sftpfs.h"

namespace orva::cli::browse {

// Shows `prompt` on /dev/tty and reads a line there without echo: Enter ends it, Backspace and
// Ctrl-U edit it, Ctrl-C, Ctrl-D on an empty line, Escape or an empty line give nothing. The
// terminal's settings are put back before it returns. No terminal: nothing.
std::optional<sftpfs::Secret> AskPassphraseOnTerminal(const std::string& prompt);

// The line editing above over bytes already read: the answer, or nothing. For tests.
std::optional<sftpfs::Secret> PassphraseFromKeys(std::string_view keys, bool* ended);

}  // namespace orva::cli::browse
