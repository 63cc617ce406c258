#pragma once
// Standard Base64 ("A-Z a-z 0-9 + /", "=" padding, no line breaks) of byte strings.

#include <string>
#include <string_view>

// Four characters per started group of three bytes.
std::string Encode64(std::string_view AData);
// Reads up to the first character outside the alphabet ("=" included).
std::string Decode64(std::string_view AText);
