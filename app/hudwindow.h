// The heads-up window panel of the small floating windows (cropping, image
// information): a dark, slightly transparent rounded panel with a title, its
// own close button and a size grip. It fills a borderless window, and
// dragging anywhere on it that no control takes moves the window.
#pragma once

#include <QImage>
#include <QPoint>
#include <QString>
#include <QWidget>

class QPushButton;
class QSizeGrip;

class THudWindow : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString title READ Title WRITE SetTitle)
  Q_PROPERTY(qreal panelOpacity READ PanelOpacity WRITE SetPanelOpacity)
 public:
  explicit THudWindow(QWidget* Parent = nullptr);

  QString Title() const { return FTitle; }
  void SetTitle(const QString& V);
  // Opacity of the panel's own background.
  qreal PanelOpacity() const { return FPanelOpacity; }
  void SetPanelOpacity(qreal V);

  QPushButton* CloseButton() const { return FCloseButton; }

  // Makes Window a borderless floating window with a transparent background,
  // for a panel to fill.
  static void MakeHudWindow(QWidget* Window);

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent* E) override;
  void mouseMoveEvent(QMouseEvent* E) override;
  void mouseReleaseEvent(QMouseEvent* E) override;

 private:
  QString FTitle;
  qreal FPanelOpacity = 1;
  QPushButton* FCloseButton;
  QSizeGrip* FSizeGrip;
  bool FDragging = false;
  QPoint FDragOffset;  // pointer position less the window's, in screen coordinates
};

// A picture control: its picture stretched over the whole control, at an
// opacity. Mouse presses pass through to the panel behind it.
class TvgImage : public QWidget {
  Q_OBJECT
  Q_PROPERTY(qreal opacity READ Opacity WRITE SetOpacity)
 public:
  explicit TvgImage(QWidget* Parent = nullptr);

  const QImage& Picture() const { return FPicture; }
  void SetPicture(const QImage& Picture);
  qreal Opacity() const { return FOpacity; }
  void SetOpacity(qreal V);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QImage FPicture;
  qreal FOpacity = 1;
};
