/*
 * Shows progress as a fixed-size rounded box centred over a covering overlay widget. The box holds
 * an animated indicator and a one-line label. An event filter on the overlay keeps the box
 * centred, and two animations share one opacity effect to fade the box in and out. Show raises the
 * overlay and starts the fade-in. Hide first waits for that fade-in to end, then fades the box out
 * and hides the overlay. SetText fits the message into the label's single line and keeps the full
 * text as the tooltip.
 */
#include "progressoverlay.h"

#include <QEvent>
#include <QEventLoop>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>

#include "appfuncs.h"
#include "generationoptions.h"
#include "vgwidgets.h"

namespace {
// Keeps the progress box centred in its overlay.
class TCentreFilter : public QObject {
 public:
  TCentreFilter(QWidget* Box, QObject* Parent) : QObject(Parent), FBox(Box) {}
  // Recentres on every resize and show of the overlay, with integer division; for example, an
  // overlay 800 wide and the box 577 wide place the box at x = 111. Returning false lets the
  // overlay handle the event as usual.
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Event->type() == QEvent::Resize || Event->type() == QEvent::Show) {
      auto* W = static_cast<QWidget*>(Watched);
      FBox->move((W->width() - FBox->width()) / 2, (W->height() - FBox->height()) / 2);
    }
    return false;
  }

 private:
  QWidget* FBox;
};
}  // namespace

TProgressOverlay::TProgressOverlay(QWidget* Overlay, QObject* Parent) : QObject(Parent), FOverlay(Overlay) {
  // WA_StyledBackground makes the style sheet's background and rounded border actually paint on
  // these plain widgets; the #loadingIndicator rule matches the box by the object name set below.
  Overlay->setAttribute(Qt::WA_StyledBackground);
  Overlay->setStyleSheet("#layoutIndicator { background: rgba(0, 0, 3, 130); }"
                         "#loadingIndicator { background: rgba(250, 250, 250, 235); border-radius: 7px; }");
  auto* Box = new QFrame(Overlay);
  Box->setObjectName("loadingIndicator");
  Box->setAttribute(Qt::WA_StyledBackground);
  // Because the size is fixed, the row inside is not laid out until it shows, which is why SetText
  // activates it first.
  Box->setFixedSize(577, 37);
  auto* Row = new QHBoxLayout(Box);
  Row->setContentsMargins(10, 4, 10, 4);
  FLoadingAni = new TvgAniIndicator(Box);
  FLoadingAni->setObjectName("loadingAni");
  FLoadingAni->setFixedSize(24, 24);
  FLoadingAni->setEnabled(false);
  Row->addWidget(FLoadingAni);
  FLoadingText = new QLabel(Box);
  FLoadingText->setObjectName("loadingText");
  FLoadingText->setTextFormat(Qt::PlainText);
  FLoadingText->setMinimumWidth(0);
  // With an Ignored policy and no minimum width, a long text cannot widen the row; the label only
  // takes what the indicator leaves.
  FLoadingText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  Row->addWidget(FLoadingText, 1);
  FLoadingIndicator = Box;
  Overlay->installEventFilter(new TCentreFilter(Box, this));

  auto* Fade = new QGraphicsOpacityEffect(Box);
  // Starts fully transparent, so the box stays unseen until Show runs the fade-in.
  Fade->setOpacity(0);
  Box->setGraphicsEffect(Fade);
  loadingShowAni = new QPropertyAnimation(Fade, "opacity", this);
  loadingShowAni->setObjectName("loadingShowAni");
  loadingShowAni->setDuration(200);
  loadingShowAni->setStartValue(0.0);
  loadingShowAni->setEndValue(1.0);
  loadingHideAni = new QPropertyAnimation(Fade, "opacity", this);
  loadingHideAni->setObjectName("loadingHideAni");
  loadingHideAni->setDuration(200);
  loadingHideAni->setStartValue(1.0);
  loadingHideAni->setEndValue(0.0001);
}

void TProgressOverlay::Show() {
  FLoadingAni->setEnabled(true);
  QWidget* Overlay = FOverlay;
  // The overlay is fitted to its parent's whole area on every Show, following any resize since the
  // last one.
  if (Overlay->parentWidget()) Overlay->setGeometry(Overlay->parentWidget()->rect());
  Overlay->show();
  Overlay->raise();
  Overlay->setFocus();
  // The box fades in while the photos are worked on.
  loadingShowAni->start();
}

void TProgressOverlay::Hide() {
  // A local event loop waits for the fade-in to finish, so both fades never run on the shared
  // effect at once; events keep being processed meanwhile.
  if (loadingShowAni->state() == QAbstractAnimation::Running) {
    QEventLoop Loop;
    connect(loadingShowAni, &QAbstractAnimation::finished, &Loop, &QEventLoop::quit);
    Loop.exec();
  }
  RunAnimation(loadingHideAni);
  FLoadingAni->setEnabled(false);
  FOverlay->hide();
}

void TProgressOverlay::SetText(const QString& Text, const QString& Folder) {
  // The box has its fixed size: its row is laid out before it first shows.
  if (QLayout* Row = FLoadingIndicator->layout()) Row->activate();
  const QRect Room = FLoadingText->contentsRect();
  const QFontMetrics Metrics = FLoadingText->fontMetrics();
  // One line of the label's height.
  const QSize Line(Room.width(), Metrics.height());
  // With no room yet (width 0) the text goes in unfitted; otherwise FitMessage gets the label's
  // font and a one-line area to fit the text into.
  FLoadingText->setText(Room.width() > 0 ? FitMessage(Text, Metrics, Line, Folder) : Text);
  FLoadingText->setToolTip(Text);
}
