// Text from files and from the system, made safe to draw straight into a terminal: nothing in it
// may reach the terminal as a control character, so each one is shown as a visible stand-in.
#pragma once

#include <string>
#include <string_view>

namespace orva {

// Appends `text` to `out` with every character that could steer a terminal made visible: C0
// controls (line feed included) as their control pictures, U+2400 + code, so a lone CR is U+240D;
// DEL as U+2421; C1 controls and bytes that are not UTF-8 as U+FFFD. Tabs are kept when
// `keepTabs` is set and become four spaces otherwise. Everything else is copied unchanged.
void AppendVisible(std::string& out, std::string_view text, bool keepTabs);

}  // namespace orva
