/*
 * Draws the floating panel and makes its top-level window movable. THudWindow paints a rounded
 * dark panel with a title band and places its close button and size grip on each resize. It drags
 * the whole window while the left button is held over its free area. The style sheet from the
 * resources is read once and shared by every panel. TvgImage draws one picture stretched over its
 * area at a clamped opacity.
 */
#include "hudwindow.h"

#include <QFile>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSizeGrip>
#include <algorithm>

static void InitHudResources() { Q_INIT_RESOURCE(lumirex_forms); }

namespace {
constexpr int KTitleHeight = 22;
constexpr int KRadius = 8;

QString HudStyleSheet() {
  // The static initializer runs once. The resources are registered before the file is opened, and
  // a missing sheet yields an empty text.
  static const QString Sheet = [] {
    InitHudResources();
    QFile F(":/forms/hud.qss");
    return F.open(QIODevice::ReadOnly) ? QString::fromUtf8(F.readAll()) : QString();
  }();
  return Sheet;
}
}  // namespace

THudWindow::THudWindow(QWidget* Parent) : QWidget(Parent) {
  setAttribute(Qt::WA_StyledBackground, false);
  setStyleSheet(HudStyleSheet());
  FCloseButton = new QPushButton(QString::fromUtf8("\u00d7"), this);
  FCloseButton->setObjectName("hudCloseButton");
  FCloseButton->setFixedSize(14, 14);
  FCloseButton->setFocusPolicy(Qt::NoFocus);
  FCloseButton->setToolTip("Close");
  // The button closes the top-level window, not only the panel.
  connect(FCloseButton, &QPushButton::clicked, this, [this] { window()->close(); });
  FSizeGrip = new QSizeGrip(this);
  FSizeGrip->setObjectName("hudSizeGrip");
  FSizeGrip->setFixedSize(14, 14);
}

void THudWindow::MakeHudWindow(QWidget* Window) {
  Window->setWindowFlags(Window->windowFlags() | Qt::FramelessWindowHint | Qt::Tool);
  Window->setAttribute(Qt::WA_TranslucentBackground);
}

void THudWindow::SetTitle(const QString& V) {
  FTitle = V;
  update();
}

void THudWindow::SetPanelOpacity(qreal V) {
  // The value is clamped; for example, 1.4 becomes 1 and -0.2 becomes 0.
  FPanelOpacity = std::clamp(V, 0.0, 1.0);
  update();
}

void THudWindow::resizeEvent(QResizeEvent*) {
  // The 14-pixel button is centred in the 22-pixel title band plus 1: (22 - 14) / 2 + 1 = 5. The
  // grip sits 2 pixels in from the bottom-right corner.
  FCloseButton->move(8, (KTitleHeight - FCloseButton->height()) / 2 + 1);
  FSizeGrip->move(width() - FSizeGrip->width() - 2, height() - FSizeGrip->height() - 2);
  // Both are raised so that children added to the panel later do not cover them.
  FCloseButton->raise();
  FSizeGrip->raise();
}

void THudWindow::paintEvent(QPaintEvent*) {
  QPainter P(this);
  P.setRenderHint(QPainter::Antialiasing);
  P.setOpacity(FPanelOpacity);
  // A half-pixel inset keeps the 1-pixel border on whole pixels and inside the widget.
  const QRectF R = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath Panel;
  Panel.addRoundedRect(R, KRadius, KRadius);
  P.fillPath(Panel, QColor(22, 22, 24, 230));
  // The title bar: a slightly lighter band with a thin line under it.
  P.save();
  // The band is clipped to the rounded shape, so its top corners follow the panel's radius.
  P.setClipPath(Panel);
  QLinearGradient Band(0, 0, 0, KTitleHeight);
  Band.setColorAt(0, QColor(90, 90, 94, 230));
  Band.setColorAt(1, QColor(52, 52, 56, 230));
  P.fillRect(QRectF(0, 0, width(), KTitleHeight), Band);
  P.fillRect(QRectF(0, KTitleHeight, width(), 1), QColor(0, 0, 0, 160));
  P.restore();
  P.setPen(QPen(QColor(150, 150, 150, 200), 1));
  P.setBrush(Qt::NoBrush);
  P.drawPath(Panel);
  // The grip ridges and the title are drawn at full opacity, whatever PanelOpacity is.
  P.setOpacity(1);
  // The size grip's ridges in the bottom-right corner.
  P.setPen(QPen(QColor(170, 170, 170, 200), 1));
  const QPointF G(width() - 4, height() - 4);
  // Three diagonals run from points 3, 6 and 9 pixels left of the corner point to points the same
  // distance above it.
  for (int i = 1; i <= 3; ++i) P.drawLine(G - QPointF(3.0 * i, 0), G - QPointF(0, 3.0 * i));
  P.setPen(QColor(235, 235, 235));
  QFont F = font();
  F.setBold(true);
  P.setFont(F);
  // 30 pixels on each side stay free for the close button, and the title is elided on the right to
  // fit between them.
  P.drawText(QRect(30, 0, width() - 60, KTitleHeight + 1), Qt::AlignCenter,
             P.fontMetrics().elidedText(FTitle, Qt::ElideRight, width() - 60));
}

void THudWindow::mousePressEvent(QMouseEvent* E) {
  if (E->button() != Qt::LeftButton) return QWidget::mousePressEvent(E);
  FDragging = true;
  // The offset keeps the grabbed point under the pointer: the window later moves to the pointer
  // position less this offset.
  FDragOffset = E->globalPosition().toPoint() - window()->frameGeometry().topLeft();
  E->accept();
}

void THudWindow::mouseMoveEvent(QMouseEvent* E) {
  // The window moves only after a left press on the panel and only while the left button is still
  // down.
  if (!FDragging || !(E->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(E);
  window()->move(E->globalPosition().toPoint() - FDragOffset);
  E->accept();
}

void THudWindow::mouseReleaseEvent(QMouseEvent* E) {
  FDragging = false;
  QWidget::mouseReleaseEvent(E);
}

TvgImage::TvgImage(QWidget* Parent) : QWidget(Parent) {}

void TvgImage::SetPicture(const QImage& Picture) {
  FPicture = Picture;
  update();
}

void TvgImage::SetOpacity(qreal V) {
  FOpacity = std::clamp(V, 0.0, 1.0);
  update();
}

void TvgImage::paintEvent(QPaintEvent*) {
  // Nothing is painted until a picture is set. The picture fills the whole rect without keeping
  // its aspect ratio.
  if (FPicture.isNull()) return;
  QPainter P(this);
  P.setOpacity(FOpacity);
  P.setRenderHint(QPainter::SmoothPixmapTransform);
  P.drawImage(QRectF(rect()), FPicture);
}
