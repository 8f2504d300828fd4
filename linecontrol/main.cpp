// Pindeck: mirrors the eight lines of an isolated I/O card as check boxes.
#include <cstdio>
#include <exception>

#include "MainUnit.h"
#include "toolkit/Application.h"
#include "toolkit/PlatformWidgetSet.h"
#include "toolkit/StandardDescriptors.h"

int main(int Argc, char** Argv) {
  tk::OpenStandardDescriptors();
  tk::TPlatformWidgetSet Backend(Argc, Argv);
  tk::TApplication App;
  App.SetTitle("Pindeck");
  tk::Application->Initialize();
  try {
    tk::Application->CreateForm(MainForm);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "pindeck: %s\n", E.what());
    tk::Application->ShowException(E.what());
    return 1;
  }
  tk::Application->Run();
  return 0;
}
