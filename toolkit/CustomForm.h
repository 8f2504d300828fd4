// A top-level window created empty or from a stored layout.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "WinControl.h"

namespace tk {

struct TLayoutResource;
class TMainMenu;

constexpr uintptr_t WA_INACTIVE = 0;
constexpr uintptr_t WA_ACTIVE = 1;
constexpr uintptr_t WA_CLICKACTIVE = 2;

enum class TPosition : uint8_t {
  poDesigned, poDefault, poDefaultPosOnly, poDefaultSizeOnly, poScreenCenter, poDesktopCenter,
  poMainFormCenter, poOwnerFormCenter
};
using enum TPosition;
enum class TFormStyle : uint8_t { fsNormal, fsMDIChild, fsMDIForm, fsStayOnTop };
using enum TFormStyle;
enum class TWindowState : uint8_t { wsNormal, wsMinimized, wsMaximized };
using enum TWindowState;
enum class TCloseAction : uint8_t { caNone, caHide, caFree, caMinimize };
using enum TCloseAction;

using TCloseEvent = TEvent<void(TComponent* Sender, TCloseAction& Action)>;

class TCustomForm : public TWinControl {
  TK_CLASS_NAME(TCustomForm)
 public:
  explicit TCustomForm(TComponent* AOwner);
  ~TCustomForm() override;

  TPeerKind PeerKind() const override { return TPeerKind::Form; }

  // Width and Height are the outer size, frame, caption and menu bar included, as far as the
  // back end reports them; the client size is what is left inside.
  int ClientWidth() const override { return Width() - FNonClient.cx; }
  int ClientHeight() const override { return Height() - FNonClient.cy; }
  void SetClientWidth(int Value) override { SetWidth(Value + FNonClient.cx); }
  void SetClientHeight(int Value) override { SetHeight(Value + FNonClient.cy); }
  TSize NonClientSize() const { return FNonClient; }
  TPoint ClientOrigin() const override;

  TPosition Position() const { return FPosition; }
  void SetPosition(TPosition Value) { FPosition = Value; }
  TFormBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TFormBorderStyle Value);
  TFormStyle FormStyle() const { return FFormStyle; }
  void SetFormStyle(TFormStyle Value);
  TWindowState WindowState() const { return FWindowState; }
  void SetWindowState(TWindowState Value);

  TWinControl* ActiveControl() const { return FActiveControl; }
  // Before the window is shown this only records the control to focus when it is.
  void SetActiveControl(TWinControl* Control);
  // Leaving (disabled or hidden) cannot keep the focus: it goes to the next control after it in
  // tab order that can take it, as a dialog's keyboard expects, on every back end alike.
  void FocusLeaves(TWinControl* Leaving);

  TMainMenu* Menu() const { return FMenu; }
  void SetMenu(TMainMenu* Value);

  TNotifyEvent OnCreate;
  TCloseEvent OnClose;
  // Raised when the focus moves into this window from another window of the program, and
  // out again.
  TNotifyEvent OnActivate;
  TNotifyEvent OnDeactivate;

  // Makes the window visible and brings it to the front.
  void Show();
  // Sizes the client area once to the bounding box of the visible controls, moved so that the
  // box starts at the client origin; later changes are not followed.
  void FitToControls();

  // Runs OnCreate; an error in it is shown and the form goes on, as for any handler.
  void DoCreate();
  void Close();

  // The back end reports what the user did to the window.
  void PeerResized(int AClientWidth, int AClientHeight);
  void PeerMoved(int ALeft, int ATop);
  // The size the frame, caption and menu bar add; the client size is kept.
  void PeerNonClient(TSize Extra);
  void PeerCloseRequested() { Close(); }
  // Enter (13) presses the window's default button, Esc (27) its cancel button; true when a
  // button took the key.
  bool PeerKey(int Key);
  // The back end reports that the window became active or inactive: the window gets
  // WM_ACTIVATE, and the program's active form changes.
  void PeerActivated(bool Active);

  // True until the first show has placed the window by its position rule.
  bool UsesSystemPosition() const;
  // The form whose window owns this one's: the main form, for tool windows and windows that stay
  // on top (they stay above it, and go and come back with it when it is minimised); none for
  // other forms, the main form itself, or while the main form has no window.
  TCustomForm* OwnerForm() const;

  // Stored-layout support: the form's own fields, bound to components by name.
  bool AssignField(const std::string& AName, TComponent* Component);
  std::vector<std::string> UnassignedFields() const;

 protected:
  void ReadLayout(const TLayoutResource& Layout);
  template <typename T>
  void BindField(const std::string& AName, T*& Field) {
    Field = nullptr;
    FFields[AName] = {[&Field](TComponent* C) {
                        T* Typed = dynamic_cast<T*>(C);
                        if (Typed) Field = Typed;
                        return Typed != nullptr;
                      },
                      false};
  }
  template <typename C, typename E>
  void BindHandler(const std::string& AName, C* Object, E Method) {
    RegisterMethod(AName, MakeEvent(Object, Method));
  }
  void Changed(TPeerChange What) override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void WndProc(TMessage& Message) override;
  void UpdateNonClient();
  void SetNonClient(TSize Extra);

 private:
  template <typename C, typename R, typename... A>
  static TEvent<R(A...)> MakeEvent(C* Object, R (C::*Method)(A...)) {
    return TEvent<R(A...)>(Object, Method);
  }
  void PlaceOnFirstShow();

  struct FieldSlot {
    std::function<bool(TComponent*)> Assign;
    bool Assigned;
  };
  std::map<std::string, FieldSlot> FFields;
  TPosition FPosition = poDesigned;
  TFormBorderStyle FBorderStyle = bsSizeable;
  TFormStyle FFormStyle = fsNormal;
  TWindowState FWindowState = wsNormal;
  TWinControl* FActiveControl = nullptr;
  bool FPlaced = false;
  bool FNonClientReported = false;
  TSize FNonClient;
  TMainMenu* FMenu = nullptr;
};

class TForm : public TCustomForm {
  TK_CLASS_NAME(TForm)
 public:
  using TCustomForm::TCustomForm;
};

// The form a control sits on, or null.
TCustomForm* GetParentForm(const TControl* Control);

}  // namespace tk
