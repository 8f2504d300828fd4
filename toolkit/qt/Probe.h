// Measurement builds only (PINDECK_PROBE=ON): one line on standard error when the main window's
// first frame is complete, with the monotonic clock's reading, so that a harness that noted the
// same clock before starting the program knows the time to the first paint.
//
// "Complete" means every visible window of the main window (its own client, each child window,
// Qt's widgets) has been painted once: a child that paints in a later pass than its parent (the
// board image centres itself, then paints the photograph and its rings) is part of what the user
// waits for. The line is written when the last of them has painted: at the first event of any
// kind that follows its paint (not at a call queued behind whatever work the program had already
// posted). The floors use the same watcher, so both sides are measured by one rule.
// Shipped builds carry none of this.
#pragma once

#include <QApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QWidget>
#include <cstdio>
#include <ctime>
#include <functional>
#include <set>

namespace tk {

inline void ProbeReportFirstPaint() {
  static bool Reported = false;
  if (Reported) return;
  Reported = true;
  timespec Now{};
  clock_gettime(CLOCK_MONOTONIC, &Now);
  std::fprintf(stderr, "probe first-paint %lld\n",
               static_cast<long long>(Now.tv_sec) * 1000000000LL + static_cast<long long>(Now.tv_nsec));
  std::fflush(stderr);
}

// Watches paint events application-wide until the window that MainWindow names has been painted
// whole, then runs Report once; MainWindow is asked at each paint, as the main window may not
// exist yet when the watcher starts.
class TFirstFrameProbe : public QObject {
 public:
  explicit TFirstFrameProbe(std::function<QWidget*()> MainWindow,
                            std::function<void()> Report = ProbeReportFirstPaint)
      : FMainWindow(std::move(MainWindow)), FReport(std::move(Report)) {
    qApp->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* Target, QEvent* E) override {
    if (FDone) return false;
    if (FLastPainting) {
      // The last window's paint has run: this is the next event after it.
      if (E->type() == QEvent::Paint && Target == FLastPainting) return false;
      FDone = true;
      qApp->removeEventFilter(this);
      FReport();
      return false;
    }
    if (E->type() != QEvent::Paint || !Target->isWidgetType()) return false;
    QWidget* Top = FMainWindow();
    auto* W = static_cast<QWidget*>(Target);
    if (!Top || W->window() != Top) return false;
    FPainted.insert(W);
    if (Whole(Top)) {
      // About to paint: the report comes with the next event, which this call makes sure of.
      FLastPainting = W;
      QMetaObject::invokeMethod(qApp, [] {}, Qt::QueuedConnection);
    }
    return false;
  }

 private:
  // Every window of Top that can be painted (shown, with something of it on the screen). A
  // window covered whole by its children (our forms, by their client) gets no paint of its own.
  bool Whole(QWidget* Top) const {
    bool Children = false;
    for (QWidget* C : Top->findChildren<QWidget*>()) {
      if (C->isWindow() || !C->isVisible() || C->visibleRegion().isEmpty()) continue;
      if (!FPainted.count(C)) return false;
      Children = true;
    }
    return Children || FPainted.count(Top) != 0;
  }

  std::function<QWidget*()> FMainWindow;
  std::function<void()> FReport;
  std::set<const QWidget*> FPainted;
  QObject* FLastPainting = nullptr;
  bool FDone = false;
};

}  // namespace tk
