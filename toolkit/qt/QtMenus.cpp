// A form's menu bar: made from the form's menu, its entries' clicks told to the core, made anew
// from the loop when entries change (never inside the handler of an entry being chosen).
#include "QtPrivate.h"

#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include "../Menus.h"

namespace tk {

using namespace qt;

void TQtForm::RebuildMenu() {
  Built = true;
  TMainMenu* M = Form->Menu();
  if (!M) {
    if (Bar) Bar->hide();
  } else {
    if (!Bar) Bar = new QMenuBar(this);
    // The bar owns the menus it made, and clear() only takes their entries off it: they go
    // too, or every change of a tick would leave a set behind. Later, since this may run
    // from one of their own entries.
    for (QMenu* Old : Bar->findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) Old->deleteLater();
    Bar->clear();
    AddItems(Bar, nullptr, M->Items());
    Bar->show();
  }
  Arrange();
}

void TQtForm::AddItems(QMenuBar* Top, QMenu* Into, TMenuItem* Parent) {
  for (int I = 0; I < Parent->Count(); ++I) {
    TMenuItem* Item = Parent->Items(I);
    if (!Item->Visible()) continue;
    if (Item->Count() > 0 || !Into) {
      QMenu* Sub = Into ? Into->addMenu(Q(Item->Caption())) : Top->addMenu(Q(Item->Caption()));
      Sub->setEnabled(Item->Enabled());
      AddItems(Top, Sub, Item);
      // A top-level entry without sub-items still answers a click.
      if (Item->Count() == 0)
        QObject::connect(Sub->menuAction(), &QAction::triggered, [Item] { Guarded([Item] { Item->Click(); }); });
      continue;
    }
    if (Item->Caption() == "-") {
      Into->addSeparator();
      continue;
    }
    QAction* A = Into->addAction(Q(Item->Caption()));
    A->setEnabled(Item->Enabled());
    A->setCheckable(Item->Checked());
    A->setChecked(Item->Checked());
    QObject::connect(A, &QAction::triggered, [Item] { Guarded([Item] { Item->Click(); }); });
  }
}

namespace qt {

void ApplyMenu(TWinControl*, QWidget* W) {
  // Rebuilt from the loop, not inside the handler of a menu entry being chosen.
  auto* Frame = static_cast<TQtForm*>(W);
  if (!Frame->MenuBuilt()) {
    Frame->RebuildMenu();
  } else if (!Frame->MenuPending()) {
    Frame->SetMenuPending(true);
    QPointer<TQtForm> Guard(Frame);
    QTimer::singleShot(0, Frame, [Guard] {
      if (!Guard) return;
      Guard->SetMenuPending(false);
      Guard->RebuildMenu();
    });
  }
}

}  // namespace qt

}  // namespace tk
