/*
 * Two editing actions, each a settings panel plus a snapshot class that does the work.
 * TakeSnapshot copies the panel's current values into a snapshot, whose Apply later acts on a
 * bitmap without reading the widgets again: Background fills the whole bitmap with its brush, and
 * Resize gives the bitmap the new size and redraws the old picture into it. SaveToWriter and
 * LoadFromReader handle the base item's data first, then each action's own values in a fixed
 * order. RegisterBackgroundResizeStyles registers both item classes by name.
 */
#include "backgroundresize.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLayout>
#include <QSpacerItem>
#include <algorithm>
#include <cmath>

#include "colorswatch.h"
#include "resizehost.h"
#include "vg_bitmap.h"
#include "vg_brush.h"
#include "vg_brushvalue.h"
#include "vg_canvas.h"
#include "vg_checkbox.h"
#include "vg_numberbox.h"
#include "vg_numeric.h"
#include "vg_typedstream.h"

namespace {

int TruncInt(float V) { return static_cast<int>(std::trunc(V)); }

// Rejects rectangles with a non-finite edge or no area. In Auto Fit, a fitted rectangle of zero
// width makes KW infinite and the scaled width 0 times infinity, a NaN, which this catches before
// anything is drawn.
bool Drawable(const TvgRect& R) {
  return std::isfinite(R.Left) && std::isfinite(R.Top) && std::isfinite(R.Right) && std::isfinite(R.Bottom) &&
         RectWidth(R) > 0 && RectHeight(R) > 0;
}

class TBackgroundSnapshot : public TvgActionSnapshot {
 public:
  explicit TBackgroundSnapshot(const TvgBackgroundItem& Item)
      : TvgActionSnapshot(Item), FBrush(Item.colorValue()) {}

  // Fills the whole bitmap at opacity 1 with the brush held since the snapshot was taken, whatever
  // the bitmap's size.
  void Apply(const TvgPhotoSnapshot*, TvgBitmap& Bitmap, TvgRect&) override {
    Bitmap.Canvas().FillRect(
        MakeRect(0, 0, static_cast<float>(Bitmap.Width()), static_cast<float>(Bitmap.Height())), 0, 0, AllCorners,
        1, *FBrush);
  }
  std::unique_ptr<TvgActionSnapshot> Clone() const override { return std::make_unique<TBackgroundSnapshot>(*this); }

 private:
  TvgHeldBrush FBrush;
};

class TResizeSnapshot : public TvgActionSnapshot {
 public:
  explicit TResizeSnapshot(const TvgResizeItem& Item)
      : TvgActionSnapshot(Item), FWidth(Item.widthValue()), FHeight(Item.heightValue()), FSmart(Item.smartValue()) {}

  void Apply(const TvgPhotoSnapshot*, TvgBitmap& Bitmap, TvgRect& ImageRect) override {
    // The sizes are truncated for the bitmap, so 256.7 gives 256 pixels, while the fitting below
    // still uses the exact float values.
    const int W = TruncInt(FWidth), H = TruncInt(FHeight);
    // The photo as it was. A new size clears the picture, so its pixels can
    // simply move over; the same size keeps the picture and draws the copy
    // over it.
    TvgBitmap Temp(1, 1);
    if (W == Bitmap.Width() && H == Bitmap.Height()) {
      Temp.Assign(Bitmap);
    } else {
      Temp.SwapPixels(Bitmap);
      Bitmap.SetSize(W, H);
    }
    TvgRect R = ImageRect;
    FitRect(R, MakeRect(0, 0, FWidth, FHeight));
    const TvgRect Whole = MakeRect(0, 0, static_cast<float>(Temp.Width()), static_cast<float>(Temp.Height()));
    // Auto Fit scales the fitted rectangle by the larger of the two ratios so that it covers the
    // whole new size, centers it and crops the rest. A fitted 100x50 in a 100x100 size gives KW 1,
    // KH 2 and K 2: a 200x100 picture, centered, with 50 pixels cut on each side. The image
    // rectangle then becomes the whole bitmap.
    if (FSmart) {
      const long double KW = FWidth / static_cast<long double>(RectWidth(R));
      const long double KH = FHeight / static_cast<long double>(RectHeight(R));
      const float K = StoreSingle(std::max(KW, KH));
      R = MakeRect(0, 0, StoreSingle(RectWidth(R) * static_cast<long double>(K)),
                   StoreSingle(RectHeight(R) * static_cast<long double>(K)));
      CenterRect(R, MakeRect(0, 0, static_cast<float>(W), static_cast<float>(H)));
      if (Drawable(R)) Bitmap.Canvas().DrawBitmap(Temp, Whole, R, 1, false);
      ImageRect = MakeRect(0, 0, static_cast<float>(W), static_cast<float>(H));
    } else {
      if (Drawable(R)) Bitmap.Canvas().DrawBitmap(Temp, Whole, R, 1, false);
      ImageRect = R;
    }
  }
  std::unique_ptr<TvgActionSnapshot> Clone() const override { return std::make_unique<TResizeSnapshot>(*this); }

 private:
  // Copied from the panel when the snapshot is made, so Apply and clones never touch the widgets.
  float FWidth, FHeight;
  bool FSmart;
};

// A label at a fixed place of the panel, its text on the right.
QLabel* PlacedLabel(QWidget* Panel, const QString& Text, int X, int Y) {
  auto* L = new QLabel(Text, Panel);
  L->setGeometry(X, Y, 70, 20);
  L->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  L->setWordWrap(false);
  L->setProperty("vgstyle", "captionstyle");
  return L;
}

// Size boxes take whole numbers from 1 to 5000 and start at 256; LoadFromReader clamps stored
// sizes to the same range.
TvgNumberBox* PlacedSizeBox(QWidget* Panel, const char* Name, int X, int Y) {
  auto* B = new TvgNumberBox(Panel);
  B->setObjectName(Name);
  B->SetDecimalDigits(0);
  B->SetRange(1, 5000);
  B->SetValue(256);
  B->setGeometry(X, Y, 70, 20);
  return B;
}

}  // namespace

// ---------------------------------------------------------------------------
// Background

TvgBackgroundItem::TvgBackgroundItem(QWidget* Parent) : TvgActionItem(Parent) {
  IsBackground = true;
  BuildStyleHeader("Background", 60);
  // The swatch starts black and offers solid, gradient and bitmap brushes; the spacer added to its
  // row keeps it at its fixed width on the left.
  ColorSwatch = new TvgColorSwatch(vcBlack, {vgBrushSolid, vgBrushGradient, vgBrushBitmap}, this);
  ColorSwatch->setObjectName("colorValue");
  QWidget* Row = AddSettingRow("Color:", ColorSwatch);
  ColorSwatch->setFixedWidth(70);
  if (auto* L = Row->layout()) L->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
  PanelLayout()->addStretch(1);
  connect(ColorSwatch, &TvgColorSwatch::Change, this, [this] { DoChange(ColorSwatch); });
}

TvgBrush& TvgBackgroundItem::colorValue() const { return ColorSwatch->Fill(); }

std::unique_ptr<TvgActionSnapshot> TvgBackgroundItem::TakeSnapshot() const {
  return std::make_unique<TBackgroundSnapshot>(*this);
}

void TvgBackgroundItem::SaveToWriter(TWriter& Writer) {
  TvgActionItem::SaveToWriter(Writer);
  WriteBrush(Writer, colorValue());
}

void TvgBackgroundItem::LoadFromReader(TReader& Reader) {
  TvgActionItem::LoadFromReader(Reader);
  ColorSwatch->ReadFill(Reader);
}

// ---------------------------------------------------------------------------
// Resize

TvgResizeItem::TvgResizeItem(QWidget* Parent) : TvgActionItem(Parent) {
  BuildStyleHeader("Resize", 90);
  PanelLayout()->addStretch(1);
  PlacedLabel(this, "Width:", 18, 24);
  WidthBox = PlacedSizeBox(this, "widthValue", 100, 24);
  PlacedLabel(this, "Height:", 18, 46);
  HeightBox = PlacedSizeBox(this, "heightValue", 100, 46);
  SmartBox = new TvgCheckBox("Auto Fit", this);
  SmartBox->setObjectName("smartValue");
  SmartBox->setGeometry(60, 68, 120, 18);
  SmartBox->SetIsChecked(true);
  ChainCorner = new QWidget(this);
  ChainCorner->setObjectName("chainCorner");
  ChainCorner->setProperty("vgstyle", "chaincornerstyle");
  ChainCorner->setAttribute(Qt::WA_StyledBackground, true);
  ChainCorner->setGeometry(170, 33, 10, 24);
  auto* Dim = new QGraphicsOpacityEffect(ChainCorner);
  Dim->setOpacity(0.5);
  ChainCorner->setGraphicsEffect(Dim);
  ChainBox = new TvgCheckBox(this);
  ChainBox->setObjectName("chainBox");
  ChainBox->setProperty("vgstyle", "chaincheckboxstyle");
  ChainBox->setGeometry(178, 35, 20, 20);
  ChainBox->setToolTip("Keep the photo's proportions");

  connect(WidthBox, &TvgNumberBox::Change, this, [this] { WidthChange(); });
  connect(HeightBox, &TvgNumberBox::Change, this, [this] { HeightChange(); });
  connect(SmartBox, &TvgCheckBox::Change, this, [this] { DoChange(SmartBox); });
  connect(ChainBox, &TvgCheckBox::Change, this, [this] { ChainChange(); });
}

float TvgResizeItem::widthValue() const { return WidthBox->Value(); }
void TvgResizeItem::SetwidthValue(float V) { WidthBox->SetValue(V); }
float TvgResizeItem::heightValue() const { return HeightBox->Value(); }
void TvgResizeItem::SetheightValue(float V) { HeightBox->SetValue(V); }
bool TvgResizeItem::smartValue() const { return SmartBox->IsChecked(); }
void TvgResizeItem::SetsmartValue(bool V) { SmartBox->SetIsChecked(V); }

// Every change of this item resets the preview's zoom before the base item handles the change.
void TvgResizeItem::DoChange(QObject* Sender) {
  ResetPreviewZoom(this);
  TvgActionItem::DoChange(Sender);
}

// With the chain on, height follows width in the source's proportion, rounded to the nearest whole
// value: an 800x600 source and a width of 400 give 600/800*400 = 300.
void TvgResizeItem::WidthChange() {
  if (ChainBox->IsChecked()) {
    const QSize S = ResizeSourceSize(this);
    HeightBox->SetValue(static_cast<float>(
        std::nearbyint(static_cast<long double>(S.height()) / S.width() * static_cast<long double>(widthValue()))));
  }
  DoChange(WidthBox);
}

// The mirror of WidthChange: width follows height, so the same 800x600 source and a height of 300
// give 400.
void TvgResizeItem::HeightChange() {
  if (ChainBox->IsChecked()) {
    const QSize S = ResizeSourceSize(this);
    WidthBox->SetValue(static_cast<float>(
        std::nearbyint(static_cast<long double>(S.width()) / S.height() * static_cast<long double>(heightValue()))));
  }
  DoChange(HeightBox);
}

// Checking the chain brings the height in line with the current width, never the other way round.
void TvgResizeItem::ChainChange() {
  // Unchecking the chain changes nothing.
  if (!ChainBox->IsChecked()) return;
  const QSize S = ResizeSourceSize(this);
  HeightBox->SetValue(static_cast<float>(
      std::nearbyint(static_cast<long double>(S.height()) / S.width() * static_cast<long double>(widthValue()))));
  DoChange(ChainBox);
}

std::unique_ptr<TvgActionSnapshot> TvgResizeItem::TakeSnapshot() const {
  return std::make_unique<TResizeSnapshot>(*this);
}

// LoadFromReader reads width, height and Auto Fit back in exactly this order, after the base
// item's data.
void TvgResizeItem::SaveToWriter(TWriter& Writer) {
  TvgActionItem::SaveToWriter(Writer);
  Writer.WriteFloat(widthValue());
  Writer.WriteFloat(heightValue());
  Writer.WriteBoolean(smartValue());
}

void TvgResizeItem::LoadFromReader(TReader& Reader) {
  TvgActionItem::LoadFromReader(Reader);
  // The sizes are set as stored, quietly: the chain does not correct them.
  for (TvgNumberBox* Box : {WidthBox, HeightBox}) {
    Box->SetValue(std::clamp(ReadFloatSetting(Reader), 1.0f, 5000.0f));
  }
  SetsmartValue(Reader.ReadBoolean());
}

// ---------------------------------------------------------------------------

void RegisterBackgroundResizeStyles() {
  // Both actions are registered in the item category under their own class names.
  RegisterClassOf<TvgBackgroundItem>("TvgBackgroundItem", KItemCategory);
  RegisterClassOf<TvgResizeItem>("TvgResizeItem", KItemCategory);
}
