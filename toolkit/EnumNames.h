// How stored layouts spell the toolkit's enumeration values.
#pragma once

#include "CheckBox.h"
#include "ClassRegistry.h"
#include "ComboBox.h"
#include "CustomForm.h"
#include "CustomPanel.h"
#include "Label.h"
#include "Memo.h"

namespace tk {

// Each table pairs a layout's spelling with the value it stands for. The compiler does not check
// one against the other, so an enumerator added to a type needs an entry added to its table here.
template <>
struct TEnumNames<TAlign> {
  static constexpr std::pair<const char*, TAlign> Items[] = {
      {"alNone", alNone}, {"alTop", alTop}, {"alBottom", alBottom}, {"alLeft", alLeft},
      {"alRight", alRight}, {"alClient", alClient}, {"alCustom", alCustom}};
};
template <>
struct TEnumNames<TAnchorKind> {
  static constexpr std::pair<const char*, TAnchorKind> Items[] = {
      {"akLeft", akLeft}, {"akTop", akTop}, {"akRight", akRight}, {"akBottom", akBottom}};
};
// TFontStyles is a set of these, so the entries name single members, and a font with no style has
// no entry.
template <>
struct TEnumNames<TFontStyle> {
  static constexpr std::pair<const char*, TFontStyle> Items[] = {
      {"fsBold", fsBold}, {"fsItalic", fsItalic}, {"fsUnderline", fsUnderline}, {"fsStrikeOut", fsStrikeOut}};
};
// The four centring values are worked out in TCustomForm::PlaceOnFirstShow; the others leave the
// bounds as they are there. poDefault and poDefaultPosOnly also make UsesSystemPosition true until
// the window is placed.
template <>
struct TEnumNames<TPosition> {
  static constexpr std::pair<const char*, TPosition> Items[] = {
      {"poDesigned", poDesigned}, {"poDefault", poDefault}, {"poDefaultPosOnly", poDefaultPosOnly},
      {"poDefaultSizeOnly", poDefaultSizeOnly}, {"poScreenCenter", poScreenCenter},
      {"poDesktopCenter", poDesktopCenter}, {"poMainFormCenter", poMainFormCenter},
      {"poOwnerFormCenter", poOwnerFormCenter}};
};
// bsToolWindow and bsSizeToolWin also tie a form to the main form's window through OwnerForm.
template <>
struct TEnumNames<TFormBorderStyle> {
  static constexpr std::pair<const char*, TFormBorderStyle> Items[] = {
      {"bsNone", bsNone}, {"bsSingle", bsSingle}, {"bsSizeable", bsSizeable}, {"bsDialog", bsDialog},
      {"bsToolWindow", bsToolWindow}, {"bsSizeToolWin", bsSizeToolWin}};
};
// fsStayOnTop is the one value here that OwnerForm tests, whatever the border style.
template <>
struct TEnumNames<TFormStyle> {
  static constexpr std::pair<const char*, TFormStyle> Items[] = {
      {"fsNormal", fsNormal}, {"fsMDIChild", fsMDIChild}, {"fsMDIForm", fsMDIForm}, {"fsStayOnTop", fsStayOnTop}};
};
// Close sets wsMinimized on a form other than the main one when its OnClose handler answers
// caMinimize.
template <>
struct TEnumNames<TWindowState> {
  static constexpr std::pair<const char*, TWindowState> Items[] = {
      {"wsNormal", wsNormal}, {"wsMinimized", wsMinimized}, {"wsMaximized", wsMaximized}};
};
template <>
struct TEnumNames<TCheckBoxState> {
  static constexpr std::pair<const char*, TCheckBoxState> Items[] = {
      {"cbUnchecked", cbUnchecked}, {"cbChecked", cbChecked}, {"cbGrayed", cbGrayed}};
};
template <>
struct TEnumNames<TComboBoxStyle> {
  static constexpr std::pair<const char*, TComboBoxStyle> Items[] = {
      {"csDropDown", csDropDown}, {"csSimple", csSimple}, {"csDropDownList", csDropDownList}};
};

// In TCustomPanel::Paint bvSpace takes up the bevel's width without drawing lines, while bvNone
// takes no room at all.
template <>
struct TEnumNames<TBevelCut> {
  static constexpr std::pair<const char*, TBevelCut> Items[] = {
      {"bvNone", bvNone}, {"bvLowered", bvLowered}, {"bvRaised", bvRaised}, {"bvSpace", bvSpace}};
};
template <>
struct TEnumNames<TScrollStyle> {
  static constexpr std::pair<const char*, TScrollStyle> Items[] = {
      {"ssNone", ssNone}, {"ssHorizontal", ssHorizontal}, {"ssVertical", ssVertical}, {"ssBoth", ssBoth}};
};

template <>
struct TEnumNames<TAlignment> {
  static constexpr std::pair<const char*, TAlignment> Items[] = {
      {"taLeftJustify", taLeftJustify}, {"taRightJustify", taRightJustify}, {"taCenter", taCenter}};
};

template <>
struct TEnumNames<TTextLayout> {
  static constexpr std::pair<const char*, TTextLayout> Items[] = {
      {"tlTop", tlTop}, {"tlCenter", tlCenter}, {"tlBottom", tlBottom}};
};

}  // namespace tk
