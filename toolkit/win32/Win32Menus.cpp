// A form's menu bar as the system shows it: made from the form's menu, its entries numbered
// for WM_COMMAND, made anew when entries change (once after a paint that changes several).
#include "Win32Private.h"

#include "../Menus.h"

namespace tk {

using namespace win32;

namespace {

void AddMenuItems(HMENU Into, TMenuItem* Parent, std::map<UINT, TMenuItem*>& Ids, UINT& Next, bool Top) {
  for (int I = 0; I < Parent->Count(); ++I) {
    TMenuItem* Item = Parent->Items(I);
    if (!Item->Visible()) continue;
    if (Item->Caption() == "-" && !Top) {
      AppendMenuW(Into, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    UINT Flags = MF_STRING | (Item->Enabled() ? MF_ENABLED : MF_GRAYED) | (Item->Checked() ? MF_CHECKED : 0);
    if (Item->Count() > 0) {
      HMENU Sub = CreatePopupMenu();
      AddMenuItems(Sub, Item, Ids, Next, false);
      AppendMenuW(Into, Flags | MF_POPUP, reinterpret_cast<UINT_PTR>(Sub), W(Item->Caption()).c_str());
    } else {
      UINT Id = Next++;
      Ids[Id] = Item;
      AppendMenuW(Into, Flags, Id, W(Item->Caption()).c_str());
    }
  }
}

}  // namespace

namespace win32 {

// The form's menu bar made anew from its menu (none without one); the numbers of its old
// bar's entries are given up.
HMENU BuildMenuBar(TWin32WidgetSet::TImpl& Impl, TCustomForm* F) {
  for (auto It = Impl.MenuIds.begin(); It != Impl.MenuIds.end();) {
    TMenuItem* Item = It->second;
    bool Mine = false;
    for (TComponent* P = Item; P; P = P->Owner()) Mine |= P == F;
    It = Mine ? Impl.MenuIds.erase(It) : std::next(It);
  }
  TMainMenu* M = F->Menu();
  if (!M) return nullptr;
  HMENU New = CreateMenu();
  AddMenuItems(New, M->Items(), Impl.MenuIds, Impl.NextMenuId, true);
  return New;
}

void ApplyMenu(TWinControl* Control, HWND H) {
  TWin32WidgetSet::TImpl& Impl = *TWin32WidgetSet::TImpl::Self;
  auto* F = static_cast<TCustomForm*>(Control);
  // Entries that change while a window paints (the board adds its highlights' entries at its
  // first paint) make one new bar after the paint, not one each.
  if (Impl.Painting) {
    if (Impl.MenusDue.insert(H).second) PostMessageW(H, WmRebuildMenu, 0, 0);
    return;
  }
  Impl.MenusDue.erase(H);
  HMENU Old = GetMenu(H);
  HMENU New = BuildMenuBar(Impl, F);
  SetMenu(H, New);
  if (Old) DestroyMenu(Old);
  // The menu bar takes from the window's height: the client keeps its size.
  ApplyFormBounds(Control, H);
}

}  // namespace win32

}  // namespace tk
