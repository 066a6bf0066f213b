#include "stylefile.h"

#include <QFile>
#include <QMessageBox>
#include <QAbstractButton>
#include <memory>

#include "filedialogs.h"
#include "filewrite.h"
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

bool ReadStyleFile(TReader& Reader, TvgListBox& Styles, const std::function<void(TvgActionItem*)>& AddWatermark) {
  try {
    const std::int32_t StyleCount = Reader.ReadInteger();
    for (std::int32_t i = 0; i < StyleCount; ++i) {
      // A record beyond the window's styles has no style to go to.
      TvgActionItem* Item = i < Styles.Count() ? ItemAt(Styles, i) : nullptr;
      if (!Item) return false;
      Item->LoadFromReader(Reader);
    }
    const std::int32_t WatermarkCount = Reader.ReadInteger();
    for (std::int32_t i = 0; i < WatermarkCount; ++i) {
      const std::string ClassName = Reader.ReadString();
      if (!IsItemClassName(ClassName)) return false;
      std::unique_ptr<TvgActionItem> Item = CreateActionItem(ClassName);
      if (!Item) return false;
      TvgActionItem* Added = Item.release();
      AddWatermark(Added);
      Added->LoadFromReader(Reader);
    }
    return true;
  } catch (const std::exception&) {
    return false;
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

bool LoadStyleFile(const TStyleLists& Lists, const QString& FileName) {
  TFileStream File(QFile::encodeName(FileName).toStdString(), TFileStream::Mode::Read);
  TReader Reader(File);
  return ReadStyleFile(Reader, *Lists.Styles, Lists.AddWatermark);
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
