// Binds the driver library found by the system's search order (the test sets
// LD_LIBRARY_PATH) and prints what happened; with "cards" it also builds the supporter's
// card list and prints its lines and the header.
#include <cstdio>
#include <cstring>

#include "driver/LLVelodrv.h"
#include "setupctrls/SetupCtrls.h"
#include "toolkit/Application.h"
#include "toolkit/headless/HeadlessWidgetSet.h"

int main(int Argc, char** Argv) {
  tk::THeadlessWidgetSet Backend;
  tk::TApplication App;
  App.Initialize();
  if (Argc > 1 && std::strcmp(Argv[1], "cards") == 0) {
    tk::TForm* Main = nullptr;
    App.CreateForm(Main);
    auto* S = new setup::TSetupSupporter(Main);
    S->CardNameA = "Tarvel-8A";
    S->OnGetCardString = setup::TPCIEvent(
        std::function<std::string(tk::TComponent*, int32_t)>([](tk::TComponent*, int32_t I) {
          return "card " + std::to_string(I);
        }));
    S->BuildWindows();
    for (const auto& L : S->PCIForm()->PCIMemo->Lines().Items()) std::printf("line %s\n", L.c_str());
    std::printf("header %s\n", S->HeaderLabel()->Caption().c_str());
  } else {
    llvelodrv::BindDriverLibrary();
    llvelodrv::BindDriverLibrary();
  }
  int Slots = 0;
  for (int I = 0; I < llvelodrv::EntryCount; ++I)
    if (llvelodrv::SlotAddress(I)) ++Slots;
  std::printf("bound %d slots %d attempts %d reboot %d boxes %zu\n", llvelodrv::DriverLibraryBound ? 1 : 0, Slots,
              llvelodrv::LoadAttempts(), llvelodrv::EmergencyReboot ? 1 : 0, Backend.ShownBoxes().size());
  return 0;
}
