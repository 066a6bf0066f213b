// The photo list's rows and their machinery: the photo item with its
// thumbnail, the pool the thumbnails load on, and the adder that reads new
// photos on a few threads.
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

#include "vg_bitmap_image.h"
#include "vg_filter.h"
#include "vg_label.h"
#include "wactions.h"

// ---------------------------------------------------------------------------
// Thumbnails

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
// Loads one thumbnail on the pool and hands the picture to its row on the
// main thread. A row removed in the meantime gets nothing; a row hidden
// before the load began is skipped, so that the rows in view come first.
class TImageThread : public QRunnable {
 public:
  TImageThread(TvgWatermarkItem* Item, std::shared_ptr<std::atomic<bool>> Wanted, const QSize& Fit,
               bool UseEmbedded)
      : FItem(Item), FWanted(std::move(Wanted)), FFileName(Item->FileName.toStdString()),
        FFitWidth(static_cast<float>(std::max(Fit.width(), 16))),
        FFitHeight(static_cast<float>(std::max(Fit.height(), 16))), FUseEmbedded(UseEmbedded) {}

  void run() override {
    LowerCurrentThreadPriority(10);
    QImage Picture;
    bool Skipped = !FWanted->load();
    if (!Skipped) {
      try {
        TvgBitmap Bitmap(0, 0);
        Bitmap.LoadThumbnailFromFile(FFileName, FFitWidth, FFitHeight, FUseEmbedded);
        Picture = BitmapImage(Bitmap).copy();
      } catch (...) {
        // an unreadable file keeps its empty thumbnail
      }
    }
    QPointer<TvgWatermarkItem> Item = FItem;
    QMetaObject::invokeMethod(
        qApp, [Item, Picture, Skipped] {
          if (Item) Item->ThumbnailLoadedOnMain(Picture, Skipped);
        },
        Qt::QueuedConnection);
  }

 private:
  QPointer<TvgWatermarkItem> FItem;
  std::shared_ptr<std::atomic<bool>> FWanted;
  std::string FFileName;
  float FFitWidth, FFitHeight;
  bool FUseEmbedded;
};

// Later requests run first: they are for the rows the user looks at now.
int NextThumbnailPriority() {
  static int Counter = 0;
  if (Counter < std::numeric_limits<int>::max()) ++Counter;
  return Counter;
}
}  // namespace

TvgThumbnail::TvgThumbnail(QWidget* Parent) : QWidget(Parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

TvgThumbnail::~TvgThumbnail() = default;

void TvgThumbnail::SetPicture(const QImage& Picture) {
  FPicture = Picture;
  UpdateShown();
}

void TvgThumbnail::SetRotation(int Degrees) {
  if (Degrees == FRotation) return;
  FRotation = Degrees;
  UpdateShown();
}

void TvgThumbnail::SetMirror(bool AMirror) {
  if (AMirror == FMirror) return;
  FMirror = AMirror;
  UpdateShown();
}

void TvgThumbnail::UpdateShown() {
  const int Turn = ((FRotation % 360) + 360) % 360;
  FShown = FPicture;
  if (FPicture.isNull()) {
    update();
    return;
  }
  if (FMirror) FShown = FShown.mirrored(true, false);
  if (Turn != 0) FShown = FShown.transformed(QTransform().rotate(Turn));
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

TvgPhotoFacts ReadPhotoFacts(const QString& FileName) {
  TvgPhotoFacts Facts;
  const TvgPoint Size = CreateDefaultFilter()->GetImageSize(FileName.toStdString());
  Facts.ImageWidth = Size.X;
  Facts.ImageHeight = Size.Y;
  TDateTime FileDate = 0;
  if (FileModificationDate(FileName.toStdString(), FileDate)) Facts.ImageDate = FileDate;
  ReadPhotoMetadata(FileName, Facts);
  return Facts;
}

TvgWatermarkItem::TvgWatermarkItem(const QString& AFileName, QWidget* Parent)
    : TvgWatermarkItem(AFileName, ReadPhotoFacts(AFileName), Parent) {}

TvgWatermarkItem::TvgWatermarkItem(const QString& AFileName, TvgPhotoFacts Facts, QWidget* Parent)
    : TvgListBoxItem(Parent), FWanted(std::make_shared<std::atomic<bool>>(false)) {
  setProperty("vgstyle", "thumbitemstyle");
  setFixedHeight(KRowHeight);
  FileName = AFileName;
  ImageWidth = Facts.ImageWidth;
  ImageHeight = Facts.ImageHeight;
  Rotation = Facts.Rotation;
  Mirror = Facts.Mirror;
  ImageDate = Facts.ImageDate;
  // Copied here, so that nothing of the reading thread's memory stays held.
  Tags.reserve(Facts.Tags.size());
  for (const QString& T : std::as_const(Facts.Tags)) Tags << QString(T.constData(), T.size());
  HasExif = Facts.HasExif;
}

TvgWatermarkItem::~TvgWatermarkItem() { FWanted->store(false); }

QString TvgWatermarkItem::NameText() const { return QFileInfo(FileName).fileName(); }

QString TvgWatermarkItem::TypeText() const {
  const QString Ext = NameText().contains('.') ? FileName.mid(FileName.lastIndexOf('.') + 1) : QString();
  return Ext.left(100).toUpper() + " File";
}

QString TvgWatermarkItem::SizeText() const {
  return QString::number(static_cast<long long>(std::trunc(ImageWidth))) + "x" +
         QString::number(static_cast<long long>(std::trunc(ImageHeight)));
}

void TvgWatermarkItem::BuildControls() {
  if (Thumbnail) return;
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
  Thumbnail->SetRotation(Rotation);
  Thumbnail->SetMirror(Mirror);
  Thumbnail->SetPicture(FThumbnailPicture);
  if (!FThumbnailTried && !FThumbnailLoading) Thumbnail->PendingFileName = FileName;
  Thumbnail->OnPaint = [this](TvgThumbnail* Sender) { ThumbnailPaint(Sender); };
  Row->addWidget(Frame);

  // Name, type and size, top to bottom.
  auto* Texts = new QVBoxLayout;
  Texts->setContentsMargins(0, 2, 0, 0);
  Texts->setSpacing(0);
  NameLabel = RowLabel(this, NameText(), 1, "NameLabel");
  TypeLabel = RowLabel(this, TypeText(), 0.7, "TypeLabel");
  SizeLabel = RowLabel(this, SizeText(), 0.7, "SizeLabel");
  Texts->addWidget(NameLabel);
  Texts->addWidget(TypeLabel);
  Texts->addWidget(SizeLabel);
  Texts->addStretch(1);
  Row->addLayout(Texts, 1);

  InfoButton = new QPushButton("Info", this);
  InfoButton->setObjectName("InfoButton");
  InfoButton->setGeometry(Frame->width() + 8, 46, 70, 18);
  InfoButton->setVisible(HasExif);
  connect(InfoButton, &QPushButton::clicked, this, [this] { InfoClick(); });
}

void TvgWatermarkItem::DropControls() {
  if (!Thumbnail) return;
  delete layout();
  for (QWidget* Child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete Child;
  Thumbnail = nullptr;
  TypeLabel = SizeLabel = NameLabel = nullptr;
  InfoButton = nullptr;
}

void TvgWatermarkItem::RowShown() {
  FWanted->store(true);
  BuildControls();
}

namespace {
// Rows out of view whose thumbnail picture is kept, the longest out of view
// first. Beyond the limit the oldest lets its picture go and loads it again
// when it comes back: scrolling through a long list holds a bounded number
// of pictures.
std::size_t KeptThumbnails = 2000;
struct THiddenRow {
  QPointer<TvgWatermarkItem> Row;
  std::uint64_t Stamp;  // the row's hiding this entry stands for
};
std::deque<THiddenRow>& HiddenWithPicture() {
  static std::deque<THiddenRow> Rows;
  return Rows;
}
}  // namespace

void TvgWatermarkItem::SetKeptThumbnails(std::size_t Count) { KeptThumbnails = Count; }

void TvgWatermarkItem::RowHidden() {
  FWanted->store(false);
  DropControls();
  if (FThumbnailPicture.isNull()) return;
  static std::uint64_t Stamps = 0;
  FHiddenStamp = ++Stamps;
  auto& Kept = HiddenWithPicture();
  Kept.push_back({this, FHiddenStamp});
  while (Kept.size() > KeptThumbnails) {
    const THiddenRow Oldest = Kept.front();
    Kept.pop_front();
    // Only a row still out of view since that hiding.
    if (Oldest.Row && !Oldest.Row->HasControls() && Oldest.Row->FHiddenStamp == Oldest.Stamp)
      Oldest.Row->DropThumbnailPicture();
  }
}

void TvgWatermarkItem::DropThumbnailPicture() {
  if (FThumbnailLoading) return;
  FThumbnailPicture = QImage();
  FThumbnailTried = false;
}

void TvgWatermarkItem::showEvent(QShowEvent* E) {
  // A row in a list that shows every row, or on its own.
  if (!Thumbnail) RowShown();
  TvgListBoxItem::showEvent(E);
}

void TvgWatermarkItem::RotationChanged() {
  if (Thumbnail) Thumbnail->SetRotation(Rotation);
}

TvgPhotoSnapshot TvgWatermarkItem::TakeSnapshot() {
  TvgPhotoSnapshot S;
  S.Source = this;
  S.FileName = FileName.toStdString();
  S.DisplayName = FileName;
  S.ImageWidth = ImageWidth;
  S.ImageHeight = ImageHeight;
  S.Rotation = Rotation;
  S.Mirror = Mirror;
  S.Crop = Crop;
  S.CropRect = CropRect;
  S.ImageDate = ImageDate;
  S.Tags = Tags;
  return S;
}

void TvgWatermarkItem::ThumbnailPaint(TvgThumbnail* Sender) {
  if (Sender->PendingFileName.isEmpty()) return;
  Sender->PendingFileName.clear();
  FThumbnailLoading = true;
  FWanted->store(true);
  // Loaded at the size it is shown at.
  ThumbnailPool().start(new TImageThread(this, FWanted, Sender->size(), true), NextThumbnailPriority());
}

void TvgWatermarkItem::ThumbnailLoadedOnMain(const QImage& Picture, bool Skipped) {
  FThumbnailLoading = false;
  if (Skipped) {
    // Scrolled away before its turn: loaded when it is painted again.
    if (Thumbnail) {
      Thumbnail->PendingFileName = FileName;
      Thumbnail->update();
    }
    return;
  }
  FThumbnailTried = true;
  FThumbnailPicture = Picture;
  if (Thumbnail) Thumbnail->SetPicture(Picture);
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

// ---------------------------------------------------------------------------
// TvgPhotoAdder

namespace {
// Files read by one task, and handed over as one batch of rows.
constexpr int KReadChunk = 32;
// The longest time in ms one turn of handing over rows takes.
constexpr qint64 KHandOverSlice = 20;

QThreadPool& PhotoReaderPool() {
  static QThreadPool* Pool = [] {
    auto* P = new QThreadPool;
    P->setMaxThreadCount(std::clamp(QThread::idealThreadCount() - 2, 2, 6));
    P->setExpiryTimeout(5000);
    return P;
  }();
  return *Pool;
}
}  // namespace

struct TvgPhotoAdder::TState {
  std::atomic<bool> Cancelled{false};
};

TvgPhotoAdder::TvgPhotoAdder(QObject* Parent) : QObject(Parent), FState(std::make_shared<TState>()) {}

TvgPhotoAdder::~TvgPhotoAdder() { FState->Cancelled = true; }

void TvgPhotoAdder::Cancel() {
  FState->Cancelled = true;
  FState = std::make_shared<TState>();
  FFiles.clear();
  FReady.clear();
  FHanded = FQueued = 0;
}

void TvgPhotoAdder::Add(const QStringList& Files) {
  if (Files.isEmpty()) return;
  FFiles += Files;
  const QPointer<TvgPhotoAdder> Self = this;
  const std::shared_ptr<TState> State = FState;
  while (FQueued < FFiles.size()) {
    const int Start = FQueued;
    const QStringList Names = FFiles.mid(Start, KReadChunk);
    FQueued += static_cast<int>(Names.size());
    PhotoReaderPool().start([Self, State, Start, Names] {
      LowerCurrentThreadPriority(5);
      std::vector<TvgPhotoFacts> Facts;
      Facts.reserve(static_cast<std::size_t>(Names.size()));
      for (const QString& Name : Names) {
        if (State->Cancelled) return;
        Facts.push_back(ReadPhotoFacts(Name));
      }
      QMetaObject::invokeMethod(
          qApp, [Self, State, Start, Facts = std::move(Facts)]() mutable {
            if (Self && Self->FState == State) Self->ChunkRead(Start, std::move(Facts));
          },
          Qt::QueuedConnection);
    });
  }
}

void TvgPhotoAdder::ChunkRead(int Start, std::vector<TvgPhotoFacts> Facts) {
  FReady.emplace(Start, std::move(Facts));
  if (FHandOverPending) return;
  FHandOverPending = true;
  // Through a timer, so that input and painting get their turn between the
  // hand-overs of many chunks read in the meantime.
  QTimer::singleShot(0, this, [this] { HandOver(); });
}

void TvgPhotoAdder::HandOver() {
  FHandOverPending = false;
  QElapsedTimer Clock;
  Clock.start();
  // In the files' order: a chunk waits for the ones before it.
  for (auto It = FReady.find(FHanded); It != FReady.end(); It = FReady.find(FHanded)) {
    if (Clock.elapsed() >= KHandOverSlice) {
      // The rest on a later turn of the event loop.
      FHandOverPending = true;
      QTimer::singleShot(0, this, [this] { HandOver(); });
      return;
    }
    QVector<TvgWatermarkItem*> Rows;
    Rows.reserve(static_cast<qsizetype>(It->second.size()));
    for (TvgPhotoFacts& F : It->second) Rows.append(new TvgWatermarkItem(FFiles[FHanded + Rows.size()], std::move(F)));
    FHanded += static_cast<int>(Rows.size());
    FReady.erase(It);
    if (!Busy()) {
      FFiles.clear();
      FHanded = FQueued = 0;
    }
    const std::shared_ptr<TState> State = FState;
    if (OnRows) OnRows(Rows);
    // The handler may have cancelled the rest.
    if (State != FState) return;
  }
}
