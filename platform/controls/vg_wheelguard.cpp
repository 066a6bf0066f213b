/*
 * An application-wide event filter keeps the wheel away from value controls that do not hold the
 * focus. When a guarded kind of widget is polished it loses Qt::WheelFocus. On a wheel event,
 * WheelGuardedControl walks up from the target to find the control; without focus inside it, the
 * event is resent to the viewport of the scroll area holding the control, or ignored. One guard
 * instance lives in Guard; it is installed at application start and by SetWheelGuarded, and
 * cleared when destroyed.
 */
#include "vg_wheelguard.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QScrollBar>
#include <QTabBar>
#include <QWheelEvent>

namespace {

// Dynamic property set by SetWheelGuarded and read by IsGuardedKind.
constexpr const char* KGuardedProperty = "lumirexWheelGuarded";

bool IsGuardedKind(const QWidget* W) {
  // Tested first because QScrollBar is a QAbstractSlider, yet scroll bars keep the wheel.
  if (qobject_cast<const QScrollBar*>(W)) return false;
  return qobject_cast<const QAbstractSpinBox*>(W) || qobject_cast<const QComboBox*>(W) ||
         qobject_cast<const QAbstractSlider*>(W) || qobject_cast<const QTabBar*>(W) ||
         qobject_cast<const QAbstractButton*>(W) || W->property(KGuardedProperty).toBool();
}

bool HasFocusWithin(const QWidget* W) {
  // Focus on a child counts, such as the editor inside a spin box.
  if (W->hasFocus()) return true;
  const QWidget* F = QApplication::focusWidget();
  return F && W->isAncestorOf(F);
}

// The scroll area whose page holds W.
QAbstractScrollArea* PageScrollArea(QWidget* W) {
  for (QWidget* P = W->parentWidget(); P; P = P->parentWidget()) {
    if (auto* A = qobject_cast<QAbstractScrollArea*>(P)) {
      // Only an area whose viewport contains W qualifies, not one that merely owns W as a scroll
      // bar or corner widget. The search stops at W's window.
      if (A->viewport() && A->viewport()->isAncestorOf(W)) return A;
    }
    if (P->isWindow()) break;
  }
  return nullptr;
}

void DropWheelFocus(QWidget* W) {
  const Qt::FocusPolicy P = W->focusPolicy();
  // Only when every wheel-focus bit is set; StrongFocus keeps focus by Tab and by click.
  if ((P & Qt::WheelFocus) == Qt::WheelFocus) W->setFocusPolicy(Qt::StrongFocus);
}

class TWheelGuard : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* Watched, QEvent* E) override {
    if (E->type() == QEvent::Polish) {
      if (Watched->isWidgetType()) {
        auto* W = static_cast<QWidget*>(Watched);
        if (IsGuardedKind(W)) DropWheelFocus(W);
      }
      // Polish is never consumed, so polishing continues normally.
      return false;
    }
    if (E->type() != QEvent::Wheel || !Watched->isWidgetType()) return false;
    QWidget* Control = WheelGuardedControl(static_cast<QWidget*>(Watched));
    // A control with focus inside it receives the wheel as usual.
    if (!Control || HasFocusWithin(Control)) return false;
    // The control does not see the wheel; the panel it lies in scrolls.
    auto* Wheel = static_cast<QWheelEvent*>(E);
    if (QAbstractScrollArea* Area = PageScrollArea(Control)) {
      QWidget* Page = Area->viewport();
      // The copy carries the position mapped into the viewport's coordinates; the original's
      // position is local to the target widget.
      QWheelEvent Copy(Page->mapFromGlobal(Wheel->globalPosition()), Wheel->globalPosition(), Wheel->pixelDelta(),
                       Wheel->angleDelta(), Wheel->buttons(), Wheel->modifiers(), Wheel->phase(), Wheel->inverted(),
                       Wheel->source(), Wheel->pointingDevice());
      QCoreApplication::sendEvent(Page, &Copy);
      // The original is accepted only if the viewport accepted the copy.
      Wheel->setAccepted(Copy.isAccepted());
    } else {
      // Without a scroll area the event is marked ignored and withheld from the control.
      Wheel->ignore();
    }
    return true;
  }
};

TWheelGuard* Guard = nullptr;

}  // namespace

void InstallWheelGuard() {
  if (Guard) return;
  auto* App = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!App) return;
  // Parented to the application, so it is deleted with it. The destroyed hook clears Guard so a
  // later application can install its own.
  Guard = new TWheelGuard(App);
  QObject::connect(Guard, &QObject::destroyed, [] { Guard = nullptr; });
  App->installEventFilter(Guard);
  // Controls polished before the guard came.
  for (QWidget* W : QApplication::allWidgets())
    if (W->testAttribute(Qt::WA_WState_Polished) && IsGuardedKind(W)) DropWheelFocus(W);
}

void SetWheelGuarded(QWidget* W) {
  // Makes IsGuardedKind treat this widget as guarded whatever its class.
  W->setProperty(KGuardedProperty, true);
  // Done here as well, since the widget may have been polished already.
  DropWheelFocus(W);
  InstallWheelGuard();
}

QWidget* WheelGuardedControl(QWidget* Target) {
  for (QWidget* W = Target; W; W = W->parentWidget()) {
    // Walks from the target up through its parents.
    if (IsGuardedKind(W)) return W;
    // A scroll area and what lies in it (a list, a page of panels) take the
    // wheel themselves; so does a window.
    if (W->isWindow() || qobject_cast<QAbstractScrollArea*>(W)) return nullptr;
  }
  return nullptr;
}

// The guard is there from the start of every program that uses the controls.
Q_COREAPP_STARTUP_FUNCTION(InstallWheelGuard)
