// The faces our layouts and windows name are Windows faces; on Linux each goes to the closest
// font that Debian ships, metric-compatible where one exists, so that texts fit the sizes they
// were laid out for.
#pragma once

#include <QFont>
#include <thread>

#include "../Font.h"

namespace tk {

// Loads the system's font configuration on a thread of its own, while the application object
// connects to the display: the first text a window measures then finds it ready instead of
// loading it then. The thread joins when the returned object goes.
std::jthread WarmUpFonts();

// Puts the substitutions in place; once, before any window is made.
void MapWindowsFaces();

// The Qt font for one of ours: face (through the substitutions), size and style.
QFont ToQFont(const TFont& F);

}  // namespace tk
