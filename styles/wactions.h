// The items of the main window's lists: the style and watermark items
// (TvgActionItem and its subclasses) and the photo item (TvgWatermarkItem).
//
// Items are panels built from widgets and live on the main thread. A render
// runs on its own thread and never reads a widget: when it starts, the main
// thread takes a snapshot of the photo (TvgPhotoSnapshot) and of every active
// item (TvgActionSnapshot); the render applies the snapshots. Whatever a
// render hands back to an item goes through a queued call on the main thread,
// skipped when the item is gone by then.
#pragma once

#include <QFrame>
#include <QImage>
#include <QPointer>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>
#include <string>

#include "vg_bitmap.h"
#include "vg_datetime.h"
#include "vg_geometry.h"
#include "vg_listbox.h"
#include "vg_registry.h"
#include "snapshots.h"
#include "vg_system.h"

class QLabel;
class QPushButton;
class QVBoxLayout;
class TvgCheckBox;
class TvgActionItem;
class TvgWatermarkItem;
class TimgData;
class TWriter;
class TReader;

// The registry category of the style and watermark item classes.
inline constexpr const char* KItemCategory = "Items";
// The registry category under which the photo item is registered.
inline constexpr const char* KWatermarkCategory = "Watermark";

// The eight style slots of the style list, in their fixed order.
inline constexpr const char* StyleClassNames[8] = {
    "TvgBackgroundItem", "TvgResizeItem", "TvgMaskItem",   "TvgShapeItem",
    "TvgBevelItem",      "TvgShadowItem", "TvgGlowItem",   "TvgReflectionItem"};

// What one style file may ask for, far beyond any real look: a file beyond
// one of them is refused as a whole. Each text of a watermark holds at most
// KMaxStoredText UTF-16 units; a watermark picture is stored in at most
// KMaxStoredPictureBytes bytes, and the pictures of one file (watermark
// pictures and the pictures of brushes) hold at most KMaxStoredPicturePixels
// pixels together.
inline constexpr int KMaxStoredWatermarks = 256;
inline constexpr std::uint32_t KMaxStoredText = 65536;
inline constexpr std::uint32_t KMaxStoredPictureBytes = 64u << 20;
inline constexpr std::int64_t KMaxStoredPicturePixels = std::int64_t(1) << 26;
inline constexpr const char* KStoredTextLimit = "a text of a watermark may hold at most 65,536 characters";
inline constexpr const char* KStoredPictureLimit = "a watermark picture may take at most 64 MB";
inline constexpr const char* KStoredPixelsLimit =
    "the pictures of a style file may hold at most 67,108,864 pixels together";

// Enters every item class that exists in the class registry, in the order in
// which the style file and the main window expect them.
void RegisterItemClasses();

// A float setting read from an item's record. No control can hold a NaN, so
// one is refused like a value of the wrong kind (EReadError).
float ReadFloatSetting(TReader& Reader);
// A new item of a registered item class; nullptr when the name is unknown.
std::unique_ptr<TvgActionItem> CreateActionItem(const std::string& ClassName);

// Counts the changes of every style and watermark item (each DoChange, also
// one made while the item updates without telling): a figure that stays the
// same means no item changed meanwhile. Main thread only.
std::uint64_t ActionItemChanges();

// Base of every style and watermark: a panel with a header and an eye.
class TvgActionItem : public TvgListBoxItem, public TPersistent {
  Q_OBJECT
 public:
  // The component constructor (Create).
  explicit TvgActionItem(QWidget* Parent = nullptr);
  ~TvgActionItem() override;

  std::string ClassName() const override { return "TvgActionItem"; }

  // Fired by DoChange with the item as sender.
  std::function<void(TvgActionItem* Sender)> OnChange;
  bool Active = false;
  bool IsBackground = false;
  QFrame* Header = nullptr;
  // A TvgCheckBox for a style, a QLabel for a watermark.
  QWidget* Eye = nullptr;
  bool Updating = false;

  virtual void DoChange(QObject* Sender);
  // Takes the item out of its list, reports the change, then frees the item.
  virtual void Delete(QObject* Sender);
  virtual void EyeChange(QObject* Sender);
  // Settings copy for a render; taken on the main thread.
  virtual std::unique_ptr<TvgActionSnapshot> TakeSnapshot() const;
  // The item's values in a style file. A style writes (reads) its eye state
  // first; every subclass follows with its own values.
  virtual void SaveToWriter(TWriter& Writer);
  virtual void LoadFromReader(TReader& Reader);

  // Styles: every settings control follows the eye.
  void UpdateEnabled();
  // The eye as a check box; nullptr for a watermark.
  TvgCheckBox* EyeCheckBox() const;
  QString Title() const;

 protected:
  // The header of a style: a check box with the title, unchecked.
  void BuildStyleHeader(const QString& ATitle, int PanelHeight);
  // The header of a watermark: the title and a close button.
  void BuildWatermarkHeader(const QString& ATitle, int PanelHeight);
  // A setting row: a caption on the left and the control filling the rest.
  QWidget* AddSettingRow(const QString& Caption, QWidget* Control, int CaptionWidth = 70);
  QVBoxLayout* PanelLayout() const { return FLayout; }

 private:
  QVBoxLayout* FLayout = nullptr;
  QPushButton* FCloseButton = nullptr;
};

// The thumbnail control of a photo row: the picture is loaded on the row's
// first paint, on the thumbnail pool.
class TvgThumbnail : public QWidget {
  Q_OBJECT
 public:
  explicit TvgThumbnail(QWidget* Parent = nullptr);
  ~TvgThumbnail() override;

  // The file still to load; emptied when the load starts.
  QString PendingFileName;
  const QImage& Picture() const { return FPicture; }
  void SetPicture(const QImage& Picture);
  // The photo's rotation in degrees and its mirroring, for display only: the
  // picture is shown mirrored left to right when Mirror says so, then turned
  // clockwise by Rotation; the loaded picture stays as stored.
  int Rotation() const { return FRotation; }
  void SetRotation(int Degrees);
  bool Mirror() const { return FMirror; }
  void SetMirror(bool AMirror);
  // The picture as it is shown (mirrored and turned).
  const QImage& ShownPicture() const { return FShown; }

  std::function<void(TvgThumbnail*)> OnPaint;

 protected:
  void paintEvent(QPaintEvent* E) override;

 private:
  void UpdateShown();
  QImage FPicture;
  QImage FShown;
  int FRotation = 0;
  bool FMirror = false;
};

// What reading a photo file tells about it: size, date, orientation and
// metadata. Read on any thread; no widget is involved.
struct TvgPhotoFacts {
  float ImageWidth = 0;
  float ImageHeight = 0;
  // What shows the stored picture upright (its Exif orientation): mirrored
  // left to right when Mirror says so, then turned clockwise by Rotation.
  int Rotation = 0;
  bool Mirror = false;
  TDateTime ImageDate = 0;
  QStringList Tags;
  bool HasExif = false;  // the row offers its "Info" button
};
TvgPhotoFacts ReadPhotoFacts(const QString& FileName);
// Reads the photo's metadata into the facts: tag lines, date and orientation.
void ReadPhotoMetadata(const QString& FileName, TvgPhotoFacts& Facts);
// The file's metadata as the metadata library reads it; never null.
std::shared_ptr<TimgData> ReadFileMetadata(const QString& FileName);

// One photo of the photo list: its row and everything known about the file.
//
// The row's controls (thumbnail, texts, "Info" button) exist only while the
// row is shown: a list of thousands of photos holds the facts and the
// thumbnail picture of each, and controls only for the rows in view. The
// control pointers are null while the row is not shown.
class TvgWatermarkItem : public TvgListBoxItem, public TPersistent {
  Q_OBJECT
 public:
  // Reads the file (CreateFile). The caller appends the row to the list.
  explicit TvgWatermarkItem(const QString& AFileName, QWidget* Parent = nullptr);
  // The row of a file already read.
  TvgWatermarkItem(const QString& AFileName, TvgPhotoFacts Facts, QWidget* Parent = nullptr);
  ~TvgWatermarkItem() override;
  static TvgWatermarkItem* CreateFile(const QString& AFileName) { return new TvgWatermarkItem(AFileName); }

  std::string ClassName() const override { return "TvgWatermarkItem"; }

  QString FileName;
  float ImageWidth = 0;
  float ImageHeight = 0;
  // Rotation: the file's turn plus the user's quarter turns, clockwise;
  // Mirror (from the file) is applied before it.
  int Rotation = 0;
  bool Mirror = false;
  bool Crop = false;
  TDateTime ImageDate = 0;
  QStringList Tags;
  TvgRect CropRect;
  bool HasExif = false;
  // The file's metadata, read from the file on each call (a list of
  // thousands of photos keeps only what it shows); never null.
  std::shared_ptr<TimgData> ReadMetadata() const;

  TvgThumbnail* Thumbnail = nullptr;
  QLabel* TypeLabel = nullptr;
  QLabel* SizeLabel = nullptr;
  QLabel* NameLabel = nullptr;
  QPushButton* InfoButton = nullptr;

  // The texts of the row, shown or not.
  QString NameText() const;
  QString TypeText() const;
  QString SizeText() const;
  // The loaded thumbnail picture (as stored, not turned); null until loaded.
  const QImage& ThumbnailPicture() const { return FThumbnailPicture; }
  // Shows the thumbnail (mirrored and) turned by Rotation after it changed.
  void RotationChanged();
  // True while the row's controls exist.
  bool HasControls() const { return Thumbnail != nullptr; }
  // How many rows out of view keep their loaded thumbnail picture (2,000 at
  // first); the longest out of view lets it go first and loads it again when
  // it comes back.
  static void SetKeptThumbnails(std::size_t Count);

  // Shows the information window for this photo; set by the main window.
  std::function<void(TvgWatermarkItem*)> OnInfo;

  TvgPhotoSnapshot TakeSnapshot();

  void ThumbnailPaint(TvgThumbnail* Sender);
  // A thumbnail load's end, on the main thread; Skipped when the row was no
  // longer shown when its turn came.
  void ThumbnailLoadedOnMain(const QImage& Picture, bool Skipped);
  void InfoClick();

  // Text of a tag line: description, "=", value.
  static QString TagLine(const std::string& Description, const std::string& Value);

 protected:
  void RowShown() override;
  void RowHidden() override;
  void showEvent(QShowEvent* E) override;

 private:
  void BuildControls();
  void DropControls();
  // Lets the loaded picture go; it loads again when the row is painted.
  void DropThumbnailPicture();
  QImage FThumbnailPicture;
  bool FThumbnailLoading = false;
  bool FThumbnailTried = false;  // loaded, or found unreadable
  std::uint64_t FHiddenStamp = 0;
  // Shared with a load on the pool: false once the row is hidden or gone, so
  // that a load for a row scrolled away is skipped.
  std::shared_ptr<std::atomic<bool>> FWanted;
};

// Adds photos to a list without holding up the window: the files are read
// on a few threads, and their rows come back on the main thread in the files'
// order, a batch at a time. Files added while others are being read come
// after them.
class TvgPhotoAdder : public QObject {
  Q_OBJECT
 public:
  explicit TvgPhotoAdder(QObject* Parent = nullptr);
  ~TvgPhotoAdder() override;

  void Add(const QStringList& Files);
  // Forgets every file not yet handed over.
  void Cancel();
  bool Busy() const { return FHanded < FFiles.size(); }

  // Each batch of new rows, in order, on the main thread.
  std::function<void(const QVector<TvgWatermarkItem*>&)> OnRows;

 private:
  struct TState;
  void ChunkRead(int Start, std::vector<TvgPhotoFacts> Facts);
  void HandOver();
  bool FHandOverPending = false;
  std::shared_ptr<TState> FState;
  QStringList FFiles;
  int FHanded = 0;   // files whose rows have been handed over
  int FQueued = 0;   // files given to the readers
  std::map<int, std::vector<TvgPhotoFacts>> FReady;  // read chunks waiting for the ones before them
};

// Stops the main window's running render and waits for it to end; nothing
// when no render runs or no window has installed its stop.
void StopRunningRender();
void SetRenderStopper(std::function<void()> Stopper);


// The pool on which thumbnails load: a few threads at idle priority, so that
// a folder of large pictures never holds more than a few of them in memory.
class QThreadPool;
QThreadPool& ThumbnailPool();
