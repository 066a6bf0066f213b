// What the Resize style asks of the window that shows it: the size of the
// photo as loaded (for the chained width and height) and a reset of the
// preview zoom to 100 %. The application registers both; the styles only
// call through this seam.
#pragma once

#include <QSize>
#include <functional>

class QWidget;

struct TResizeHost {
  // The selected photo as loaded, turned by its rotation, before cropping.
  std::function<QSize(const QWidget* Item)> SourceSize;
  // Shows the preview of the item's window at 100 %.
  std::function<void(QWidget* Item)> ResetZoom;
};

// Installs the host (the application does this once at start).
void SetResizeHost(TResizeHost Host);
// The source size for Item, each side at least 1; 1 x 1 without a host.
QSize ResizeSourceSize(const QWidget* Item);
// Resets the zoom of Item's window; nothing without a host.
void ResetPreviewZoom(QWidget* Item);
