// The bitmap editor: the modal window in which the user chooses the picture
// of an image watermark (from the stock pictures beside the program or from
// any picture file), views it at a chosen scale and may crop it to a
// selection. One window serves the whole program; the picture, the scale, the
// selection and the stock choice stay in it from one showing to the next.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>

#include "vg_geometry.h"
#include "vg_selection.h"

namespace Ui {
class TglintBitmapEditor;
}
class QPainter;
class TvgBitmap;


class TglintBitmapEditor : public QDialog {
  Q_OBJECT
 public:
  // The window's modal results.
  static constexpr int mrOk = 1;
  static constexpr int mrCancel = 2;

  explicit TglintBitmapEditor(QWidget* Parent = nullptr);
  ~TglintBitmapEditor() override;

  // Takes a copy of ABitmap as the picture (nullptr keeps the picture) and
  // lays out the view again. The selection, the scale and the controls'
  // enabled state stay as they are.
  void SetSourceBitmap(const TvgBitmap* ABitmap);
  // Hands the picture, or the part of it under the selection, to ABitmap.
  void GetResultBitmap(TvgBitmap* ABitmap) const;

  Ui::TglintBitmapEditor* UI() const { return ui.get(); }
  const TvgBitmap& Picture() const { return *FBitmap; }
  // The crop selection, or nullptr.
  TvgSelection* Selection() const { return FSelection; }
  // The slider's scale and the scale the view was last laid out for.
  float Scale() const;
  float LaidOutScale() const { return FScale; }
  // The stock pictures of the strip, in its order.
  const QStringList& StockFiles() const { return FStockFiles; }

  // Where the strip's stock pictures come from: the folder "imgs" beside the
  // program unless a folder was set (for tests) before the window is made.
  static QString StockFolder();
  static void SetStockFolder(const QString& Folder);
  // What "Load..." uses to choose a file (an empty name means cancelled) and
  // how it tells that a file could not be read. Tests install their own;
  // nullptr restores the dialogs.
  using TFilePicker = std::function<QString(QWidget* Parent, const QString& Filter)>;
  using TErrorReporter = std::function<void(QWidget* Parent, const QString& Message)>;
  static void SetFilePicker(TFilePicker Picker);
  static void SetErrorReporter(TErrorReporter Reporter);

  // Handlers.
  void FormCreate();
  void Button1Click();
  void btnOkClick();
  void Button2Click();
  void Button3Click();
  void cropButtonClick();
  void btnFitClick();
  void btnOriginalClick();
  void trackScaleChange();
  void trackScaleMouseDown(bool DoubleClick);
  void imgListChange();
  void PreviewPaint(QPainter& Canvas, const QRect& Exposed);
  // Creates the selection like "Crop" without fitting first and without
  // changing the caption. No control of the window calls it.
  void Button4Click();

 public slots:
  // Escape and the window's close box give the cancel result.
  void reject() override;

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;
  void showEvent(QShowEvent* Event) override;

 private:
  // Preview := the picture's size times the scale; the scroll box follows.
  void LayoutPreview();
  void CreateSelection();
  void EnableEditing();
  // Reads a picture file into Into; false (and Into unchanged) when it cannot be read.
  static bool ReadPicture(const QString& FileName, TvgBitmap& Into, QString& Error);
  void ReportUnreadable(const QString& FileName, const QString& Error);

  std::unique_ptr<Ui::TglintBitmapEditor> ui;
  std::unique_ptr<TvgBitmap> FBitmap;
  TvgRect FSourceRect;
  QPointer<TvgSelection> FSelection;
  float FScale = 1;
  QStringList FStockFiles;
  bool FCentred = false;
};

// The program's one bitmap editor, made at start-up; nullptr until then.
extern TglintBitmapEditor* glintBitmapEditor;
