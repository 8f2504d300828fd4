// The published properties of the toolkit's classes, as stored layouts name them.
#include "Button.h"
#include "CheckBox.h"
#include "ClassRegistry.h"
#include "EnumNames.h"
#include "ComboBox.h"
#include "CustomForm.h"
#include "CustomPanel.h"
#include "GroupBox.h"
#include "Label.h"
#include "Memo.h"
#include "Menus.h"
#include "RichEdit.h"
#include "StatusBar.h"
#include "TextCompare.h"
#include "Timer.h"

namespace tk {

namespace {

// Font.Name, Font.Height ... change one part of the control's own font.
template <typename T>
void RegisterFont(TClassBuilder<T>& B) {
  // Changes one part on a copy of the font and sets the copy whole. A Font.Height read after
  // Font.Name starts from what Font() returns by then, so the parts can come one at a time.
  auto Edit = [](T* C, auto&& Change) {
    TFont F = C->Font();
    Change(F);
    C->SetFont(F);
  };
  // Each handler holds its own copy of Edit, so none depends on this function's locals once it has
  // returned. Edit runs Change before it returns, which is why the inner lambdas may capture V and
  // Ctx by reference.
  B.Custom("Font.Name", [Edit](T* C, const TLayoutValue& V, TReadContext& Ctx) {
     Edit(C, [&](TFont& F) { F.Name = FromLayout<std::string>(V, Ctx); });
   })
      .Custom("Font.Height", [Edit](T* C, const TLayoutValue& V, TReadContext& Ctx) {
        Edit(C, [&](TFont& F) { F.Height = FromLayout<int>(V, Ctx); });
      })
      .Custom("Font.Size", [Edit](T* C, const TLayoutValue& V, TReadContext& Ctx) {
        Edit(C, [&](TFont& F) { F.SetSize(FromLayout<int>(V, Ctx)); });
      })
      .Custom("Font.Style", [Edit](T* C, const TLayoutValue& V, TReadContext& Ctx) {
        Edit(C, [&](TFont& F) { F.Style = FromLayout<TFontStyles>(V, Ctx); });
      })
      .Custom("Font.Color", [Edit](T* C, const TLayoutValue& V, TReadContext& Ctx) {
        // TColor is an alias of int32_t, so the type cannot tell a colour from a number; the
        // colour reader has to be named here.
        Edit(C, [&](TFont& F) { F.Color = ColorFromLayout(V, Ctx); });
      })
      .Custom("Font.Charset", [Edit](T* C, const TLayoutValue& V, TReadContext& Ctx) {
        Edit(C, [&](TFont& F) {
          // Two names are recognised, in any letter case: default_charset gives 1 and ansi_charset
          // gives 0. Whatever else the layout holds goes to FromLayout<int>.
          if (V.Kind == TLayoutValue::TKind::Ident && SameText(V.Text, "DEFAULT_CHARSET")) F.Charset = 1;
          else if (V.Kind == TLayoutValue::TKind::Ident && SameText(V.Text, "ANSI_CHARSET")) F.Charset = 0;
          else F.Charset = FromLayout<int>(V, Ctx);
        });
      });
}

}  // namespace

// Registers each class after the one it names as its base, from TComponent down to the single
// controls. Only the first call does the work; later ones return at once.
void RegisterToolkitClasses() {
  static bool Done = false;
  if (Done) return;
  Done = true;

  RegisterClass<TComponent, TComponent>(false).Prop("Tag", &TComponent::SetTag);

  auto Control = RegisterClass<TControl, TComponent>(false);
  Control.Coordinate("Left", &TControl::SetLeft)
      .Coordinate("Top", &TControl::SetTop)
      .Coordinate("Width", &TControl::SetWidth)
      .Coordinate("Height", &TControl::SetHeight)
      .Prop("Visible", &TControl::SetVisible)
      .Prop("Enabled", &TControl::SetEnabled)
      .Prop("Align", &TControl::SetAlign)
      .Prop("Anchors", &TControl::SetAnchors)
      .Prop("Caption", &TControl::SetCaption)
      .Color("Color", &TControl::SetColor)
      .Prop("ParentColor", &TControl::SetParentColor)
      .Prop("ParentFont", &TControl::SetParentFont)
      .Prop("AutoSize", &TControl::SetAutoSize);
  // Makes the handler for one size limit: Field, a pointer to member, selects the value to replace
  // in a copy of the constraints. It is captured by value, as the parameter is gone when Limit
  // returns. A MinWidth of 200 replaces L.MinWidth alone, and the rest goes back as Constraints()
  // gave it.
  auto Limit = [](int TSizeConstraints::*Field) {
    return [Field](TControl* C, const TLayoutValue& V, TReadContext& Ctx) {
      TSizeConstraints L = C->Constraints();
      L.*Field = CoordinateFromLayout(V, Ctx);
      C->SetConstraints(L);
    };
  };
  Control.Custom("Constraints.MinWidth", Limit(&TSizeConstraints::MinWidth))
      .Custom("Constraints.MinHeight", Limit(&TSizeConstraints::MinHeight))
      .Custom("Constraints.MaxWidth", Limit(&TSizeConstraints::MaxWidth))
      .Custom("Constraints.MaxHeight", Limit(&TSizeConstraints::MaxHeight));
  // The builder is for TControl, so the handlers take a TControl pointer and the six Font entries
  // are written once, not for each control class.
  RegisterFont(Control);

  RegisterClass<TWinControl, TControl>(false)
      .Prop("TabOrder", &TWinControl::SetTabOrder)
      .Prop("TabStop", &TWinControl::SetTabStop);

  RegisterClass<TCustomForm, TWinControl>(false)
      .Coordinate("ClientWidth", &TCustomForm::SetClientWidth)
      .Coordinate("ClientHeight", &TCustomForm::SetClientHeight)
      .Prop("Position", &TCustomForm::SetPosition)
      .Prop("BorderStyle", &TCustomForm::SetBorderStyle)
      .Prop("FormStyle", &TCustomForm::SetFormStyle)
      .Prop("WindowState", &TCustomForm::SetWindowState)
      .Reference("ActiveControl", &TCustomForm::SetActiveControl)
      .Reference("Menu", &TCustomForm::SetMenu)
      .Event("OnCreate", &TCustomForm::OnCreate)
      .Event("OnClose", &TCustomForm::OnClose)
      .Event("OnActivate", &TCustomForm::OnActivate)
      .Event("OnDeactivate", &TCustomForm::OnDeactivate);
  RegisterClass<TForm, TCustomForm>(false);

  RegisterClass<TGroupBox, TWinControl>();
  // OnClick is a member of TControl, but the entries of TControl leave it out: each class that
  // publishes it lists it itself, as TGroupBox above does not.
  RegisterClass<TButton, TWinControl>()
      .Prop("Default", &TButton::SetDefault)
      .Prop("Cancel", &TButton::SetCancel)
      .Event("OnClick", &TControl::OnClick);
  RegisterClass<TCheckBox, TWinControl>()
      .Prop("Checked", &TCheckBox::SetChecked)
      .Prop("State", &TCheckBox::SetState)
      .Prop("AllowGrayed", &TCheckBox::SetAllowGrayed)
      .Event("OnClick", &TControl::OnClick);
  // The cast picks the overload of Items that is not const, as a bare member address would be
  // ambiguous between overloads.
  RegisterClass<TComboBox, TWinControl>()
      .Prop("Style", &TComboBox::SetStyle)
      .Prop("ItemIndex", &TComboBox::SetItemIndex)
      .Strings("Items.Strings", static_cast<TStrings& (TComboBox::*)()>(&TComboBox::Items))
      .Event("OnChange", &TComboBox::OnChange);
  RegisterClass<TCustomPanel, TWinControl>(false)
      .Prop("BevelOuter", &TCustomPanel::SetBevelOuter)
      .Prop("BevelInner", &TCustomPanel::SetBevelInner)
      .Coordinate("BevelWidth", &TCustomPanel::SetBevelWidth)
      .Coordinate("BorderWidth", &TCustomPanel::SetBorderWidth)
      .Event("OnClick", &TControl::OnClick)
      .Event("OnMouseDown", &TControl::OnMouseDown)
      .Event("OnMouseUp", &TControl::OnMouseUp)
      .Event("OnMouseMove", &TControl::OnMouseMove);
  RegisterClass<TMemo, TWinControl>()
      .Strings("Lines.Strings", &TMemo::Lines)
      .Prop("ReadOnly", &TMemo::SetReadOnly)
      .Prop("ScrollBars", &TMemo::SetScrollBars);
  RegisterClass<TStatusBar, TWinControl>();
  RegisterClass<TRichEdit, TWinControl>()
      .Prop("ReadOnly", &TRichEdit::SetReadOnly)
      .Prop("ScrollBars", &TRichEdit::SetScrollBars);
  RegisterClass<TMainMenu, TComponent>();
  // A menu item is registered under TComponent, not TControl, so Caption, Enabled and Visible are
  // listed here with its own setters.
  RegisterClass<TMenuItem, TComponent>()
      .Prop("Caption", &TMenuItem::SetCaption)
      .Prop("Checked", &TMenuItem::SetChecked)
      .Prop("Enabled", &TMenuItem::SetEnabled)
      .Prop("Visible", &TMenuItem::SetVisible)
      .Event("OnClick", &TMenuItem::OnClick);
  RegisterClass<TLabel, TControl>()
      .Prop("Alignment", &TLabel::SetAlignment)
      .Prop("Layout", &TLabel::SetLayout)
      .Prop("Transparent", &TLabel::SetTransparent)
      .Prop("WordWrap", &TLabel::SetWordWrap)
      .Event("OnClick", &TControl::OnClick);
  // OnTimer is bound to its setter, not to the field as the other events are: SetOnTimer calls
  // UpdateTimer, while a handler stored directly would not start the timer.
  RegisterClass<TTimer, TComponent>()
      .Prop("Enabled", &TTimer::SetEnabled)
      .Prop("Interval", &TTimer::SetInterval)
      .Event("OnTimer", &TTimer::SetOnTimer);
}

}  // namespace tk
