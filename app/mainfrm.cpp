/*
 * Runs the main window. It creates the preview renderer, the photo list with its drop areas, the
 * style and watermark lists and the overlays, and wires every button and menu to its handler. Each
 * change to a style or watermark leads to UpdatePreview, which stops the running render and starts
 * a new one on the selected photo; PreviewRendered then lays out the result. Each window registers
 * in a shared list so that the global render stopper reaches all their renders. Closing or
 * quitting is held back while a batch runs, until the user chooses to stop it.
 */
#include "mainfrm.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFile>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>
#include <cmath>

#include "appfuncs.h"
#include "batch.h"
#include "generationoptions.h"
#include "resizehost.h"
#include "ui_generationoptions.h"
#include "ui_mainfrm.h"
#include "vg_checkbox.h"
#include "vg_datetime.h"
#include "vg_effects.h"
#include "wactions.h"

static void InitLumirexResources() {
  Q_INIT_RESOURCE(lumirex);
  Q_INIT_RESOURCE(lumirex_forms);
}

// Registration has to come before any item is created by name; FormCreate enables the add buttons
// only for the classes found then.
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

// The windows alive, oldest first: an item that replaces something a render
// may be drawing stops their renders first.
std::vector<TfrmWatermark*>& LiveWindows() {
  // A function-local static, built on first use, so it exists before any window registers.
  static std::vector<TfrmWatermark*> Windows;
  return Windows;
}

// The style resources: the control looks of the window and of the items.
QString StyleResources() {
  QString Sheet;
  // Both sheets are joined in this order, each followed by a newline; a sheet that cannot be
  // opened is skipped.
  for (const char* Name : {":/forms/modernStyle.qss", ":/forms/vgResources1.qss"}) {
    QFile F(Name);
    if (F.open(QIODevice::ReadOnly)) Sheet += QString::fromUtf8(F.readAll()) + "\n";
  }
  return Sheet;
}

void SetOpacity(QWidget* W, qreal Opacity) {
  // The effect is parented to W, and setGraphicsEffect replaces any effect W had before.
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
  FPreview = new TPreviewRenderer(this);
  FPreview->setObjectName("previewRenderer");
  connect(FPreview, &TPreviewRenderer::RenderFinished, this, &TfrmWatermark::PreviewRendered);

  FHighPreviewTimer = new QTimer(this);
  FHighPreviewTimer->setObjectName("HighPreviewTimer");
  // A single-shot timer of 500 ms, so each start restarts the wait.
  FHighPreviewTimer->setInterval(500);
  FHighPreviewTimer->setSingleShot(true);
  connect(FHighPreviewTimer, &QTimer::timeout, this, &TfrmWatermark::HighPreviewTimerTimer);

  ui->editTabs->setCornerWidget(ui->btnClearStyle, Qt::TopRightCorner);
  // The list pane keeps its size and the preview pane takes any added width; in Splitter2 the top
  // pane grows.
  ui->Splitter1->setStretchFactor(0, 0);
  ui->Splitter1->setStretchFactor(1, 1);
  ui->Splitter2->setStretchFactor(0, 1);
  ui->Splitter2->setStretchFactor(1, 0);
  ui->Splitter1->setSizes({224, 772});
  ui->Splitter2->setSizes({507, 260});

  // Preview.
  ui->imageLayer->OnPaint = [this](QPainter& P) {
    // The background is always filled; a message from PreviewMessage, when there is one, is drawn
    // centred and wrapped.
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
  // Clicks on the scale label pass through to the preview beneath it.
  ui->btnScale->setAttribute(Qt::WA_TransparentForMouseEvents);

  // Photo list and the drop area.
  ui->thumbList->SetRowsOnDemand(true);
  FPhotoAdder = new TvgPhotoAdder(this);
  FPhotoAdder->OnRows = [this](const QVector<TvgWatermarkItem*>& Rows) {
    for (TvgWatermarkItem* Item : Rows) Item->OnInfo = [this](TvgWatermarkItem* I) { ShowPhotoInfo(I); };
    // Only the first rows of an empty list select and render: rows that come
    // later never touch the selection (a batch started meanwhile has none).
    const bool WasEmpty = ui->thumbList->Count() == 0;
    ui->thumbList->AddItems(QVector<TvgListBoxItem*>(Rows.begin(), Rows.end()));
    if (FAddSelectsFirst && WasEmpty) AfterAdding();
  };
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
  ui->Label5->OnMouseUp = [this](QMouseEvent* E) {
    // Label5 reacts on release, while Label12 below reacts on press.
    if (E->button() == Qt::LeftButton) OpenWebPage(KHomeUrl);
  };
  ui->Label12->OnMouseDown = [this](QMouseEvent* E) {
    if (E->button() == Qt::LeftButton) OpenWebPage(KCreditsUrl);
  };

  // The Resize style reads the photo's size for its chain and shows the
  // preview of its own window at 100 %.
  SetResizeHost({[](const QWidget* Item) {
                   // The photo size comes from the main window the item sits in; an item outside a
                   // main window gets 1 × 1, so the size is never zero.
                   auto* W = qobject_cast<const TfrmWatermark*>(Item ? Item->window() : nullptr);
                   if (!W) return QSize(1, 1);
                   const TvgBitmap& Source = W->Preview().SourceBitmap();
                   return QSize(Source.Width(), Source.Height());
                 },
                 [](QWidget* Item) {
                   // The second callback sets that window's scale to 100 %; outside a main window
                   // it does nothing.
                   if (auto* W = qobject_cast<TfrmWatermark*>(Item ? Item->window() : nullptr)) W->SetScale(1.0f);
                 }});

  // The filter reports scene resizes so that PlaceOverlays can size and centre the overlays by
  // hand.
  ui->vgScene1->installEventFilter(this);
  // dragTarget is raised above its siblings so that it is drawn on top.
  ui->dragTarget->raise();
  FBatch = InstallBatchGeneration(
      *ui, *FPreview, [this] { StopRender(); }, [this] { return FDialogs->ChooseFolder(this); }, this);
  InstallStyleFile(StyleLists(), ui->btnSave, ui->btnLoad, [this]() -> TFileDialogs& { return *FDialogs; }, this);
  // Items that replace something a render may be drawing stop it first.
  LiveWindows().push_back(this);
  SetRenderStopper([] {
    // The loop walks a copy of the list, so a StopRender that changes LiveWindows does not disturb
    // the iteration.
    for (TfrmWatermark* W : std::vector<TfrmWatermark*>(LiveWindows())) W->StopRender();
  });
  FormCreate();
}

TfrmWatermark::~TfrmWatermark() {
  // The stopper is cleared when the last window goes, so it never calls into a destroyed window.
  // The render is stopped in the destructor body, before the members are destroyed.
  std::erase(LiveWindows(), this);
  if (LiveWindows().empty()) SetRenderStopper(nullptr);
  StopRender();
}

TPreviewLink TfrmWatermark::PreviewLink() {
  TPreviewLink Link;
  Link.Preview = FPreview;
  Link.SelectedPhoto = [this] { return SelectedPhoto(); };
  // Used through the preview link, for example by the crop window: it renders again, resets the
  // scale to 100 % and lays the preview out anew.
  Link.RenderAgain = [this] {
    UpdatePreview();
    SetScale(1.0f);
    LayoutPreview();
  };
  return Link;
}

TStyleLists TfrmWatermark::StyleLists() {
  return TStyleLists{ui->actionList, ui->watermarksList, [this](TvgActionItem* Item) { AddWatermarkItem(Item); }};
}

void SaveStyleFile(TfrmWatermark& Window, const QString& FileName) { SaveStyleFile(Window.StyleLists(), FileName); }
void LoadStyleFile(TfrmWatermark& Window, const QString& FileName) { LoadStyleFile(Window.StyleLists(), FileName); }

void TfrmWatermark::FormCreate() {
  ui->labelVersion->setText("Version 1.80");
  CreateStyleItems();
  Ui::TGenerationOptions* Options = ui->layoutOptions->UI();
  ui->layerThumb->setEnabled(false);
  FScale = 1.0f;
  FOffset = MakePoint(0, 0);
  const TDateFormatSettings& Fmt = DefaultFormatSettings();
  // The date formats are made safe for file names before they fill the list, and the short one is
  // selected.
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
  // Only resizes of vgScene1 are acted on; every event is still passed on to the base class.
  if (Watched == ui->vgScene1 && Event->type() == QEvent::Resize) PlaceOverlays();
  return QMainWindow::eventFilter(Watched, Event);
}

void TfrmWatermark::PlaceOverlays() {
  const QRect All = ui->vgScene1->rect();
  // All four overlays cover the whole scene. dragTarget and aboutBox are centred; for example, a
  // 300-wide target in a 1000-wide scene goes to x = 350.
  ui->Root1->setGeometry(All);
  ui->layoutAbout->setGeometry(All);
  ui->layoutIndicator->setGeometry(All);
  ui->layoutOptions->setGeometry(All);
  const QSize T = ui->dragTarget->size();
  ui->dragTarget->move((All.width() - T.width()) / 2, (All.height() - T.height()) / 2);
  const QSize A = ui->aboutBox->size();
  ui->aboutBox->move((All.width() - A.width()) / 2, (All.height() - A.height()) / 2);
  QWidget* Panel = ui->layoutOptions->UI()->rectOptions;
  // The options panel is centred only horizontally; its y is kept, so the panel's current slide
  // position stays.
  Panel->move((All.width() - Panel->width()) / 2, Panel->y());
}

void TfrmWatermark::PlacePreviewButtons() {
  const int W = ui->imageLayer->width(), H = ui->imageLayer->height();
  ui->btnScale->move(W - ui->btnScale->width() - 10, 10);
  QWidget* Row[] = {ui->btnCrop, ui->btnRotateLeft, ui->btnRotateRight, ui->btnFit, ui->btnOrigin, ui->btnCenter};
  int Total = 0;
  // Each button counts its width plus a 6-pixel gap, and 12 more widen the gap after Rotate Right
  // to 18. Six 30-pixel buttons give Total 228, so in a 600-wide layer the row starts at x = 186,
  // never less than 6.
  for (QWidget* B : Row) Total += B->width() + 6;
  Total += 12;  // a wider gap after the rotate buttons
  int X = std::max(6, (W - Total) / 2);
  for (QWidget* B : Row) {
    // The row sits 12 pixels above the bottom edge, while btnScale sits 10 pixels in from the
    // top-right corner.
    B->move(X, H - B->height() - 12);
    X += B->width() + (B == ui->btnRotateRight ? 18 : 6);
  }
}

TvgWatermarkItem* TfrmWatermark::SelectedPhoto() const {
  // Returns nullptr when nothing is selected or the selected row is not a photo item.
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
  // Watermarks get the same change handler as styles, so any edit starts a new preview render.
  Item->OnChange = [this](TvgActionItem* Sender) { ActionChange(Sender); };
}

void TfrmWatermark::AddWatermarkOfClass(const char* ClassName) {
  std::unique_ptr<TvgActionItem> Item = CreateActionItem(ClassName);
  if (!Item) return;
  AddWatermarkItem(Item.release());
  ui->editTabs->setCurrentIndex(1);
  // The new watermark is the last row, and it is selected on the watermarks tab.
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
void TfrmWatermark::btnHelpClick() { OpenWebPage(KManualUrl); }
void TfrmWatermark::HowtoUseHelp1Click() { OpenWebPage(KHomeUrl); }

void TfrmWatermark::OpenWebPage(const QString& Address) {
  // When OpenURL reports success, nothing more is done.
  if (OpenURL(Address)) return;
  // Nothing opened: say so, and give the address to open by hand.
  auto* Box = new QMessageBox(QMessageBox::Warning, "Lumirex",
                              QString("No web browser could be started. The page's address is:\n%1").arg(Address),
                              QMessageBox::Ok, this);
  Box->setObjectName("browserError");
  // The box deletes itself when closed, and open() shows it and returns at once.
  Box->setAttribute(Qt::WA_DeleteOnClose);
  Box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  QPushButton* Copy = Box->addButton("Copy Address", QMessageBox::ActionRole);
  Copy->setObjectName("btnCopyAddress");
  // Copying leaves the box open.
  Copy->disconnect();
  connect(Copy, &QPushButton::clicked, Box, [Address] { QGuiApplication::clipboard()->setText(Address); });
  Box->open();
}
void TfrmWatermark::Exit1Click() {
  // While a batch runs, the question decides, and Then closes the window and quits once the batch
  // has stopped; otherwise the program quits at once.
  if (AskToStopBatch([this] {
        close();
        QCoreApplication::quit();
      }))
    return;
  QCoreApplication::quit();
}

void TfrmWatermark::closeEvent(QCloseEvent* Event) {
  // The window stays while the batch runs on; nothing may go on writing
  // once it is gone.
  if (AskToStopBatch([this] { close(); })) {
    // Ignoring the event keeps the window open; the Then passed in closes it again once the batch
    // has stopped.
    Event->ignore();
    return;
  }
  QMainWindow::closeEvent(Event);
}

bool TfrmWatermark::AskToStopBatch(std::function<void()> Then) {
  // False means nothing holds the close back. True means the caller must wait, because a stop is
  // under way or the question is open.
  if (!FBatch || !FBatch->Running()) return false;
  // Stopping already: the window closes once the batch has ended.
  if (FBatch->Stopping()) return true;
  // A question already asked is brought to the front instead of opening a second one.
  if (FStopQuestion) {
    FStopQuestion->raise();
    FStopQuestion->activateWindow();
    return true;
  }
  auto* Box = new QMessageBox(QMessageBox::Question, "Lumirex",
                              "Photos are still being generated. Stop the batch and close Lumirex?",
                              QMessageBox::NoButton, this);
  Box->setObjectName("stopBatchQuestion");
  Box->setInformativeText("The files already written stay; the photos under way get no file.");
  Box->setAttribute(Qt::WA_DeleteOnClose);
  QPushButton* Stop = Box->addButton("Stop", QMessageBox::DestructiveRole);
  Stop->setObjectName("btnStopBatch");
  QPushButton* Continue = Box->addButton("Continue", QMessageBox::RejectRole);
  Continue->setObjectName("btnContinueBatch");
  // Continue is both the default and the escape button, so Enter or Esc lets the batch go on.
  Box->setDefaultButton(Continue);
  Box->setEscapeButton(Continue);
  // Where the batch has ended meanwhile, "Stop" closes all the same.
  connect(Stop, &QPushButton::clicked, this, [this, Then = std::move(Then)] { FBatch->Stop(Then); });
  FStopQuestion = Box;
  Box->open();
  return true;
}

// ---------------------------------------------------------------------------
// Render thread

TRenderJob TfrmWatermark::TakeRenderJob(TvgWatermarkItem* Item) {
  TRenderJob Job;
  // Without a photo, the job carries only the style and watermark snapshots.
  if (Item) Job.Photo = Item->TakeSnapshot();
  TakeItemSnapshots(*ui->actionList, *ui->watermarksList, Job);
  return Job;
}

void TfrmWatermark::StopRender() {
  FPreview->Stop();
  // Nothing renders now; a new render shows the indicator again.
  ui->UpdateIndicator->hide();
}

void TfrmWatermark::UpdatePreview() {
  if (!SelectedPhoto()) return;
  // The previous render is stopped before the new one starts.
  StopRender();
  TvgWatermarkItem* Item = SelectedPhoto();
  if (!Item) return;
  ui->UpdateIndicator->show();
  // The indicator stays up until PreviewRendered or StopRender hides it.
  FPreview->Start(Item, TakeRenderJob(Item));
}

void TfrmWatermark::ActionChange(TvgActionItem*) { UpdatePreview(); }

void TfrmWatermark::PreviewRendered() {
  // The indicator is hidden first, then the finished picture is laid out.
  ui->UpdateIndicator->hide();
  LayoutPreview();
}
