// Lexical rules of "/"-separated paths, shared by the local volume and the directory rules.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace orva {

// The shortest lexically equal path: no doubled slashes, no "." elements, ".." resolved where it
// can be ("/.." is "/", a relative path may climb above its start); "" gives ".".
std::string CleanSlashPath(std::string_view path);

// The non-empty elements joined by "/" and cleaned; "" when all are empty.
std::string JoinSlashPath(std::span<const std::string_view> elems);

}  // namespace orva
