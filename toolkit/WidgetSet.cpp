#include "WidgetSet.h"

#include "SysUtils.h"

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

}  // namespace tk
