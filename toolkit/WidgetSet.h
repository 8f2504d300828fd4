// The back end: the few calls through which the platform-neutral core reaches real windows
// (or the deterministic stand-in used by the tests). One back end is installed per process.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Control.h"

namespace tk {

class TWinControl;
class TCustomForm;
class TBitmap;

class TWidgetSet {
 public:
  virtual ~TWidgetSet() = default;

  // A peer is created after its parent's and reads the control's whole state.
  virtual void CreatePeer(TWinControl* Control) = 0;
  virtual void DestroyPeer(TWinControl* Control) = 0;
  virtual void UpdatePeer(TWinControl* Control, TPeerChange What) = 0;
  virtual void SetFocus(TWinControl* Control) = 0;

  // Window timers: ticks arrive through the loop and never interrupt a handler. 0 means the
  // system refused a timer.
  virtual uintptr_t SetTimer(unsigned Interval, std::function<void()> OnTick) = 0;
  virtual void KillTimer(uintptr_t Id) = 0;

  // Runs the loop until Terminate; the idle handler runs whenever the queue runs dry and
  // returns true when it needs no further call until the next message.
  virtual void Run() = 0;
  virtual void Terminate() = 0;
  virtual void ProcessMessages() = 0;
  virtual void SetIdleHandler(std::function<bool()> OnIdle) = 0;

  // Custom-painted windows: schedule a repaint, or repaint what is invalid at once.
  virtual void Invalidate(TWinControl* Control) = 0;
  virtual void UpdateNow(TWinControl* Control) = 0;
  // Runs Fn from the loop later, as a posted message is handled.
  virtual void Post(std::function<void()> Fn) = 0;

  // Text on our bitmaps: drawn with its top-left at (X, Y), only inside Clip.
  virtual void DrawText(TBitmap& Target, const TRect& Clip, int X, int Y, const std::string& Text,
                        const TFont& Font) = 0;
  virtual TSize TextExtent(const std::string& Text, const TFont& Font) = 0;
  // Decodes an image file (JPEG, PNG, BMP, icon) into one of our bitmaps; false if it cannot.
  virtual bool DecodeImage(const uint8_t* Data, size_t Size, TBitmap& Into) = 0;

  // What frame, caption and menu bar add to a window's client size, before the window is
  // shown and its real frame is known.
  virtual TSize EstimateNonClient(TFormBorderStyle Style, bool HasMenu) = 0;

  // Screen position of a shown window's client area.
  virtual TPoint FormClientOrigin(const TCustomForm& Form) = 0;
  virtual TPoint CursorPos() const = 0;
  // Whether the pointer is over a shown window, its frame included: its place on the screen
  // against the window's outer rectangle. A back end whose desktop tells programs neither (Wayland)
  // answers from the window's own pointer events instead.
  virtual bool PointerOver(const TCustomForm& Form) const;
  virtual TSize ScreenSize() const = 0;
  // Flags are MB_ values and the answer an ID value (MessageBoxes.h).
  virtual int MessageBox(const std::string& Text, const std::string& Caption, unsigned Flags) = 0;
};

bool HasWidgetSet();
TWidgetSet& WidgetSet();
// The back end is not owned; it must outlive every control.
void SetWidgetSet(TWidgetSet* Backend);

}  // namespace tk
