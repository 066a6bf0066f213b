// The progress overlay of a batch: the darkened layoutIndicator over the
// main window with a box that fades in, a spinning indicator and a line of
// text saying which file is being made.
#pragma once

#include <QObject>
#include <QString>

class QLabel;
class QPropertyAnimation;
class QWidget;
class TvgAniIndicator;

class TProgressOverlay : public QObject {
  Q_OBJECT
 public:
  // Builds the box inside Overlay.
  TProgressOverlay(QWidget* Overlay, QObject* Parent);

  // Shows the overlay and fades the box in.
  void Show();
  // Lets the box fade out and hides the overlay.
  void Hide();
  // Shows Text on the box's one line. A text too long for it has the folder
  // parts of its paths shortened in their middle, Folder where it occurs
  // (see FitMessage); file names stay whole. The whole text shows on hover.
  void SetText(const QString& Text, const QString& Folder = QString());
  QLabel* Text() const { return FLoadingText; }

 private:
  QWidget* FOverlay;
  QWidget* FLoadingIndicator = nullptr;
  TvgAniIndicator* FLoadingAni = nullptr;
  QLabel* FLoadingText = nullptr;
  QPropertyAnimation* loadingShowAni = nullptr;
  QPropertyAnimation* loadingHideAni = nullptr;
};
