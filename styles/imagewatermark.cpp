#include "imagewatermark.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <cmath>

#include "bmpdsgn.h"
#include "codecs.h"
#include "effectstyles.h"
#include "placement.h"
#include "vg_bitmap.h"
#include "vg_canvas.h"
#include "vg_trackbar.h"
#include "vg_typedstream.h"

// ---------------------------------------------------------------------------
// The picture box

namespace {
// The shown copy is at most this large: the picture itself may be large.
constexpr int KShownWidth = 640, KShownHeight = 220;
}  // namespace

TvgImageBox::TvgImageBox(QWidget* Parent) : QWidget(Parent) { setCursor(Qt::PointingHandCursor); }

void TvgImageBox::SetPicture(const TvgBitmap& B) {
  const QImage Whole(reinterpret_cast<const uchar*>(B.Bits()), B.Width(), B.Height(), B.Width() * 4,
                     QImage::Format_RGBA8888_Premultiplied);
  FShown = (B.Width() > KShownWidth || B.Height() > KShownHeight)
               ? Whole.scaled(KShownWidth, KShownHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation)
               : Whole.copy();
  update();
}

void TvgImageBox::paintEvent(QPaintEvent*) {
  if (FShown.isNull() || FShown.width() * FShown.height() <= 1) return;
  QPainter P(this);
  P.setRenderHint(QPainter::SmoothPixmapTransform);
  QSizeF S = FShown.size();
  S.scale(QSizeF(size()) - QSizeF(8, 8), Qt::KeepAspectRatio);
  P.drawImage(QRectF((width() - S.width()) / 2, (height() - S.height()) / 2, S.width(), S.height()), FShown);
}

void TvgImageBox::mouseReleaseEvent(QMouseEvent*) { emit MouseUp(); }

namespace {

// ---------------------------------------------------------------------------
// Drawing

class TImageSnapshot : public TvgPlacedSnapshot {
 public:
  TImageSnapshot(const TvgImageWatermark& Item, std::shared_ptr<const TvgBitmap> Picture)
      : TvgPlacedSnapshot(Item, *Item.Placement), FPicture(std::move(Picture)), FScale(Item.scaleValue()),
        FOpac(Item.opacValue()) {}

  void Apply(const TvgPhotoSnapshot*, TvgBitmap& Bitmap, TvgRect&) override {
    if (FPicture->PixelCount() == 0) return;
    // One copy of the picture, drawn as often as the placement asks.
    TvgBitmap Copy(1, 1);
    Copy.Assign(*FPicture);
    const float CW = static_cast<float>(Copy.Width()), CH = static_cast<float>(Copy.Height());
    const float W = static_cast<float>(std::trunc(static_cast<long double>(CW) * FScale));
    const float H = static_cast<float>(std::trunc(static_cast<long double>(CH) * FScale));
    const TvgRect Whole = MakeRect(0, 0, CW, CH);
    Place(Bitmap, W, H, [&](const TvgRect& R) { Bitmap.Canvas().DrawBitmap(Copy, Whole, R, FOpac, false); });
  }

 private:
  std::shared_ptr<const TvgBitmap> FPicture;
  float FScale, FOpac;
};

QLabel* RowCaption(const QString& Text, QWidget* Parent) {
  auto* L = new QLabel(Text, Parent);
  L->setFixedWidth(70);
  L->setWordWrap(false);
  L->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  L->setProperty("vgstyle", "captionstyle");
  return L;
}

}  // namespace

// ---------------------------------------------------------------------------
// The panel

TvgImageWatermark::TvgImageWatermark(QWidget* Parent)
    : TvgActionItem(Parent), FPicture(std::make_shared<const TvgBitmap>(1, 1)) {
  BuildWatermarkHeader("Image Watermark", 320);

  // The picture box: "Select Image..." over the picture, both filling it.
  auto* BoxRow = new QWidget(this);
  BoxRow->setFixedHeight(5 + 110);
  auto* BoxLayout = new QHBoxLayout(BoxRow);
  BoxLayout->setContentsMargins(5, 5, 5, 0);
  auto* Box = new QFrame(BoxRow);
  Box->setObjectName("pictureBox");
  Box->setStyleSheet("QFrame#pictureBox { background: rgba(0, 0, 0, 48); border: none; border-radius: 5px; }");
  auto* Stack = new QStackedLayout(Box);
  Stack->setStackingMode(QStackedLayout::StackAll);
  SelectLabel = new QLabel("Select Image...", Box);
  SelectLabel->setObjectName("SelectLabel");
  SelectLabel->setWordWrap(false);
  SelectLabel->setAlignment(Qt::AlignCenter);
  SelectLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
  Image = new TvgImageBox(Box);
  Image->setObjectName("Image");
  Image->SetPicture(*FPicture);
  connect(Image, &TvgImageBox::MouseUp, this, &TvgImageWatermark::ImageMouseUp);
  Stack->addWidget(Image);
  Stack->addWidget(SelectLabel);
  SelectLabel->raise();
  BoxLayout->addWidget(Box);
  PanelLayout()->addWidget(BoxRow);

  // The mode box with the placement tabs.
  auto* ModeRow = new QWidget(this);
  ModeRow->setFixedHeight(5 + 3 + 120 + 3);
  auto* ModeLayout = new QHBoxLayout(ModeRow);
  ModeLayout->setContentsMargins(5, 5, 5, 0);
  auto* ModeBox = new QWidget(ModeRow);
  auto* ModeBoxLayout = new QVBoxLayout(ModeBox);
  ModeBoxLayout->setContentsMargins(3, 3, 3, 3);
  Placement = new TvgPlacementControls(ModeBox);
  ModeBoxLayout->addWidget(Placement);
  ModeLayout->addWidget(ModeBox);
  PanelLayout()->addWidget(ModeRow);
  connect(Placement, &TvgPlacementControls::Change, this, [this] { DoChange(Placement); });

  // "Scale:" and "Opacity:" at the bottom.
  PanelLayout()->addStretch(1);
  ScaleTrack = CreateSettingTrack(nullptr, "scaleValue", 0.1f, 1, 0.1f, 1);
  OpacTrack = CreateSettingTrack(nullptr, "opacValue", 0, 1, 0.1f, 1);
  for (const auto& Entry : {std::pair<const char*, TvgTrackBar*>{"Scale:", ScaleTrack}, {"Opacity:", OpacTrack}}) {
    // A plain variable, not a structured binding: the lambda below captures it.
    const char* Text = Entry.first;
    TvgTrackBar* Track = Entry.second;
    auto* Row = new QWidget(this);
    Row->setFixedHeight(20);
    auto* L = new QHBoxLayout(Row);
    L->setContentsMargins(5, 0, 5, 0);
    L->setSpacing(0);
    L->addWidget(RowCaption(Text, Row));
    Track->setParent(Row);
    L->addWidget(Track, 1);
    PanelLayout()->addWidget(Row);
    connect(Track, &TvgTrackBar::Change, this, [this, Track] { DoChange(Track); });
  }
  PanelLayout()->addSpacing(3);
}

TvgImageWatermark::~TvgImageWatermark() = default;

float TvgImageWatermark::scaleValue() const { return ScaleTrack->Value(); }
void TvgImageWatermark::SetscaleValue(float V) { ScaleTrack->SetValue(V); }
float TvgImageWatermark::opacValue() const { return OpacTrack->Value(); }
void TvgImageWatermark::SetopacValue(float V) { OpacTrack->SetValue(V); }

std::unique_ptr<TvgActionSnapshot> TvgImageWatermark::TakeSnapshot() const {
  return std::make_unique<TImageSnapshot>(*this, FPicture);
}

void TvgImageWatermark::ReplacePicture(std::shared_ptr<const TvgBitmap> Picture) {
  // A render reads the picture it started with, never this one; it is
  // stopped all the same, since it draws a picture that is about to go, and
  // the change reported below starts the render of the new one. A watermark
  // without a change event (one being read from a style file) is in no
  // render: it stops nothing.
  const bool Reports = OnChange && !Updating;
  if (Reports) StopRunningRender();
  FPicture = std::move(Picture);
  Image->SetPicture(*FPicture);
  if (Reports) DoChange(this);
}

void TvgImageWatermark::ImageMouseUp() {
  QPointer<TvgImageWatermark> Self = this;
  if (TglintBitmapEditor* Editor = glintBitmapEditor; Editor && !Editor->isVisible()) {
    Editor->SetSourceBitmap(FPicture.get());
    const int Result = Editor->exec();
    if (!Self) return;
    if (Result == TglintBitmapEditor::mrOk) {
      auto Chosen = std::make_shared<TvgBitmap>(1, 1);
      Editor->GetResultBitmap(Chosen.get());
      SelectLabel->hide();
      // Reports the change itself.
      ReplacePicture(std::move(Chosen));
      return;
    }
  }
  DoChange(Image);
}

// ---------------------------------------------------------------------------
// The style file

void TvgImageWatermark::SaveToWriter(TWriter& Writer) {
  TvgActionItem::SaveToWriter(Writer);
  // The picture's encoded bytes, one byte per code unit: PNG when it has
  // transparent parts, else JPEG at quality 100.
  TMemoryStream Encoded;
  FPicture->SaveToStream(Encoded);
  if (Encoded.Size() == 0) throw EWriteError("The watermark picture could not be encoded");
  std::u16string Units(Encoded.Data().begin(), Encoded.Data().end());
  Writer.WriteWideString(Units);
  Writer.WriteInteger(Placement->modeValue());
  Writer.WriteFloat(Placement->offsetXValue());
  Writer.WriteFloat(Placement->offsetYValue());
  Writer.WriteFloat(Placement->hSpaceValue());
  Writer.WriteFloat(Placement->vSpaceValue());
  Writer.WriteInteger(Placement->AlignIndex());
  Writer.WriteFloat(Placement->areaValue());
  Writer.WriteFloat(scaleValue());
  Writer.WriteFloat(opacValue());
}

namespace {
// The size that a picture's header announces; false when the bytes are no
// picture that the image service reads.
bool ClaimedPictureSize(const std::vector<std::uint8_t>& Data, int& W, int& H) {
  TMemorySource Src(Data.data(), Data.size());
  try {
    return ImageHeaderSize(Src, DetectImageFormat(Data.data(), Data.size()), W, H);
  } catch (const std::exception&) {
  }
  return false;
}
}  // namespace

void TvgImageWatermark::LoadFromReader(TReader& Reader) {
  TvgActionItem::LoadFromReader(Reader);
  // Bytes that do not decode (or a unit that is no byte, which this record
  // never holds) leave the picture as it was.
  std::vector<std::uint8_t> Data = Reader.ReadByteUnits(KMaxStoredPictureBytes, KStoredPictureLimit);
  const bool Bytes = !Data.empty();
  if (Bytes) {
    // What the picture's header claims is checked before anything is decoded.
    int W = 0, H = 0;
    if (ClaimedPictureSize(Data, W, H) && static_cast<std::int64_t>(W) * H > KMaxStoredPicturePixels)
      throw ELimitError(KStoredPixelsLimit);
    TMemoryStream Stream(std::move(Data));
    auto Loaded = std::make_shared<TvgBitmap>(1, 1);
    bool Decoded = false;
    Loaded->OnChange = [&Decoded](TvgBitmap*) { Decoded = true; };
    try {
      Loaded->LoadFromStream(Stream);
    } catch (const std::exception&) {
      Decoded = false;
    }
    Loaded->OnChange = nullptr;
    if (Decoded) ReplacePicture(std::move(Loaded));
  }
  Placement->SetmodeValue(Reader.ReadInteger());
  Placement->SetoffsetXValue(ReadFloatSetting(Reader));
  Placement->SetoffsetYValue(ReadFloatSetting(Reader));
  Placement->SethSpaceValue(ReadFloatSetting(Reader));
  Placement->SetvSpaceValue(ReadFloatSetting(Reader));
  Placement->SetAlignIndex(Reader.ReadInteger());
  Placement->SetareaValue(ReadFloatSetting(Reader));
  SetscaleValue(ReadFloatSetting(Reader));
  SetopacValue(ReadFloatSetting(Reader));
}

void RegisterImageWatermark() { RegisterClassOf<TvgImageWatermark>("TvgImageWatermark", KItemCategory); }
