// The standard descriptors of a program that was started with some of them closed.
#pragma once

namespace tk {

// Opens the null device on each of the standard descriptors (0-2) that is closed, before a
// program opens anything: a file it opened next would take that number, and the program's
// output or errors would be written into it. Writes there still fail, as on the closed
// descriptor. Nothing happens on Windows.
void OpenStandardDescriptors();

}  // namespace tk
