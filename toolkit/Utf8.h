// Text encoded as UTF-8, the encoding of every string of the toolkit.
#pragma once

#include <string>

namespace tk {

// Appends a code point as UTF-8.
void AppendUtf8(std::string& Out, char32_t C);

}  // namespace tk
