// A one-line label that never asks for more width than it is given: a text
// too long for it is cut with an ellipsis at its end. text() keeps the whole
// text.
#pragma once

#include <QLabel>

class TvgElidedLabel : public QLabel {
  Q_OBJECT
 public:
  explicit TvgElidedLabel(const QString& Text = QString(), QWidget* Parent = nullptr);

  QSize minimumSizeHint() const override;
  // The text as it is drawn at the current width.
  QString ShownText() const;

 protected:
  void paintEvent(QPaintEvent*) override;
};
