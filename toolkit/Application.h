// The application object: creates the main window, runs the loop, shows escaped errors.
#pragma once

#include <exception>
#include <string>

#include "Component.h"
#include "Control.h"
#include "Events.h"
#include "Screen.h"

namespace tk {

class TCustomForm;

class TApplication : public TComponent {
  TK_CLASS_NAME(TApplication)
 public:
  TApplication();
  ~TApplication() override;

  void Initialize();

  // Builds a form owned by the application; the first one becomes the main window. Ref is
  // set before OnCreate runs, so that the handler may use it.
  template <typename T>
  void CreateForm(T*& Ref) {
    T* Form = new T(this);
    Ref = Form;
    if (!FMainForm) FMainForm = Form;
    Form->DoCreate();
  }

  // Shows the main window and runs the loop until it closes.
  void Run();
  void Terminate();
  bool Terminated() const { return FTerminated; }
  void ProcessMessages();

  TCustomForm* MainForm() const { return FMainForm; }
  const std::string& Title() const { return FTitle; }
  void SetTitle(const std::string& Value) { FTitle = Value; }

  const TIdleEvent& OnIdle() const { return FOnIdle; }
  // The back end calls the idle handler only while one is assigned.
  void SetOnIdle(TIdleEvent Value);
  // Called by the back end when the queue runs dry; true when no further call is needed.
  bool DoIdle();

  // Shows the error being handled in the error box and returns; the program goes on.
  void HandleException(TComponent* Sender);
  void ShowException(const std::string& Message);
  int MessageBox(const std::string& Text, const std::string& Caption, unsigned Flags);

  // Runs Fn at the boundary to the back end: an escaping error goes to HandleException.
  template <typename Fn>
  void Guard(Fn&& F) noexcept {
    try {
      F();
    } catch (...) {
      try {
        HandleException(this);
      } catch (...) {
      }
    }
  }

  void FormDestroyed(TCustomForm* Form);

  // The back end reports the control under the pointer (null: none of ours) whenever the
  // pointer moves; the control it leaves gets CM_MOUSELEAVE and the one it enters
  // CM_MOUSEENTER, both with parameters 0.
  void PointerAt(TControl* Control);
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  TIdleEvent FOnIdle;
  TControl* FMouseControl = nullptr;
  TCustomForm* FMainForm = nullptr;
  std::string FTitle;
  bool FTerminated = false;
  TScreen FScreen;
};

extern TApplication* Application;

// Text of the exception in flight, for HandleException and the back ends.
std::string CurrentExceptionMessage();

}  // namespace tk
