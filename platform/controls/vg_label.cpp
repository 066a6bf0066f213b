/*
 * Draws the label's text itself, cut with an ellipsis at its right end to fit the contents
 * rectangle less the margins, while text() keeps it whole. ShownText and paintEvent use the same
 * rectangle, so ShownText gives what is drawn.
 */
#include "vg_label.h"

#include <QPainter>
#include <QStyle>
#include <algorithm>

TvgElidedLabel::TvgElidedLabel(const QString& Text, QWidget* Parent) : QLabel(Text, Parent) {
  setWordWrap(false);
  setTextFormat(Qt::PlainText);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

// A zero width lets any layout shrink the label; the height still comes from QLabel.
QSize TvgElidedLabel::minimumSizeHint() const { return QSize(0, QLabel::minimumSizeHint().height()); }

QString TvgElidedLabel::ShownText() const {
  const QRect R = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  return fontMetrics().elidedText(text(), Qt::ElideRight, std::max(0, R.width()));
}

void TvgElidedLabel::paintEvent(QPaintEvent*) {
  QPainter P(this);
  const QRect R = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  style()->drawItemText(&P, R, QStyle::visualAlignment(layoutDirection(), alignment()), palette(), isEnabled(),
                        ShownText(), foregroundRole());
}
