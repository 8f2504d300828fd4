// Settings: shows how to set up the board, with a guided tour of its jumpers and features.
#include <cstdio>
#include <exception>

#include "setupctrls/SetupCtrls.h"
#include "template.h"
#include "toolkit/Application.h"
#include "toolkit/Picture.h"
#include "toolkit/PlatformWidgetSet.h"
#include "toolkit/StandardDescriptors.h"

int main(int Argc, char** Argv) {
  tk::OpenStandardDescriptors();
  tk::TPlatformWidgetSet Backend(Argc, Argv);
  // The photograph in the layout is JPEG data.
  tk::RegisterJPEGSupport();
  setup::RegisterSetupCtrls();
  tk::TApplication App;
  App.SetTitle("Settings");
  tk::Application->Initialize();
  try {
    tk::Application->CreateForm(MainForm);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "settings: %s\n", E.what());
    tk::Application->ShowException(E.what());
    return 1;
  }
  tk::Application->Run();
  return 0;
}
