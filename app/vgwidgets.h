// Small widgets of the main window: paint boxes with event hooks, the drop
// area, the activity indicator and the glowing about labels.
#pragma once

#include <QLabel>
#include <QStringList>
#include <QWidget>
#include <functional>

class QPropertyAnimation;

// A widget that hands its painting and mouse events to the window.
class TvgPaintBox : public QWidget {
  Q_OBJECT
 public:
  explicit TvgPaintBox(QWidget* Parent = nullptr);

  std::function<void(QPainter&)> OnPaint;
  // Double is true for the second press of a double click.
  std::function<void(QMouseEvent*, bool Double)> OnMouseDown;
  std::function<void(QMouseEvent*)> OnMouseMove;
  std::function<void(QMouseEvent*)> OnMouseUp;
  // Returns true when the wheel was taken.
  std::function<bool(QWheelEvent*)> OnMouseWheel;
  std::function<void()> OnResize;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* E) override;
  void mouseDoubleClickEvent(QMouseEvent* E) override;
  void mouseMoveEvent(QMouseEvent* E) override;
  void mouseReleaseEvent(QMouseEvent* E) override;
  void wheelEvent(QWheelEvent* E) override;
  void resizeEvent(QResizeEvent* E) override;
};

// The "Drop Images Here" area: a dashed rounded frame with an arrow and the
// text; its content bounces while files are dragged over it.
class TDropTarget : public QWidget {
  Q_OBJECT
  Q_PROPERTY(int contentOffset READ ContentOffset WRITE SetContentOffset)
 public:
  explicit TDropTarget(QWidget* Parent = nullptr);

  int ContentOffset() const { return FContentOffset; }
  void SetContentOffset(int V);
  bool Bouncing() const;

  std::function<bool(const QStringList&)> OnDragOver;
  std::function<void(const QStringList&)> OnDragDrop;

 protected:
  void paintEvent(QPaintEvent*) override;
  void dragEnterEvent(QDragEnterEvent* E) override;
  void dragMoveEvent(QDragMoveEvent* E) override;
  void dragLeaveEvent(QDragLeaveEvent* E) override;
  void dropEvent(QDropEvent* E) override;

 private:
  void StartBounce();
  void StopBounce();
  int FContentOffset = 0;
  QPropertyAnimation* FBounce;
};

// A spinning activity indicator; it turns while it is shown.
class TvgAniIndicator : public QWidget {
  Q_OBJECT
  Q_PROPERTY(int angle READ Angle WRITE SetAngle)
 public:
  explicit TvgAniIndicator(QWidget* Parent = nullptr);
  int Angle() const { return FAngle; }
  void SetAngle(int V);
  QSize sizeHint() const override { return {16, 16}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  int FAngle = 0;
  QPropertyAnimation* FSpin;
};

// A label that glows in gold while the pointer is over it.
class TGlowLabel : public QLabel {
  Q_OBJECT
 public:
  explicit TGlowLabel(QWidget* Parent = nullptr);
  std::function<void(QMouseEvent*)> OnMouseDown;
  std::function<void(QMouseEvent*)> OnMouseUp;

 protected:
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent* E) override;
  void mouseReleaseEvent(QMouseEvent* E) override;
};
