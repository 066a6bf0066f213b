// A horizontal slider over a float range. The value runs over the whole range
// Min..Max whatever the length of the thumb; a click beside the thumb steps by
// the thumb length (ViewportSize), or jumps to the point on a track without a
// thumb size. With Tracking off a drag reports once, when the thumb is released.
#pragma once

#include <QWidget>

class TvgTrackBar : public QWidget {
  Q_OBJECT
 public:
  explicit TvgTrackBar(QWidget* Parent = nullptr);

  float Min() const { return FMin; }
  float Max() const { return FMax; }
  float Value() const { return FValue; }
  float ViewportSize() const { return FViewportSize; }
  float Frequency() const { return FFrequency; }
  bool Tracking() const { return FTracking; }

  void SetMin(float V);
  void SetMax(float V);
  void SetRange(float AMin, float AMax);
  // Snaps to Frequency, keeps within Min..Max; reports when the value differs.
  void SetValue(float V);
  void SetViewportSize(float V);
  void SetFrequency(float V);
  void SetTracking(bool V) { FTracking = V; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  void Change();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;

 private:
  float Normalize(float V) const;
  // Sets the value; reports only when Report is true and the value differs.
  bool StoreValue(float V, bool Report);
  int ThumbLength() const;
  QRect ThumbRect() const;
  float ValueAt(int ThumbLeft) const;

  float FMin = 0, FMax = 1, FValue = 0, FViewportSize = 0, FFrequency = 0;
  bool FTracking = true;
  bool FDragging = false;
  int FGrabOffset = 0;
  float FDragStartValue = 0;
};
