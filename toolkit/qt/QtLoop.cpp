// The loop: Qt's own, with timers, the idle handler when the queue runs dry (TQtIdleRunner),
// posts and repaints.
#include "QtPrivate.h"

#include <QApplication>
#include <QTimer>

namespace tk {

using namespace qt;

uintptr_t TQtWidgetSet::SetTimer(unsigned Interval, std::function<void()> OnTick) {
  auto* T = new QTimer;
  T->setTimerType(Qt::PreciseTimer);
  T->setInterval(static_cast<int>(Interval));
  QObject::connect(T, &QTimer::timeout, [Fn = std::move(OnTick)] { Fn(); });
  T->start();
  if (!T->isActive()) {
    delete T;
    return 0;
  }
  uintptr_t Id = FNextTimer++;
  FTimers[Id] = T;
  return Id;
}

void TQtWidgetSet::KillTimer(uintptr_t Id) {
  auto It = FTimers.find(Id);
  if (It == FTimers.end()) return;
  // The timer may be the one whose tick is running now.
  It->second->stop();
  It->second->deleteLater();
  FTimers.erase(It);
}

void TQtWidgetSet::Run() {
  if (!FTerminated) QApplication::exec();
}

void TQtWidgetSet::Terminate() {
  FTerminated = true;
  QCoreApplication::exit(0);
}

void TQtWidgetSet::ProcessMessages() { QCoreApplication::processEvents(); }

void TQtWidgetSet::SetIdleHandler(std::function<bool()> OnIdle) {
  FIdle.reset();
  if (OnIdle) FIdle = std::make_unique<TQtIdleRunner>(std::move(OnIdle));
}

void TQtWidgetSet::Invalidate(TWinControl* Control) {
  if (QWidget* W = Widget(Control)) W->update();
}

void TQtWidgetSet::UpdateNow(TWinControl* Control) {
  if (QWidget* W = Widget(Control)) W->repaint();
}

void TQtWidgetSet::Post(std::function<void()> Fn) {
  QMetaObject::invokeMethod(qApp, [Fn = std::move(Fn)] { Guarded(Fn); }, Qt::QueuedConnection);
}

}  // namespace tk
