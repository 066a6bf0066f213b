#include "stylefile.h"

#include <QFile>
#include <QMessageBox>
#include <QAbstractButton>
#include <memory>

#include "filedialogs.h"
#include "filewrite.h"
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
}  // namespace

void ReadStyleFile(TReader& Source, TvgListBox& Styles, const std::function<void(TvgActionItem*)>& AddWatermark) {
  // The whole file is read into items of its own first: the styles' records
  // into fresh items of the same classes, the watermarks into the items that
  // will join the list. Only a file read to its end without an error changes
  // the window; the styles then read the very bytes that were checked.
  TRecordingStream Recorder(Source.Stream());
  TReader Reader(Recorder);
  std::vector<std::uint8_t> StyleRecords;
  std::vector<std::unique_ptr<TvgActionItem>> Marks;
  std::int32_t StyleCount = 0;
  try {
    // The pictures the file holds (watermark pictures and the pictures of
    // brushes) together within KMaxStoredPicturePixels, each weighed by its
    // header before it is decoded: one past the limit is not decoded, and the
    // file is refused as soon as the item that holds it has been read.
    TStreamPictureBudget Pictures(KMaxStoredPicturePixels);
    StyleCount = Reader.ReadInteger();
    if (StyleCount < 0) Damaged(0);
    for (std::int32_t i = 0; i < StyleCount; ++i) {
      // A record beyond the window's styles has no style to go to.
      TvgActionItem* Item = i < Styles.Count() ? ItemAt(Styles, i) : nullptr;
      if (!Item) Damaged(Recorder.Position());
      std::unique_ptr<TvgActionItem> Check = CreateActionItem(Item->ClassName());
      if (!Check) Damaged(Recorder.Position());
      Check->LoadFromReader(Reader);
      if (Pictures.Exceeded()) OverLimit(KStoredPixelsLimit);
    }
    StyleRecords = Recorder.StopRecording();
    const std::int32_t WatermarkCount = Reader.ReadInteger();
    if (WatermarkCount < 0) Damaged(Reader.ValueStart());
    if (WatermarkCount > KMaxStoredWatermarks)
      OverLimit("a style file may hold at most " + std::to_string(KMaxStoredWatermarks) + " watermarks");
    for (std::int32_t i = 0; i < WatermarkCount; ++i) {
      const std::string ClassName = Reader.ReadString();
      std::unique_ptr<TvgActionItem> Item = IsItemClassName(ClassName) ? CreateActionItem(ClassName) : nullptr;
      if (!Item) Damaged(Reader.ValueStart());
      Item->LoadFromReader(Reader);
      if (Pictures.Exceeded()) OverLimit(KStoredPixelsLimit);
      Marks.push_back(std::move(Item));
    }
  } catch (const EStyleFileRefused&) {
    throw;
  } catch (const ELimitError& E) {
    OverLimit(E.what());
  } catch (const std::exception&) {
    Damaged(Reader.ValueStart());
  }

  TMemoryStream Records(std::move(StyleRecords));
  TReader Again(Records);
  try {
    Again.ReadInteger();
    for (std::int32_t i = 0; i < StyleCount; ++i) ItemAt(Styles, i)->LoadFromReader(Again);
  } catch (const std::exception&) {
    // The same bytes were read without an error a moment ago; a style that
    // still refuses them is reported like any damage.
    Damaged(Again.ValueStart());
  }
  TvgActionItem* Last = nullptr;
  for (auto& Item : Marks) {
    Last = Item.release();
    AddWatermark(Last);
  }
  // The watermarks were read outside the window: the last one to join it
  // reports the change, which shows them all.
  if (Last) Last->DoChange(Last);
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

void LoadStyleFile(const TStyleLists& Lists, const QString& FileName) {
  TFileStream File(QFile::encodeName(FileName).toStdString(), TFileStream::Mode::Read);
  TReader Reader(File);
  try {
    ReadStyleFile(Reader, *Lists.Styles, Lists.AddWatermark);
  } catch (const EStyleFileRefused& E) {
    throw EStreamError(FileName.toLocal8Bit().toStdString() + " " + E.what() + ".");
  }
}

namespace {
void ReportError(QWidget* Window, const QString& Text) {
  auto* Box = new QMessageBox(QMessageBox::Warning, "Lumirex", Text, QMessageBox::Ok, Window);
  Box->setObjectName("styleFileError");
  Box->setAttribute(Qt::WA_DeleteOnClose);
  Box->open();
}
}  // namespace

void btnSaveClick(const TStyleLists& Lists, TFileDialogs& Dialogs, QWidget* Window) {
  const QString FileName = Dialogs.ChooseSaveFile(Window, KStyleFileFilter, KStyleFileExt);
  if (FileName.isEmpty()) return;
  try {
    SaveStyleFile(Lists, FileName);
  } catch (const std::exception& E) {
    ReportError(Window, QString::fromLocal8Bit(E.what()));
  }
}

void btnLoadClick(const TStyleLists& Lists, TFileDialogs& Dialogs, QWidget* Window) {
  const QString FileName = Dialogs.ChooseOpenFile(Window, KStyleFileFilter);
  if (FileName.isEmpty()) return;
  try {
    LoadStyleFile(Lists, FileName);
  } catch (const std::exception& E) {
    ReportError(Window, QString::fromLocal8Bit(E.what()));
  }
}

void InstallStyleFile(const TStyleLists& Lists, QAbstractButton* Save, QAbstractButton* Load,
                      const std::function<TFileDialogs&()>& Dialogs, QWidget* Window) {
  QObject::connect(Save, &QAbstractButton::clicked, Window, [Lists, Dialogs, Window] { btnSaveClick(Lists, Dialogs(), Window); });
  QObject::connect(Load, &QAbstractButton::clicked, Window, [Lists, Dialogs, Window] { btnLoadClick(Lists, Dialogs(), Window); });
}
