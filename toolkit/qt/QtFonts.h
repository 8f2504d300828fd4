// The faces our layouts and windows name are Windows faces; on Linux each goes to the closest
// font that Debian ships, metric-compatible where one exists, so that texts fit the sizes they
// were laid out for.
#pragma once

#include <QFont>

#include "../Font.h"

namespace tk {

// Puts the substitutions in place; once, before any window is made.
void MapWindowsFaces();

// The Qt font for one of ours: face (through the substitutions), size and style.
QFont ToQFont(const TFont& F);

}  // namespace tk
