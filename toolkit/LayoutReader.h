// Reads a stored layout into an existing root component (a form) and the components it holds.
#pragma once

#include <cstddef>
#include <string>

#include "ClassRegistry.h"

namespace tk {

// A layout compiled into the program: its file name (for errors), its text, and the binary
// files beside it (the board photograph) that its properties name.
struct TLayoutResource {
  const char* FileName;
  const char* Text;
  size_t Size;
  const TLayoutAttachment* Attachments = nullptr;
  size_t AttachmentCount = 0;
};

class TLayoutReader {
 public:
  explicit TLayoutReader(const TLayoutResource& Layout) : FLayout(Layout) {}
  // Creates every component with Root as owner, applies the stored properties in the order
  // stored, resolves references, binds the root's fields and calls Loaded on each component.
  void ReadRoot(TComponent* Root);

 private:
  const TLayoutResource& FLayout;
};

}  // namespace tk
