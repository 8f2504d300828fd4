// The back end a program starts with: native Win32 windows on Windows, Qt 6 elsewhere.
#pragma once

#if defined(_WIN32)
#include "win32/Win32WidgetSet.h"
namespace tk {
using TPlatformWidgetSet = TWin32WidgetSet;
}
#else
#include "qt/QtWidgetSet.h"
namespace tk {
using TPlatformWidgetSet = TQtWidgetSet;
}
#endif
