/*
 * Keeps one TResizeHost in a function-local static and forwards each call to its optional
 * callbacks.
 */
#include "resizehost.h"

#include <algorithm>
#include <utility>

namespace {
TResizeHost& Installed() {
  static TResizeHost Host;
  return Host;
}
}  // namespace

void SetResizeHost(TResizeHost Host) { Installed() = std::move(Host); }

QSize ResizeSourceSize(const QWidget* Item) {
  QSize S(1, 1);
  if (Installed().SourceSize) S = Installed().SourceSize(Item);
  // Clamps even a host's empty or negative result to 1.
  return QSize(std::max(S.width(), 1), std::max(S.height(), 1));
}

void ResetPreviewZoom(QWidget* Item) {
  if (Installed().ResetZoom) Installed().ResetZoom(Item);
}
