// What a render reads: the photo's settings (TvgPhotoSnapshot) and one copy
// of each active item's settings (TvgActionSnapshot), taken on the main
// thread from the widgets. Nothing here is a widget or reads one, so the
// render and the batch engine build and link without the controls.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>

#include "vg_bitmap.h"
#include "vg_datetime.h"
#include "vg_geometry.h"

class TvgActionItem;
class TvgWatermarkItem;

// What a render reads of the photo item, copied on the main thread.
struct TvgPhotoSnapshot {
  QPointer<TvgWatermarkItem> Source;  // dereferenced on the main thread only
  std::string FileName;               // UTF-8 path
  QString DisplayName;                // the full path as the user sees it
  float ImageWidth = 0;
  float ImageHeight = 0;
  int Rotation = 0;
  bool Mirror = false;
  bool Crop = false;
  TvgRect CropRect;
  TDateTime ImageDate = 0;
  QStringList Tags;
};

// A copy of one item's settings that a render applies to a picture.
class TvgActionSnapshot {
 public:
  // Taken from Item on the main thread (defined with the items).
  explicit TvgActionSnapshot(const TvgActionItem& Item);
  virtual ~TvgActionSnapshot() = default;
  TvgActionSnapshot& operator=(const TvgActionSnapshot&) = delete;

  bool IsBackground() const { return FIsBackground; }
  // Runs on the render thread. Item may be null; only the text watermark reads it.
  virtual void Apply(const TvgPhotoSnapshot* Item, TvgBitmap& Bitmap, TvgRect& ImageRect) = 0;

 protected:
  // A snapshot that belongs to no item (nothing is handed back).
  explicit TvgActionSnapshot(bool IsBackground) : FIsBackground(IsBackground) {}
  TvgActionSnapshot(const TvgActionSnapshot&) = default;
  // Runs F on the main thread with the item, unless the item is gone by then.
  void HandBack(std::function<void(TvgActionItem&)> F) const;

 private:
  QPointer<TvgActionItem> FOwner;
  bool FIsBackground;
};
