#include "imagewatermark.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "bmpdsgn.h"
#include "codecs.h"
#include "effectstyles.h"
#include "placement.h"
#include "vg_bitmap.h"
#include "vg_bitmap_image.h"
#include "vg_canvas.h"
#include "vg_parallel.h"
#include "vg_scaler.h"
#include "vg_shift.h"
#include "vg_stackblur.h"
#include "vg_stop.h"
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
  const QImage Whole = BitmapImage(B);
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

std::atomic<bool> GTileCopies{true};

// Tiles of one picture drawn by copying. A tile's pixels follow from where
// it starts within a pixel and from its size, so each such tile is drawn
// once, onto a clear picture of the tile's reach, and laid over the photo
// wherever a tile like it goes. Laying a tile drawn onto a clear picture over
// the photo is the same as drawing it there when it is laid with the
// rounding the drawing blended with; so every tile is laid on its own, and
// each pixel gets the tiles that reach it in the order they are drawn in
// (column by column, each column from the top): the photo comes out as drawn
// tile by tile.
//
// A tile drawn at the picture's own size is drawn from the nearest whole
// pixel, so starts within the same 64th of a pixel may share its picture;
// a tile whose float ends make it a little larger or smaller than that is
// scaled, and is drawn for its exact start. A tile cut by the photo's left
// or top edge is drawn cut as the photo cuts it, from the same first pixel.
class TTileCopies {
 public:
  using TDrawTile = std::function<void(TvgBitmap&, const TvgRect&)>;

  // Draws the tiles of P (a tiled placement of a picture of CW x CH) with
  // DrawTile onto Bitmap; false, with nothing drawn, when copies would not
  // pay (too few tiles to a picture, or too much picture).
  static bool Draw(TvgBitmap& Bitmap, const TvgPlacement& P, float CW, float CH, const TDrawTile& DrawTile) {
    const int BW = Bitmap.Width(), BH = Bitmap.Height();
    if (!P.Tiled || P.Columns <= 0 || P.Rows <= 0 || BW <= 0 || BH <= 0) return false;
    const long Columns = P.Columns, Rows = P.Rows;
    if (Columns > 1000000 || Rows > 1000000) return false;
    // Only a picture drawn at its own size is drawn from a whole pixel.
    const bool OwnSize = P.w == CW && P.h == CH;
    TAxis X, Y;
    for (long c = 0; c < Columns; ++c) {
      const TvgRect R = P.Rect(c * Rows);
      if (!X.Add(R.Left, R.Right, BW, OwnSize ? CW : -1)) return false;
    }
    for (long r = 0; r < Rows; ++r) {
      const TvgRect R = P.Rect(r);
      if (!Y.Add(R.Top, R.Bottom, BH, OwnSize ? CH : -1)) return false;
    }

    // The pictures: alike tiles share one; a tile of odd size on one axis
    // takes the exact starts on the other.
    X.GroupExact();
    Y.GroupExact();
    const double Tiles = static_cast<double>(Columns) * Rows;
    bool Fits = false;
    for (const int Res : {0, 64}) {
      if (Res > 0 && !OwnSize) break;
      X.GroupShared(Res);
      Y.GroupShared(Res);
      const double Count = static_cast<double>(X.Shared.size()) * Y.Shared.size() +
                           static_cast<double>(Y.Odd.size()) * X.Exact.size() +
                           static_cast<double>(X.Odd.size()) * Y.Exact.size();
      const double Bytes = 4.0 * (X.SharedReach() * Y.SharedReach() + Y.OddReach() * X.ExactReach() +
                                  X.OddReach() * Y.ExactReach());
      if (Count * 4 <= Tiles && Count <= 262144 && Bytes <= 16.0 * 1024 * 1024) {
        Fits = true;
        break;
      }
    }
    if (!Fits) return false;
    std::vector<TPicture> Shared, OddRows, OddColumns;
    bool AnyRounded = false, AnyPainted = false;
    auto Make = [&](std::vector<TPicture>& Into, const TGroup& GX, const TGroup& GY) {
      TPicture Pic{std::make_unique<TvgBitmap>(GX.Reach, GY.Reach), false};
      // The drawing blends as it does for a tile of this size.
      Pic.Rounded = SmoothDrawBlendsRounded(QTransform(), QRectF(0, 0, GX.End - GX.Start, GY.End - GY.Start),
                                            QRectF(0, 0, CW, CH));
      (Pic.Rounded ? AnyRounded : AnyPainted) = true;
      DrawTile(*Pic.Bitmap, MakeRect(GX.Start, GY.Start, GX.End, GY.End));
      Into.push_back(std::move(Pic));
    };
    for (const TGroup& GX : X.Shared)
      for (const TGroup& GY : Y.Shared) Make(Shared, GX, GY);
    if (RenderStopRequested()) return true;
    for (const int r : Y.Odd)
      for (const TGroup& GX : X.Exact) Make(OddRows, GX, Y.Exact[static_cast<std::size_t>(Y.Items[r].Exact)]);
    for (const int c : X.Odd)
      for (const TGroup& GY : Y.Exact) Make(OddColumns, X.Exact[static_cast<std::size_t>(X.Items[c].Exact)], GY);
    if (RenderStopRequested()) return true;
    const std::size_t NSY = Y.Shared.size(), NEX = X.Exact.size(), NEY = Y.Exact.size();
    auto PictureOf = [&](const TItem& C, const TItem& R) -> const TPicture& {
      if (R.OddIndex >= 0) return OddRows[static_cast<std::size_t>(R.OddIndex) * NEX + static_cast<std::size_t>(C.Exact)];
      if (C.OddIndex >= 0)
        return OddColumns[static_cast<std::size_t>(C.OddIndex) * NEY + static_cast<std::size_t>(R.Exact)];
      return Shared[static_cast<std::size_t>(C.Shared) * NSY + static_cast<std::size_t>(R.Shared)];
    };

    // The tile rows that reach each photo row, in their order.
    std::vector<std::vector<int>> Hits(static_cast<std::size_t>(BH));
    for (std::size_t r = 0; r < Y.Items.size(); ++r) {
      const TItem& I = Y.Items[r];
      if (I.Exact < 0) continue;
      const long long Reach = Y.Exact[static_cast<std::size_t>(I.Exact)].Reach;
      for (long long y = std::max<long long>(0, I.Anchor); y < std::min<long long>(BH, I.Anchor + Reach); ++y)
        Hits[static_cast<std::size_t>(y)].push_back(static_cast<int>(r));
    }
    TStrips Strips;
    if (!(AnyRounded && AnyPainted)) Strips.Build(X, Y, BW, PictureOf);
    void (*const Over)(std::uint32_t*, const std::uint32_t*, int) = AnyRounded ? SourceOverRounded : SourceOver;
    const std::function<bool()> Stop = CurrentRenderStop();
    ParallelFor(BH, StackBlurAutoThreads(static_cast<std::int64_t>(BW) * BH), [&](int, int Y0, int Y1) {
      for (int y = Y0; y < Y1; ++y) {
        if ((y - Y0) % 16 == 0 && Stop()) return;
        const std::vector<int>& Here = Hits[static_cast<std::size_t>(y)];
        if (Here.empty()) continue;
        std::uint32_t* Row = Bitmap.ScanLine(y);
        if (Strips.Ready()) {
          // The first tile reaching each pixel for every tile row, then the
          // second one.
          for (int Slot = 0; Slot < 2; ++Slot)
            for (const int r : Here) {
              const TStrip& S = Strips.Of(r, static_cast<int>(y - Y.Items[static_cast<std::size_t>(r)].Anchor), Slot);
              if (S.From < S.To) Over(Row + S.From, S.Pixels + S.From, S.To - S.From);
            }
          continue;
        }
        for (const TItem& C : X.Items) {
          if (C.Exact < 0) continue;
          for (const int r : Here) {
            const TItem& R = Y.Items[static_cast<std::size_t>(r)];
            const TPicture& Pic = PictureOf(C, R);
            const long long Line = y - R.Anchor;
            const long long From = std::max<long long>(0, C.Anchor);
            const long long To = std::min<long long>(BW, C.Anchor + Pic.Bitmap->Width());
            if (Line >= Pic.Bitmap->Height() || From >= To) continue;
            (Pic.Rounded ? SourceOverRounded : SourceOver)(
                Row + From, Pic.Bitmap->ScanLine(static_cast<int>(Line)) + (From - C.Anchor), static_cast<int>(To - From));
          }
        }
      }
    });
    return true;
  }

 private:
  struct TPicture {
    std::unique_ptr<TvgBitmap> Bitmap;
    bool Rounded;  // blended with the area filter's rounding
  };
  // A column (or row) of tiles: where it starts and ends, the photo column
  // its picture's first pixel goes to, and its groups (-1: the tiles reach
  // no pixel of the photo).
  struct TItem {
    float Start, End;
    long long Anchor;
    bool OwnSize;
    int Exact = -1, Shared = -1, OddIndex = -1;
  };
  // Tiles drawn alike: the first one's start and end from its picture's
  // first pixel, and the picture's size on this axis.
  struct TGroup {
    float Start, End;
    int Reach;
  };
  struct TAxis {
    std::vector<TItem> Items;
    std::vector<TGroup> Exact, Shared;
    std::vector<int> Odd;  // the items of odd size (when starts are shared)

    bool Add(float Start, float End, int Limit, float Own) {
      const double K = std::floor(static_cast<double>(Start));
      if (!(std::fabs(K) < 1e12) || !std::isfinite(static_cast<double>(End)) || !(End > Start)) return false;
      const float Size = End - Start;
      TItem I{Start, End, std::max<long long>(0, static_cast<long long>(K)), Size == Own};
      if (std::ceil(static_cast<double>(End)) > 0 && K < Limit) I.Exact = 0;
      Items.push_back(I);
      return true;
    }

    // Exact groups: the same start from the picture's first pixel and the
    // same size.
    void GroupExact() {
      std::map<std::pair<float, float>, int> Keys;
      for (TItem& I : Items) {
        if (I.Exact < 0) continue;
        const float Start = I.Start - static_cast<float>(I.Anchor), End = I.End - static_cast<float>(I.Anchor);
        const auto [It, New] = Keys.emplace(std::pair{Start, I.End - I.Start}, static_cast<int>(Exact.size()));
        if (New) Exact.push_back({Start, End, static_cast<int>(std::ceil(static_cast<double>(End)))});
        I.Exact = It->second;
      }
    }

    // The groups of the items of the picture's own size (all items when
    // the picture is scaled): exact (Res 0) or by Res-ths of a pixel, a
    // start on a whole pixel and one cut by the edge on their own.
    void GroupShared(int Res) {
      Shared.clear();
      Odd.clear();
      std::map<std::tuple<int, double, float>, int> Keys;
      for (std::size_t i = 0; i < Items.size(); ++i) {
        TItem& I = Items[i];
        I.Shared = I.OddIndex = -1;
        if (I.Exact < 0) continue;
        if (Res > 0 && !I.OwnSize) {
          I.OddIndex = static_cast<int>(Odd.size());
          Odd.push_back(static_cast<int>(i));
          continue;
        }
        const TGroup& G = Exact[static_cast<std::size_t>(I.Exact)];
        std::tuple<int, double, float> Key{0, G.Start, I.End - I.Start};
        if (Res > 0 && G.Start > 0 && I.Anchor > 0) Key = {1, std::floor(static_cast<double>(G.Start) * Res), 0.0f};
        const auto [It, New] = Keys.emplace(Key, static_cast<int>(Shared.size()));
        if (New) Shared.push_back(G);
        I.Shared = It->second;
      }
    }

    double SharedReach() const { return ReachOf(Shared); }
    double ExactReach() const { return ReachOf(Exact); }
    double OddReach() const {
      double Sum = 0;
      for (const int i : Odd) Sum += Exact[static_cast<std::size_t>(Items[static_cast<std::size_t>(i)].Exact)].Reach;
      return Sum;
    }
    static double ReachOf(const std::vector<TGroup>& Groups) {
      double Sum = 0;
      for (const TGroup& G : Groups) Sum += G.Reach;
      return Sum;
    }
  };

  // Whole photo rows of tiles, made once for each tile row and line that
  // look alike: for every pixel the first tile of the row that reaches it
  // and the second (the tiles of a row are at least a pixel wide, so no
  // more reach a pixel). Laid one after the other they give each pixel its
  // tiles in their order, a whole row at a time instead of a tile at a
  // time. Left unmade when they would take much memory.
  struct TStrip {
    const std::uint32_t* Pixels = nullptr;
    int From = 0, To = 0;  // the part that holds anything
  };
  class TStrips {
   public:
    template <class TPictureOf>
    void Build(const TAxis& X, const TAxis& Y, int BW, const TPictureOf& PictureOf) {
      // Which tile comes first at each pixel; none may come third.
      std::vector<int> First(static_cast<std::size_t>(BW), -1);
      std::vector<std::uint8_t> Count(static_cast<std::size_t>(BW), 0);
      int Widest = 0;
      for (std::size_t c = 0; c < X.Items.size(); ++c) {
        const TItem& C = X.Items[c];
        if (C.Exact < 0) continue;
        const int Reach = X.Exact[static_cast<std::size_t>(C.Exact)].Reach;
        Widest = std::max(Widest, Reach);
        for (long long x = std::max<long long>(0, C.Anchor); x < std::min<long long>(BW, C.Anchor + Reach); ++x) {
          if (++Count[static_cast<std::size_t>(x)] > 2) return;
          if (First[static_cast<std::size_t>(x)] < 0) First[static_cast<std::size_t>(x)] = static_cast<int>(c);
        }
      }
      // Wide tiles gain nothing from whole rows.
      if (Widest > 64) return;
      // Rows that take the same pictures, line for line.
      std::map<std::tuple<int, int, int>, int> Keys;
      std::vector<int> KeyReach;
      FRowKey.assign(Y.Items.size(), -1);
      for (std::size_t r = 0; r < Y.Items.size(); ++r) {
        const TItem& R = Y.Items[r];
        if (R.Exact < 0) continue;
        const std::tuple<int, int, int> Key = R.OddIndex >= 0 ? std::tuple{1, R.OddIndex, 0}
                                                              : std::tuple{0, R.Shared, X.Odd.empty() ? 0 : R.Exact};
        const auto [It, New] = Keys.emplace(Key, static_cast<int>(KeyReach.size()));
        if (New) KeyReach.push_back(0);
        FRowKey[r] = It->second;
        int& Reach = KeyReach[static_cast<std::size_t>(It->second)];
        Reach = std::max(Reach, Y.Exact[static_cast<std::size_t>(R.Exact)].Reach);
      }
      std::size_t Lines = 0;
      FKeyLine.clear();
      for (const int Reach : KeyReach) {
        FKeyLine.push_back(Lines);
        Lines += static_cast<std::size_t>(Reach);
      }
      if (static_cast<double>(Lines) * 2 * BW * 4 > 32.0 * 1024 * 1024) return;
      FPixels.assign(Lines * 2 * static_cast<std::size_t>(BW), 0u);
      FStrips.assign(Lines * 2, TStrip{});
      FKeyReach = KeyReach;
      std::vector<bool> Done(KeyReach.size(), false);
      for (std::size_t r = 0; r < Y.Items.size(); ++r) {
        if (FRowKey[r] < 0 || Done[static_cast<std::size_t>(FRowKey[r])]) continue;
        Done[static_cast<std::size_t>(FRowKey[r])] = true;
        const TItem& R = Y.Items[r];
        for (std::size_t c = 0; c < X.Items.size(); ++c) {
          const TItem& C = X.Items[c];
          if (C.Exact < 0) continue;
          const TvgBitmap& Pic = *PictureOf(C, R).Bitmap;
          const long long From = std::max<long long>(0, C.Anchor);
          const long long To = std::min<long long>(BW, C.Anchor + Pic.Width());
          for (int Line = 0; Line < Pic.Height() && Line < KeyReach[static_cast<std::size_t>(FRowKey[r])]; ++Line) {
            const std::uint32_t* Source = Pic.ScanLine(Line) - C.Anchor;
            for (long long x = From; x < To; ++x) {
              const int Slot = First[static_cast<std::size_t>(x)] == static_cast<int>(c) ? 0 : 1;
              TStrip& S = FStrips[Index(FRowKey[r], Line, Slot)];
              std::uint32_t* Pixels = FPixels.data() + Index(FRowKey[r], Line, Slot) * static_cast<std::size_t>(BW);
              Pixels[x] = Source[x];
              if (Source[x] != 0) {
                if (S.From >= S.To) S.From = static_cast<int>(x);
                S.To = static_cast<int>(x) + 1;
              }
            }
          }
        }
      }
      for (std::size_t i = 0; i < FStrips.size(); ++i) FStrips[i].Pixels = FPixels.data() + i * static_cast<std::size_t>(BW);
      FReady = true;
    }

    bool Ready() const { return FReady; }
    // The strip of tile row r at the given line of its tiles (clear below
    // their reach).
    const TStrip& Of(int r, int Line, int Slot) const {
      const int Key = FRowKey[static_cast<std::size_t>(r)];
      if (Line >= FKeyReach[static_cast<std::size_t>(Key)]) return FNone;
      return FStrips[Index(Key, Line, Slot)];
    }

   private:
    std::size_t Index(int Key, int Line, int Slot) const {
      return (FKeyLine[static_cast<std::size_t>(Key)] + static_cast<std::size_t>(Line)) * 2 + static_cast<std::size_t>(Slot);
    }
    bool FReady = false;
    std::vector<int> FRowKey, FKeyReach;
    std::vector<std::size_t> FKeyLine;
    std::vector<std::uint32_t> FPixels;
    std::vector<TStrip> FStrips;
    TStrip FNone;
  };
};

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
    const TvgPlacement P = PlaceOnly(Bitmap, W, H);
    if (!(FOpac > 0) || Clear(Copy)) return;  // draws nothing wherever it goes
    if (P.Tiled && GTileCopies && TTileCopies::Draw(Bitmap, P, CW, CH, [&](TvgBitmap& Onto, const TvgRect& R) {
          Onto.Canvas().DrawBitmap(Copy, Whole, R, FOpac, false);
        }))
      return;
    DrawPlacement(Bitmap, P, [&](const TvgRect& R) { Bitmap.Canvas().DrawBitmap(Copy, Whole, R, FOpac, false); });
  }

  // The picture is shared: nothing changes it once the item holds it.
  std::unique_ptr<TvgActionSnapshot> Clone() const override { return std::make_unique<TImageSnapshot>(*this); }

  static bool Clear(const TvgBitmap& B) {
    const std::uint32_t* Bits = B.Bits();
    return std::all_of(Bits, Bits + B.PixelCount(), [](std::uint32_t Pixel) { return Pixel == 0; });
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
  Placement->WriteRecord(Writer);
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
  Placement->ReadRecord(Reader);
  SetscaleValue(ReadFloatSetting(Reader));
  SetopacValue(ReadFloatSetting(Reader));
}

void SetImageTileCopies(bool On) { GTileCopies = On; }

void RegisterImageWatermark() { RegisterClassOf<TvgImageWatermark>("TvgImageWatermark", KItemCategory); }
