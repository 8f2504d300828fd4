// Real windows on Linux through Qt 6 Widgets. Only this folder includes Qt headers.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "../WidgetSet.h"

class QApplication;
class QTimer;
class QWidget;

namespace tk {

class TQtIdleRunner;
class TQtPointerTracker;

class TQtWidgetSet : public TWidgetSet {
 public:
  // Creates the Qt application object and installs itself as the back end.
  TQtWidgetSet(int& Argc, char** Argv);
  ~TQtWidgetSet() override;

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
  bool PointerOver(const TCustomForm& Form) const override;

  // Whether something looks after the windows: a window manager on X11 (none on a bare server,
  // where the back end maximises and keeps windows on top itself), always a compositor on Wayland.
  static bool WindowManagerRuns();
  // Whether windows are placed where asked and know where they are: not on Wayland.
  static bool PositionsKnown();
  // A run-time tool or stay-on-top window belongs to the main window: the desktop keeps it above
  // that window (on Wayland the only way to), floats it where windows are tiled, and lists it
  // in no task bar.
  static void AttachToMainWindow(TCustomForm* Form, QWidget* W);

  // The native widget of a control, for tests that drive the real windows.
  static QWidget* Widget(const TWinControl* Control);
  // Where the control's children's widgets go (a form's client area).
  static QWidget* Container(const TWinControl* Control);
  // Tests answer message boxes here instead of leaving a modal box open; no answer (nullopt)
  // shows the box.
  using TBoxHook = std::function<std::optional<int>(const std::string& Text, const std::string& Caption, unsigned Flags)>;
  void SetMessageBoxHook(TBoxHook Hook) { FBoxHook = std::move(Hook); }

 private:
  // Before the application object, so that it runs while that is made.
  std::jthread FFontWarmUp;
  std::unique_ptr<QApplication> FApp;
  std::map<uintptr_t, QTimer*> FTimers;
  uintptr_t FNextTimer = 1;
  std::unique_ptr<TQtIdleRunner> FIdle;
  std::unique_ptr<TQtPointerTracker> FTracker;
  TBoxHook FBoxHook;
  bool FTerminated = false;
};

}  // namespace tk
