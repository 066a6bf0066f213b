// What a render reads: the photo's settings (TvgPhotoSnapshot) and one copy
// of each active item's settings (TvgActionSnapshot, gathered in a
// TvgStyleStack), taken on the main thread from the widgets; a batch takes
// the stack once and renders each photo from clones of it. Nothing here is
// a widget or reads one, so the render and the batch engine build and link
// without the controls.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vg_bitmap.h"
#include "vg_brush.h"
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
  // A copy of its own for another render: what a render may change while it
  // applies a snapshot (a brush following the brush object it names, say)
  // is copied, so that renders of the clones on different threads share
  // nothing they write. What no render changes (a picture held as const)
  // may be shared. Runs on the thread that made the snapshot; the clone
  // hands back to the same item.
  virtual std::unique_ptr<TvgActionSnapshot> Clone() const = 0;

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

// A brush a snapshot holds: a copy of the item's brush, copied again with
// the snapshot (a brush itself does not copy).
class TvgHeldBrush {
 public:
  explicit TvgHeldBrush(const TvgBrush& Source) : FBrush(std::make_unique<TvgBrush>(vgBrushSolid, vcWhite)) {
    FBrush->Assign(Source);
  }
  TvgHeldBrush(const TvgHeldBrush& Other) : TvgHeldBrush(*Other.FBrush) {}
  TvgHeldBrush& operator=(const TvgHeldBrush&) = delete;

  const TvgBrush& operator*() const { return *FBrush; }

 private:
  std::unique_ptr<TvgBrush> FBrush;
};

// The active styles and watermarks, each in list order: what a render
// applies to every photo.
struct TvgStyleStack {
  std::vector<std::unique_ptr<TvgActionSnapshot>> Styles;
  std::vector<std::unique_ptr<TvgActionSnapshot>> Watermarks;

  // A stack of clones, for a render of its own.
  TvgStyleStack Clone() const { return {CloneAll(Styles), CloneAll(Watermarks)}; }

 private:
  static std::vector<std::unique_ptr<TvgActionSnapshot>> CloneAll(
      const std::vector<std::unique_ptr<TvgActionSnapshot>>& Snapshots) {
    std::vector<std::unique_ptr<TvgActionSnapshot>> Copies;
    Copies.reserve(Snapshots.size());
    for (const auto& S : Snapshots) Copies.push_back(S->Clone());
    return Copies;
  }
};
