#include "batch.h"

#include <QAction>
#include <QEventLoop>
#include <QFontMetrics>
#include <QFile>
#include <QImage>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPropertyAnimation>
#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QResizeEvent>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "actionthread.h"
#include "appfuncs.h"
#include "exiftags.h"
#include "filewrite.h"
#include "iccprofile.h"
#include "jpegwrite.h"
#include "mainfrm.h"
#include "ui_generationoptions.h"
#include "ui_mainfrm.h"
#include "vg_bitmap.h"
#include "vg_filter.h"
#include "vg_listbox.h"
#include "vgwidgets.h"
#include "wactions.h"

// ---------------------------------------------------------------------------
// Naming

QString OutputExtension(const QString& FormatText) {
  if (FormatText == "JPEG") return ".jpg";
  if (FormatText == "PNG") return ".png";
  if (FormatText == "BMP") return ".bmp";
  if (FormatText == "GIF") return ".gif";
  if (FormatText == "JP2") return ".jp2";
  return QString();
}

QString RemoveFileExt(const QString& FileName) {
  const int Dot = FileName.lastIndexOf('.');
  if (Dot < 0 || Dot < FileName.lastIndexOf('/')) return FileName;
  return FileName.left(Dot);
}

QString ExtractFilePath(const QString& FileName) { return FileName.left(FileName.lastIndexOf('/') + 1); }

std::string SaveParameters(const QString& FormatText, float Quality) {
  if (FormatText != "JPEG") return std::string();
  const long double Q = std::nearbyint(100.0L * static_cast<long double>(Quality));
  return "Quality=" + std::to_string(static_cast<long long>(Q)) + " ";
}

QString FormatFileDate(const QString& DateFormat, TDateTime FileDate) {
  return SafeFileNameChars(QString::fromStdString(FormatDateTime(DateFormat.toStdString(), FileDate)));
}

QString BatchBaseName(TBatchNaming Naming, const QString& PhotoFileName, int Index, const QString& DateFormat) {
  switch (Naming) {
    case TBatchNaming::OriginalName: {
      const QString Name = PhotoFileName.mid(PhotoFileName.lastIndexOf('/') + 1);
      return RemoveFileExt(Name);
    }
    case TBatchNaming::ImageIndex:
      return QString::number(Index);
    case TBatchNaming::FileDate: {
      // A file that cannot be examined has no date: day 0.
      TDateTime Date = 0;
      if (!FileModificationDate(QFile::encodeName(PhotoFileName).toStdString(), Date)) Date = 0;
      return FormatFileDate(DateFormat, Date);
    }
  }
  return QString();
}

namespace {
QString ErrorText(int Error) { return QString::fromLocal8Bit(std::strerror(Error)); }
}  // namespace

QString CreateOutputFile(const QString& FirstName, int* Fd) {
  const QString Base = RemoveFileExt(FirstName);
  const QString Ext = FirstName.mid(Base.size());
  QString Name = FirstName;
  for (long long n = 1;;) {
    const QByteArray Path = QFile::encodeName(Name);
    // Created only when no file, folder or link of that name exists at this
    // very moment: a file that appears after an earlier look is never replaced.
    const int Made = ::open(Path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (Made >= 0) {
      if (Fd) *Fd = Made;
      else ::close(Made);
      return Name;
    }
    if (errno == EINTR) continue;
    if (errno != EEXIST)
      throw EBatchError(QString("Could not create the file %1: %2.").arg(Name, ErrorText(errno)).toStdString());
    Name = Base + "-" + QString::number(n++) + Ext;
  }
}

TOutputFile::~TOutputFile() {
  if (FFd >= 0) ::close(FFd);
}

bool TOutputFile::StillOurs() const {
  struct stat Mine {}, Named {};
  return FFd >= 0 && ::fstat(FFd, &Mine) == 0 && ::lstat(QFile::encodeName(FName).constData(), &Named) == 0 &&
         Mine.st_dev == Named.st_dev && Mine.st_ino == Named.st_ino;
}

bool TOutputFile::Remove() {
  // Whatever stands under the name now is not ours to remove.
  if (!StillOurs()) return true;
  return ::unlink(QFile::encodeName(FName).constData()) == 0 || errno == ENOENT;
}

QString SkippedPhotosText(const QStringList& FileNames) {
  if (FileNames.isEmpty()) return QString();
  QStringList Names;
  for (const QString& F : FileNames) Names << F.mid(F.lastIndexOf('/') + 1);
  return QString("%1 %2 could not be read: %3")
      .arg(FileNames.size())
      .arg(FileNames.size() == 1 ? "photo" : "photos", Names.join(", "));
}

namespace {
// A JPEG of the picture, fitted into 160 x 160, for the Exif thumbnail.
std::string ThumbnailOf(const TvgBitmap& Bitmap) {
  const QImage Picture(reinterpret_cast<const uchar*>(Bitmap.Bits()), Bitmap.Width(), Bitmap.Height(),
                       Bitmap.Width() * 4, QImage::Format_RGBA8888_Premultiplied);
  const QImage Small = Picture.scaled(160, 160, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                           .convertToFormat(QImage::Format_RGBA8888_Premultiplied);
  TvgBitmap Thumb(Small.width(), Small.height());
  for (int y = 0; y < Small.height(); ++y)
    std::memcpy(Thumb.Bits() + static_cast<std::size_t>(y) * Small.width(), Small.constScanLine(y),
                static_cast<std::size_t>(Small.width()) * 4);
  TMemoryStream Encoded;
  if (!CreateDefaultFilter()->SaveToStream(Encoded, Thumb, "jpg", "Quality=75")) return std::string();
  return std::string(reinterpret_cast<const char*>(Encoded.Memory()), Encoded.Data().size());
}
}  // namespace

void WriteOutputData(const TvgBitmap& Bitmap, TOutputFile& Output, const std::string& Params, const TimgData* Meta,
                     const std::string& Icc) {
  const QString& Name = Output.Name();
  const QString Ext = Name.mid(RemoveFileExt(Name).size()).toLower();
  TMemoryStream Encoded;
  if (Ext.size() < 2 || !CreateDefaultFilter()->SaveToStream(Encoded, Bitmap, Ext.mid(1).toStdString(), Params))
    throw EBatchError(QString("Could not encode the picture for %1.").arg(Name).toStdString());
  std::string Bytes(reinterpret_cast<const char*>(Encoded.Memory()), Encoded.Data().size());
  Encoded.Clear();
  if (Ext == ".jpg" || Ext == ".jpeg") {
    if (Meta) {
      TJpegOutputInfo Info;
      Info.Software = KSoftwareName;
      Info.Width = Bitmap.Width();
      Info.Height = Bitmap.Height();
      Info.Thumbnail = ThumbnailOf(Bitmap);
      Info.Icc = Icc;
      Bytes = JpegWithMetadata(*Meta, Bytes, Info);
    } else {
      Bytes = JpegWithIcc(Bytes, Icc);
    }
  } else if (Ext == ".png") {
    Bytes = PngWithIcc(Bytes, IccProfileFromSegments(Icc));
  }
  // Through the handle that made the file: a link or another file put in
  // its place meanwhile is never written through.
  if (!Output.StillOurs())
    throw EBatchError(QString("Could not write %1: another file was put in its place.").arg(Name).toStdString());
  WriteAndSync(Output.Handle(), Bytes.data(), Bytes.size(), Name.toStdString());
}

QString FailedOutputMessage(const QString& Message, TOutputFile& Output) {
  if (Output.Remove()) return Message;
  QString Text = Message;
  while (Text.endsWith('.')) Text.chop(1);
  return Text + QString(". The incomplete file %1 is left behind.").arg(Output.Name());
}

void WriteOutputFile(const TvgBitmap& Bitmap, TOutputFile& Output, const std::string& Params, const TimgData* Meta,
                     const std::string& Icc) {
  try {
    WriteOutputData(Bitmap, Output, Params, Meta, Icc);
  } catch (const std::exception& E) {
    throw EBatchError(FailedOutputMessage(QString::fromLocal8Bit(E.what()), Output).toStdString());
  }
}

// ---------------------------------------------------------------------------
// The options panel

namespace {
constexpr int KPanelHidden = -370;
constexpr int KPanelShown = -10;
constexpr int KSlideTime = 200;

// Starts Animation and runs the event loop until it has finished.
void RunAnimation(QPropertyAnimation* Animation) {
  QEventLoop Loop;
  QObject::connect(Animation, &QAbstractAnimation::finished, &Loop, &QEventLoop::quit);
  Animation->start();
  if (Animation->state() == QAbstractAnimation::Running) Loop.exec();
}
}  // namespace

TGenerationOptions::TGenerationOptions(QWidget* Parent) : QWidget(Parent), ui(new Ui::TGenerationOptions) {
  ui->setupUi(this);
  hide();
  ui->optionsBack->setAttribute(Qt::WA_NoSystemBackground);
  ui->rectOptions->setAttribute(Qt::WA_StyledBackground);
  ui->hintRect->setAttribute(Qt::WA_StyledBackground);

  TvgTrackBar* Q = ui->jpegQuality;
  Q->SetRange(0, 1);
  Q->SetViewportSize(0.1f);
  Q->SetFrequency(0);
  Q->SetTracking(true);
  Q->SetValue(0.8f);

  optionsShow = new QPropertyAnimation(ui->rectOptions, "pos", this);
  optionsShow->setObjectName("optionsShow");
  optionsShow->setDuration(KSlideTime);
  optionsHide = new QPropertyAnimation(ui->rectOptions, "pos", this);
  optionsHide->setObjectName("optionsHide");
  optionsHide->setDuration(KSlideTime);

  connect(ui->btnCancel, &QPushButton::clicked, this, &TGenerationOptions::btnCancelClick);
  connect(ui->btnSelectDest, &QToolButton::clicked, this, &TGenerationOptions::btnSelectDestClick);
  connect(ui->btnStart, &QPushButton::clicked, this, [this] {
    if (OnStart) OnStart();
  });
  connect(ui->listFormat, &QComboBox::currentIndexChanged, this, &TGenerationOptions::listFormatChange);
  listFormatChange();
}

TGenerationOptions::~TGenerationOptions() = default;

void TGenerationOptions::resizeEvent(QResizeEvent* E) {
  ui->optionsBack->setGeometry(rect());
  QWidget::resizeEvent(E);
}

void TGenerationOptions::Slide(QPropertyAnimation* Animation) { RunAnimation(Animation); }

void TGenerationOptions::btnGenerateClick() {
  if (parentWidget()) setGeometry(parentWidget()->rect());
  const int X = static_cast<int>(std::trunc((width() - ui->rectOptions->width()) / 2.0));
  ui->rectOptions->move(X, KPanelHidden);
  show();
  raise();
  optionsShow->setStartValue(QPoint(X, KPanelHidden));
  optionsShow->setEndValue(QPoint(X, KPanelShown));
  Slide(optionsShow);
}

void TGenerationOptions::HideOptions() {
  const int X = ui->rectOptions->x();
  optionsHide->setStartValue(QPoint(X, KPanelShown));
  optionsHide->setEndValue(QPoint(X, KPanelHidden));
  Slide(optionsHide);
  hide();
}

void TGenerationOptions::HideOptionsThen(const std::function<void()>& Then) {
  const int X = ui->rectOptions->x();
  optionsHide->setStartValue(QPoint(X, KPanelShown));
  optionsHide->setEndValue(QPoint(X, KPanelHidden));
  auto Done = [this, Then] {
    hide();
    if (Then) Then();
  };
  connect(optionsHide, &QAbstractAnimation::finished, this, Done, Qt::SingleShotConnection);
  optionsHide->start();
  if (optionsHide->state() != QAbstractAnimation::Running) {
    disconnect(optionsHide, &QAbstractAnimation::finished, this, nullptr);
    Done();
  }
}

void TGenerationOptions::FinishSliding() {
  if (optionsHide->state() != QAbstractAnimation::Running) return;
  QEventLoop Loop;
  connect(optionsHide, &QAbstractAnimation::finished, &Loop, &QEventLoop::quit);
  if (optionsHide->state() == QAbstractAnimation::Running) Loop.exec();
}

void TGenerationOptions::btnCancelClick() {
  ClearHint();
  HideOptions();
}

void TGenerationOptions::btnSelectDestClick() {
  if (!OnChooseFolder) return;
  QString Folder = OnChooseFolder();
  if (Folder.isEmpty()) return;
  if (!Folder.endsWith('/')) Folder += '/';
  ui->textDestFolder->setText(Folder);
}

void TGenerationOptions::listFormatChange() {
  const QString Text = ui->listFormat->currentText();
  ui->jpegLayout->setVisible(Text == "JPEG");
  ui->pngLayout->setVisible(Text == "PNG");
}

namespace {
constexpr QChar KBreak(0x200B);  // zero-width space: a line may break here

// A path may break after any "/".
QString Breakable(QString Text) { return Text.replace('/', QString('/') + KBreak); }

bool Fits(const QString& Text, const QFontMetrics& Metrics, const QSize& Box) {
  const QRect Need = Metrics.boundingRect(QRect(0, 0, Box.width(), 1 << 20), Qt::TextWordWrap | Qt::AlignHCenter,
                                          Breakable(Text));
  return Need.width() <= Box.width() && Need.height() <= Box.height();
}
}  // namespace

QString FitMessage(const QString& Text, const QFontMetrics& Metrics, const QSize& Box) {
  if (Fits(Text, Metrics, Box)) return Breakable(Text);
  // The longest word holding a "/" is the path; it loses characters from its
  // middle, keeping more of its end (the file name) than of its start.
  const QStringList Words = Text.split(' ');
  int PathWord = -1;
  for (int i = 0; i < Words.size(); ++i)
    if (Words[i].contains('/') && (PathWord < 0 || Words[i].size() > Words[PathWord].size())) PathWord = i;
  if (PathWord < 0) return Breakable(Text);
  const QString Path = Words[PathWord];
  QString Shown = Text;
  for (int Keep = Path.size() - 1; Keep >= 2; --Keep) {
    const int Tail = (Keep * 2 + 2) / 3;
    QStringList W = Words;
    W[PathWord] = Path.left(Keep - Tail) + QChar(0x2026) + Path.right(Tail);
    Shown = W.join(' ');
    if (Fits(Shown, Metrics, Box)) break;
  }
  return Breakable(Shown);
}

void TGenerationOptions::ShowHint(const QString& Text) {
  // The message wraps onto the strip's lines; a path too long for them is
  // shortened in its middle, and the whole text shows on hover.
  QLabel* L = ui->hintText;
  L->setText(FitMessage(Text, L->fontMetrics(), L->contentsRect().size()));
  L->setToolTip(Text);
  ui->hintRect->setVisible(true);
}

void TGenerationOptions::ClearHint() {
  ui->hintText->clear();
  ui->hintText->setToolTip(QString());
  ui->hintRect->setVisible(false);
}

bool TGenerationOptions::CheckOptions() {
  if (ui->checkDestFolder->isChecked() && ui->textDestFolder->text().isEmpty()) {
    ShowHint("Please select destination folder.");
    return false;
  }
  if (ui->checkSameFolder->isChecked() && ui->textPrefix->text().isEmpty() && ui->textSuffix->text().isEmpty() &&
      ui->autoRenameOriginal->isChecked()) {
    ShowHint("Please type prefix or suffix.");
    return false;
  }
  ClearHint();
  if (ui->listFormat->currentIndex() < 0) {
    ShowHint("Please select output format.");
    return false;
  }
  return true;
}

float TGenerationOptions::Quality() const { return ui->jpegQuality->Value(); }

TBatchNaming TGenerationOptions::Naming() const {
  if (ui->autoRenameIndex->isChecked()) return TBatchNaming::ImageIndex;
  if (ui->autoRenameDate->isChecked()) return TBatchNaming::FileDate;
  return TBatchNaming::OriginalName;
}

// ---------------------------------------------------------------------------
// The batch

namespace {
// Keeps the progress box centred in its overlay.
class TCentreFilter : public QObject {
 public:
  TCentreFilter(QWidget* Box, QObject* Parent) : QObject(Parent), FBox(Box) {}
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Event->type() == QEvent::Resize || Event->type() == QEvent::Show) {
      auto* W = static_cast<QWidget*>(Watched);
      FBox->move((W->width() - FBox->width()) / 2, (W->height() - FBox->height()) / 2);
    }
    return false;
  }

 private:
  QWidget* FBox;
};
}  // namespace

TBatchGenerator::TBatchGenerator(TfrmWatermark& Window, TGenerationOptions& Options)
    : QObject(&Window), FWindow(Window), FOptions(Options) {
  FLoadPool.setMaxThreadCount(1);
  FWritePool.setMaxThreadCount(1);
  BuildProgressOverlay();
}

void TBatchGenerator::BuildProgressOverlay() {
  QWidget* Overlay = FWindow.UI()->layoutIndicator;
  Overlay->setAttribute(Qt::WA_StyledBackground);
  Overlay->setStyleSheet("#layoutIndicator { background: rgba(0, 0, 3, 130); }"
                         "#loadingIndicator { background: rgba(250, 250, 250, 235); border-radius: 7px; }");
  auto* Box = new QFrame(Overlay);
  Box->setObjectName("loadingIndicator");
  Box->setAttribute(Qt::WA_StyledBackground);
  Box->setFixedSize(577, 37);
  auto* Row = new QHBoxLayout(Box);
  Row->setContentsMargins(10, 4, 10, 4);
  FLoadingAni = new TvgAniIndicator(Box);
  FLoadingAni->setObjectName("loadingAni");
  FLoadingAni->setFixedSize(24, 24);
  FLoadingAni->setEnabled(false);
  Row->addWidget(FLoadingAni);
  FLoadingText = new QLabel(Box);
  FLoadingText->setObjectName("loadingText");
  FLoadingText->setTextFormat(Qt::PlainText);
  FLoadingText->setMinimumWidth(0);
  FLoadingText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  Row->addWidget(FLoadingText, 1);
  FLoadingIndicator = Box;
  Overlay->installEventFilter(new TCentreFilter(Box, this));

  auto* Fade = new QGraphicsOpacityEffect(Box);
  Fade->setOpacity(0);
  Box->setGraphicsEffect(Fade);
  loadingShowAni = new QPropertyAnimation(Fade, "opacity", this);
  loadingShowAni->setObjectName("loadingShowAni");
  loadingShowAni->setDuration(200);
  loadingShowAni->setStartValue(0.0);
  loadingShowAni->setEndValue(1.0);
  loadingHideAni = new QPropertyAnimation(Fade, "opacity", this);
  loadingHideAni->setObjectName("loadingHideAni");
  loadingHideAni->setDuration(200);
  loadingHideAni->setStartValue(1.0);
  loadingHideAni->setEndValue(0.0001);
}

void TBatchGenerator::ShowProgress() {
  FLoadingAni->setEnabled(true);
  QWidget* Overlay = FWindow.UI()->layoutIndicator;
  if (Overlay->parentWidget()) Overlay->setGeometry(Overlay->parentWidget()->rect());
  Overlay->show();
  Overlay->raise();
  Overlay->setFocus();
  // The box fades in while the photos are worked on.
  loadingShowAni->start();
}

void TBatchGenerator::HideProgress() {
  if (loadingShowAni->state() == QAbstractAnimation::Running) {
    QEventLoop Loop;
    connect(loadingShowAni, &QAbstractAnimation::finished, &Loop, &QEventLoop::quit);
    Loop.exec();
  }
  RunAnimation(loadingHideAni);
  FLoadingAni->setEnabled(false);
  FWindow.UI()->layoutIndicator->hide();
}

void TBatchGenerator::LockPhotoList(bool Lock) {
  Ui::TfrmWatermark* U = FWindow.UI();
  for (QAction* A : {U->AddFolder1, U->AddFiles1, U->Clear1}) A->setEnabled(!Lock);
  // The overlay keeps the mouse off the toolbar, not the keyboard.
  U->layoutToolbar->setEnabled(!Lock);
  if (Lock) {
    FPhotoColumnWasEnabled = U->layerThumb->isEnabled();
    U->layerThumb->setEnabled(false);
  } else {
    U->layerThumb->setEnabled(FPhotoColumnWasEnabled);
  }
}

bool TBatchGenerator::RenderPhoto(int Index, std::unique_ptr<TvgBitmap> Picture) {
  auto* Photo = qobject_cast<TvgWatermarkItem*>(FWindow.UI()->thumbList->Item(Index));
  // A render that someone else stopped before it could finish is run again,
  // loading the photo itself: the stopped one has drawn on its picture.
  for (int Attempt = 0; Attempt < 3; ++Attempt) {
    FWindow.StopRender();
    const bool Loads = !Picture;
    FWindow.SetNewImage(Loads);
    auto* Thread = Loads ? new TActionThread(&FWindow, Photo, false)
                         : new TActionThread(&FWindow, Photo, false, std::move(Picture));
    FWindow.FActionThread = Thread;
    QPointer<TActionThread> Alive = Thread;
    {
      // The render hands its result over through a blocking call to this
      // thread: keep the event loop running, without spinning, until it ends.
      QEventLoop Loop;
      connect(Thread, &QThread::finished, &Loop, &QEventLoop::quit);
      connect(Thread, &QObject::destroyed, &Loop, &QEventLoop::quit);
      if (!Thread->Done()) Loop.exec();
    }
    bool Completed = false;
    if (Alive) Completed = Thread->Done() && !Thread->Terminated();
    FWindow.StopRender();  // frees the finished thread
    bool Readable = true;
    if (Loads) {
      // Loaded by the render: the window keeps no source of its own during
      // the batch.
      Readable = !FWindow.FSourceUnreadable;
      FWindow.FSourceBitmap = std::make_shared<TvgBitmap>(0, 0);
      FWindow.FSourceUnreadable = false;
    }
    FWindow.SetNewImage(true);
    if (Completed) return Readable;
  }
  throw EBatchError("The render of a photo was interrupted.");
}

namespace {
// Waits for a load or a write, keeping the event loop running meanwhile.
template <class T>
T Await(const QFuture<T>& Future) {
  if (!Future.isFinished()) {
    QFutureWatcher<T> Watcher;
    QEventLoop Loop;
    QObject::connect(&Watcher, &QFutureWatcherBase::finished, &Loop, &QEventLoop::quit);
    Watcher.setFuture(Future);
    if (!Future.isFinished()) Loop.exec();
  }
  return Future.result();
}

// A photo's picture loaded ahead of its render; null when it cannot be read.
QFuture<std::shared_ptr<TvgBitmap>> StartLoad(QThreadPool& Pool, const QString& FileName, int Rotation) {
  return QtConcurrent::run(&Pool, [Name = FileName.toStdString(), Rotation]() -> std::shared_ptr<TvgBitmap> {
    LowerCurrentThreadPriority(5);
    try {
      auto Picture = std::make_shared<TvgBitmap>(0, 0);
      if (LoadPhotoPicture(Name, Rotation, *Picture)) return Picture;
    } catch (...) {
      // Out of memory for this photo: it counts as unreadable.
    }
    return nullptr;
  });
}

// An output being written while the next photo renders.
struct TWriting {
  std::shared_ptr<TOutputFile> Output;
  QFuture<QString> Done;  // the error message; empty when written
};
}  // namespace

void TBatchGenerator::btnStartClick() {
  if (FRunning) return;
  Ui::TGenerationOptions* O = FOptions.UI();
  if (!FOptions.CheckOptions()) return;
  TvgListBox* List = FWindow.UI()->thumbList;
  TvgWatermarkItem* Selected = FWindow.SelectedPhoto();
  if (!Selected) return;

  // The destination folder, fixed once for the whole batch.
  QString Dest;
  if (O->checkDestFolder->isChecked()) {
    Dest = O->textDestFolder->text();
    if (!Dest.isEmpty() && !Dest.endsWith('/')) Dest += '/';
  } else {
    Dest = ExtractFilePath(Selected->FileName);
  }
  if (!Dest.isEmpty()) {
    std::error_code Ec;
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(Dest).toStdString()), Ec);
    if (Ec) {
      FOptions.ShowHint(QString("Could not create the folder %1.").arg(Dest));
      return;
    }
  }

  const QString Format = O->listFormat->currentText();
  const QString Ext = OutputExtension(Format);
  const QString Prefix = O->textPrefix->text();
  const QString Suffix = O->textSuffix->text();
  const QString DateFormat = O->dateFormat->currentText();
  const TBatchNaming Naming = FOptions.Naming();
  const std::string Params = SaveParameters(Format, FOptions.Quality());
  const bool SaveExif = O->checkSaveExif->isChecked();

  // Running from here on: the panel's slide-out pumps events, and neither a
  // second "Start" nor a change of the photo list may come in between.
  FRunning = true;
  LockPhotoList(true);
  // The panel slides away, then the progress box fades in, while the work
  // begins: the waits of the batch keep the animations running.
  FLoadingText->setText("generate...");
  FOptions.HideOptionsThen([this] { ShowProgress(); });
  FLastError.clear();
  const int Remembered = List->ItemIndex();
  List->SetItemIndex(-1);
  FWindow.StopRender();

  // The selected photo's picture, loaded and unchanged since, serves its own
  // output when that photo comes first: it is not loaded again.
  std::unique_ptr<TvgBitmap> FirstPicture;
  if (List->Count() > 0 && List->Item(0) == Selected && !FWindow.FNewImage && !FWindow.FSourceUnreadable &&
      FWindow.FSourceBitmap && FWindow.FSourceBitmap->PixelCount() > 0) {
    FirstPicture = std::make_unique<TvgBitmap>(0, 0);
    if (FWindow.FSourceBitmap.use_count() == 1) FirstPicture->SwapPixels(*FWindow.FSourceBitmap);
    else FirstPicture->Assign(*FWindow.FSourceBitmap);
  }
  // Nothing of the preview shows while the batch runs (there is no selected
  // photo): its pictures make room for the batch's, and the photo selected
  // again afterwards is loaded afresh.
  FWindow.FSourceBitmap = std::make_shared<TvgBitmap>(0, 0);
  FWindow.FResultBitmap = std::make_unique<TvgBitmap>(0, 0);
  FWindow.FSpareBitmap.reset();
  FWindow.FSmoothCache = QImage();
  ++FWindow.FResultGeneration;
  FWindow.FSourceUnreadable = false;
  FWindow.SetNewImage(true);

  const auto LoopStart = std::chrono::steady_clock::now();
  FSkipped.clear();
  QStringList LeftBehind;
  // Up to three photos at a time: the next one loads and the previous one's
  // file is written while one renders. Names are still taken, and files
  // written, in list order; a failure stops the batch at the first photo
  // that failed, as if they had run one after the other.
  QFuture<std::shared_ptr<TvgBitmap>> Next;
  int NextIndex = -1;
  std::optional<TWriting> Writing;
  // Waits for the file being written; its failure ends the batch.
  auto FinishWriting = [&] {
    if (!Writing) return;
    const QString Error = Await(Writing->Done);
    const std::shared_ptr<TOutputFile> Output = Writing->Output;
    Writing.reset();
    if (!Error.isEmpty()) throw EBatchError(FailedOutputMessage(Error, *Output).toStdString());
  };
  try {
    const int Count = List->Count();
    auto PhotoAt = [&](int i) { return i < Count ? qobject_cast<TvgWatermarkItem*>(List->Item(i)) : nullptr; };
    for (int i = 0; i < Count; ++i) {
      const QPointer<TvgWatermarkItem> Photo = PhotoAt(i);
      if (!Photo) continue;
      const QString PhotoFile = Photo->FileName;
      std::unique_ptr<TOutputFile> Output;
      try {
        const QString First = Dest + Prefix + BatchBaseName(Naming, PhotoFile, i, DateFormat) + Suffix + Ext;
        int Fd = -1;
        const QString Name = CreateOutputFile(First, &Fd);
        Output = std::make_unique<TOutputFile>(Name, Fd);
      } catch (...) {
        FinishWriting();  // an earlier photo's failure comes first
        throw;
      }
      FLoadingText->setText("Generating file " + Output->Name() + "...");

      // This photo's picture: loaded ahead, taken from the preview, or loaded now.
      std::shared_ptr<TvgBitmap> Loaded;
      if (i == 0 && FirstPicture) {
        Loaded = std::move(FirstPicture);
      } else {
        if (NextIndex != i) Next = StartLoad(FLoadPool, PhotoFile, Photo->Rotation);
        Loaded = Await(Next);
      }
      Next = QFuture<std::shared_ptr<TvgBitmap>>();
      NextIndex = -1;
      // The next photo loads while this one renders, but only once the
      // previous file is written: a loading and a writing picture are never
      // held beside a render at the same time.
      bool NextStarted = false;
      auto StartNext = [&, i] {
        if (NextStarted) return;
        NextStarted = true;
        for (int j = i + 1; j < Count; ++j)
          if (TvgWatermarkItem* P = PhotoAt(j)) {
            Next = StartLoad(FLoadPool, P->FileName, P->Rotation);
            NextIndex = j;
            break;
          }
      };
      QFutureWatcher<QString> Written;
      if (!Writing || Writing->Done.isFinished()) {
        StartNext();
      } else {
        connect(&Written, &QFutureWatcherBase::finished, this, StartNext);
        Written.setFuture(Writing->Done);
      }

      bool Readable = Loaded != nullptr;
      if (Readable) {
        std::unique_ptr<TvgBitmap> Picture = std::make_unique<TvgBitmap>(0, 0);
        Picture->SwapPixels(*Loaded);
        Loaded.reset();
        try {
          if (!Photo) throw EBatchError("The photo was removed while it was generated.");
          Readable = RenderPhoto(i, std::move(Picture));
          if (!Photo) throw EBatchError("The photo was removed while it was generated.");
        } catch (const std::exception& E) {
          // The empty file made for this output is ours to remove.
          QString Message = QString::fromStdString(E.what());
          if (!Output->Remove()) Message += QString(" The empty file %1 is left behind.").arg(Output->Name());
          FinishWriting();  // an earlier photo's failure comes first
          throw EBatchError(Message.toStdString());
        }
      }
      // The previous photo's file is written by now, or its failure ends the
      // batch here (this photo's empty file goes too).
      try {
        FinishWriting();
      } catch (...) {
        Output->Remove();
        throw;
      }
      Written.disconnect(this);
      StartNext();
      if (!Readable) {
        // No picture, no file: the photo is named at the end.
        if (!Output->Remove()) LeftBehind << Output->Name();
        FSkipped << PhotoFile;
        continue;
      }

      const QString LowerExt = Output->Name().mid(RemoveFileExt(Output->Name()).size()).toLower();
      std::shared_ptr<const TimgData> Meta;
      if ((LowerExt == ".jpg" || LowerExt == ".jpeg") && SaveExif && Photo->ImgData && Photo->ImgData->HasExif())
        Meta = Photo->ImgData;
      std::shared_ptr<const TvgBitmap> Result(FWindow.FResultBitmap.release());
      FWindow.FResultBitmap = std::make_unique<TvgBitmap>(0, 0);
      ++FWindow.FResultGeneration;
      Writing = TWriting{std::shared_ptr<TOutputFile>(std::move(Output)), {}};
      Writing->Done = QtConcurrent::run(
          &FWritePool, [Result, Target = Writing->Output, Params, Meta, Source = PhotoFile.toStdString()]() mutable {
            LowerCurrentThreadPriority(5);
            try {
              // The pixels keep the photo's colour space, and so its profile.
              std::string Icc = ReadIccSegments(QFile::encodeName(QString::fromStdString(Source)).toStdString());
              if (!IsRgbProfile(IccProfileFromSegments(Icc))) Icc.clear();
              WriteOutputData(*Result, *Target, Params, Meta.get(), Icc);
              Result.reset();  // its memory goes back before the next result needs it
              return QString();
            } catch (const std::exception& E) {
              return QString::fromLocal8Bit(E.what());
            } catch (...) {
              return QString("Could not write %1.").arg(Target->Name());
            }
          });
    }
    FinishWriting();
  } catch (const std::exception& E) {
    FLastError = QString::fromStdString(E.what());
  }
  // Whatever is still on its way after a failure ends before the batch does.
  if (Next.isValid()) Await(Next);
  if (Writing) {
    // Only after another failure: the file is finished, or cleared away.
    if (!Await(Writing->Done).isEmpty()) FailedOutputMessage(QString(), *Writing->Output);
    Writing.reset();
  }
  FLoopSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - LoopStart).count();

  FOptions.FinishSliding();
  HideProgress();
  LockPhotoList(false);
  FRunning = false;
  List->SetItemIndex(Remembered);
  if (!FLastError.isEmpty() || !FSkipped.isEmpty()) {
    // The batch stopped, or left photos out: say so in the panel, which
    // opens again.
    QString Text = FLastError;
    if (!FSkipped.isEmpty()) Text += (Text.isEmpty() ? "" : " ") + SkippedPhotosText(FSkipped) + ".";
    if (!LeftBehind.isEmpty()) Text += QString(" Empty files left behind: %1.").arg(LeftBehind.join(", "));
    FOptions.btnGenerateClick();
    FOptions.ShowHint(Text);
  }
}

TBatchGenerator* InstallBatchGeneration(TfrmWatermark& Window) {
  Ui::TfrmWatermark* U = Window.UI();
  TGenerationOptions* Options = U->layoutOptions;
  auto* Batch = new TBatchGenerator(Window, *Options);
  Batch->setObjectName("batchGenerator");
  Options->OnChooseFolder = [&Window] { return Window.FileDialogs().ChooseFolder(&Window); };
  Options->OnStart = [Batch] { Batch->btnStartClick(); };
  QObject::connect(U->btnGenerate, &QAbstractButton::clicked, Options, &TGenerationOptions::btnGenerateClick);
  return Batch;
}
