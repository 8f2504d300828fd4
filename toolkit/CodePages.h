// Text in 8-bit code pages, to and from UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace tk {

// Text from Windows-1252 to UTF-8, and back ('?' where a character has no 8-bit form).
std::string Cp1252ToUtf8(std::string_view Text);
std::string Utf8ToCp1252(std::string_view Text);

// Text in the system's 8-bit code page to UTF-8: on Windows the active ANSI code page, which a
// driver library's 8-bit strings are in; elsewhere Windows-1252 stands in for it.
std::string SystemCodePageToUtf8(std::string_view Text);
// The code page SystemCodePageToUtf8 reads: the active ANSI code page on Windows, else 1252.
unsigned SystemCodePage();

}  // namespace tk
