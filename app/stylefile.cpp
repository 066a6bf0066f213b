#include "stylefile.h"

#include <QAbstractButton>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <memory>

#include "filedialogs.h"
#include "vg_filesafety.h"
#include "vg_filter.h"
#include "vg_listbox.h"
#include "vg_streams.h"
#include "vg_typedstream.h"
#include "wactions.h"

bool IsItemClassName(const std::string& Name) {
  for (const char* S : StyleClassNames)
    if (Name == S) return true;
  return Name == "TvgTextWatermark" || Name == "TvgImageWatermark";
}

namespace {
TvgActionItem* ItemAt(const TvgListBox& List, int Index) { return qobject_cast<TvgActionItem*>(List.Item(Index)); }
}  // namespace

void WriteStyleFile(TWriter& Writer, const TvgListBox& Styles, const TvgListBox& Watermarks) {
  Writer.WriteInteger(Styles.Count());
  for (int i = 0; i < Styles.Count(); ++i) ItemAt(Styles, i)->SaveToWriter(Writer);
  Writer.WriteInteger(Watermarks.Count());
  for (int i = 0; i < Watermarks.Count(); ++i) {
    TvgActionItem* Item = ItemAt(Watermarks, i);
    Writer.WriteString(Item->ClassName());
    Item->SaveToWriter(Writer);
  }
}

namespace {
// Passes reads through and keeps a copy of the bytes read while it records,
// so that what was checked is exactly what is applied afterwards.
class TRecordingStream : public TStream {
 public:
  explicit TRecordingStream(TStream& Source) : FSource(Source), FStart(Source.Position()) {}
  std::int64_t Read(void* Buffer, std::int64_t Count) override {
    const std::int64_t At = FSource.Position();
    const std::int64_t N = FSource.Read(Buffer, Count);
    const std::int64_t End = FStart + static_cast<std::int64_t>(FCopy.size());
    // A value looked at and stepped back over is read again: only new bytes count.
    if (FRecording && N > 0 && At <= End && At + N > End) {
      const auto* B = static_cast<const std::uint8_t*>(Buffer);
      FCopy.insert(FCopy.end(), B + (End - At), B + N);
    }
    return N;
  }
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Position() const override { return FSource.Position(); }
  void SetPosition(std::int64_t Pos) override { FSource.SetPosition(Pos); }
  std::int64_t Size() const override { return FSource.Size(); }
  std::vector<std::uint8_t> StopRecording() {
    FRecording = false;
    return std::move(FCopy);
  }

 private:
  TStream& FSource;
  std::int64_t FStart;
  bool FRecording = true;
  std::vector<std::uint8_t> FCopy;
};

[[noreturn]] void Damaged(std::int64_t Position) {
  if (Position <= 0) throw EStyleFileRefused("is not a style file");
  throw EStyleFileRefused("is damaged at byte " + std::to_string(Position));
}

[[noreturn]] void OverLimit(const std::string& Limit) { throw EStyleFileRefused("cannot be loaded: " + Limit); }

// The reading of one style file, a piece at a time. The whole file is read
// into items of its own first: the styles' records into fresh items of the
// same classes, the watermarks into the items that will join the list. Only
// a file read to its end without an error changes the window: the
// watermarks join the list, then the styles read the very bytes that were
// checked. A piece ends after the item at which its time is up.
class TStyleFileReading {
 public:
  using TClock = std::chrono::steady_clock;

  TStyleFileReading(TReader& Source, TvgListBox& Styles, std::function<void(TvgActionItem*)> AddWatermark)
      : FRecorder(Source.Stream()), FReader(FRecorder), FStyles(Styles), FAddWatermark(std::move(AddWatermark)) {}

  // Reads, joins and applies until Until has passed; true once the file has
  // been applied. Throws EStyleFileRefused when the file is not loaded: the
  // window is then as it was (the watermarks that had joined are gone).
  bool Continue(TClock::time_point Until) {
    while (FStage != TStage::Done) {
      if (FStage == TStage::Join) {
        JoinNext();
      } else if (FStage == TStage::Apply) {
        ApplyStyles();
      } else {
        ReadPiece(Until);
      }
      if (TClock::now() >= Until) break;
    }
    return FStage == TStage::Done;
  }

  // Ends a load that is not done: the watermarks that joined the list
  // leave it again, and the items read are freed. The styles are not
  // touched before the last step, so the window is as it was.
  void Cancel() {
    if (FStage == TStage::Done) return;
    Unjoin();
    FMarks.clear();
    FStage = TStage::Done;
  }

  // How far the load is, out of Steps(): every watermark counts once when
  // read and once when it joins the list.
  int Step() const {
    if (FStage < TStage::Watermarks) return 0;
    return static_cast<int>(FMarks.size()) + static_cast<int>(FJoined.size());
  }
  int Steps() const { return FStage < TStage::Watermarks ? 0 : 2 * FWatermarkCount; }

 private:
  enum class TStage { Start, Styles, WatermarkCount, Watermarks, Join, Apply, Done };

  // Items of the file until Until has passed or the file is read.
  void ReadPiece(TClock::time_point Until) {
    try {
      // The pictures the file holds (watermark pictures and the pictures of
      // brushes) together within KMaxStoredPicturePixels, each weighed by
      // its header before it is decoded: one past the limit is not decoded,
      // and the file is refused as soon as the item that holds it has been
      // read. A piece has what the pieces before it left.
      TStreamPictureBudget Pictures(KMaxStoredPicturePixels - FPicturePixels);
      do {
        ReadNext();
        if (Pictures.Exceeded()) OverLimit(KStoredPixelsLimit);
      } while (FStage < TStage::Join && TClock::now() < Until);
      FPicturePixels += Pictures.Used();
    } catch (const EStyleFileRefused&) {
      FMarks.clear();
      throw;
    } catch (const ELimitError& E) {
      FMarks.clear();
      OverLimit(E.what());
    } catch (const std::exception&) {
      FMarks.clear();
      Damaged(FReader.ValueStart());
    }
  }

  void ReadNext() {
    switch (FStage) {
      case TStage::Start:
        FStyleCount = FReader.ReadInteger();
        if (FStyleCount < 0) Damaged(0);
        FIndex = 0;
        FStage = TStage::Styles;
        break;
      case TStage::Styles: {
        if (FIndex == FStyleCount) {
          FStyleRecords = FRecorder.StopRecording();
          FStage = TStage::WatermarkCount;
          break;
        }
        // A record beyond the window's styles has no style to go to.
        TvgActionItem* Item = FIndex < FStyles.Count() ? ItemAt(FStyles, FIndex) : nullptr;
        if (!Item) Damaged(FRecorder.Position());
        std::unique_ptr<TvgActionItem> Check = CreateActionItem(Item->ClassName());
        if (!Check) Damaged(FRecorder.Position());
        Check->LoadFromReader(FReader);
        ++FIndex;
        break;
      }
      case TStage::WatermarkCount:
        FWatermarkCount = FReader.ReadInteger();
        if (FWatermarkCount < 0) Damaged(FReader.ValueStart());
        if (FWatermarkCount > KMaxStoredWatermarks)
          OverLimit("a style file may hold at most " + std::to_string(KMaxStoredWatermarks) + " watermarks");
        FStage = TStage::Watermarks;
        break;
      case TStage::Watermarks: {
        if (static_cast<std::int32_t>(FMarks.size()) == FWatermarkCount) {
          FStage = TStage::Join;
          break;
        }
        const std::string ClassName = FReader.ReadString();
        std::unique_ptr<TvgActionItem> Item = IsItemClassName(ClassName) ? CreateActionItem(ClassName) : nullptr;
        if (!Item) Damaged(FReader.ValueStart());
        Item->LoadFromReader(FReader);
        FMarks.push_back(std::move(Item));
        break;
      }
      default:
        break;
    }
  }

  void JoinNext() {
    const std::size_t Next = FJoined.size();
    if (Next == FMarks.size()) {
      FStage = TStage::Apply;
      return;
    }
    TvgActionItem* Item = FMarks[Next].get();
    FJoined.emplace_back(Item);
    FMarks[Next].release();
    FAddWatermark(Item);
  }

  void ApplyStyles() {
    FMarks.clear();
    TMemoryStream Records(std::move(FStyleRecords));
    TReader Again(Records);
    try {
      Again.ReadInteger();
      for (std::int32_t i = 0; i < FStyleCount; ++i) ItemAt(FStyles, i)->LoadFromReader(Again);
    } catch (const std::exception&) {
      // The same bytes were read without an error a moment ago; a style that
      // still refuses them is reported like any damage, and the file's
      // watermarks leave the list.
      Unjoin();
      FStage = TStage::Done;
      Damaged(Again.ValueStart());
    }
    FStage = TStage::Done;
    // The watermarks were read outside the window: the last one to join it
    // reports the change, which shows them all.
    if (!FJoined.empty() && FJoined.back()) FJoined.back()->DoChange(FJoined.back());
  }

  // The file's watermarks that joined the list leave it, from the last on.
  void Unjoin() {
    for (auto It = FJoined.rbegin(); It != FJoined.rend(); ++It) delete It->data();
    FJoined.clear();
  }

  TRecordingStream FRecorder;
  TReader FReader;
  TvgListBox& FStyles;
  std::function<void(TvgActionItem*)> FAddWatermark;
  TStage FStage = TStage::Start;
  std::int32_t FStyleCount = 0, FWatermarkCount = 0, FIndex = 0;
  std::vector<std::uint8_t> FStyleRecords;
  // The watermarks read; the first FJoined.size() of them have joined the
  // list (their places here are empty).
  std::vector<std::unique_ptr<TvgActionItem>> FMarks;
  std::vector<QPointer<TvgActionItem>> FJoined;
  // Pixels of the pictures read in the pieces before.
  std::int64_t FPicturePixels = 0;
};
}  // namespace

void ReadStyleFile(TReader& Source, TvgListBox& Styles, const std::function<void(TvgActionItem*)>& AddWatermark) {
  TStyleFileReading Reading(Source, Styles, AddWatermark);
  try {
    Reading.Continue(TStyleFileReading::TClock::time_point::max());
  } catch (...) {
    // Short of memory while the watermarks joined: none of them stays.
    Reading.Cancel();
    throw;
  }
}

void SaveStyleFile(const TStyleLists& Lists, const QString& FileName) {
  TMemoryStream Data;
  TWriter Writer(Data);
  WriteStyleFile(Writer, *Lists.Styles, *Lists.Watermarks);
  // Every write, the flush to the disk and the close are checked before the
  // new file takes the old one's name.
  try {
    ReplaceFileContents(QFile::encodeName(FileName).toStdString(), Data.Memory(), Data.Data().size());
  } catch (const EFileWriteError& E) {
    throw EStreamError(E.what());
  }
}

namespace {
// The message of a refused file: its name, then why.
EStreamError Refusal(const QString& FileName, const EStyleFileRefused& E) {
  return EStreamError(FileName.toLocal8Bit().toStdString() + " " + E.what() + ".");
}

// The message of a file that could not be opened, in the same form.
EStreamError Refusal(const QString& FileName, const EFileOpenError& E) {
  return EStreamError(FileName.toLocal8Bit().toStdString() + " cannot be opened: " + E.Reason() + ".");
}

std::string StyleFilePath(const QString& FileName) { return QFile::encodeName(FileName).toStdString(); }
}  // namespace

void LoadStyleFile(const TStyleLists& Lists, const QString& FileName) {
  try {
    TFileStream File(StyleFilePath(FileName), TFileStream::Mode::Read);
    TReader Reader(File);
    ReadStyleFile(Reader, *Lists.Styles, Lists.AddWatermark);
  } catch (const EFileOpenError& E) {
    throw Refusal(FileName, E);
  } catch (const EStyleFileRefused& E) {
    throw Refusal(FileName, E);
  }
}

namespace {
void ReportError(QWidget* Window, const QString& Text) {
  auto* Box = new QMessageBox(QMessageBox::Warning, "Lumirex", Text, QMessageBox::Ok, Window);
  Box->setObjectName("styleFileError");
  Box->setAttribute(Qt::WA_DeleteOnClose);
  Box->open();
}

// How long a piece of a load may run before the window's events have their
// turn (a piece ends after the item at which its time is up).
std::chrono::milliseconds LoadPiece{40};

// A style file loading into a window a piece at a time. A file that is not
// loaded by its first piece shows a box over the window with the load's
// progress and "Cancel": the window keeps painting, moving and resizing, but
// takes no input until the load ends, so nothing it holds changes under the
// load. The load is the window's child until it ends, so it goes with the
// window (with the items that had not joined its lists yet).
class TStyleFileLoad : public QObject {
 public:
  TStyleFileLoad(const TStyleLists& Lists, const QString& FileName, QWidget* Window)
      : QObject(Window),
        FFileName(FileName),
        FWindow(Window),
        FFile(StyleFilePath(FileName), TFileStream::Mode::Read),
        FReader(FFile),
        FReading(FReader, *Lists.Styles, Lists.AddWatermark) {
    setObjectName("styleFileLoad");
    // A timer of its own, not a posted call: the next piece waits for the
    // events that came meanwhile (input, paints) to be handled.
    FNext.setSingleShot(true);
    FNext.setInterval(0);
    QObject::connect(&FNext, &QTimer::timeout, this, [this] { Step(); });
  }
  ~TStyleFileLoad() override { delete FProgress.data(); }

  void Step() {
    QString Error;
    bool Done = true;
    try {
      Done = FReading.Continue(TStyleFileReading::TClock::now() + LoadPiece);
    } catch (const EStyleFileRefused& E) {
      Error = QString::fromLocal8Bit(Refusal(FFileName, E).what());
    } catch (const std::exception& E) {
      // Short of memory while the watermarks joined: none of them stays.
      FReading.Cancel();
      Error = QString::fromLocal8Bit(E.what());
    }
    if (Done) {
      End();
      if (!Error.isEmpty()) ReportError(FWindow, Error);
      return;
    }
    ShowProgress();
    FNext.start();
  }

  // "Cancel": the window's lists are left as they were.
  void Cancel() {
    FReading.Cancel();
    End();
  }

  void Raise() {
    if (!FProgress) return;
    FProgress->raise();
    FProgress->activateWindow();
  }

 private:
  void ShowProgress() {
    if (!FProgress) {
      auto* Box = new QDialog(FWindow);
      Box->setObjectName("styleFileProgress");
      Box->setWindowTitle("Lumirex");
      auto* Layout = new QVBoxLayout(Box);
      auto* Text = new QLabel(QString("Loading %1...").arg(QFileInfo(FFileName).fileName()), Box);
      Layout->addWidget(Text);
      FBar = new QProgressBar(Box);
      FBar->setObjectName("styleFileProgressBar");
      FBar->setTextVisible(false);
      FBar->setMinimumWidth(320);
      Layout->addWidget(FBar);
      auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, Box);
      Buttons->button(QDialogButtonBox::Cancel)->setObjectName("btnCancelLoad");
      QObject::connect(Buttons, &QDialogButtonBox::rejected, Box, &QDialog::reject);
      Layout->addWidget(Buttons);
      // "Cancel", Escape and the box's close button.
      QObject::connect(Box, &QDialog::rejected, this, [this] { Cancel(); });
      FProgress = Box;
      Box->open();
    }
    // Until the count of watermarks is known, the bar only shows that the
    // load goes on.
    FBar->setRange(0, FReading.Steps());
    FBar->setValue(FReading.Step());
  }

  // Ended (applied, refused or cancelled): no longer the window's load.
  void End() {
    FNext.stop();
    setParent(nullptr);
    if (FProgress) {
      FProgress->disconnect(this);
      FProgress->hide();
      FProgress->deleteLater();
    }
    deleteLater();
  }

  QString FFileName;
  QWidget* FWindow;
  TFileStream FFile;
  TReader FReader;
  TStyleFileReading FReading;
  QPointer<QDialog> FProgress;
  QProgressBar* FBar = nullptr;
  QTimer FNext;
};

TStyleFileLoad* LoadOf(const QWidget* Window) {
  return Window->findChild<TStyleFileLoad*>("styleFileLoad", Qt::FindDirectChildrenOnly);
}

// While a load is under way in Window, its box comes to the front and true
// is returned: the window's lists are not for saving or loading until then.
bool LoadUnderWay(const QWidget* Window) {
  TStyleFileLoad* Load = LoadOf(Window);
  if (Load) Load->Raise();
  return Load != nullptr;
}
}  // namespace

bool StartStyleFileLoad(const TStyleLists& Lists, const QString& FileName, QWidget* Window) {
  if (LoadUnderWay(Window)) return false;
  TStyleFileLoad* Load = nullptr;
  try {
    Load = new TStyleFileLoad(Lists, FileName, Window);
  } catch (const EFileOpenError& E) {
    ReportError(Window, QString::fromLocal8Bit(Refusal(FileName, E).what()));
    return true;
  } catch (const std::exception& E) {
    // The file could not be opened.
    ReportError(Window, QString::fromLocal8Bit(E.what()));
    return true;
  }
  Load->Step();
  return true;
}

bool StyleFileLoading(const QWidget* Window) { return LoadOf(Window) != nullptr; }

void SetStyleFileLoadPiece(std::chrono::milliseconds Piece) { LoadPiece = Piece; }

void btnSaveClick(const TStyleLists& Lists, TFileDialogs& Dialogs, QWidget* Window) {
  if (LoadUnderWay(Window)) return;
  const QString FileName = Dialogs.ChooseSaveFile(Window, KStyleFileFilter, KStyleFileExt);
  if (FileName.isEmpty()) return;
  try {
    SaveStyleFile(Lists, FileName);
  } catch (const std::exception& E) {
    ReportError(Window, QString::fromLocal8Bit(E.what()));
  }
}

void btnLoadClick(const TStyleLists& Lists, TFileDialogs& Dialogs, QWidget* Window) {
  if (LoadUnderWay(Window)) return;
  const QString FileName = Dialogs.ChooseOpenFile(Window, KStyleFileFilter);
  if (FileName.isEmpty()) return;
  StartStyleFileLoad(Lists, FileName, Window);
}

void InstallStyleFile(const TStyleLists& Lists, QAbstractButton* Save, QAbstractButton* Load,
                      const std::function<TFileDialogs&()>& Dialogs, QWidget* Window) {
  QObject::connect(Save, &QAbstractButton::clicked, Window, [Lists, Dialogs, Window] { btnSaveClick(Lists, Dialogs(), Window); });
  QObject::connect(Load, &QAbstractButton::clicked, Window, [Lists, Dialogs, Window] { btnLoadClick(Lists, Dialogs(), Window); });
}
