/*
 * Builds the Mask and Shape style items and turns their settings into pixels. Each item's panel
 * holds a colour swatch and a strip: for Mask, the strip lists the picture files in the masks
 * folder, with thumbnails loaded on a pool thread; for Shape, it lists outlines parsed from the
 * built-in path texts. TakeSnapshot copies the current settings into a snapshot whose Apply draws
 * onto the photo bitmap inside ImageRect, so a render never reads the widgets. SaveToWriter and
 * LoadFromReader write and read the base item, the brush, the index and (for Shape) the width in
 * one fixed order.
 */
#include "maskshape.h"

#include <QApplication>
#include <QCoreApplication>
#include <QIcon>
#include <QPointer>
#include <QThreadPool>
#include <QDir>
#include <QImage>
#include <QLayout>
#include <QPainter>
#include <QPixmap>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>

#include "colorswatch.h"
#include "effectstyles.h"
#include "vg_bitmap.h"
#include "vg_bitmap_image.h"
#include "vg_brush.h"
#include "vg_brushvalue.h"
#include "vg_canvas.h"
#include "vg_canvas_qpainter.h"
#include "vg_filter.h"
#include "vg_horzlistbox.h"
#include "vg_numeric.h"
#include "vg_threadstart.h"
#include "vg_trackbar.h"
#include "vg_typedstream.h"

// ---------------------------------------------------------------------------
// Outlines

const char* const ShapePaths[ShapePathCount] = {
    "M 132.2025,193.01963 C 127.23486,193.01963 123.20265,197.04831 123.20265,202.01949 L 123.20265,534.7909 C 123.20265,539.76208 127.23486,543.79076 132.2025,543.79076 L 470.72815,543.79076 C 475.69933,543.79076 479.728,539.76208 479.728,534.7909 L 479.728,202.01949 C 479.728,197.04831 475.69933,193.01963 470.72815,193.01963 L 132.2025,193.01963 z",
    "M 217.91679,144.44818 L 213.41686,148.94811 L 208.91694,153.44804 L 208.91694,486.21945 L 213.41686,490.71938 L 217.91679,495.2193 L 556.44244,495.2193 L 560.94237,490.71938 L 565.44229,486.21945 L 565.44229,153.44804 L 560.94237,148.94811 L 556.44244,144.44818 L 217.91679,144.44818 z",
    "M 203.63108,338.73392 L 203.63108,343.23384 L 199.13115,347.73377 L 194.63122,347.73377 L 194.63122,680.50518 L 199.13115,680.50518 L 203.63108,685.00511 L 203.63108,689.50503 L 542.15673,689.50503 L 542.15673,685.00511 L 546.65666,680.50518 L 551.15658,680.50518 L 551.15658,347.73377 L 546.65666,347.73377 L 542.15673,343.23384 L 542.15673,338.73392 L 203.63108,338.73392 z",
    "M 226.91665,138.73392 C 216.97783,138.73392 208.91694,146.79128 208.91694,156.73363 L 208.91694,471.50534 C 208.91694,481.44769 216.97783,489.50505 226.91665,489.50505 L 547.44258,489.50505 C 557.3814,489.50505 565.44229,481.44769 565.44229,471.50534 L 565.44229,156.73363 C 565.44229,146.79128 557.3814,138.73392 547.44258,138.73392 L 226.91665,138.73392 z",
    "M 258.34521,247.30534 L 249.34536,256.3052 L 240.34551,265.30505 L 240.34551,580.07676 L 249.34536,589.07661 L 258.34521,598.07646 L 578.87115,598.07646 L 587.87101,589.07661 L 596.87086,580.07676 L 596.87086,265.30505 L 587.87101,256.3052 L 578.87115,247.30534 L 258.34521,247.30534 z",
    "M 209.77379,78.733921 L 209.77379,87.733776 L 200.77393,96.733631 L 191.77408,96.733631 L 191.77408,411.50533 L 200.77393,411.50533 L 209.77379,420.50519 L 209.77379,429.50504 L 530.29973,429.50504 L 530.29973,420.50519 L 539.29958,411.50533 L 548.29944,411.50533 L 548.29944,96.733631 L 539.29958,96.733631 L 530.29973,87.733776 L 530.29973,78.733921 L 209.77379,78.733921 z",
    "M 686.06599,406.79262 L 530.94959,316.461 L 530.19134,136.95996 L 374.40526,226.12939 L 218.57667,137.03437 L 217.90345,316.53541 L 62.829571,406.94144 L 217.94597,497.27305 L 218.70423,676.7741 L 374.4903,587.60467 L 530.32244,676.69969 L 530.99211,497.19864 L 686.06599,406.79262 z",
    "M 566.06599,581.07835 L 550.47569,583.66492 L 555.42915,500.42689 L 541.03647,506.96419 L 524.28044,425.2781 L 512.0704,435.31613 L 474.74226,360.75198 L 465.54753,373.60689 L 410.19134,311.24569 L 404.63906,326.0423 L 335.02837,280.13241 L 333.49415,295.86444 L 254.37337,269.53455 L 256.95995,285.12485 L 173.72546,280.17139 L 180.25921,294.56052 L 98.576666,311.3201 L 108.61116,323.53014 L 34.046999,360.85828 L 46.90191,370.05301 L -15.459291,425.40566 L -0.66267829,430.96148 L -46.569025,500.57217 L -30.840539,502.10639 L -57.170429,581.22717 L -41.576586,578.64059 L -46.533593,661.87508 L -32.140911,655.34133 L -15.384882,737.02387 L -3.1748433,726.98938 L 34.153296,801.54999 L 43.34803,788.69863 L 98.704226,851.05983 L 104.26004,836.26321 L 173.86719,882.16956 L 175.40496,866.44108 L 254.52219,892.77097 L 251.93562,877.17712 L 335.17365,882.13413 L 328.63635,867.74145 L 410.32244,850.98542 L 400.28441,838.77538 L 474.84856,801.44724 L 461.99365,792.25251 L 524.35485,736.89631 L 509.55824,731.3405 L 555.46813,661.73335 L 539.7361,660.19558 L 566.06599,581.07835 z",
    "M 532.88951,522.76553 L 513.96501,461.7295 L 549.28059,402.41549 L 502.37858,359.01777 L 503.30337,289.99171 L 440.98469,275.86478 L 407.27421,215.62244 L 346.23819,234.54339 L 286.92418,199.22782 L 243.52646,246.13337 L 174.5004,245.20858 L 160.36992,307.52726 L 100.13113,341.23774 L 119.05208,402.27022 L 83.736513,461.58777 L 130.64205,504.98195 L 129.71726,574.00801 L 192.0324,588.13849 L 225.74643,648.38082 L 286.77891,629.45987 L 346.09646,664.7719 L 389.49064,617.8699 L 458.51669,618.79469 L 472.64717,556.47601 L 532.88951,522.76553 z",
};

namespace {

// Space, comma, tab and line breaks are all interchangeable between commands and numbers.
bool IsSeparator(char C) { return C == ' ' || C == ',' || C == '\t' || C == '\n' || C == '\r'; }

// Reads one number at Pos; false when none starts there.
bool ReadNumber(std::string_view Text, std::size_t& Pos, float& Value) {
  // Pos moves only on success, so a failed read leaves the caller at the same spot.
  std::size_t P = Pos;
  if (P < Text.size() && Text[P] == '+') ++P;  // from_chars takes only a minus
  const char* Begin = Text.data() + P;
  const char* End = Text.data() + Text.size();
  // Reading "12.5,3" from the start gives 12.5 and leaves Ptr on the comma.
  const auto [Ptr, Ec] = std::from_chars(Begin, End, Value, std::chars_format::general);
  // A text like "inf" or "nan" converts but is not finite, so it counts as no number.
  if (Ec != std::errc() || Ptr == Begin || !std::isfinite(Value)) return false;
  Pos = static_cast<std::size_t>(Ptr - Text.data());
  return true;
}

}  // namespace

// Reads path text with absolute M, L and C commands and z or Z closes: "M 1,2 3,4 z" gives
// MoveTo(1,2), LineTo(3,4), Close. Lowercase m, l and c are not command letters here, so a path
// that uses them fails. On any failure, and on text with no move, the path is emptied and false
// returned.
bool ParsePathText(std::string_view Text, TvgPathData& Path) {
  Path.Clear();
  std::size_t Pos = 0;
  char Command = 0;
  bool Started = false;
  auto Skip = [&] {
    while (Pos < Text.size() && IsSeparator(Text[Pos])) ++Pos;
  };
  // Every failure empties the path, so a partly built outline is never returned.
  auto Fail = [&] {
    Path.Clear();
    return false;
  };
  // Skip runs before each token, so leading, trailing and repeated separators need no other
  // handling.
  for (Skip(); Pos < Text.size(); Skip()) {
    const char C = Text[Pos];
    if (C == 'M' || C == 'L' || C == 'C') {
      Command = C;
      ++Pos;
      continue;
    }
    if (C == 'z' || C == 'Z') {
      if (!Started) return Fail();
      Path.ClosePath();
      Command = 0;  // numbers after a close need a command of their own
      ++Pos;
      continue;
    }
    // Numbers of the current command.
    const int Count = Command == 'C' ? 6 : 2;
    // Numbers need a current command, and the path must begin with M; "L 1,2" or a bare "1,2"
    // fails.
    if (Command == 0 || (!Started && Command != 'M')) return Fail();
    float V[6];
    for (int i = 0; i < Count; ++i) {
      // The first number's separators were already skipped by the loop; later ones skip their own.
      if (i > 0) Skip();
      if (!ReadNumber(Text, Pos, V[i])) return Fail();
    }
    switch (Command) {
      case 'M':
        Path.MoveTo(MakePoint(V[0], V[1]));
        Started = true;
        Command = 'L';  // further pairs are lines
        break;
      case 'L':
        Path.LineTo(MakePoint(V[0], V[1]));
        break;
      case 'C':
        Path.CurveTo(MakePoint(V[0], V[1]), MakePoint(V[2], V[3]), MakePoint(V[4], V[5]));
        break;
    }
  }
  // Text that is empty, or holds only separators or command letters, never starts a path and
  // fails.
  return Started ? true : Fail();
}

// Maps each point linearly from the path's bounds onto Target. With bounds 100 to 300 across and a
// target 50 wide, SX is 0.25, so x = 200 lands 25 right of Target.Left.
TvgPathData StretchPath(const TvgPathData& Path, const TvgRect& Target) {
  const TvgRect B = Path.GetBounds();
  const long double BW = RectWidth(B), BH = RectHeight(B);
  // With a zero width or height the scale is 0, and every point collapses onto Target's left or
  // top edge on that axis.
  const long double SX = BW != 0 ? RectWidth(Target) / BW : 0;
  const long double SY = BH != 0 ? RectHeight(Target) / BH : 0;
  // The arithmetic runs in long double and is only stored back as float at the end.
  auto Map = [&](const TvgPoint& P) {
    return MakePoint(StoreSingle(Target.Left + (P.X - static_cast<long double>(B.Left)) * SX),
                     StoreSingle(Target.Top + (P.Y - static_cast<long double>(B.Top)) * SY));
  };
  TvgPathData Out;
  // Commands are copied one for one, so closes and curve control points keep their order.
  for (const TvgPathElement& E : Path.Elements()) {
    switch (E.Command) {
      case TvgPathCommand::MoveTo:
        Out.MoveTo(Map(E.P[0]));
        break;
      case TvgPathCommand::LineTo:
        Out.LineTo(Map(E.P[0]));
        break;
      case TvgPathCommand::CurveTo:
        Out.CurveTo(Map(E.P[0]), Map(E.P[1]), Map(E.P[2]));
        break;
      case TvgPathCommand::Close:
        Out.ClosePath();
        break;
    }
  }
  return Out;
}

// Gives outline Index (0 to ShapePathCount - 1) or null outside that range.
const TvgPathData* ShapeOutline(int Index) {
  // All outlines are parsed once, on the first call, and the same vector serves every later call.
  static const std::vector<TvgPathData> Outlines = [] {
    std::vector<TvgPathData> L(ShapePathCount);
    for (int i = 0; i < ShapePathCount; ++i) ParsePathText(ShapePaths[i], L[static_cast<std::size_t>(i)]);
    return L;
  }();
  if (Index < 0 || Index >= ShapePathCount) return nullptr;
  return &Outlines[static_cast<std::size_t>(Index)];
}

// The masks folder sits beside the application's executable.
QString MaskFolder() { return QCoreApplication::applicationDirPath() + "/masks/"; }

// ---------------------------------------------------------------------------
// Snapshots: the settings a render applies.

namespace {

// Holds the mask file path resolved at snapshot time and the solid colour of the swatch.
class TMaskSnapshot : public TvgActionSnapshot {
 public:
  explicit TMaskSnapshot(const TvgMaskItem& Item)
      : TvgActionSnapshot(Item), FFileName(Item.MaskFileName(Item.indexValue()).toStdString()),
        FColor(Item.colorValue().GetSolidColor()) {}

  void Apply(const TvgPhotoSnapshot*, TvgBitmap& Bitmap, TvgRect& ImageRect) override {
    // An empty name, which MaskFileName gives for an index outside the list, draws nothing.
    if (FFileName.empty()) return;
    // A mask that cannot be read draws nothing: it never covers the photo
    // with a plain area of the colour.
    TvgBitmap Mask(1, 1);
    if (!CreateDefaultFilter()->LoadFromFile(FFileName, 0, Mask)) return;
    // The colour at the opacity of each blue level: black opaque, white clear.
    const TvgColor C = SwapRedBlue(FColor);
    // Maps each of the 256 levels to a premultiplied colour: level 0 gets opacity 1, level 255
    // gets 0, level 51 gets 0.8.
    std::uint32_t Level[256];
    for (int b = 0; b < 256; ++b) {
      const float O = StoreSingle(1.0L - static_cast<long double>(b) / 255.0L);
      Level[b] = PremultiplyAlpha(ColorWithOpacity(C, O));
    }
    std::uint32_t* P = Mask.Bits();
    // Each pixel is replaced by the table entry picked by its bits 16 to 23, so the mask's other
    // channels do not matter.
    for (std::int64_t i = 0, N = Mask.PixelCount(); i < N; ++i) P[i] = Level[(P[i] >> 16) & 0xFF];
    // The whole mask is stretched over ImageRect, whatever its own size.
    Bitmap.Canvas().DrawBitmap(
        Mask, MakeRect(0, 0, static_cast<float>(Mask.Width()), static_cast<float>(Mask.Height())), ImageRect, 1,
        false);
  }
  std::unique_ptr<TvgActionSnapshot> Clone() const override { return std::make_unique<TMaskSnapshot>(*this); }

 private:
  std::string FFileName;
  TvgColor FColor;
};

// Holds the outline index, stroke width and solid stroke colour read from the item at snapshot
// time.
class TShapeSnapshot : public TvgActionSnapshot {
 public:
  explicit TShapeSnapshot(const TvgShapeItem& Item)
      : TvgActionSnapshot(Item), FIndex(Item.indexValue()), FWidth(Item.widthValue()),
        FStroke(Item.colorValue().GetSolidColor()) {}

  void Apply(const TvgPhotoSnapshot*, TvgBitmap& Bitmap, TvgRect& ImageRect) override {
    // The photo part at its own size becomes the fill: drawn once from the
    // top-left corner of the filled rectangle.
    TvgBrush Fill(vgBrushBitmap, vcWhite);
    TvgBitmap& T = Fill.Bitmap().Bitmap();
    // The fill bitmap's size is the truncated size of ImageRect: 100.7 by 50.2 gives 100 by 50.
    T.SetSize(static_cast<int>(std::trunc(RectWidth(ImageRect))), static_cast<int>(std::trunc(RectHeight(ImageRect))));
    T.Canvas().DrawBitmap(Bitmap, ImageRect,
                          MakeRect(0, 0, static_cast<float>(T.Width()), static_cast<float>(T.Height())), 1, false);
    Fill.Bitmap().SetWrapMode(vgWrapTileOriginal);
    // The photo is cleared before the outline is looked up, so an out-of-range index leaves the
    // bitmap empty.
    Bitmap.Clear(0);
    const TvgPathData* Outline = ShapeOutline(FIndex);
    if (!Outline) return;
    // The stroke is centred on the outline: inset by half its width, its
    // outer edge lies on the image rectangle.
    const float W = FWidth;
    TvgRect R = ImageRect;
    // With W = 4 the rectangle shrinks by 2 on each side, so the 4-pixel stroke reaches exactly to
    // ImageRect.
    const float Half = StoreSingle(-static_cast<long double>(W) / 2);
    InflateRect(R, Half, Half);
    const TvgPathData Path = StretchPath(*Outline, R);
    Bitmap.Canvas().FillPath(Path, R, 1, Fill);
    // A zero width draws no stroke; the fill alone forms the shape.
    if (W > 0) Bitmap.Canvas().DrawPath(Path, W, 1, FStroke);
  }
  std::unique_ptr<TvgActionSnapshot> Clone() const override { return std::make_unique<TShapeSnapshot>(*this); }

 private:
  int FIndex;
  float FWidth;
  TvgColor FStroke;
};

// A colour row: the swatch keeps its width, the rest of the row stays empty.
TvgColorSwatch* AddSwatchRow(TvgActionItem& Item, QWidget* Row, TvgColorSwatch* Swatch) {
  Swatch->setFixedWidth(70);
  // A row without a layout just gets no spacer.
  if (auto* L = Row->layout()) L->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
  // Using Item as the context object ends the connection once the item is destroyed.
  QObject::connect(Swatch, &TvgColorSwatch::Change, &Item, [&Item, Swatch] { Item.DoChange(Swatch); });
  return Swatch;
}

// The strip under the rows, filling the rest of the panel.
TvgHorzListBox* AddStrip(QVBoxLayout* Layout, QWidget* Panel, const char* Name, QSize ItemSize) {
  auto* Holder = new QWidget(Panel);
  auto* L = new QVBoxLayout(Holder);
  L->setContentsMargins(5, 5, 5, 5);
  auto* Strip = new TvgHorzListBox(Holder);
  Strip->setObjectName(Name);
  Strip->SetItemSize(ItemSize);
  L->addWidget(Strip);
  // Stretch 1 lets the holder take all height the rows above leave.
  Layout->addWidget(Holder, 1);
  return Strip;
}

// An outline as the strip shows it: stretched into the entry less 10 pixels
// on each side.
QPixmap OutlinePicture(const TvgPathData& Outline, QSize Size) {
  // Entries start transparent, so only the outline shows against the strip.
  QImage Image(Size, QImage::Format_ARGB32_Premultiplied);
  Image.fill(Qt::transparent);
  const TvgPathData Path =
      StretchPath(Outline, MakeRect(7, 7, static_cast<float>(Size.width() - 7), static_cast<float>(Size.height() - 7)));
  RunQtDrawing([&] {
    QPainter P(&Image);
    P.setRenderHint(QPainter::Antialiasing);
    P.setPen(QPen(QColor(0x50, 0x50, 0x50), 1.5));
    P.setBrush(QColor(0xFF, 0xFF, 0xFF));
    P.drawPath(TvgCanvasQPainter::ToPainterPath(Path));
  });
  return QPixmap::fromImage(Image);
}

// The picture extensions of the image service ("*.jpg;*.png;...").
bool IsPictureFile(const QString& FileName, const QString& Types) {
  // The extension includes its dot and is lowercased, so "Frame.PNG" gives ".png" and matches
  // "*.png".
  const int Dot = FileName.lastIndexOf('.');
  if (Dot < 0) return false;
  const QString Ext = FileName.mid(Dot).toLower();
  // Patterns without a leading star are never matched.
  for (const QString& T : Types.split(';', Qt::SkipEmptyParts))
    if (T.startsWith('*') && T.mid(1).toLower() == Ext) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Mask

TvgMaskItem::TvgMaskItem(QWidget* Parent) : TvgActionItem(Parent) {
  BuildStyleHeader("Mask", 155);
  ColorSwatch = new TvgColorSwatch(0xFFA0A0A0u, {vgBrushSolid}, this);
  ColorSwatch->setObjectName("colorValue");
  AddSwatchRow(*this, AddSettingRow("Color:", ColorSwatch), ColorSwatch);
  // The strip's object name matches the indexValue setting.
  MaskList = AddStrip(PanelLayout(), this, "indexValue", QSize(72, 72));
  connect(MaskList, &TvgHorzListBox::Change, this, [this] { MaskListChange(); });
  ListMasks(MaskFolder());
}

void TvgMaskItem::ListMasks(const QString& Folder) {
  // The flag keeps strip changes during the rebuild from overwriting FIndex; DoChange is still
  // called for them.
  FSettingIndex = true;
  MaskList->clear();
  FFileNames.clear();
  ++*FListing;  // thumbnails still loading for an earlier list are dropped
  const QString Types = QString::fromStdString(CreateDefaultFilter()->GetFileTypes());
  // By name, so that a stored index names the same picture on every machine.
  const QDir Dir(Folder);
  for (const QFileInfo& F : Dir.entryInfoList(QDir::Files, QDir::Name)) {
    if (!IsPictureFile(F.fileName(), Types)) continue;
    // Each row first shows a blank icon of the strip's icon size; LoadThumbnail replaces it later.
    QPixmap Blank(MaskList->iconSize());
    Blank.fill(Qt::transparent);
    MaskList->AddPicture(Blank, F.fileName());
    FFileNames << F.absoluteFilePath();
    // The new row's number equals its place in FFileNames, which keeps rows and paths in step.
    LoadThumbnail(MaskList->Count() - 1, F.absoluteFilePath());
  }
  // An empty folder selects nothing, and FIndex becomes the strip's index.
  MaskList->SetItemIndex(FFileNames.isEmpty() ? -1 : 0);
  FIndex = MaskList->ItemIndex();
  FSettingIndex = false;
}

void TvgMaskItem::LoadThumbnail(int Row, const QString& FileName) {
  // On the thumbnail pool; the picture reaches the strip on the main thread,
  // unless the strip is gone or listed again by then.
  const QPointer<TvgHorzListBox> Strip = MaskList;
  // Listing is shared with the task, so both sides compare against the same counter.
  const std::shared_ptr<std::atomic<int>> Listing = FListing;
  const int Generation = Listing->load();
  const QSize Size = MaskList->iconSize();
  ThumbnailPool().start([Strip, Listing, Generation, Row, Size, Name = FileName.toStdString()] {
    LowerCurrentThreadPriority(10);
    // A list rebuilt before the task runs skips the load entirely.
    if (Listing->load() != Generation) return;
    TvgBitmap Thumb(1, 1);
    if (!CreateDefaultFilter()->LoadThumbnailFromFile(Name, static_cast<float>(Size.width()),
                                                      static_cast<float>(Size.height()), false, Thumb))
      return;
    // copy() gives the image its own pixels, independent of Thumb, which ends with this task.
    const QImage Picture = BitmapImage(Thumb).copy();
    QMetaObject::invokeMethod(
        qApp, [Strip, Listing, Generation, Row, Picture] {
          // Checked again on the main thread: the strip may be destroyed, listed again or shorter
          // by now.
          if (!Strip || Listing->load() != Generation || Row >= Strip->Count()) return;
          Strip->item(Row)->setIcon(QIcon(QPixmap::fromImage(Picture)));
        },
        Qt::QueuedConnection);
  });
}

QString TvgMaskItem::MaskFileName(int Index) const {
  // Any index outside the file list, including -1, gives an empty name.
  return Index >= 0 && Index < FFileNames.size() ? FFileNames[Index] : QString();
}

TvgBrush& TvgMaskItem::colorValue() const { return ColorSwatch->Fill(); }

void TvgMaskItem::MaskListChange() {
  // While SetindexValue runs, FIndex keeps the value given there rather than what the strip
  // reports.
  if (!FSettingIndex) FIndex = MaskList->ItemIndex();
  DoChange(MaskList);
}

void TvgMaskItem::SetindexValue(int V) {
  // The flag stays set only for the SetItemIndex call, so the Change it triggers leaves FIndex as
  // set here.
  FSettingIndex = true;
  FIndex = V;
  MaskList->SetItemIndex(V);
  FSettingIndex = false;
}

std::unique_ptr<TvgActionSnapshot> TvgMaskItem::TakeSnapshot() const {
  return std::make_unique<TMaskSnapshot>(*this);
}

void TvgMaskItem::SaveToWriter(TWriter& Writer) {
  // The base item is written first; LoadFromReader reads the same fields in the same order, and
  // the two must stay in step.
  TvgActionItem::SaveToWriter(Writer);
  WriteBrush(Writer, colorValue());
  Writer.WriteInteger(indexValue());
}

// Reads brush, then index, as SaveToWriter wrote them after the base item.
void TvgMaskItem::LoadFromReader(TReader& Reader) {
  TvgActionItem::LoadFromReader(Reader);
  ColorSwatch->ReadFill(Reader);
  SetindexValue(Reader.ReadInteger());
}

// ---------------------------------------------------------------------------
// Shape

TvgShapeItem::TvgShapeItem(QWidget* Parent) : TvgActionItem(Parent) {
  BuildStyleHeader("Shape", 180);
  WidthTrack = CreateSettingTrack(this, "widthValue", 0, 12, 4, 1);
  WidthTrack->SetFrequency(1);
  AddSettingRow("Stroke Width:", WidthTrack, 80);
  connect(WidthTrack, &TvgTrackBar::Change, this, [this] { DoChange(WidthTrack); });
  ColorSwatch = new TvgColorSwatch(vcWhite, {vgBrushSolid}, this);
  ColorSwatch->setObjectName("colorValue");
  AddSwatchRow(*this, AddSettingRow("Stroke Color:", ColorSwatch, 80), ColorSwatch);
  ShapeList = AddStrip(PanelLayout(), this, "indexValue", QSize(74, 74));
  // Row i of the strip shows outline i, so the strip index is the ShapeOutline index the snapshot
  // uses.
  for (int i = 0; i < ShapePathCount; ++i) ShapeList->AddPicture(OutlinePicture(*ShapeOutline(i), QSize(74, 74)));
  ShapeList->SetItemIndex(0);
  // FIndex starts in step with the strip's first selection.
  FIndex = 0;
  connect(ShapeList, &TvgHorzListBox::Change, this, [this] { ShapeListChange(); });
}

float TvgShapeItem::widthValue() const { return WidthTrack->Value(); }
void TvgShapeItem::SetwidthValue(float V) { WidthTrack->SetValue(V); }
TvgBrush& TvgShapeItem::colorValue() const { return ColorSwatch->Fill(); }

void TvgShapeItem::ShapeListChange() {
  // During SetindexValue, FIndex keeps the value set there; otherwise it follows the strip.
  if (!FSettingIndex) FIndex = ShapeList->ItemIndex();
  DoChange(ShapeList);
}

void TvgShapeItem::SetindexValue(int V) {
  FSettingIndex = true;
  FIndex = V;
  ShapeList->SetItemIndex(V);
  FSettingIndex = false;
}

std::unique_ptr<TvgActionSnapshot> TvgShapeItem::TakeSnapshot() const {
  return std::make_unique<TShapeSnapshot>(*this);
}

// Writes brush, index, then width; LoadFromReader reads them in this order.
void TvgShapeItem::SaveToWriter(TWriter& Writer) {
  TvgActionItem::SaveToWriter(Writer);
  WriteBrush(Writer, colorValue());
  Writer.WriteInteger(indexValue());
  Writer.WriteFloat(widthValue());
}

void TvgShapeItem::LoadFromReader(TReader& Reader) {
  TvgActionItem::LoadFromReader(Reader);
  ColorSwatch->ReadFill(Reader);
  SetindexValue(Reader.ReadInteger());
  SetwidthValue(ReadFloatSetting(Reader));
}

// ---------------------------------------------------------------------------

void RegisterMaskShapeStyles() {
  // The names given here are the names by which the style file finds each class.
  RegisterClassOf<TvgMaskItem>("TvgMaskItem", KItemCategory);
  RegisterClassOf<TvgShapeItem>("TvgShapeItem", KItemCategory);
}
