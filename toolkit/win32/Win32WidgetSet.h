// Native windows on Windows through the Win32 API: top-level windows and the standard
// controls, timers on a hidden message-only window, message boxes with the style values as
// given, image decoding by the system's imaging component. Only this folder includes
// <windows.h>.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "../WidgetSet.h"

namespace tk {

class TWin32WidgetSet : public TWidgetSet {
 public:
  // The arguments are those of main, as for the other back ends; installs itself.
  TWin32WidgetSet(int& Argc, char** Argv);
  ~TWin32WidgetSet() override;

  void CreatePeer(TWinControl* Control) override;
  void DestroyPeer(TWinControl* Control) override;
  void UpdatePeer(TWinControl* Control, TPeerChange What) override;
  void SetFocus(TWinControl* Control) override;
  uintptr_t SetTimer(unsigned Interval, std::function<void()> OnTick) override;
  void KillTimer(uintptr_t Id) override;
  void Run() override;
  void Terminate() override;
  void ProcessMessages() override;
  void SetIdleHandler(std::function<bool()> OnIdle) override;
  void Invalidate(TWinControl* Control) override;
  void UpdateNow(TWinControl* Control) override;
  void Post(std::function<void()> Fn) override;
  void DrawText(TBitmap& Target, const TRect& Clip, int X, int Y, const std::string& Text, const TFont& Font) override;
  TSize TextExtent(const std::string& Text, const TFont& Font) override;
  bool DecodeImage(const uint8_t* Data, size_t Size, TBitmap& Into) override;
  TSize EstimateNonClient(TFormBorderStyle Style, bool HasMenu) override;
  TPoint FormClientOrigin(const TCustomForm& Form) override;
  TPoint CursorPos() const override;
  TSize ScreenSize() const override;
  int MessageBox(const std::string& Text, const std::string& Caption, unsigned Flags) override;

  // The native window of a control (an HWND), for tests that drive the real windows.
  static void* Window(const TWinControl* Control);
  // Tests answer message boxes here instead of leaving a modal box open; no answer (nullopt)
  // shows the box.
  using TBoxHook = std::function<std::optional<int>(const std::string& Text, const std::string& Caption, unsigned Flags)>;
  void SetMessageBoxHook(TBoxHook Hook) { FBoxHook = std::move(Hook); }
  // Handles one message the way the loop does (keys for default and cancel buttons, pointer
  // tracking); true when it was consumed. For loops that tests run themselves.
  bool PreTranslate(void* Msg);
  // Runs the loop until Done answers true or Milliseconds have passed; true if Done did.
  bool PumpUntil(const std::function<bool()>& Done, unsigned Milliseconds);

  struct TImpl;

 private:
  std::unique_ptr<TImpl> FImpl;
  TBoxHook FBoxHook;
};

}  // namespace tk
