#include "textwatermark.h"

#include <QComboBox>
#include <QFontDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QTextLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <map>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

#include "colorswatch.h"
#include "effectstyles.h"
#include "placement.h"
#include "tagpicker.h"
#include "textmacros.h"
#include "vg_bitmap.h"
#include "vg_bitmap_image.h"
#include "vg_brush.h"
#include "vg_brush_paint.h"
#include "vg_brushvalue.h"
#include "vg_canvas_qpainter.h"
#include "vg_checkbox.h"
#include "vg_numberbox.h"
#include "vg_numeric.h"
#include "vg_parallel.h"
#include "vg_shift.h"
#include "vg_stackblur.h"
#include "vg_stop.h"
#include "vg_threadstart.h"
#include "vg_trackbar.h"
#include "vg_typedstream.h"

// ---------------------------------------------------------------------------
// The font dialog

namespace {
TFontChooser& InstalledChooser() {
  static TFontChooser Chooser = ChooseFontWithDialog;
  return Chooser;
}
}  // namespace

void SetFontChooser(TFontChooser Chooser) {
  InstalledChooser() = Chooser ? std::move(Chooser) : TFontChooser(ChooseFontWithDialog);
}

bool ChooseFontWithDialog(QWidget* Parent, QFont& Font) {
  bool Ok = false;
  const QFont Chosen = QFontDialog::getFont(&Ok, Font, Parent, "Font");
  if (Ok) Font = Chosen;
  return Ok;
}

QFont TextWatermarkFont(const QString& Family, float Size, bool Bold, bool Italic) {
  QFont F(Family);
  // A family the system lacks is drawn with its closest sans face.
  F.setStyleHint(QFont::SansSerif);
  const float Rounded = std::nearbyint(Size);
  F.setPixelSize(Rounded >= 1 && Rounded < 100000 ? static_cast<int>(Rounded) : 1);
  F.setBold(Bold);
  F.setItalic(Italic);
  return F;
}

// ---------------------------------------------------------------------------
// Drawing

namespace {

std::atomic<bool> GStamping{true};

using LD = long double;

// The text's lines, laid out once and drawn into every placed rectangle.
class TTextBlock {
 public:
  TTextBlock(const QString& Text, const QFont& Font, QPaintDevice* Device) : FFont(Font, Device) {
    QString Lines = Text;
    Lines.replace("\r\n", "\n");
    Lines.replace('\r', '\n');
    Lines.replace('\n', QChar::LineSeparator);
    FText = Lines;
  }

  // The measured size: laid out with word wrap in a 5000 x 5000 box from the
  // top left.
  QSizeF Measure() {
    QTextLayout L(FText, FFont);
    QTextOption O(Qt::AlignLeft | Qt::AlignTop);
    O.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    L.setTextOption(O);
    L.setCacheEnabled(true);
    qreal Width = 0, Height = 0;
    L.beginLayout();
    for (QTextLine Line = L.createLine(); Line.isValid(); Line = L.createLine()) {
      Line.setLineWidth(5000);
      Line.setPosition(QPointF(0, Height));
      Width = std::max(Width, Line.naturalTextWidth());
      Height += Line.height();
    }
    L.endLayout();
    return {Width, Height};
  }

  // Lays the lines out for a block W wide: broken only at line breaks, each
  // line centred.
  void Prepare(qreal BlockWidth) {
    FLayout = std::make_unique<QTextLayout>(FText, FFont);
    QTextOption O(Qt::AlignHCenter | Qt::AlignTop);
    O.setWrapMode(QTextOption::NoWrap);
    FLayout->setTextOption(O);
    FLayout->setCacheEnabled(true);
    FHeight = 0;
    FLayout->beginLayout();
    for (QTextLine Line = FLayout->createLine(); Line.isValid(); Line = FLayout->createLine()) {
      Line.setLineWidth(BlockWidth);
      Line.setPosition(QPointF(0, FHeight));
      FHeight += Line.height();
    }
    FLayout->endLayout();
  }

  // The lines centred vertically in R (the painter is clipped by the caller).
  void Draw(QPainter& P, const QRectF& R) const {
    FLayout->draw(&P, QPointF(R.left(), R.top() + (R.height() - FHeight) / 2));
  }

 private:
  QString FText;
  QFont FFont;
  std::unique_ptr<QTextLayout> FLayout;
  qreal FHeight = 0;
};

class TTextSnapshot : public TvgPlacedSnapshot {
 public:
  explicit TTextSnapshot(const TvgTextWatermark& Item)
      : TvgPlacedSnapshot(Item, *Item.Placement), FText(Item.textValue()), FFamily(Item.familyValue()),
        FSize(Item.fontSizeValue()), FBold(Item.boldValue()), FItalic(Item.italicValue()),
        FColor(Item.colorValue().GetSolidColor()), FBack(Item.backValue()),
        FBackVisible(Item.backVisibleValue()), FMargins(Item.marginsValue()), FRadius(Item.radiusValue()),
        FOpac(Item.opacValue()) {}
  std::unique_ptr<TvgActionSnapshot> Clone() const override { return std::make_unique<TTextSnapshot>(*this); }

  void Apply(const TvgPhotoSnapshot* Item, TvgBitmap& Bitmap, TvgRect&) override {
    const QString Text = ExpandMacros(FText, Item);
    if (Text.isEmpty()) return;

    // Laid out and drawn on one of Qt's own threads: there Qt fills on that
    // thread alone, without waiting for helpers that may never start. A
    // brush named by the background is found here, on the render's thread.
    const TvgBrush* Back = FBackVisible ? BrushThatFills(*FBack) : nullptr;
    std::unique_ptr<TBlockStamps> Stamps;
    RunQtDrawing([&] { Stamps = Draw(Text, Bitmap, Back); });
    Stamps->DrawOver(Bitmap);
  }

  class TBlockStamps;

  // Lays the text out and draws its blocks wherever they go: straight onto
  // the picture, or into pictures of their own for the stamps returned.
  std::unique_ptr<TBlockStamps> Draw(const QString& Text, TvgBitmap& Bitmap, const TvgBrush* Back) {
    QImage& Surface = TvgCanvasQPainter::SurfaceOf(Bitmap);
    auto Block = std::make_shared<TTextBlock>(Text, TextWatermarkFont(FFamily, FSize, FBold, FItalic), &Surface);
    const QSizeF Measured = Block->Measure();
    TvgRect T = MakeRect(0, 0, static_cast<float>(Measured.width()), static_cast<float>(Measured.height()));
    InflateRect(T, StoreSingle(2 * LD(FMargins)), FMargins);
    const float W = RectWidth(T), H = RectHeight(T);
    Block->Prepare(W);

    std::unique_ptr<QPainter> Painter;
    const qreal Opacity = std::clamp<qreal>(FOpac, 0, 1);
    auto Stamps = std::make_unique<TBlockStamps>(W, H, [this, Block, Opacity, Back](QPainter& P, const TvgRect& R) {
      PreparePainter(P, Opacity);
      DrawBlock(P, *Block, R, Opacity, Back);
    });
    Place(Bitmap, W, H, [&](const TvgRect& R) {
      if (Opacity <= 0) return;
      // A block at the picture's own scale is drawn once into a picture of
      // its own and stamped wherever it goes: the painter lays out, fills
      // and clips every block anew (and draws translucent text glyph by
      // glyph), which costs far more than the stamp.
      if (Bitmap.Canvas().Matrix() == IdentityMatrix && GStamping) {
        Stamps->Add(R);
        return;
      }
      if (!Painter) {
        Painter = std::make_unique<QPainter>(&TvgCanvasQPainter::SurfaceOf(Bitmap));
        Painter->setTransform(TvgCanvasQPainter::ToTransform(Bitmap.Canvas().Matrix()));
        PreparePainter(*Painter, Opacity);
      }
      DrawBlock(*Painter, *Block, R, Opacity, Back);
    });
    return Stamps;
  }

  void PreparePainter(QPainter& P, qreal Opacity) const {
    P.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    P.setOpacity(Opacity);
    P.setPen(QColor::fromRgba(FColor));
  }

  // The background (Back, if any) and the text of one placed block.
  void DrawBlock(QPainter& P, const TTextBlock& Block, const TvgRect& R, qreal Opacity, const TvgBrush* Back) const {
    const QRectF Q(R.Left, R.Top, static_cast<qreal>(LD(R.Right) - R.Left), static_cast<qreal>(LD(R.Bottom) - R.Top));
    if (Back) FillWithBrush(P, TvgCanvasQPainter::RoundRectPath(R, FRadius, FRadius, AllCorners), R, *Back, Opacity);
    P.save();
    P.setClipRect(Q, Qt::IntersectClip);
    Block.Draw(P, Q);
    P.restore();
  }

  // Blocks drawn once into pictures of their own and stamped at every placed
  // rectangle. A block is drawn as it would be drawn on the photo (the same
  // fraction of a pixel, the background and then the text over it, each at
  // the opacity), onto a clear picture: laying that picture over the photo
  // is the same as drawing the two onto the photo one after the other. The
  // text's look depends on where it starts within a pixel, so one picture is
  // drawn for each sixty-fourth of a pixel across and down that the
  // rectangles start in (at the first such rectangle's exact position), and
  // every other rectangle there gets it moved smoothly by what is left.
  class TBlockStamps {
   public:
    using TDraw = std::function<void(QPainter&, const TvgRect&)>;
    TBlockStamps(float W, float H, TDraw Draw) : FW(W), FH(H), FDraw(std::move(Draw)) {
      // At most about 64 MB of block pictures, and no more than 1024 of
      // them: a grid whose steps hold odd fractions would otherwise draw
      // nearly every block itself.
      const double Bytes = 4.0 * (std::ceil(static_cast<double>(W)) + 2) * (std::ceil(static_cast<double>(H)) + 2);
      FMostPictures = static_cast<std::size_t>(std::clamp(64.0 * 1024 * 1024 / Bytes, 1.0, 1024.0));
    }

    void Add(const TvgRect& R) {
      const double X = std::floor(static_cast<double>(R.Left)), Y = std::floor(static_cast<double>(R.Top));
      if (!std::isfinite(X) || !std::isfinite(Y)) return;
      const double FX = R.Left - X, FY = R.Top - Y;
      const int KX = std::min(KStepsX - 1, static_cast<int>(FX * KStepsX));
      const int KY = std::min(KStepsY - 1, static_cast<int>(FY * KStepsY));
      const int Key = KY * KStepsX + KX;
      auto Found = FPictures.find(Key);
      if (Found == FPictures.end() && FPictures.size() >= FMostPictures) {
        // No room for another: the picture that starts nearest. No picture
        // is added from here on, so the answer for a start is kept: a fine
        // grid asks for the same few starts many times.
        const std::pair<double, double> Start{FX, FY};
        if (const auto Known = FNearest.find(Start); Known != FNearest.end()) {
          Found = Known->second;
        } else {
          double Best = 1e300;
          for (auto It = FPictures.begin(); It != FPictures.end(); ++It) {
            const double D = std::fabs(It->second.X - FX) + std::fabs(It->second.Y - FY);
            if (D < Best) {
              Best = D;
              Found = It;
            }
          }
          if (FNearest.size() < 65536) FNearest.emplace(Start, Found);
        }
      }
      if (Found == FPictures.end()) Found = FPictures.emplace(Key, TPicture{}).first;
      TPicture& P = Found->second;
      if (!P.Bitmap) {
        P.X = FX;
        P.Y = FY;
        const TvgRect At = {static_cast<float>(R.Left - X), static_cast<float>(R.Top - Y),
                            static_cast<float>(R.Right - X), static_cast<float>(R.Bottom - Y)};
        P.Bitmap = std::make_unique<TvgBitmap>(static_cast<int>(std::ceil(FX + FW)) + 1,
                                               static_cast<int>(std::ceil(FY + FH)) + 1);
        QImage Surface = BitmapSurface(*P.Bitmap);
        QPainter Painter(&Surface);
        FDraw(Painter, At);
      }
      FStamps.push_back({P.Bitmap.get(), X + FX - P.X, Y + FY - P.Y});
    }

    // Every stamp in the order added, rows shared among the cores.
    void DrawOver(TvgBitmap& Bitmap) const {
      if (FStamps.empty()) return;
      std::vector<std::unique_ptr<TvgShiftedLayer>> Shifted;
      Shifted.reserve(FStamps.size());
      for (const TStamp& S : FStamps) Shifted.push_back(std::make_unique<TvgShiftedLayer>(*S.Bitmap, S.X, S.Y));
      const int BW = Bitmap.Width(), BH = Bitmap.Height();
      if (BW <= 0 || BH <= 0) return;
      // The stamps that reach each band of 64 rows, in their order.
      constexpr int Band = 64;
      std::vector<std::vector<std::uint32_t>> Bands(static_cast<std::size_t>((BH + Band - 1) / Band));
      for (std::size_t i = 0; i < Shifted.size(); ++i) {
        const long long Y0 = std::max<long long>(0, Shifted[i]->Y0()), Y1 = std::min<long long>(BH, Shifted[i]->Y1());
        for (long long b = Y0 / Band; Y0 < Y1 && b <= (Y1 - 1) / Band; ++b)
          Bands[static_cast<std::size_t>(b)].push_back(static_cast<std::uint32_t>(i));
      }
      const std::function<bool()> Stop = CurrentRenderStop();
      ParallelFor(BH, StackBlurAutoThreads(static_cast<std::int64_t>(BW) * BH), [&](int, int Y0, int Y1) {
        std::vector<std::uint32_t> Scratch(static_cast<std::size_t>(BW));
        for (int y = Y0; y < Y1; ++y) {
          if ((y - Y0) % Band == 0 && Stop()) return;
          std::uint32_t* Row = Bitmap.ScanLine(y);
          for (const std::uint32_t i : Bands[static_cast<std::size_t>(y / Band)]) {
            const TvgShiftedLayer& L = *Shifted[i];
            if (y >= L.Y0() && y < L.Y1()) L.DrawOver(Row, y, 0, BW, Scratch.data());
          }
        }
      });
    }

   private:
    struct TPicture {
      std::unique_ptr<TvgBitmap> Bitmap;
      double X = 0, Y = 0;  // where within a pixel its block starts
    };
    struct TStamp {
      const TvgBitmap* Bitmap;
      double X, Y;  // where the picture's top-left corner goes
    };
    float FW, FH;
    TDraw FDraw;
    // The glyphs' places follow the start within a pixel in sixty-fourths
    // of a pixel.
    static constexpr int KStepsX = 64, KStepsY = 64;
    std::size_t FMostPictures = 1;
    std::map<int, TPicture> FPictures;
    std::map<std::pair<double, double>, std::map<int, TPicture>::iterator> FNearest;
    std::vector<TStamp> FStamps;
  };

 private:
  QString FText, FFamily;
  float FSize;
  bool FBold, FItalic;
  TvgColor FColor;
  TvgHeldBrush FBack;
  bool FBackVisible;
  float FMargins, FRadius, FOpac;
};

QLabel* RowCaption(const QString& Text, QWidget* Parent, int Width) {
  auto* L = new QLabel(Text, Parent);
  L->setFixedWidth(Width);
  L->setWordWrap(false);
  L->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  L->setProperty("vgstyle", "captionstyle");
  return L;
}

TvgNumberBox* WholeBox(QWidget* Parent, const char* Name, float Min, float Max, float Value, int Width) {
  auto* B = new TvgNumberBox(Parent);
  B->setObjectName(Name);
  B->SetDecimalDigits(0);
  B->SetRange(Min, Max);
  B->SetValue(Value);
  B->setFixedWidth(Width);
  return B;
}

}  // namespace

void SetTextBlockStamping(bool On) { GStamping = On; }

// ---------------------------------------------------------------------------
// The panel

QWidget* TvgTextWatermark::AddRow(int Height) {
  auto* Row = new QWidget(this);
  Row->setFixedHeight(Height + 5);
  auto* L = new QHBoxLayout(Row);
  L->setContentsMargins(5, 5, 5, 0);
  L->setSpacing(0);
  PanelLayout()->addWidget(Row);
  return Row;
}

namespace {
// The text box: what it cuts, copies or drags out is its text character for
// character (the editor's own plain text would turn every no-break space
// into a space), its paragraph ends as line breaks.
class TTextBox : public QPlainTextEdit {
 public:
  using QPlainTextEdit::QPlainTextEdit;

 protected:
  QMimeData* createMimeDataFromSelection() const override {
    QString Text = textCursor().selectedText();
    Text.replace(QChar::ParagraphSeparator, '\n');
    Text.remove(QChar(0xFDD0));  // the frame marks of the document
    Text.remove(QChar(0xFDD1));
    auto* Data = new QMimeData;
    Data->setText(Text);
    return Data;
  }
};
}  // namespace

TvgTextWatermark::TvgTextWatermark(QWidget* Parent) : TvgActionItem(Parent) {
  BuildWatermarkHeader("Text Watermark", 380);
  QFont Small = font();
  Small.setPixelSize(10);

  // "Insert" row.
  QWidget* Row = AddRow(20);
  InsertButton = new QPushButton("Insert", Row);
  InsertButton->setObjectName("InsertButton");
  InsertButton->setFixedWidth(60);
  InsertButton->setFont(Small);
  InsertChoice = new QComboBox(Row);
  InsertChoice->setObjectName("InsertChoice");
  InsertChoice->setFixedHeight(22);
  InsertChoice->setFont(Small);
  for (const char* Entry : InsertEntries) InsertChoice->addItem(QString::fromUtf8(Entry));
  InsertChoice->setCurrentIndex(0);
  Row->layout()->addWidget(InsertButton);
  Row->layout()->addWidget(InsertChoice);
  connect(InsertButton, &QPushButton::clicked, this, [this] { InsertClick(); });

  // "Text:" row.
  Row = AddRow(70);
  Row->layout()->setAlignment(Qt::AlignTop);
  TextBox = new TTextBox(Row);
  TextBox->setObjectName("textValue");
  TextBox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  TextBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  TextBox->setPlainText("Watermark");
  QLabel* TextCaption = RowCaption("Text:", Row, 30);
  TextCaption->setAlignment(Qt::AlignRight | Qt::AlignTop);
  Row->layout()->addWidget(TextCaption);
  Row->layout()->addWidget(TextBox);
  connect(TextBox, &QPlainTextEdit::textChanged, this, [this] {
    // The user's edit; a text set by the program is kept as it was given.
    if (!FSettingText) FText = EditedText();
    DoChange(TextBox);
  });

  // Placement.
  Row = AddRow(120);
  static_cast<QHBoxLayout*>(Row->layout())->setContentsMargins(3, 3, 3, 0);
  Row->setFixedHeight(123);
  Placement = new TvgPlacementControls(Row);
  Row->layout()->addWidget(Placement);
  connect(Placement, &TvgPlacementControls::Change, this, [this] { DoChange(Placement); });

  // "Font:" row.
  Row = AddRow(20);
  FontButton = new QPushButton("Tahoma", Row);
  FontButton->setObjectName("familyValue");
  Row->layout()->addWidget(RowCaption("Font:", Row, 35));
  Row->layout()->addWidget(FontButton);
  connect(FontButton, &QPushButton::clicked, this, [this] { FontClick(); });

  // Style row: "Bold", "Italic", then the size box and the text colour at the right.
  Row = AddRow(20);
  BoldBox = new TvgCheckBox("Bold", Row);
  BoldBox->setObjectName("boldValue");
  BoldBox->setFixedWidth(60);
  ItalicBox = new TvgCheckBox("Italic", Row);
  ItalicBox->setObjectName("italicValue");
  ItalicBox->setFixedWidth(60);
  SizeBox = WholeBox(Row, "fontSizeValue", 6, 256, 24, 30);
  SizeBox->setButtonSymbols(QAbstractSpinBox::NoButtons);
  ColorSwatch = new TvgColorSwatch(0xFFFFFFFFu, {vgBrushSolid}, Row);
  ColorSwatch->setObjectName("colorValue");
  ColorSwatch->setFixedWidth(40);
  auto* StyleLayout = static_cast<QHBoxLayout*>(Row->layout());
  StyleLayout->addWidget(BoldBox);
  StyleLayout->addWidget(ItalicBox);
  StyleLayout->addStretch(1);
  StyleLayout->addWidget(SizeBox);
  StyleLayout->addWidget(ColorSwatch);
  for (TvgCheckBox* B : {BoldBox, ItalicBox}) connect(B, &TvgCheckBox::Change, this, [this, B] { DoChange(B); });
  connect(SizeBox, &TvgNumberBox::Change, this, [this] { DoChange(SizeBox); });
  connect(ColorSwatch, &TvgColorSwatch::Change, this, [this] { DoChange(ColorSwatch); });

  // "Background:" row.
  Row = AddRow(20);
  BackSwatch = new TvgColorSwatch(0x80000000u, {vgBrushSolid, vgBrushGradient, vgBrushBitmap}, Row);
  BackSwatch->setObjectName("backValue");
  BackSwatch->setFixedWidth(60);
  VisibleBox = new TvgCheckBox("Visible", Row);
  VisibleBox->setObjectName("backVisibleValue");
  VisibleBox->setFixedWidth(80);
  VisibleBox->SetIsChecked(true);
  auto* BackLayout = static_cast<QHBoxLayout*>(Row->layout());
  BackLayout->addWidget(RowCaption("Background:", Row, 70));
  BackLayout->addWidget(BackSwatch);
  BackLayout->addStretch(1);
  BackLayout->addWidget(VisibleBox);
  connect(BackSwatch, &TvgColorSwatch::Change, this, [this] { DoChange(BackSwatch); });
  connect(VisibleBox, &TvgCheckBox::Change, this, [this] { DoChange(VisibleBox); });

  // "margins:" row.
  Row = AddRow(20);
  MarginsBox = WholeBox(Row, "marginsValue", 0, 100, 10, 40);
  RadiusBox = WholeBox(Row, "radiusValue", 0, 100, 8, 40);
  auto* MarginLayout = static_cast<QHBoxLayout*>(Row->layout());
  MarginLayout->addWidget(RowCaption("margins:", Row, 50));
  MarginLayout->addWidget(MarginsBox);
  MarginLayout->addWidget(RowCaption("radius:", Row, 50));
  MarginLayout->addWidget(RadiusBox);
  MarginLayout->addStretch(1);
  for (TvgNumberBox* B : {MarginsBox, RadiusBox}) connect(B, &TvgNumberBox::Change, this, [this, B] { DoChange(B); });

  // "Opacity:" row.
  Row = AddRow(20);
  OpacTrack = CreateSettingTrack(Row, "opacValue", 0, 1, 0.1f, 1);
  Row->layout()->addWidget(RowCaption("Opacity:", Row, 70));
  Row->layout()->addWidget(OpacTrack);
  connect(OpacTrack, &TvgTrackBar::Change, this, [this] { DoChange(OpacTrack); });

  PanelLayout()->addStretch(1);
}

// ---------------------------------------------------------------------------
// Settings

QString TvgTextWatermark::textValue() const { return FText; }
void TvgTextWatermark::SettextValue(const QString& V) {
  // The text box reports a text that differs from the one it holds.
  if (V == FText) return;
  FText = V;
  // The line breaks the user's edits give the text from now on, even after
  // the text has been emptied (cut, say) and comes back (pasted).
  if (V.contains("\r\n")) FLineBreak = "\r\n";
  else if (V.contains('\r')) FLineBreak = "\r";
  else if (V.contains('\n')) FLineBreak = "\n";
  FSettingText = true;
  TextBox->setPlainText(V);
  FSettingText = false;
}

QString TvgTextWatermark::EditedText() const {
  // The editor's own text, every character as it stands (its plain-text
  // form would turn no-break spaces into spaces); its paragraph ends become
  // the line breaks the text had so far.
  QString Raw = TextBox->document()->toRawText();
  Raw.remove(QChar(0xFDD0));  // the frame marks of the document
  Raw.remove(QChar(0xFDD1));
  return Raw.replace(QChar::ParagraphSeparator, FLineBreak);
}
QString TvgTextWatermark::familyValue() const { return FontButton->text(); }
void TvgTextWatermark::SetfamilyValue(const QString& V) { FontButton->setText(V); }
float TvgTextWatermark::fontSizeValue() const { return SizeBox->Value(); }
void TvgTextWatermark::SetfontSizeValue(float V) { SizeBox->SetValue(V); }
bool TvgTextWatermark::boldValue() const { return BoldBox->IsChecked(); }
void TvgTextWatermark::SetboldValue(bool V) { BoldBox->SetIsChecked(V); }
bool TvgTextWatermark::italicValue() const { return ItalicBox->IsChecked(); }
void TvgTextWatermark::SetitalicValue(bool V) { ItalicBox->SetIsChecked(V); }
TvgBrush& TvgTextWatermark::colorValue() const { return ColorSwatch->Fill(); }
TvgBrush& TvgTextWatermark::backValue() const { return BackSwatch->Fill(); }
bool TvgTextWatermark::backVisibleValue() const { return VisibleBox->IsChecked(); }
void TvgTextWatermark::SetbackVisibleValue(bool V) { VisibleBox->SetIsChecked(V); }
float TvgTextWatermark::marginsValue() const { return MarginsBox->Value(); }
void TvgTextWatermark::SetmarginsValue(float V) { MarginsBox->SetValue(V); }
float TvgTextWatermark::radiusValue() const { return RadiusBox->Value(); }
void TvgTextWatermark::SetradiusValue(float V) { RadiusBox->SetValue(V); }
float TvgTextWatermark::opacValue() const { return OpacTrack->Value(); }
void TvgTextWatermark::SetopacValue(float V) { OpacTrack->SetValue(V); }

std::unique_ptr<TvgActionSnapshot> TvgTextWatermark::TakeSnapshot() const {
  return std::make_unique<TTextSnapshot>(*this);
}

// ---------------------------------------------------------------------------
// Handlers

void TvgTextWatermark::FontClick() {
  QFont Font(familyValue());
  Font.setPointSize(std::max(1, static_cast<int>(std::trunc(fontSizeValue()))));
  Font.setBold(boldValue());
  Font.setItalic(italicValue());
  if (!InstalledChooser()(this, Font)) return;
  // The dialog's choice re-renders once, not once per control.
  Updating = true;
  SetfamilyValue(Font.family());
  const int Size = Font.pointSize() > 0 ? Font.pointSize() : Font.pixelSize();
  if (Size > 0) SetfontSizeValue(static_cast<float>(Size));
  SetboldValue(Font.bold());
  SetitalicValue(Font.italic());
  Updating = false;
  DoChange(FontButton);
}

void TvgTextWatermark::InsertClick() {
  static const char* const Macros[] = {"\u00a9",        "\u00ae",        "%filename%",
                                       "%shortdate%",   "%longdate%",    "%imagesize%",
                                       "%imagewidth%",  "%imageheight%", nullptr};
  const int Index = InsertChoice->currentIndex();
  if (Index < 0 || Index > 8) return;
  QString Insert;
  if (Macros[Index]) {
    Insert = QString::fromUtf8(Macros[Index]);
  } else {
    QString Tag;
    if (!PickTag(this, Tag) || Tag.isEmpty()) return;
    Insert = "%EXIF_" + Tag + "%";
  }
  QTextCursor Cursor = TextBox->textCursor();
  Cursor.insertText(Insert);
  TextBox->setTextCursor(Cursor);
  // The user goes on typing into the text, after what was inserted; the
  // button keeps no focus for a space to press it again.
  TextBox->setFocus(Qt::OtherFocusReason);
}

// ---------------------------------------------------------------------------
// Style file record

void TvgTextWatermark::SaveToWriter(TWriter& Writer) {
  TvgActionItem::SaveToWriter(Writer);
  Writer.WriteWideString(textValue().toStdU16String());
  Placement->WriteRecord(Writer);
  Writer.WriteWideString(familyValue().toStdU16String());
  Writer.WriteFloat(fontSizeValue());
  Writer.WriteBoolean(boldValue());
  Writer.WriteBoolean(italicValue());
  Writer.WriteFloat(marginsValue());
  Writer.WriteFloat(radiusValue());
  Writer.WriteFloat(opacValue());
  Writer.WriteFloat(Placement->angleValue());
  WriteBrush(Writer, backValue());
  WriteBrush(Writer, colorValue());
}

void TvgTextWatermark::LoadFromReader(TReader& Reader) {
  TvgActionItem::LoadFromReader(Reader);
  SettextValue(QString::fromStdU16String(Reader.ReadWideString(KMaxStoredText, KStoredTextLimit)));
  Placement->ReadRecord(Reader);
  SetfamilyValue(QString::fromStdU16String(Reader.ReadWideString(KMaxStoredText, KStoredTextLimit)));
  SetfontSizeValue(ReadFloatSetting(Reader));
  SetboldValue(Reader.ReadBoolean());
  SetitalicValue(Reader.ReadBoolean());
  SetmarginsValue(ReadFloatSetting(Reader));
  SetradiusValue(ReadFloatSetting(Reader));
  SetopacValue(ReadFloatSetting(Reader));
  Placement->SetangleValue(ReadFloatSetting(Reader));
  BackSwatch->ReadFill(Reader);
  ColorSwatch->ReadFill(Reader);
}

void RegisterTextWatermark() { RegisterClassOf<TvgTextWatermark>("TvgTextWatermark", KItemCategory); }
