#include "wactions.h"

#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRunnable>
#include <QThreadPool>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#ifdef __linux__
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "vg_checkbox.h"
#include "vg_label.h"
#include "vg_filter.h"
#include "vg_typedstream.h"

// ---------------------------------------------------------------------------
// Snapshots

TvgActionSnapshot::TvgActionSnapshot(const TvgActionItem& Item)
    : FOwner(const_cast<TvgActionItem*>(&Item)), FIsBackground(Item.IsBackground) {}

void TvgActionSnapshot::HandBack(std::function<void(TvgActionItem&)> F) const {
  QPointer<TvgActionItem> Owner = FOwner;
  QMetaObject::invokeMethod(
      qApp, [Owner, F = std::move(F)] {
        if (Owner) F(*Owner);
      },
      Qt::QueuedConnection);
}

namespace {
// The base item has no drawing of its own: applying it is an error, which
// ends the render like any other failure of an item.
class TAbstractActionSnapshot : public TvgActionSnapshot {
 public:
  using TvgActionSnapshot::TvgActionSnapshot;
  void Apply(const TvgPhotoSnapshot*, TvgBitmap&, TvgRect&) override {
    throw std::logic_error("Abstract error: TvgActionItem.Apply");
  }
};
}  // namespace

// ---------------------------------------------------------------------------
// TvgActionItem

TvgActionItem::TvgActionItem(QWidget* Parent) : TvgListBoxItem(Parent) {
  setProperty("vgstyle", "panelstyle");
  FLayout = new QVBoxLayout(this);
  FLayout->setContentsMargins(2, 2, 2, 2);
  FLayout->setSpacing(2);
  Header = new QFrame(this);
  Header->setObjectName("Header");
  Header->setFixedHeight(18);
  Header->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  FLayout->addWidget(Header);
}

TvgActionItem::~TvgActionItem() = default;

void TvgActionItem::BuildStyleHeader(const QString& ATitle, int PanelHeight) {
  auto* L = new QHBoxLayout(Header);
  L->setContentsMargins(5, 1, 0, 0);
  auto* Box = new TvgCheckBox(ATitle, Header);
  Box->setObjectName("Eye");
  Box->setProperty("vgstyle", "eyecheckboxstyle");
  L->addWidget(Box);
  Eye = Box;
  connect(Box, &TvgCheckBox::Change, this, [this, Box] { EyeChange(Box); });
  setFixedHeight(PanelHeight);
}

void TvgActionItem::BuildWatermarkHeader(const QString& ATitle, int PanelHeight) {
  setProperty("vgstyle", "eyelistboxitemstyle");
  auto* L = new QHBoxLayout(Header);
  L->setContentsMargins(5, 1, 0, 0);
  auto* Label = new QLabel(ATitle, Header);
  Label->setObjectName("Eye");
  Label->setAttribute(Qt::WA_TransparentForMouseEvents);
  L->addWidget(Label, 1);
  Eye = Label;
  FCloseButton = new QPushButton(QString::fromUtf8("\u00d7"), Header);
  FCloseButton->setObjectName("CloseButton");
  FCloseButton->setFixedSize(18, 18);
  FCloseButton->setToolTip("Remove this watermark");
  L->addWidget(FCloseButton, 0, Qt::AlignRight | Qt::AlignTop);
  connect(FCloseButton, &QPushButton::clicked, this, [this] { Delete(FCloseButton); });
  Active = true;
  setFixedHeight(PanelHeight);
}

QWidget* TvgActionItem::AddSettingRow(const QString& Caption, QWidget* Control, int CaptionWidth) {
  auto* Row = new QWidget(this);
  Row->setFixedHeight(20);
  auto* L = new QHBoxLayout(Row);
  L->setContentsMargins(5, 0, 5, 0);
  L->setSpacing(5);
  auto* Label = new QLabel(Caption, Row);
  Label->setFixedWidth(CaptionWidth);
  Label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  Label->setProperty("vgstyle", "captionstyle");
  L->addWidget(Label);
  Control->setParent(Row);
  L->addWidget(Control, 1);
  FLayout->addWidget(Row);
  return Row;
}

TvgCheckBox* TvgActionItem::EyeCheckBox() const { return qobject_cast<TvgCheckBox*>(Eye); }

QString TvgActionItem::Title() const {
  if (auto* B = qobject_cast<QAbstractButton*>(Eye)) return B->text();
  if (auto* L = qobject_cast<QLabel*>(Eye)) return L->text();
  return QString();
}

void TvgActionItem::DoChange(QObject*) {
  if (!Updating && OnChange) OnChange(this);
}

void TvgActionItem::Delete(QObject*) {
  if (TvgListBox* List = ListBox()) List->RemoveItem(this);
  hide();
  DoChange(this);
  // The close button that called us is still on the stack.
  deleteLater();
}

void TvgActionItem::EyeChange(QObject*) {
  Active = !Active;
  UpdateEnabled();
  DoChange(this);
}

void TvgActionItem::UpdateEnabled() {
  TvgCheckBox* Box = EyeCheckBox();
  if (!Box) return;
  const bool On = Box->IsChecked();
  for (QObject* C : children()) {
    auto* W = qobject_cast<QWidget*>(C);
    if (!W || W == Header || W == Eye) continue;
    W->setEnabled(On);
  }
}

void TvgActionItem::SaveToWriter(TWriter& Writer) {
  if (TvgCheckBox* Box = EyeCheckBox()) Writer.WriteBoolean(Box->IsChecked());
}

void TvgActionItem::LoadFromReader(TReader& Reader) {
  // Setting the eye through the check box runs EyeChange when the state differs.
  if (TvgCheckBox* Box = EyeCheckBox()) Box->SetIsChecked(Reader.ReadBoolean());
}

std::unique_ptr<TvgActionSnapshot> TvgActionItem::TakeSnapshot() const {
  return std::make_unique<TAbstractActionSnapshot>(*this);
}

std::unique_ptr<TvgActionItem> CreateActionItem(const std::string& ClassName) {
  const TRegisteredClass* C = FindClass(ClassName);
  if (!C || C->Category != KItemCategory) return nullptr;
  std::unique_ptr<TPersistent> P = C->Create();
  auto* Item = dynamic_cast<TvgActionItem*>(P.get());
  if (!Item) return nullptr;
  P.release();
  return std::unique_ptr<TvgActionItem>(Item);
}

namespace {
std::function<void()>& RenderStopper() {
  static std::function<void()> Stopper;
  return Stopper;
}
}  // namespace

void SetRenderStopper(std::function<void()> Stopper) { RenderStopper() = std::move(Stopper); }

void StopRunningRender() {
  if (RenderStopper()) RenderStopper()();
}

// ---------------------------------------------------------------------------
// Thumbnails

void LowerCurrentThreadPriority(int NiceValue) {
#ifdef __linux__
  // On Linux the nice value is per thread.
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), NiceValue);
#else
  (void)NiceValue;
  QThread::currentThread()->setPriority(QThread::LowestPriority);
#endif
}

QThreadPool& ThumbnailPool() {
  static QThreadPool* Pool = [] {
    auto* P = new QThreadPool;
    P->setMaxThreadCount(std::clamp(QThread::idealThreadCount() / 2, 2, 4));
    P->setStackSize(4 * 1024 * 1024);
    P->setExpiryTimeout(5000);
    return P;
  }();
  return *Pool;
}

namespace {
// Loads one thumbnail on the pool and hands the picture to its control on the
// main thread; a row removed in the meantime gets nothing.
class TImageThread : public QRunnable {
 public:
  TImageThread(TvgThumbnail* Image, const QString& FileName, bool UseEmbedded)
      : FImage(Image), FAlive(Image->Alive()), FFileName(FileName.toStdString()),
        FFitWidth(static_cast<float>(std::max(Image->width(), 16))),
        FFitHeight(static_cast<float>(std::max(Image->height(), 16))),
        FUseEmbedded(UseEmbedded) {}

  void run() override {
    LowerCurrentThreadPriority(10);
    if (!FAlive->load()) return;
    QImage Picture;
    try {
      TvgBitmap Bitmap(0, 0);
      Bitmap.LoadThumbnailFromFile(FFileName, FFitWidth, FFitHeight, FUseEmbedded);
      if (!FAlive->load()) return;
      Picture = QImage(reinterpret_cast<const uchar*>(Bitmap.Bits()), Bitmap.Width(), Bitmap.Height(),
                       Bitmap.Width() * 4, QImage::Format_RGBA8888_Premultiplied)
                    .copy();
    } catch (...) {
      return;  // an unreadable file keeps its empty thumbnail
    }
    QPointer<TvgThumbnail> Image = FImage;
    QMetaObject::invokeMethod(
        qApp, [Image, Picture] {
          if (Image) Image->SetPicture(Picture);
        },
        Qt::QueuedConnection);
  }

 private:
  QPointer<TvgThumbnail> FImage;
  std::shared_ptr<std::atomic<bool>> FAlive;
  std::string FFileName;
  float FFitWidth, FFitHeight;
  bool FUseEmbedded;
};
}  // namespace

TvgThumbnail::TvgThumbnail(QWidget* Parent)
    : QWidget(Parent), FAlive(std::make_shared<std::atomic<bool>>(true)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

TvgThumbnail::~TvgThumbnail() { FAlive->store(false); }

void TvgThumbnail::SetPicture(const QImage& Picture) {
  FPicture = Picture;
  UpdateShown();
}

void TvgThumbnail::SetRotation(int Degrees) {
  if (Degrees == FRotation) return;
  FRotation = Degrees;
  UpdateShown();
}

void TvgThumbnail::UpdateShown() {
  const int Turn = ((FRotation % 360) + 360) % 360;
  FShown = Turn == 0 || FPicture.isNull() ? FPicture : FPicture.transformed(QTransform().rotate(Turn));
  update();
}

void TvgThumbnail::paintEvent(QPaintEvent*) {
  if (OnPaint && !PendingFileName.isEmpty()) OnPaint(this);
  if (FShown.isNull() || FPicture.width() <= 1) return;
  QPainter P(this);
  P.setRenderHint(QPainter::SmoothPixmapTransform);
  QSizeF S = FShown.size();
  S.scale(QSizeF(size()), Qt::KeepAspectRatio);
  if (S.width() > FShown.width()) S = FShown.size();  // never enlarged
  const QRectF R((width() - S.width()) / 2, (height() - S.height()) / 2, S.width(), S.height());
  P.drawImage(R, FShown);
}

// ---------------------------------------------------------------------------
// TvgWatermarkItem

namespace {
constexpr int KRowHeight = 70;

// Long texts are cut with an ellipsis, so that a row never grows wider than
// the list (which would let the list scroll sideways).
QLabel* RowLabel(QWidget* Parent, const QString& Text, qreal Opacity, const char* Name) {
  auto* L = new TvgElidedLabel(Text, Parent);
  L->setObjectName(Name);
  L->setWordWrap(false);
  L->setAttribute(Qt::WA_TransparentForMouseEvents);
  L->setTextFormat(Qt::PlainText);
  L->setProperty("dim", Opacity < 1);
  return L;
}
}  // namespace

TvgWatermarkItem::TvgWatermarkItem(const QString& AFileName, QWidget* Parent) : TvgListBoxItem(Parent) {
  setProperty("vgstyle", "thumbitemstyle");
  setFixedHeight(KRowHeight);
  auto* Row = new QHBoxLayout(this);
  Row->setContentsMargins(2, 2, 2, 2);
  Row->setSpacing(6);

  // Thumbnail frame and the thumbnail inside it.
  auto* Frame = new QFrame(this);
  Frame->setObjectName("thumbFrame");
  Frame->setFixedWidth(10 + KRowHeight);
  Frame->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* FrameLayout = new QVBoxLayout(Frame);
  FrameLayout->setContentsMargins(2, 2, 2, 2);
  Thumbnail = new TvgThumbnail(Frame);
  Thumbnail->setObjectName("Thumbnail");
  FrameLayout->addWidget(Thumbnail);
  Thumbnail->PendingFileName = AFileName;
  Thumbnail->OnPaint = [this](TvgThumbnail* Sender) { ThumbnailPaint(Sender); };
  Row->addWidget(Frame);

  // Name, type and size, top to bottom.
  auto* Texts = new QVBoxLayout;
  Texts->setContentsMargins(0, 2, 0, 0);
  Texts->setSpacing(0);
  const QFileInfo Info(AFileName);
  const QString Ext = Info.fileName().contains('.') ? AFileName.mid(AFileName.lastIndexOf('.') + 1) : QString();
  const TvgPoint Size = CreateDefaultFilter()->GetImageSize(AFileName.toStdString());
  NameLabel = RowLabel(this, Info.fileName(), 1, "NameLabel");
  TypeLabel = RowLabel(this, Ext.left(100).toUpper() + " File", 0.7, "TypeLabel");
  SizeLabel = RowLabel(this,
                       QString::number(static_cast<long long>(std::trunc(Size.X))) + "x" +
                           QString::number(static_cast<long long>(std::trunc(Size.Y))),
                       0.7, "SizeLabel");
  Texts->addWidget(NameLabel);
  Texts->addWidget(TypeLabel);
  Texts->addWidget(SizeLabel);
  Texts->addStretch(1);
  Row->addLayout(Texts, 1);

  InfoButton = new QPushButton("Info", this);
  InfoButton->setObjectName("InfoButton");
  InfoButton->setGeometry(Frame->width() + 8, 46, 70, 18);
  InfoButton->hide();
  connect(InfoButton, &QPushButton::clicked, this, [this] { InfoClick(); });

  FileName = AFileName;
  ImageWidth = Size.X;
  ImageHeight = Size.Y;
  TDateTime FileDate = 0;
  if (FileModificationDate(AFileName.toStdString(), FileDate)) ImageDate = FileDate;
  ReadPhotoMetadata(*this);
  Thumbnail->SetRotation(Rotation);
}

TvgWatermarkItem::~TvgWatermarkItem() = default;

TvgPhotoSnapshot TvgWatermarkItem::TakeSnapshot() {
  TvgPhotoSnapshot S;
  S.Source = this;
  S.FileName = FileName.toStdString();
  S.DisplayName = FileName;
  S.ImageWidth = ImageWidth;
  S.ImageHeight = ImageHeight;
  S.Rotation = Rotation;
  S.Crop = Crop;
  S.CropRect = CropRect;
  S.ImageDate = ImageDate;
  S.Tags = Tags;
  return S;
}

void TvgWatermarkItem::ThumbnailPaint(TvgThumbnail* Sender) {
  if (Sender->PendingFileName.isEmpty()) return;
  auto* Load = new TImageThread(Sender, Sender->PendingFileName, true);
  Sender->PendingFileName.clear();
  ThumbnailPool().start(Load);
}

void TvgWatermarkItem::InfoClick() {
  if (OnInfo) OnInfo(this);
}

QString TvgWatermarkItem::TagLine(const std::string& Description, const std::string& Value) {
  // The value is UTF-8; every byte that does not belong to a valid sequence
  // reads as a question mark.
  QString Text;
  const auto* P = reinterpret_cast<const unsigned char*>(Value.data());
  const std::size_t N = Value.size();
  std::size_t i = 0;
  while (i < N) {
    const unsigned char C = P[i];
    int Len = 0;
    char32_t Code = 0, MinCode = 0;
    if (C < 0x80) { Len = 1; Code = C; }
    else if ((C & 0xE0) == 0xC0) { Len = 2; Code = C & 0x1F; MinCode = 0x80; }
    else if ((C & 0xF0) == 0xE0) { Len = 3; Code = C & 0x0F; MinCode = 0x800; }
    else if ((C & 0xF8) == 0xF0) { Len = 4; Code = C & 0x07; MinCode = 0x10000; }
    bool Ok = Len > 0 && i + Len <= N;
    for (int k = 1; Ok && k < Len; ++k) {
      if ((P[i + k] & 0xC0) != 0x80) Ok = false;
      else Code = (Code << 6) | (P[i + k] & 0x3F);
    }
    if (Ok && Len > 1 && (Code < MinCode || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF))) Ok = false;
    if (!Ok) {
      Text += QLatin1Char('?');
      ++i;
      continue;
    }
    Text += QString::fromUcs4(&Code, 1);
    i += Len;
  }
  return QString::fromLatin1(Description.data(), static_cast<qsizetype>(Description.size())) + "=" + Text;
}

float ReadFloatSetting(TReader& Reader) {
  const float V = static_cast<float>(Reader.ReadFloat());
  if (std::isnan(V)) throw EReadError("Invalid property value");
  return V;
}
