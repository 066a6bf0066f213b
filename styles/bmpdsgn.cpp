/*
 * Lets the user pick a picture for the bitmap editor, either from a strip of stock thumbnails or
 * from a file, view it at a slider-chosen scale and optionally crop it. The slider's value is the
 * view scale. LayoutPreview sizes the preview widget from that scale, and the event filter paints
 * the widget through PreviewPaint. The crop selection lives in preview pixels, so trackScaleChange
 * rescales it and GetResultBitmap divides it back into picture pixels. Every load, whether stock
 * or from a file, goes through ReadPicture. Only a successful load changes FBitmap and enables
 * editing.
 */
#include "bmpdsgn.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ui_bmpdsgn.h"
#include "vg_bitmap.h"
#include "vg_bitmap_image.h"
#include "vg_filter.h"
#include "vg_horzlistbox.h"
#include "vg_selection.h"
#include "vg_trackbar.h"

// Only the first editor made is stored here, and the destructor clears it only when it points at
// that same editor.
TglintBitmapEditor* glintBitmapEditor = nullptr;

namespace {

// An empty value means no folder was set, so StockFolder falls back to the default folder.
QString& StockFolderSetting() {
  static QString Folder;
  return Folder;
}

// Both hooks are static, so they are shared by every editor. An empty std::function means the
// standard dialog is used.
TglintBitmapEditor::TFilePicker& FilePicker() {
  static TglintBitmapEditor::TFilePicker Picker;
  return Picker;
}

TglintBitmapEditor::TErrorReporter& ErrorReporter() {
  static TglintBitmapEditor::TErrorReporter Reporter;
  return Reporter;
}

// The image service's file patterns ("*.jpg;*.png;...") as lower-case
// extensions with their dot.
QStringList ReadableExtensions() {
  QStringList Result;
  const QString Types = QString::fromStdString(CreateDefaultFilter()->GetFileTypes());
  for (const QString& Pattern : Types.split(';', Qt::SkipEmptyParts)) {
    const int Dot = Pattern.lastIndexOf('.');
    // For example "*.JPG" becomes ".jpg". A pattern with no dot adds nothing.
    if (Dot >= 0) Result << Pattern.mid(Dot).trimmed().toLower();
  }
  return Result;
}


// The backdrop that shows where a picture is transparent.
const QBrush& CheckerBrush() {
  // The static is built once on first use: a 16 by 16 white tile with grey squares in its top-left
  // and bottom-right quarters, which repeats as a checkerboard.
  static const QBrush Brush = [] {
    QPixmap P(16, 16);
    P.fill(QColor(0xFF, 0xFF, 0xFF));
    QPainter G(&P);
    G.fillRect(0, 0, 8, 8, QColor(0xD8, 0xD8, 0xD8));
    G.fillRect(8, 8, 8, 8, QColor(0xD8, 0xD8, 0xD8));
    return QBrush(P);
  }();
  return Brush;
}

// Cuts toward zero, so 2.7 gives 2 and -2.7 gives -2.
int TruncInt(long double V) { return static_cast<int>(std::trunc(V)); }

// The size of each strip item, and also the box each stock thumbnail is loaded to fit.
constexpr QSize KStockIconSize(104, 120);

}  // namespace

// ---------------------------------------------------------------------------

TglintBitmapEditor::TglintBitmapEditor(QWidget* Parent)
    : QDialog(Parent), ui(std::make_unique<Ui::TglintBitmapEditor>()) {
  ui->setupUi(this);
  setObjectName("glintBitmapEditor");
  // A second editor leaves the global pointing at the first one.
  if (!glintBitmapEditor) glintBitmapEditor = this;

  ui->cropButton->setIcon(QIcon(QStringLiteral(":/forms/bmpdsgn-crop.svg")));
  ui->trackScale->SetRange(0.1f, 4.0f);
  ui->trackScale->SetViewportSize(1);
  ui->trackScale->SetFrequency(0);
  ui->trackScale->SetTracking(true);
  ui->trackScale->SetValue(1);
  ui->trackScale->installEventFilter(this);
  ui->Preview->installEventFilter(this);
  ui->ImgList->SetItemSize(KStockIconSize);

  connect(ui->Button1, &QPushButton::clicked, this, &TglintBitmapEditor::Button1Click);
  connect(ui->btnOk, &QPushButton::clicked, this, &TglintBitmapEditor::btnOkClick);
  connect(ui->Button2, &QPushButton::clicked, this, &TglintBitmapEditor::Button2Click);
  connect(ui->Button3, &QPushButton::clicked, this, &TglintBitmapEditor::Button3Click);
  connect(ui->cropButton, &QPushButton::clicked, this, &TglintBitmapEditor::cropButtonClick);
  connect(ui->btnFit, &QPushButton::clicked, this, &TglintBitmapEditor::btnFitClick);
  connect(ui->btnOriginal, &QPushButton::clicked, this, &TglintBitmapEditor::btnOriginalClick);
  connect(ui->trackScale, &TvgTrackBar::Change, this, &TglintBitmapEditor::trackScaleChange);
  connect(ui->ImgList, &TvgHorzListBox::Change, this, &TglintBitmapEditor::imgListChange);

  // Runs after the connections are made, so a strip change caused during set-up reaches
  // imgListChange.
  FormCreate();
}

TglintBitmapEditor::~TglintBitmapEditor() {
  if (glintBitmapEditor == this) glintBitmapEditor = nullptr;
}

QString TglintBitmapEditor::StockFolder() {
  const QString& Set = StockFolderSetting();
  if (!Set.isEmpty()) return Set;
  return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("imgs"));
}

void TglintBitmapEditor::SetStockFolder(const QString& Folder) { StockFolderSetting() = Folder; }
void TglintBitmapEditor::SetFilePicker(TFilePicker Picker) { FilePicker() = std::move(Picker); }
void TglintBitmapEditor::SetErrorReporter(TErrorReporter Reporter) { ErrorReporter() = std::move(Reporter); }

float TglintBitmapEditor::Scale() const { return ui->trackScale->Value(); }

void TglintBitmapEditor::FormCreate() {
  // A 1 by 1 placeholder keeps FBitmap valid before any picture has been read.
  FBitmap = std::make_unique<TvgBitmap>(1, 1);
  FSourceRect = MakeRect(0, 0, 1, 1);
  FScale = 1;

  // The window's look: the main window's style resources, then its own.
  QString Sheet;
  // A resource that cannot be opened is skipped. The sheets that did open are joined in this
  // order, so the window's own sheet comes last.
  for (const char* Name : {":/forms/modernStyle.qss", ":/forms/bmpdsgn.qss"}) {
    QFile F(QString::fromLatin1(Name));
    if (F.open(QIODevice::ReadOnly)) Sheet += QString::fromUtf8(F.readAll()) + "\n";
  }
  setStyleSheet(Sheet);

  // The stock strip: every readable picture of the folder, by name. A file
  // that cannot be read gets no entry.
  const QStringList Extensions = ReadableExtensions();
  QDir Folder(StockFolder());
  const QFileInfoList Files = Folder.entryInfoList(QDir::Files | QDir::Readable, QDir::Name);
  for (const QFileInfo& Info : Files) {
    const QString Name = Info.fileName();
    const int Dot = Name.lastIndexOf('.');
    // The extension is lower-cased before the lookup, so "a.PNG" matches ".png".
    if (Dot < 0 || !Extensions.contains(Name.mid(Dot).toLower())) continue;
    TvgBitmap Thumb(1, 1);
    bool Read = false;
    // A load only counts as read if it changed the thumbnail. A load that returns without changing
    // it is treated like one that throws. The callback captures a local by reference, so it is
    // cleared before Thumb goes out of scope.
    Thumb.OnChange = [&Read](TvgBitmap*) { Read = true; };
    try {
      Thumb.LoadThumbnailFromFile(Info.filePath().toStdString(), static_cast<float>(KStockIconSize.width()),
                                  static_cast<float>(KStockIconSize.height()), false);
    } catch (const std::exception&) {
      Read = false;
    }
    Thumb.OnChange = nullptr;
    if (!Read) continue;
    FStockFiles << Info.filePath();
    ui->ImgList->AddPicture(QPixmap::fromImage(BitmapImage(Thumb).copy()));
  }
  if (ui->ImgList->Count() > 0) ui->ImgList->SetItemIndex(0);
  LayoutPreview();
}

// ---------------------------------------------------------------------------
// The caller's operations

void TglintBitmapEditor::SetSourceBitmap(const TvgBitmap* ABitmap) {
  if (ABitmap) FBitmap->Assign(*ABitmap);
  // The source rectangle always covers the whole picture. A null argument is used after FBitmap
  // has already been filled in place.
  FSourceRect = MakeRect(0, 0, static_cast<float>(FBitmap->Width()), static_cast<float>(FBitmap->Height()));
  LayoutPreview();
}

void TglintBitmapEditor::GetResultBitmap(TvgBitmap* ABitmap) const {
  if (!ABitmap) return;
  const QRectF B = FSelection ? FSelection->Bounds() : QRectF();
  if (FSelection && B.width() > 0 && B.height() > 0) {
    // The selection in picture pixels.
    const long double S = Scale();
    const float X = static_cast<float>(B.left()), Y = static_cast<float>(B.top());
    const float SW = static_cast<float>(B.width()), SH = static_cast<float>(B.height());
    // Divides the preview-pixel selection by the scale. For example, at scale 2 a selection at
    // (20,10) of size 100 by 60 becomes the picture rectangle 10,5 to 60,35, which gives Left 10,
    // Top 5, W 50 and H 30.
    const TvgRect R = MakeRect(static_cast<float>(X / S), static_cast<float>(Y / S),
                               static_cast<float>((static_cast<long double>(X) + SW) / S),
                               static_cast<float>((static_cast<long double>(Y) + SH) / S));
    const int Left = TruncInt(R.Left), Top = TruncInt(R.Top);
    const int W = TruncInt(RectWidth(R)), H = TruncInt(RectHeight(R));
    // A selection made on a larger picture may reach beyond this one: only
    // the part that lies on the picture is copied.
    const int X0 = std::max(Left, 0), Y0 = std::max(Top, 0);
    // The 64-bit sum prevents overflow. With the example above and a picture 40 wide, X1 =
    // min(60,40) = 40, so 30 columns are copied.
    const int X1 = static_cast<int>(std::min<long long>(static_cast<long long>(Left) + W, FBitmap->Width()));
    const int Y1 = static_cast<int>(std::min<long long>(static_cast<long long>(Top) + H, FBitmap->Height()));
    if (X1 > X0 && Y1 > Y0) {
      ABitmap->SetSize(X1 - X0, Y1 - Y0);
      const std::size_t RowBytes = static_cast<std::size_t>(X1 - X0) * 4;
      // Copies the clipped block row by row, four bytes per pixel, starting at column X0 of row
      // y+Y0.
      for (int y = 0; y < Y1 - Y0; ++y) std::memcpy(ABitmap->ScanLine(y), FBitmap->ScanLine(y + Y0) + X0, RowBytes);
      // The copy writes straight into the scan lines, so the change is reported afterwards.
      ABitmap->Change();
      return;
    }
    // Nothing of the selection lies on the picture: as without a selection.
  }
  ABitmap->Assign(*FBitmap);
}

// ---------------------------------------------------------------------------
// Handlers

void TglintBitmapEditor::Button1Click() {
  QString Filter = QStringLiteral("Images (");
  // Turns "*.jpg;*.png" into "Images (*.jpg *.png)", the space-separated form that Qt's filter
  // syntax expects.
  Filter += QString::fromStdString(CreateDefaultFilter()->GetFileTypes()).split(';', Qt::SkipEmptyParts).join(' ');
  Filter += ')';
  const QString FileName = FilePicker() ? FilePicker()(this, Filter)
                                        : QFileDialog::getOpenFileName(this, tr("Load Picture"), QString(), Filter);
  if (FileName.isEmpty()) return;
  QString Error;
  // ReadPicture writes into FBitmap only when the read succeeded.
  if (!ReadPicture(FileName, *FBitmap, Error)) {
    // The picture stays as it was.
    ReportUnreadable(FileName, Error);
    return;
  }
  ui->Preview->update();
  // Passing nullptr keeps the picture that was just read and only resets the source rectangle and
  // the layout. Any selection is left in place.
  SetSourceBitmap(nullptr);
  EnableEditing();
}

void TglintBitmapEditor::btnOkClick() { done(mrOk); }
void TglintBitmapEditor::Button2Click() { done(mrCancel); }
// "Clear" hands back the picture as it is, exactly like "OK".
void TglintBitmapEditor::Button3Click() { done(mrOk); }
// Escape and the close box end the dialog with mrCancel (2), not with QDialog's own rejected code.
void TglintBitmapEditor::reject() { done(mrCancel); }

void TglintBitmapEditor::cropButtonClick() {
  if (!FSelection) {
    // Fits first, so the new selection is sized for the fitted scale.
    btnFitClick();
    CreateSelection();
    ui->cropButton->setText(QStringLiteral("Full"));
  } else {
    // FSelection is a QPointer, so deleting the selection turns it null and the next click creates
    // a new one.
    delete FSelection;
    ui->Preview->update();
    ui->cropButton->setText(QStringLiteral("Crop"));
  }
}

void TglintBitmapEditor::Button4Click() { CreateSelection(); }

void TglintBitmapEditor::CreateSelection() {
  delete FSelection;
  FSelection = new TvgSelection(ui->Preview);
  FSelection->setObjectName(QStringLiteral("Selection"));
  // Inset 10 % from the left and top, covering 80 % of each side.
  const long double W = FBitmap->Width(), H = FBitmap->Height(), S = Scale();
  // Bounds are in preview pixels. For example, a 500 by 400 picture at scale 0.5 gives left 25,
  // top 20, width 200 and height 160.
  FSelection->SetBounds(static_cast<float>(TruncInt(0.1L * W * S)), static_cast<float>(TruncInt(0.1L * H * S)),
                        static_cast<float>(0.8L * W * S), static_cast<float>(TruncInt(0.8L * H * S)));
}

void TglintBitmapEditor::btnFitClick() {
  TvgRect R = MakeRect(0, 0, static_cast<float>(FBitmap->Width()), static_cast<float>(FBitmap->Height()));
  const TvgRect Box =
      MakeRect(0, 0, static_cast<float>(ui->ScrollBox1->width()), static_cast<float>(ui->ScrollBox1->height()));
  const float Ratio = FitRect(R, Box);
  // Stops here when the fit ratio is zero, negative or NaN, so no division by it happens.
  if (!(Ratio > 0)) return;
  // The slider holds the scale within 0.1..4 and reports a change.
  ui->trackScale->SetValue(static_cast<float>(1.0L / Ratio));
}

void TglintBitmapEditor::btnOriginalClick() { ui->trackScale->SetValue(1); }

void TglintBitmapEditor::trackScaleChange() {
  const float S = Scale();
  LayoutPreview();
  if (FSelection) {
    // The selection keeps covering the same picture pixels.
    const QRectF B = FSelection->Bounds();
    // FScale still holds the previous scale here. Going from 1 to 2, a left edge at 30 moves to
    // 60.
    auto Rescale = [&](qreal V) { return static_cast<float>(static_cast<float>(V) / static_cast<long double>(FScale) * S); };
    FSelection->SetBounds(Rescale(B.left()), Rescale(B.top()), Rescale(B.width()), Rescale(B.height()));
  }
  // Recorded only after the rescale, because Rescale divides by the old value.
  FScale = S;
  // The scale is rounded to the nearest whole percent, so 0.333 shows as "Scale: 33%".
  const long long Percent = static_cast<long long>(std::nearbyint(100.0L * S));
  ui->labelScale->setText(QStringLiteral("Scale: %1%").arg(Percent));
}

void TglintBitmapEditor::trackScaleMouseDown(bool DoubleClick) {
  if (DoubleClick) ui->trackScale->SetValue(1);
}

void TglintBitmapEditor::imgListChange() {
  const int I = ui->ImgList->ItemIndex();
  // Guards against no selected item, and against an index beyond the files that were read.
  if (I < 0 || I >= FStockFiles.size()) return;
  TvgBitmap Stock(1, 1);
  QString Error;
  // A stock picture that can no longer be read leaves the picture as it was.
  if (!ReadPicture(FStockFiles[I], Stock, Error)) return;
  SetSourceBitmap(&Stock);
  EnableEditing();
}

void TglintBitmapEditor::PreviewPaint(QPainter& Canvas, const QRect& Exposed) {
  const long double S = Scale();
  // The target sits at the preview's origin and is the source rectangle's size times the scale.
  const QRectF Target(0, 0, static_cast<qreal>(RectWidth(FSourceRect) * S),
                      static_cast<qreal>(RectHeight(FSourceRect) * S));
  Canvas.setClipRect(Exposed);
  // The checkerboard is painted first, so it shows through the picture's transparent pixels.
  Canvas.fillRect(Target, CheckerBrush());
  Canvas.setRenderHint(QPainter::SmoothPixmapTransform, true);
  const QRectF Source(FSourceRect.Left, FSourceRect.Top, RectWidth(FSourceRect), RectHeight(FSourceRect));
  Canvas.drawImage(Target, BitmapImage(*FBitmap), Source);
}

// ---------------------------------------------------------------------------

void TglintBitmapEditor::LayoutPreview() {
  const long double S = Scale();
  // Rounded, and never less than 1. For example, a 300-wide picture at 0.1 gives 30, and a 1-wide
  // picture gives 1 instead of 0.
  const int W = std::max(1, static_cast<int>(std::nearbyint(FBitmap->Width() * S)));
  const int H = std::max(1, static_cast<int>(std::nearbyint(FBitmap->Height() * S)));
  ui->Preview->resize(W, H);
  ui->Preview->update();
}

void TglintBitmapEditor::EnableEditing() {
  // Runs only after a picture has actually been read, whether stock or from a file.
  ui->editControl->setEnabled(true);
  ui->btnOk->setEnabled(true);
}

bool TglintBitmapEditor::ReadPicture(const QString& FileName, TvgBitmap& Into, QString& Error) {
  TvgBitmap Read(1, 1);
  bool Loaded = false;
  // Success is detected the same way as for the stock thumbnails. Loading into the temporary Read
  // means Into is untouched on any failure.
  Read.OnChange = [&Loaded](TvgBitmap*) { Loaded = true; };
  try {
    Read.LoadFromFile(FileName.toStdString(), 0);
  } catch (const std::exception& E) {
    Loaded = false;
    Error = QString::fromUtf8(E.what());
  }
  Read.OnChange = nullptr;
  if (!Loaded) return false;
  Into.Assign(Read);
  return true;
}

void TglintBitmapEditor::ReportUnreadable(const QString& FileName, const QString& Error) {
  const QString Message = tr("The picture \"%1\" could not be opened.").arg(QDir::toNativeSeparators(FileName)) +
                          (Error.isEmpty() ? QString() : QStringLiteral("\n") + Error);
  if (ErrorReporter())
    ErrorReporter()(this, Message);
  else
    QMessageBox::warning(this, windowTitle(), Message);
}

bool TglintBitmapEditor::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == ui->Preview && Event->type() == QEvent::Paint) {
    QPainter P(ui->Preview);
    // Returning true stops the preview from drawing itself, so only PreviewPaint paints it.
    PreviewPaint(P, static_cast<QPaintEvent*>(Event)->rect());
    return true;
  }
  if (Watched == ui->trackScale && Event->type() == QEvent::MouseButtonDblClick &&
      static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton) {
    // A left double-click on the slider resets the scale to 100 %.
    trackScaleMouseDown(true);
    return true;
  }
  return QDialog::eventFilter(Watched, Event);
}

void TglintBitmapEditor::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  // Centred on the screen the first time it is shown; where the user moves it
  // afterwards it stays.
  if (FCentred) return;
  FCentred = true;
  if (QScreen* Screen = screen()) {
    const QRect Area = Screen->availableGeometry();
    move(Area.center() - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
  }
}
