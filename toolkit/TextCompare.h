// Comparison of names.
#pragma once

#include <string_view>

namespace tk {

// Letter case is ignored for ASCII letters, as component and class names are compared.
bool SameText(std::string_view A, std::string_view B);

}  // namespace tk
