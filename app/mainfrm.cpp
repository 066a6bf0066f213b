#include "mainfrm.h"

#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QThreadPool>
#include <QTimer>
#include <QWheelEvent>
#include <cmath>
#include <new>

#include "actionthread.h"
#include "appfuncs.h"
#include "batch.h"
#include "resizehost.h"
#include "stylefile.h"
#include "ui_generationoptions.h"
#include "cropfrm.h"
#include "infofrm.h"
#include "ui_mainfrm.h"
#include "vg_checkbox.h"
#include "vg_datetime.h"
#include "vg_effects.h"
#include "wactions.h"
#include "vg_pixelpool.h"
#include "vg_scaler.h"

static void InitLumirexResources() {
  Q_INIT_RESOURCE(lumirex);
  Q_INIT_RESOURCE(lumirex_forms);
}

TfrmWatermark* frmWatermark = nullptr;

void InitializeModules() {
  RegisterItemClasses();
  RegisterEffects();
  // The photo item is found by name like the other item classes.
  RegisterClass("TvgWatermarkItem", KWatermarkCategory,
                [] { return std::unique_ptr<TPersistent>(new TvgWatermarkItem(QString())); });
}

namespace {
const QString KHomeUrl = "https://quorvel.example/lumirex/";
const QString KManualUrl = "https://quorvel.example/lumirex/manual/";
const QString KCreditsUrl = "https://quorvel.example/lumirex/credits/";

// A bitmap's pixels seen as an image, without a copy.
QImage BitmapImage(const TvgBitmap& B) {
  return QImage(reinterpret_cast<const uchar*>(B.Bits()), B.Width(), B.Height(), B.Width() * 4,
                QImage::Format_RGBA8888_Premultiplied);
}

// The backdrop behind the picture: a small tiled checkerboard.
QBrush BackdropBrush() {
  static const QPixmap Tile = [] {
    QPixmap P(16, 16);
    P.fill(QColor(0xFC, 0xFC, 0xFC));
    QPainter G(&P);
    G.fillRect(0, 0, 8, 8, QColor(0xE2, 0xE2, 0xE2));
    G.fillRect(8, 8, 8, 8, QColor(0xE2, 0xE2, 0xE2));
    return P;
  }();
  return QBrush(Tile);
}

// The style resources: the control looks of the window and of the items.
QString StyleResources() {
  QString Sheet;
  for (const char* Name : {":/forms/modernStyle.qss", ":/forms/vgResources1.qss"}) {
    QFile F(Name);
    if (F.open(QIODevice::ReadOnly)) Sheet += QString::fromUtf8(F.readAll()) + "\n";
  }
  return Sheet;
}

void SetOpacity(QWidget* W, qreal Opacity) {
  auto* E = new QGraphicsOpacityEffect(W);
  E->setOpacity(Opacity);
  W->setGraphicsEffect(E);
}
}  // namespace

TfrmWatermark::TfrmWatermark(QWidget* Parent)
    : QMainWindow(Parent), ui(new Ui::TfrmWatermark), FDialogs(std::make_unique<TQtFileDialogs>()) {
  InitLumirexResources();
  ui->setupUi(this);
  setStyleSheet(StyleResources());
  if (!frmWatermark) frmWatermark = this;

  FHighPreviewTimer = new QTimer(this);
  FHighPreviewTimer->setObjectName("HighPreviewTimer");
  FHighPreviewTimer->setInterval(500);
  FHighPreviewTimer->setSingleShot(true);
  connect(FHighPreviewTimer, &QTimer::timeout, this, &TfrmWatermark::HighPreviewTimerTimer);

  ui->editTabs->setCornerWidget(ui->btnClearStyle, Qt::TopRightCorner);
  ui->Splitter1->setStretchFactor(0, 0);
  ui->Splitter1->setStretchFactor(1, 1);
  ui->Splitter2->setStretchFactor(0, 1);
  ui->Splitter2->setStretchFactor(1, 0);
  ui->Splitter1->setSizes({224, 772});
  ui->Splitter2->setSizes({507, 260});

  // Preview.
  ui->imageLayer->OnPaint = [this](QPainter& P) {
    P.fillRect(P.viewport(), QColor(0x58, 0x5b, 0x60));
    const QString Message = PreviewMessage();
    if (!Message.isEmpty()) {
      P.setPen(QColor(0xE8, 0xE8, 0xE8));
      P.drawText(P.viewport(), Qt::AlignCenter | Qt::TextWordWrap, Message);
    }
  };
  ui->imageLayer->OnMouseWheel = [this](QWheelEvent* E) {
    imageLayerMouseWheel(E->angleDelta().y());
    return true;
  };
  ui->imageLayer->OnResize = [this] {
    PlacePreviewButtons();
    if (SelectedPhoto()) {
      FHighQuality = false;
      LayoutPreview();
    }
  };
  ui->imagePreview->OnPaint = [this](QPainter& P) { imagePreviewPaint(P); };
  ui->imagePreview->OnMouseDown = [this](QMouseEvent* E, bool Double) {
    imagePreviewMouseDown(E->button(), Double, static_cast<float>(E->position().x()),
                          static_cast<float>(E->position().y()));
  };
  ui->imagePreview->OnMouseMove = [this](QMouseEvent* E) {
    imagePreviewMouseMove(E->buttons(), static_cast<float>(E->position().x()), static_cast<float>(E->position().y()));
  };
  ui->imagePreview->OnMouseUp = [this](QMouseEvent*) { imagePreviewMouseUp(); };
  for (QWidget* B : {static_cast<QWidget*>(ui->btnCrop), static_cast<QWidget*>(ui->btnRotateLeft),
                     static_cast<QWidget*>(ui->btnRotateRight), static_cast<QWidget*>(ui->btnFit),
                     static_cast<QWidget*>(ui->btnOrigin), static_cast<QWidget*>(ui->btnCenter)})
    SetOpacity(B, 0.7);
  ui->btnRotateLeft->setToolTip("Rotate Left");
  ui->btnRotateRight->setToolTip("Rotate Right");
  ui->btnScale->setAttribute(Qt::WA_TransparentForMouseEvents);

  // Photo list and the drop area.
  connect(ui->thumbList, &TvgListBox::Change, this, &TfrmWatermark::thumbListChange);
  ui->thumbList->OnDragOver = [this](const QStringList& F) { return thumbListDragOver(F); };
  ui->thumbList->OnDragDrop = [this](const QStringList& F) { thumbListDragDrop(F); };
  ui->dragTarget->OnDragOver = [this](const QStringList& F) { return dragTargetDragOver(F); };
  ui->dragTarget->OnDragDrop = [this](const QStringList& F) { dragTargetDragDrop(F); };

  // Toolbar, menus and buttons.
  connect(ui->btnAddFolder, &QToolButton::clicked, this, &TfrmWatermark::btnAddFolderClick);
  connect(ui->btnAddFile, &QToolButton::clicked, this, &TfrmWatermark::btnAddFileClick);
  connect(ui->btnRemove, &QToolButton::clicked, this, &TfrmWatermark::btnRemoveClick);
  connect(ui->btnClear, &QToolButton::clicked, this, &TfrmWatermark::btnClearClick);
  connect(ui->btnHelp, &QToolButton::clicked, this, &TfrmWatermark::btnHelpClick);
  connect(ui->btnAbout, &QToolButton::clicked, this, &TfrmWatermark::btnAboutClick);
  connect(ui->btnOkAbout, &QPushButton::clicked, this, &TfrmWatermark::btnOkAboutClick);
  connect(ui->btnRotateLeft, &QPushButton::clicked, this, &TfrmWatermark::btnRotateLeftClick);
  connect(ui->btnRotateRight, &QPushButton::clicked, this, &TfrmWatermark::btnRotateRightClick);
  connect(ui->btnFit, &QPushButton::clicked, this, &TfrmWatermark::btnFitClick);
  connect(ui->btnOrigin, &QPushButton::clicked, this, &TfrmWatermark::btnOriginClick);
  connect(ui->btnCenter, &QPushButton::clicked, this, &TfrmWatermark::btnCenterClick);
  connect(ui->btnCrop, &QPushButton::clicked, this, &TfrmWatermark::SpeedButton1Click);
  connect(ui->btnAddText, &QPushButton::clicked, this, &TfrmWatermark::btnAddTextClick);
  connect(ui->btnAddImage, &QPushButton::clicked, this, &TfrmWatermark::btnAddImageClick);
  connect(ui->btnClearStyle, &QPushButton::clicked, this, &TfrmWatermark::btnClearStyleClick);
  connect(ui->AddFolder1, &QAction::triggered, this, &TfrmWatermark::btnAddFolderClick);
  connect(ui->AddFiles1, &QAction::triggered, this, &TfrmWatermark::btnAddFileClick);
  connect(ui->Exit1, &QAction::triggered, this, &TfrmWatermark::Exit1Click);
  connect(ui->Clear1, &QAction::triggered, this, &TfrmWatermark::btnClearClick);
  connect(ui->HowtoUseHelp1, &QAction::triggered, this, &TfrmWatermark::HowtoUseHelp1Click);
  connect(ui->OnlineManual1, &QAction::triggered, this, &TfrmWatermark::btnHelpClick);
  connect(ui->About1, &QAction::triggered, this, &TfrmWatermark::btnAboutClick);

  // About panel.
  QFont TitleFont = ui->labelTitle->font();
  TitleFont.setBold(true);
  TitleFont.setPointSize(21);
  ui->labelTitle->setFont(TitleFont);
  auto* Shadow = new QGraphicsDropShadowEffect(ui->labelTitle);
  Shadow->setOffset(1, 2);
  Shadow->setBlurRadius(6);
  Shadow->setColor(QColor(0, 0, 0, 140));
  ui->labelTitle->setGraphicsEffect(Shadow);
  // The maker line opens the home page once per click, on release.
  ui->Label5->OnMouseUp = [](QMouseEvent* E) {
    if (E->button() == Qt::LeftButton) OpenURL(KHomeUrl);
  };
  ui->Label12->OnMouseDown = [](QMouseEvent* E) {
    if (E->button() == Qt::LeftButton) OpenURL(KCreditsUrl);
  };

  // The Resize style reads the photo's size for its chain and shows the
  // preview of its own window at 100 %.
  SetResizeHost({[](const QWidget* Item) {
                   auto* W = qobject_cast<const TfrmWatermark*>(Item ? Item->window() : nullptr);
                   return W ? QSize(W->SourceBitmap().Width(), W->SourceBitmap().Height()) : QSize(1, 1);
                 },
                 [](QWidget* Item) {
                   if (auto* W = qobject_cast<TfrmWatermark*>(Item ? Item->window() : nullptr)) W->SetScale(1.0f);
                 }});

  ui->vgScene1->installEventFilter(this);
  ui->dragTarget->raise();
  InstallBatchGeneration(*this);
  InstallStyleFile(*this);
  // Items that replace something a render may be drawing stop it first.
  if (frmWatermark == this) SetRenderStopper([this] { StopRender(); });
  FormCreate();
}

TfrmWatermark::~TfrmWatermark() {
  if (frmWatermark == this) SetRenderStopper(nullptr);
  StopRender();
  if (frmWatermark == this) frmWatermark = nullptr;
}

void TfrmWatermark::FormCreate() {
  ui->labelVersion->setText("Version 1.80");
  CreateStyleItems();
  Ui::TGenerationOptions* Options = ui->layoutOptions->UI();
  Options->listFormat->addItem("JP2");
  ui->layerThumb->setEnabled(false);
  FSourceBitmap = std::make_shared<TvgBitmap>(0, 0);
  FResultBitmap = std::make_unique<TvgBitmap>(0, 0);
  FScale = 1.0f;
  FOffset = MakePoint(0, 0);
  const TDateFormatSettings& Fmt = DefaultFormatSettings();
  const QString Short = SafeFileNameChars(QString::fromStdString(Fmt.ShortDateFormat));
  const QString Long = SafeFileNameChars(QString::fromStdString(Fmt.LongDateFormat));
  Options->dateFormat->clear();
  Options->dateFormat->addItem(Short);
  Options->dateFormat->addItem(Long);
  Options->dateFormat->setCurrentIndex(0);
  // The add buttons work once their watermark class is there.
  ui->btnAddText->setEnabled(FindClass("TvgTextWatermark") != nullptr);
  ui->btnAddImage->setEnabled(FindClass("TvgImageWatermark") != nullptr);
}

bool TfrmWatermark::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == ui->vgScene1 && Event->type() == QEvent::Resize) PlaceOverlays();
  return QMainWindow::eventFilter(Watched, Event);
}

void TfrmWatermark::PlaceOverlays() {
  const QRect All = ui->vgScene1->rect();
  ui->Root1->setGeometry(All);
  ui->layoutAbout->setGeometry(All);
  ui->layoutIndicator->setGeometry(All);
  ui->layoutOptions->setGeometry(All);
  const QSize T = ui->dragTarget->size();
  ui->dragTarget->move((All.width() - T.width()) / 2, (All.height() - T.height()) / 2);
  const QSize A = ui->aboutBox->size();
  ui->aboutBox->move((All.width() - A.width()) / 2, (All.height() - A.height()) / 2);
  QWidget* Panel = ui->layoutOptions->UI()->rectOptions;
  Panel->move((All.width() - Panel->width()) / 2, Panel->y());
}

void TfrmWatermark::PlacePreviewButtons() {
  const int W = ui->imageLayer->width(), H = ui->imageLayer->height();
  ui->btnScale->move(W - ui->btnScale->width() - 10, 10);
  QWidget* Row[] = {ui->btnCrop, ui->btnRotateLeft, ui->btnRotateRight, ui->btnFit, ui->btnOrigin, ui->btnCenter};
  int Total = 0;
  for (QWidget* B : Row) Total += B->width() + 6;
  Total += 12;  // a wider gap after the rotate buttons
  int X = std::max(6, (W - Total) / 2);
  for (QWidget* B : Row) {
    B->move(X, H - B->height() - 12);
    X += B->width() + (B == ui->btnRotateRight ? 18 : 6);
  }
}

TvgWatermarkItem* TfrmWatermark::SelectedPhoto() const {
  return qobject_cast<TvgWatermarkItem*>(ui->thumbList->Selected());
}

// ---------------------------------------------------------------------------
// Styles and watermarks

void TfrmWatermark::CreateStyleItems() {
  for (const char* Name : StyleClassNames)
    if (std::unique_ptr<TvgActionItem> Item = CreateActionItem(Name)) AddStyleItem(Item.release());
  ui->editTabs->setCurrentIndex(0);
  UpdatePreview();
}

void TfrmWatermark::AddStyleItem(TvgActionItem* Item) {
  ui->actionList->AddItem(Item);
  Item->OnChange = [this](TvgActionItem* Sender) { ActionChange(Sender); };
  Item->UpdateEnabled();
}

void TfrmWatermark::AddWatermarkItem(TvgActionItem* Item) {
  ui->watermarksList->AddItem(Item);
  Item->OnChange = [this](TvgActionItem* Sender) { ActionChange(Sender); };
}

void TfrmWatermark::AddWatermarkOfClass(const char* ClassName) {
  std::unique_ptr<TvgActionItem> Item = CreateActionItem(ClassName);
  if (!Item) return;
  AddWatermarkItem(Item.release());
  ui->editTabs->setCurrentIndex(1);
  ui->watermarksList->SetItemIndex(ui->watermarksList->Count() - 1);
  UpdatePreview();
}

void TfrmWatermark::btnAddTextClick() { AddWatermarkOfClass("TvgTextWatermark"); }
void TfrmWatermark::btnAddImageClick() { AddWatermarkOfClass("TvgImageWatermark"); }

void TfrmWatermark::btnClearStyleClick() {
  for (int i = 0; i < ui->actionList->Count(); ++i)
    if (auto* Item = qobject_cast<TvgActionItem*>(ui->actionList->Item(i)))
      if (TvgCheckBox* Eye = Item->EyeCheckBox()) Eye->setChecked(false);
  ui->watermarksList->Clear();
  UpdatePreview();
}

// ---------------------------------------------------------------------------
// About, web links, quitting

void TfrmWatermark::btnAboutClick() {
  ui->layoutAbout->show();
  ui->layoutAbout->raise();
}

void TfrmWatermark::btnOkAboutClick() { ui->layoutAbout->hide(); }
void TfrmWatermark::btnHelpClick() { OpenURL(KManualUrl); }
void TfrmWatermark::HowtoUseHelp1Click() { OpenURL(KHomeUrl); }
void TfrmWatermark::Exit1Click() { QCoreApplication::quit(); }

// ---------------------------------------------------------------------------
// Render thread

bool TfrmWatermark::Rendering() const { return FActionThread && !FActionThread->Done(); }

TRenderJob TfrmWatermark::TakeRenderJob(TvgWatermarkItem* Item) {
  TRenderJob Job;
  if (Item) Job.Photo = Item->TakeSnapshot();
  for (int i = 0; i < ui->actionList->Count(); ++i) {
    auto* A = qobject_cast<TvgActionItem*>(ui->actionList->Item(i));
    if (A && A->Active) Job.Styles.push_back(A->TakeSnapshot());
  }
  for (int i = 0; i < ui->watermarksList->Count(); ++i) {
    auto* A = qobject_cast<TvgActionItem*>(ui->watermarksList->Item(i));
    if (A && A->Active) Job.Watermarks.push_back(A->TakeSnapshot());
  }
  Job.NewImage = FNewImage;
  Job.Source = FSourceBitmap;
  Job.Work = std::move(FSpareBitmap);
  return Job;
}

void TfrmWatermark::StopRender() {
  // A handler that runs while we wait may start and stop renders of its own;
  // whatever thread is current when the wait ends is stopped too.
  while (FActionThread) {
    TActionThread* Thread = FActionThread;
    const QPointer<TActionThread> Alive = Thread;
    if (!Thread->Done()) {
      Thread->Terminate();
      // The render may be handing over through a blocking call to this
      // thread: keep handling events, sleeping between them, until it ends.
      // The thread's end posts an event, so the wait always wakes. Clicks
      // and keys wait until we are done, so that a second "Remove" cannot
      // run inside the first one.
      const QMetaObject::Connection Wake = connect(Thread, &QThread::finished, this, [] {}, Qt::QueuedConnection);
      while (!Alive.isNull() && !Thread->Done())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
      if (Alive.isNull()) continue;
      disconnect(Wake);
    }
    if (FActionThread != Thread) continue;
    if (!FSpareBitmap) FSpareBitmap = Thread->TakeWorkBitmap();
    delete Thread;  // clears FActionThread
  }
  // Nothing renders now; a new render shows the indicator again.
  ui->UpdateIndicator->hide();
}

void TfrmWatermark::UpdatePreview() {
  if (!SelectedPhoto()) return;
  StopRender();
  TvgWatermarkItem* Item = SelectedPhoto();
  if (!Item) return;
  ui->UpdateIndicator->show();
  FActionThread = new TActionThread(this, Item, true);
}

void TfrmWatermark::ActionChange(TvgActionItem*) { UpdatePreview(); }

void TfrmWatermark::PrepareSpareBitmap() {
  const int Width = FResultBitmap->Width(), Height = FResultBitmap->Height();
  if (FSpareBitmap && FSpareBitmap->Width() == Width && FSpareBitmap->Height() == Height) return;
  if (static_cast<std::int64_t>(Width) * Height < 1024 * 1024) return;  // cheap enough to make on demand
  QPointer<TfrmWatermark> Self = this;
  QThreadPool::globalInstance()->start([Self, Width, Height] {
    LowerCurrentThreadPriority(10);
    // Only a head start: without the memory for it now, the next render
    // makes its picture when it needs it.
    std::shared_ptr<std::unique_ptr<TvgBitmap>> Made;
    try {
      Made = std::make_shared<std::unique_ptr<TvgBitmap>>(std::make_unique<TvgBitmap>(Width, Height));
    } catch (const std::bad_alloc&) {
      return;
    }
    QMetaObject::invokeMethod(
        qApp, [Self, Made] {
          if (!Self || !*Made) return;
          // Still wanted: no spare yet, or one of another size, and the same picture size.
          const TvgBitmap& Result = *Self->FResultBitmap;
          if (Result.Width() != (*Made)->Width() || Result.Height() != (*Made)->Height()) return;
          if (Self->FSpareBitmap && Self->FSpareBitmap->Width() == Result.Width() &&
              Self->FSpareBitmap->Height() == Result.Height())
            return;
          Self->FSpareBitmap = std::move(*Made);
        },
        Qt::QueuedConnection);
  });
}

void TfrmWatermark::CropHandBack(const QPointer<TvgWatermarkItem>& Item, int Rotation, const TvgRect& R) {
  // Only while the photo still asks for its whole picture at that rotation.
  if (Item && Item->Crop && RectWidth(Item->CropRect) == 0 && Item->Rotation == Rotation) Item->CropRect = R;
}

// ---------------------------------------------------------------------------
// Photo list

TvgWatermarkItem* TfrmWatermark::AddPhoto(const QString& FileName) {
  TvgWatermarkItem* Item = TvgWatermarkItem::CreateFile(FileName);
  Item->OnInfo = [this](TvgWatermarkItem* I) { ShowPhotoInfo(I); };
  ui->thumbList->AddItem(Item);
  return Item;
}

void TfrmWatermark::ShowPhotoInfo(TvgWatermarkItem* Item) {
  if (frmInfo) frmInfo->ShowModalInfo(Item);
}

void TfrmWatermark::SetPhotosPresent(bool Present, bool LoadSave) {
  ui->layerThumb->setEnabled(Present);
  if (LoadSave) {
    ui->btnLoad->setEnabled(Present);
    ui->btnSave->setEnabled(Present);
  }
  ui->btnGenerate->setEnabled(Present);
  ui->btnRemove->setEnabled(Present);
  ui->btnClear->setEnabled(Present);
  ui->dragTarget->setVisible(!Present);
}

void TfrmWatermark::AfterAdding() {
  TvgListBox* List = ui->thumbList;
  if (List->ItemIndex() < 0 && List->Count() > 0) List->SetItemIndex(0);
  if (List->Count() > 0) SetPhotosPresent(true, true);
}

void TfrmWatermark::btnAddFolderClick() {
  QString Folder = FDialogs->ChooseFolder(this);
  if (Folder.isEmpty()) return;
  if (!Folder.endsWith('/')) Folder += '/';
  QDirIterator It(Folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  while (It.hasNext()) {
    It.next();
    const QString Name = It.fileName();
    if (IsImageFile(Name)) AddPhoto(Folder + Name);
  }
  AfterAdding();
}

void TfrmWatermark::btnAddFileClick() {
  const QStringList Files = FDialogs->ChooseFiles(this, "All Images|" + ImageFileTypes());
  if (Files.isEmpty()) return;
  for (const QString& F : Files)
    if (IsImageFile(F)) AddPhoto(F);
  AfterAdding();
}

bool TfrmWatermark::dragTargetDragOver(const QStringList& Files) {
  if (Files.isEmpty()) return false;
  const QFileInfo First(Files.first());
  return First.exists() && !First.isDir() && IsImageFile(Files.first());
}

void TfrmWatermark::dragTargetDragDrop(const QStringList& Files) {
  for (const QString& F : Files)
    if (IsImageFile(F)) AddPhoto(F);
  AfterAdding();
}

void TfrmWatermark::thumbListDragDrop(const QStringList& Files) {
  for (const QString& F : Files)
    if (IsImageFile(F)) AddPhoto(F);
}

void TfrmWatermark::thumbListChange() {
  if (!SelectedPhoto()) return;
  FOffset = MakePoint(0, 0);
  FNewImage = true;
  UpdatePreview();
}

void TfrmWatermark::RotateSelected(int Degrees) {
  TvgWatermarkItem* Item = SelectedPhoto();
  if (!Item) return;
  Item->CropRect = MakeRect(0, 0, 0, 0);
  Item->Rotation += Degrees;
  Item->Thumbnail->SetRotation(Item->Rotation);
  thumbListChange();
}

void TfrmWatermark::btnRotateLeftClick() { RotateSelected(-90); }
void TfrmWatermark::btnRotateRightClick() { RotateSelected(90); }

void TfrmWatermark::btnRemoveClick() {
  const QPointer<TvgWatermarkItem> Item = SelectedPhoto();
  if (!Item) return;
  StopRender();
  if (!Item) return;  // removed by something that ran while we waited
  delete Item.data();
  if (ui->thumbList->Count() > 0) {
    FNewImage = true;
    UpdatePreview();
  } else {
    SetPhotosPresent(false, true);
    DropPictures();
  }
}

void TfrmWatermark::btnClearClick() {
  if (!SelectedPhoto()) return;
  StopRender();
  ui->thumbList->SetItemIndex(-1);
  ui->thumbList->Clear();
  if (ui->thumbList->Count() == 0) {
    SetPhotosPresent(false, false);
    DropPictures();
  }
}

void TfrmWatermark::DropPictures() {
  // Nothing left to show: no picture of a photo that has gone stays behind,
  // and the idle picture memory goes back.
  FSourceBitmap = std::make_shared<TvgBitmap>(0, 0);
  FResultBitmap = std::make_unique<TvgBitmap>(0, 0);
  FSourceUnreadable = false;
  ++FResultGeneration;
  FSmoothCache = QImage();
  FSpareBitmap.reset();
  TrimPixelPool();
}

QString TfrmWatermark::PreviewMessage() const {
  if (!SelectedPhoto() || Rendering() || !FSourceUnreadable) return QString();
  return "This photo could not be read.";
}

// ---------------------------------------------------------------------------
// Live preview

void TfrmWatermark::LayoutPreview() {
  const TvgBitmap& B = *FResultBitmap;
  const float W = static_cast<float>(B.Width()), H = static_cast<float>(B.Height());
  const TvgRect Bounds =
      MakeRect(0, 0, static_cast<float>(ui->imageLayer->width()), static_cast<float>(ui->imageLayer->height()));
  if (FNewImage) {
    TvgRect R = MakeRect(0, 0, W, H);
    const float Ratio = FitRect(R, Bounds);
    if (Ratio > 1) FScale = static_cast<float>(1.0L / Ratio);
    FNewImage = false;
  }
  const float SW = W * FScale, SH = H * FScale;
  TvgRect R = MakeRect(0, 0, SW, SH);
  CenterRect(R, Bounds);
  OffsetRect(R, FOffset.X, FOffset.Y);
  // A photo that could not be read shows an empty view with a message.
  ui->imagePreview->setVisible(!FSourceUnreadable);
  ui->imageLayer->update();
  ui->imagePreview->update();
  ui->imagePreview->setGeometry(static_cast<int>(std::lround(R.Left)), static_cast<int>(std::lround(R.Top)),
                                static_cast<int>(std::lround(SW)), static_cast<int>(std::lround(SH)));
  ui->imagePreview->update();
  ui->btnScale->setText(QString::number(static_cast<long long>(std::nearbyint(100.0L * FScale))) + "%");
}

void TfrmWatermark::imagePreviewPaint(QPainter& Canvas) {
  if (!SelectedPhoto()) return;
  const QRect R = ui->imagePreview->rect().adjusted(5, 5, -5, -5);
  if (R.isEmpty()) return;
  Canvas.fillRect(R, BackdropBrush());
  if (Rendering()) return;
  const QImage Picture = BitmapImage(*FResultBitmap);
  if (FHighQuality) {
    if (R.width() < Picture.width() && R.height() < Picture.height()) {
      // Shrinking: reduce the picture once for this size (as the canvas's
      // smooth stretch does), then reuse it.
      if (FSmoothCacheOf != FResultGeneration || FSmoothCacheSize != R.size() || FSmoothCache.isNull()) {
        FSmoothCache = ScaledSmooth(Picture, R.size());
        FSmoothCacheOf = FResultGeneration;
        FSmoothCacheSize = R.size();
      }
      Canvas.drawImage(R.topLeft(), FSmoothCache);
    } else {
      Canvas.setRenderHint(QPainter::SmoothPixmapTransform, true);
      Canvas.drawImage(QRectF(R), Picture);
    }
  } else {
    FHighPreviewTimer->start();
    Canvas.setRenderHint(QPainter::SmoothPixmapTransform, false);
    Canvas.drawImage(QRectF(R), Picture);
  }
}

void TfrmWatermark::imagePreviewMouseDown(Qt::MouseButton Button, bool Double, float X, float Y) {
  if (!SelectedPhoto() || Button != Qt::LeftButton) return;
  FMouseDown = true;
  FDownPos = MakePoint(X, Y);
  if (Double) {
    FOffset = MakePoint(0, 0);
    LayoutPreview();
  }
}

void TfrmWatermark::imagePreviewMouseMove(Qt::MouseButtons Buttons, float X, float Y) {
  if (!SelectedPhoto() || !(Buttons & Qt::LeftButton) || !FMouseDown) return;
  FOffset = MakePoint(X - FDownPos.X + FOffset.X, Y - FDownPos.Y + FOffset.Y);
  FHighQuality = false;
  LayoutPreview();
}

void TfrmWatermark::imagePreviewMouseUp() { FMouseDown = false; }

void TfrmWatermark::imageLayerMouseWheel(int WheelDelta) {
  if (!SelectedPhoto()) return;
  float S = static_cast<float>(FScale + static_cast<long double>(FScale) * (WheelDelta / 120.0L) * 0.1L);
  if (S < 0.01f) S = 0.01f;
  if (S > 3.0f) S = 3.0f;
  FScale = S;
  FHighQuality = false;
  LayoutPreview();
}

void TfrmWatermark::btnOriginClick() {
  if (!SelectedPhoto()) return;
  FScale = 1.0f;
  LayoutPreview();
}

void TfrmWatermark::btnFitClick() {
  if (!SelectedPhoto()) return;
  FOffset = MakePoint(0, 0);
  TvgRect R = MakeRect(0, 0, static_cast<float>(FResultBitmap->Width()), static_cast<float>(FResultBitmap->Height()));
  const float Ratio = FitRect(R, MakeRect(0, 0, static_cast<float>(ui->imageLayer->width()),
                                          static_cast<float>(ui->imageLayer->height())));
  if (Ratio > 1) {
    FScale = static_cast<float>(1.0L / Ratio);
    LayoutPreview();
  }
}

void TfrmWatermark::btnCenterClick() {
  FOffset = MakePoint(0, 0);
  LayoutPreview();
}

void TfrmWatermark::SpeedButton1Click() {
  TvgWatermarkItem* Item = SelectedPhoto();
  if (!Item || !frmCrop) return;
  if (frmCrop->isHidden()) {
    Item->Crop = true;
    frmCrop->show();
    UpdatePreview();
  } else {
    frmCrop->hide();
  }
}

void TfrmWatermark::HighPreviewTimerTimer() {
  FHighPreviewTimer->stop();
  if (FMouseDown) return;
  FHighQuality = true;
  ui->imagePreview->update();
}
