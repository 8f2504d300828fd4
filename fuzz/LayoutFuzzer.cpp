// Any text given to the stored-layout reader: a layout error or a form, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "toolkit/Application.h"
#include "toolkit/CustomForm.h"
#include "toolkit/Exceptions.h"
#include "toolkit/LayoutReader.h"
#include "toolkit/headless/HeadlessWidgetSet.h"

namespace {
class TFuzzForm : public tk::TForm {
 public:
  TFuzzForm(tk::TComponent* Owner, const tk::TLayoutResource& R) : tk::TForm(Owner) {
    // Bound before the layout is read, so that a layout naming Click can find it.
    BindHandler("Click", this, &TFuzzForm::Click);
    ReadLayout(R);
  }
  void Click(tk::TComponent*) {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // Built on the first input and kept for later ones.
  static tk::THeadlessWidgetSet Backend;
  static tk::TApplication App;
  static bool Ready = (App.Initialize(), true);
  (void)Ready;
  std::string Text(reinterpret_cast<const char*>(Data), Size);
  tk::TLayoutResource R{"fuzz.layout", Text.data(), Text.size()};
  // Only tk::Exception counts as a refused layout; anything else thrown escapes and ends the run.
  try {
    // When the constructor throws, new frees the memory itself and delete is not reached.
    delete new TFuzzForm(&App, R);
  } catch (const tk::Exception&) {
  }
  return 0;
}
