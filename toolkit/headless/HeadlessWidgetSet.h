// A deterministic back end for tests: no windows, a virtual clock that the test advances, a
// pointer and a screen that the test sets, and scripted answers to message boxes.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../Bitmap.h"

#include "../WidgetSet.h"

namespace tk {

class THeadlessWidgetSet : public TWidgetSet {
 public:
  struct TShownBox {
    std::string Text;
    std::string Caption;
    unsigned Flags;
  };

  // Installs itself as the back end; uninstalls when destroyed.
  THeadlessWidgetSet();
  ~THeadlessWidgetSet() override;

  void CreatePeer(TWinControl* Control) override;
  void DestroyPeer(TWinControl* Control) override;
  void UpdatePeer(TWinControl* Control, TPeerChange What) override;
  void SetFocus(TWinControl* Control) override;
  uintptr_t SetTimer(unsigned Interval, std::function<void()> OnTick) override;
  void KillTimer(uintptr_t Id) override;
  void Run() override;
  void Terminate() override { FTerminated = true; }
  // Runs the posted messages, in order, including those posted meanwhile.
  void ProcessMessages() override;
  void SetIdleHandler(std::function<bool()> OnIdle) override { FIdle = std::move(OnIdle); }
  void Invalidate(TWinControl* Control) override { FInvalidated.push_back(Control); }
  void UpdateNow(TWinControl* Control) override;
  void Post(std::function<void()> Fn) override { FPosted.push_back(std::move(Fn)); }
  // Text is not drawn here; it measures 6 pixels a character and the font's height plus 2.
  void DrawText(TBitmap&, const TRect&, int, int, const std::string&, const TFont&) override {}
  TSize TextExtent(const std::string& Text, const TFont& Font) override;
  // Only JPEG is understood, and only its size: the image comes out mid-grey.
  bool DecodeImage(const uint8_t* Data, size_t Size, TBitmap& Into) override;
  // Frames as a common desktop draws them at 96 dots per inch.
  TSize EstimateNonClient(TFormBorderStyle Style, bool HasMenu) override;
  TPoint FormClientOrigin(const TCustomForm& Form) override;
  TPoint CursorPos() const override { return FCursor; }
  TSize ScreenSize() const override { return FScreen; }
  int MessageBox(const std::string& Text, const std::string& Caption, unsigned Flags) override;

  // Virtual time in milliseconds; Advance fires every timer that falls due, in time order.
  uint64_t Now() const { return FNow; }
  void Advance(uint64_t Milliseconds);
  // One idle moment; true when the handler needs no further call.
  bool Idle();
  bool Terminated() const { return FTerminated; }

  // Moves the pointer to a screen point, telling the core which control is under it.
  void MovePointer(TPoint P);
  // Moves the pointer to the centre of a control (or to a point of it) and presses and
  // releases the left button there, as a user's click.
  void PointAt(TControl* Control, TPoint Offset = {-1, -1});
  void ClickAt(TControl* Control, TPoint Offset = {-1, -1});
  TPoint ScreenPointOf(TControl* Control, TPoint Offset = {-1, -1}) const;
  // The window manager's part: makes a shown window the active one (null: none), and tells the
  // window that was active that it no longer is.
  void ActivateForm(TCustomForm* Form);
  void SetScreenSize(TSize S) { FScreen = S; }
  // Answers for the next message boxes, in order; without one a box gets its first button.
  void AnswerNextBox(int Answer) { FAnswers.push_back(Answer); }
  const std::vector<TShownBox>& ShownBoxes() const { return FBoxes; }
  void ClearShownBoxes() { FBoxes.clear(); }
  // Refuses new timers from now on, as a system out of timers does.
  void RefuseTimers(bool Value) { FRefuseTimers = Value; }
  int TimerCount() const { return static_cast<int>(FTimers.size()); }
  TWinControl* FocusedControl() const { return FFocused; }

  // Paints a custom-painted window as its peer would on a screen of Scale pixels to the unit,
  // and returns the picture.
  const TBitmap& PaintControl(TWinControl* Control, double Scale = 1.0);
  // Invalidation requests since the last call, oldest first.
  std::vector<TWinControl*> TakeInvalidated() { return std::exchange(FInvalidated, {}); }

 private:
  struct TVirtualTimer {
    unsigned Interval;
    uint64_t Due;
    std::function<void()> OnTick;
  };
  std::map<uintptr_t, TVirtualTimer> FTimers;
  uintptr_t FFiring = 0;        // the timer whose handler runs now
  bool FFiringKilled = false;  // and the handler killed it
  uintptr_t FNextTimer = 1;
  uint64_t FNow = 0;
  std::function<bool()> FIdle;
  bool FTerminated = false;
  TPoint FCursor;
  TSize FScreen{1280, 1024};
  std::deque<int> FAnswers;
  std::vector<TShownBox> FBoxes;
  bool FRefuseTimers = false;
  TWinControl* FFocused = nullptr;
  TCustomForm* FActive = nullptr;
  std::vector<TCustomForm*> FStacking;
  std::vector<TWinControl*> FInvalidated;
  std::deque<std::function<void()>> FPosted;
  std::map<TWinControl*, std::unique_ptr<TBitmap>> FBuffers;
};

}  // namespace tk
