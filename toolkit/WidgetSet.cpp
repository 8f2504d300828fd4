/*
 * Holds the one installed back end in a file-local pointer; WidgetSet() throws while it is null,
 * so code that may run without one asks HasWidgetSet() first.
 */
#include "WidgetSet.h"

#include "CustomForm.h"
#include "Exceptions.h"

namespace tk {

namespace {
TWidgetSet* Current = nullptr;
}

bool HasWidgetSet() { return Current != nullptr; }

TWidgetSet& WidgetSet() {
  if (!Current) throw EInvalidOperation("No window back end is installed");
  return *Current;
}

void SetWidgetSet(TWidgetSet* Backend) { Current = Backend; }

// The right and bottom edges are outside.
bool TWidgetSet::PointerOver(const TCustomForm& Form) const {
  return Bounds(Form.Left(), Form.Top(), Form.Width(), Form.Height()).Contains(CursorPos());
}

}  // namespace tk
