// The image watermark: its panel, the block it draws, the bitmap editor it
// opens, and its style-file record.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>
#include <memory>

#include "anglebutton.h"
#include "bmpdsgn.h"
#include "imagewatermark.h"
#include "itemrecords.h"
#include "placement.h"
#include "platform_services.h"
#include "ui_bmpdsgn.h"
#include "vg_bitmap.h"
#include "vg_canvas.h"
#include "vg_streams.h"
#include "vg_trackbar.h"
#include "vg_typedstream.h"

namespace {

constexpr int KW = 400, KH = 300;

// A picture of W x H with varying colours; Alpha 255 makes it opaque,
// otherwise its alpha changes across it too (premultiplied pixels).
std::unique_ptr<TvgBitmap> Picture(int W, int H, bool Opaque) {
  auto B = std::make_unique<TvgBitmap>(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const std::uint32_t A = Opaque ? 255 : static_cast<std::uint32_t>((x * 7 + y * 3) % 256);
      const std::uint32_t R = (x * 255 / std::max(1, W - 1)) * A / 255, G = (y * 255 / std::max(1, H - 1)) * A / 255,
                          Bl = ((x + y) % 256) * A / 255;
      B->ScanLine(y)[x] = (A << 24) | (Bl << 16) | (G << 8) | R;
    }
  return B;
}

std::vector<std::uint8_t> Encoded(const TvgBitmap& B) {
  TMemoryStream S;
  B.SaveToStream(S);
  return S.Data();
}

// A record with the given picture bytes and values.
struct TValues {
  int Mode = 0;
  float OffsetX = 10, OffsetY = 10, HSpace = 10, VSpace = 10;
  int Align = 0;
  float Area = 0.9f, Scale = 1, Opac = 1;
};

std::vector<std::uint8_t> RecordOf(const std::u16string& Units, const TValues& V) {
  TMemoryStream S;
  TWriter W(S);
  W.WriteWideString(Units);
  W.WriteInteger(V.Mode);
  W.WriteFloat(V.OffsetX);
  W.WriteFloat(V.OffsetY);
  W.WriteFloat(V.HSpace);
  W.WriteFloat(V.VSpace);
  W.WriteInteger(V.Align);
  W.WriteFloat(V.Area);
  W.WriteFloat(V.Scale);
  W.WriteFloat(V.Opac);
  return S.Data();
}

std::u16string UnitsOf(const std::vector<std::uint8_t>& Bytes) { return std::u16string(Bytes.begin(), Bytes.end()); }

// Gives the watermark a picture as a style file would.
void GivePicture(TvgImageWatermark& Item, const TvgBitmap& B, TValues V = {}) {
  Load(Item, RecordOf(UnitsOf(Encoded(B)), V));
}

bool SamePixels(const TvgBitmap& A, const TvgBitmap& B) {
  if (A.Width() != B.Width() || A.Height() != B.Height()) return false;
  return std::equal(A.Bits(), A.Bits() + A.PixelCount(), B.Bits());
}

// The watermark applied to a copy of Base.
std::unique_ptr<TvgBitmap> Applied(const TvgImageWatermark& Item, const TvgBitmap& Base) {
  auto B = std::make_unique<TvgBitmap>(1, 1);
  B->Assign(Base);
  TvgRect R = MakeRect(0, 0, float(B->Width()), float(B->Height()));
  const TvgRect Before = R;
  Item.TakeSnapshot()->Apply(nullptr, *B, R);
  QCoreApplication::processEvents();
  EXPECT_EQ(R, Before);
  EXPECT_EQ(B->Canvas().Matrix(), IdentityMatrix);
  return B;
}

std::unique_ptr<TvgBitmap> Applied(const TvgImageWatermark& Item) {
  TvgBitmap Clear(KW, KH);
  return Applied(Item, Clear);
}

std::uint32_t At(const TvgBitmap& B, int X, int Y) { return B.ScanLine(Y)[X]; }

// Opaque pictures are kept as JPEG: their colours come back within a step or two.
bool Near(std::uint32_t P, std::uint32_t Q) {
  for (int Sh : {0, 8, 16, 24})
    if (std::abs(int((P >> Sh) & 0xFF) - int((Q >> Sh) & 0xFF)) > 2) return false;
  return true;
}

void ReleaseMouseOn(QWidget* W) {
  QMouseEvent E(QEvent::MouseButtonRelease, QPointF(5, 5), W->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(W, &E);
}

class ImageWatermark : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InstallPlatformServices();
    static QTemporaryDir NoStock;
    TglintBitmapEditor::SetStockFolder(NoStock.path());
  }
  void TearDown() override { SetRenderStopper(nullptr); }
};

}  // namespace

TEST_F(ImageWatermark, PanelAndANewWatermarkDrawsNothing) {
  TvgImageWatermark Item;
  EXPECT_EQ(Item.ClassName(), "TvgImageWatermark");
  EXPECT_EQ(Item.Title(), QString("Image Watermark"));
  EXPECT_TRUE(Item.Active);
  EXPECT_EQ(Item.height(), 320);
  EXPECT_EQ(Item.SelectLabel->text(), QString("Select Image..."));
  EXPECT_FALSE(Item.SelectLabel->isHidden());
  EXPECT_EQ(Item.Picture().Width(), 1);
  EXPECT_EQ(Item.Picture().Bits()[0], 0u);
  EXPECT_EQ(Item.scaleValue(), 1.0f);
  EXPECT_EQ(Item.opacValue(), 1.0f);
  EXPECT_EQ(Item.ScaleTrack->Min(), 0.1f);
  EXPECT_EQ(Item.OpacTrack->Min(), 0.0f);
  EXPECT_FALSE(Item.ScaleTrack->Tracking());
  EXPECT_EQ(Item.Placement->tabText(0), QString("Position"));

  // Its transparent 1 x 1 picture leaves every pixel of a photo as it was.
  auto Photo = Picture(KW, KH, true);
  for (int Mode : {0, 1, 2}) {
    Item.Placement->SetmodeValue(Mode);
    EXPECT_TRUE(SamePixels(*Applied(Item, *Photo), *Photo)) << Mode;
  }
}

TEST_F(ImageWatermark, BlockIsThePictureTimesTheScale) {
  TvgImageWatermark Item;
  auto Red = std::make_unique<TvgBitmap>(400, 200);
  Red->Clear(0xFF0000FFu);
  GivePicture(Item, *Red, {.Scale = 0.5f});
  EXPECT_EQ(Item.Picture().Width(), 400);

  // Anchor top left, offsets 10: the 200 x 100 block covers (10, 10)-(210, 110).
  auto B = Applied(Item);
  EXPECT_EQ(Item.Placement->OffsetXBox()->Max(), KW - 200.0f);
  EXPECT_EQ(Item.Placement->OffsetYBox()->Max(), KH - 100.0f);
  for (auto [X, Y] : {std::pair{10, 10}, {209, 10}, {10, 109}, {209, 109}, {100, 60}})
    EXPECT_TRUE(Near(At(*B, X, Y), 0xFF0000FFu)) << X << "," << Y;
  for (auto [X, Y] : {std::pair{9, 50}, {210, 50}, {100, 9}, {100, 110}, {300, 200}})
    EXPECT_EQ(At(*B, X, Y), 0u) << X << "," << Y;

  // Drawn with the opacity.
  Item.SetopacValue(0.5f);
  B = Applied(Item);
  EXPECT_NEAR(static_cast<int>(At(*B, 100, 60) >> 24), 128, 1);
  EXPECT_EQ(At(*B, 300, 200), 0u);

  // Tiled: blocks all over the picture, reaching past its edges.
  Item.SetopacValue(1);
  Item.Placement->SetmodeValue(1);
  B = Applied(Item);
  for (auto [X, Y] : {std::pair{0, 0}, {KW - 1, 0}, {0, KH - 1}, {KW - 1, KH - 1}})
    EXPECT_TRUE(Near(At(*B, X, Y), 0xFF0000FFu)) << X << "," << Y;
}

// Tiles that start alike within a pixel are drawn once and copied: the
// photo comes out as with every tile drawn where it goes, byte for byte where
// the tiles fall on whole pixels and within 1 otherwise (half pixels, gaps
// with odd fractions, tiles cut by the edges), through the painter's blend
// (scale 1 and 0.7) and the area filter's (scale 0.3), at full and half
// opacity, down to a 1 x 1 picture with no gap.
TEST_F(ImageWatermark, CopiedTilesLookAsDrawnOnes) {
  struct TCase {
    const char* Name;
    int PW, PH;
    bool Opaque;
    float Scale, Opac, HSpace, VSpace;
    int W, H;
  };
  const TCase Cases[] = {
      {"whole pixels", 20, 10, false, 1, 1, 10, 10, 700, 450},
      {"half pixels", 20, 10, false, 1, 1, 10, 10, 701, 451},
      {"whole pixels, scaled, translucent", 20, 10, false, 0.7f, 0.5f, 10, 10, 700, 452},
      {"half pixels, scaled, translucent", 20, 10, false, 0.7f, 0.5f, 10, 10, 701, 451},
      {"area filter, whole pixels", 40, 30, false, 0.3f, 1, 8, 11, 700, 450},
      {"area filter, odd gaps", 40, 30, false, 0.3f, 0.7f, 7.3f, 3.7f, 701, 451},
      {"odd gaps", 20, 10, false, 1, 1, 7.3f, 3.7f, 700, 450},
      {"small picture, tiny odd gaps", 3, 2, false, 1, 1, 0.3f, 0.45f, 300, 200},
      {"1 x 1, no gap", 1, 1, true, 1, 1, 0, 0, 301, 201},
      {"1 x 1, no gap, whole pixels", 1, 1, true, 1, 0.6f, 0, 0, 300, 200},
      {"2 x 1, odd gaps, many starts", 2, 1, true, 1, 1, 0.3f, 0.37f, 1200, 800},
      {"1 x 1, odd gaps, starts everywhere", 1, 1, true, 1, 1, 0.3137f, 0.2719f, 900, 600},
      {"2 x 2, translucent, starts everywhere", 2, 2, false, 1, 0.6f, 0.3137f, 0.2719f, 900, 600},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TvgImageWatermark Item;
    GivePicture(Item, *Picture(C.PW, C.PH, C.Opaque),
                {.Mode = 1, .HSpace = C.HSpace, .VSpace = C.VSpace, .Scale = C.Scale, .Opac = C.Opac});
    TvgBitmap Photo(C.W, C.H);
    for (int y = 0; y < C.H; ++y)
      for (int x = 0; x < C.W; ++x)
        Photo.ScanLine(y)[x] = 0xFF000000u | (static_cast<std::uint32_t>((x + y) % 256) << 16) |
                               (static_cast<std::uint32_t>(y * 255 / (C.H - 1)) << 8) |
                               static_cast<std::uint32_t>(x % 256);
    const auto Copied = Applied(Item, Photo);
    SetImageTileCopies(false);
    const auto Drawn = Applied(Item, Photo);
    SetImageTileCopies(true);
    EXPECT_FALSE(SamePixels(*Drawn, Photo));
    const TvgPlacement P = PlaceBlock(Item.Placement->Settings(), float(C.W), float(C.H),
                                      std::trunc(C.PW * C.Scale), std::trunc(C.PH * C.Scale));
    const bool Whole = P.X0 == std::floor(P.X0) && P.Y0 == std::floor(P.Y0) && P.StepX == std::floor(P.StepX) &&
                       P.StepY == std::floor(P.StepY);
    int Worst = 0;
    for (int i = 0; i < Drawn->PixelCount(); ++i)
      for (int Shift = 0; Shift < 32; Shift += 8)
        Worst = std::max(Worst, std::abs(static_cast<int>((Copied->Bits()[i] >> Shift) & 255) -
                                         static_cast<int>((Drawn->Bits()[i] >> Shift) & 255)));
    if (Whole) EXPECT_EQ(Worst, 0);
    else EXPECT_LE(Worst, 1);
  }
}

TEST_F(ImageWatermark, ABlockWithoutPixelsDrawsNothing) {
  // 5 x 5 at 0.1: a block of 0 x 0, in every mode.
  TvgImageWatermark Item;
  auto Small = std::make_unique<TvgBitmap>(5, 5);
  Small->Clear(0xFFFFFFFFu);
  GivePicture(Item, *Small, {.Scale = 0.1f});
  for (int Mode : {0, 1, 2}) {
    Item.Placement->SetmodeValue(Mode);
    auto B = Applied(Item);
    EXPECT_TRUE(std::all_of(B->Bits(), B->Bits() + B->PixelCount(), [](std::uint32_t P) { return P == 0; }))
        << Mode;
    EXPECT_EQ(Item.Placement->OffsetXBox()->Max(), float(KW));
  }
}

TEST_F(ImageWatermark, RecordKeepsATransparentPictureExactly) {
  TvgImageWatermark Item;
  auto Pic = Picture(61, 37, false);
  GivePicture(Item, *Pic);
  ASSERT_TRUE(SamePixels(Item.Picture(), *Pic));
  Item.Placement->SetmodeValue(2);
  Item.Placement->SetoffsetXValue(-25);
  Item.Placement->SetoffsetYValue(300);
  Item.Placement->SethSpaceValue(7);
  Item.Placement->SetvSpaceValue(150);
  Item.Placement->SetAlignIndex(5);
  Item.Placement->SetareaValue(0.65f);
  Item.Placement->SetangleValue(45);
  Item.SetscaleValue(0.3f);
  Item.SetopacValue(0.4f);

  const std::vector<std::uint8_t> Bytes = Record(Item);
  // The picture is stored first: its PNG bytes, one per code unit, bytes of
  // 128 and above included.
  {
    TMemoryStream S(Bytes);
    TReader R(S);
    const std::u16string Units = R.ReadWideString();
    const std::vector<std::uint8_t> Png = Encoded(*Pic);
    ASSERT_EQ(Units.size(), Png.size());
    EXPECT_EQ(Units, UnitsOf(Png));
    EXPECT_EQ(Units[0], 0x89);
    EXPECT_GT(std::count_if(Units.begin(), Units.end(), [](char16_t U) { return U >= 128; }), 10);
    EXPECT_TRUE(std::all_of(Units.begin(), Units.end(), [](char16_t U) { return U <= 255; }));
  }

  TvgImageWatermark Copy;
  Load(Copy, Bytes);
  EXPECT_TRUE(SamePixels(Copy.Picture(), *Pic));
  EXPECT_EQ(Copy.Placement->modeValue(), 2);
  EXPECT_EQ(Copy.Placement->currentIndex(), 2);
  EXPECT_EQ(Copy.Placement->offsetXValue(), -25.0f);
  EXPECT_EQ(Copy.Placement->offsetYValue(), 300.0f);
  EXPECT_EQ(Copy.Placement->hSpaceValue(), 7.0f);
  EXPECT_EQ(Copy.Placement->vSpaceValue(), 150.0f);
  EXPECT_EQ(Copy.Placement->AlignIndex(), 5);
  EXPECT_EQ(Copy.Placement->AlignButton(5)->text(), QString("o"));
  EXPECT_EQ(Copy.Placement->AlignButton(0)->text(), QString(""));
  EXPECT_EQ(Copy.Placement->areaValue(), 0.65f);
  EXPECT_EQ(Copy.scaleValue(), 0.3f);
  EXPECT_EQ(Copy.opacValue(), 0.4f);
  EXPECT_EQ(Copy.Placement->angleValue(), 0.0f);  // the angle is not stored
  EXPECT_FALSE(Copy.SelectLabel->isHidden());
  // The same record again.
  EXPECT_EQ(Record(Copy).size(), Bytes.size());
}

TEST_F(ImageWatermark, RecordKeepsAnOpaquePictureAsBestQualityJpeg) {
  TvgImageWatermark Item;
  auto Pic = Picture(80, 48, true);
  GivePicture(Item, *Pic);
  // The opaque picture went through the JPEG of the first record already.
  const std::vector<std::uint8_t> Jpeg = Encoded(*Pic);
  ASSERT_GE(Jpeg.size(), 2u);
  EXPECT_EQ(Jpeg[0], 0xFF);
  EXPECT_EQ(Jpeg[1], 0xD8);
  TMemoryStream S(Jpeg);
  TvgBitmap Decoded(1, 1);
  Decoded.LoadFromStream(S);
  EXPECT_TRUE(SamePixels(Item.Picture(), Decoded));
  // Quality 100 keeps every channel close.
  int Worst = 0;
  for (std::int64_t i = 0; i < Pic->PixelCount(); ++i)
    for (int Sh : {0, 8, 16, 24})
      Worst = std::max(Worst, std::abs(int((Pic->Bits()[i] >> Sh) & 0xFF) - int((Decoded.Bits()[i] >> Sh) & 0xFF)));
  EXPECT_LE(Worst, 6);

  // Saved and loaded once more, it is its own JPEG again.
  TvgImageWatermark Copy;
  Load(Copy, Record(Item));
  EXPECT_EQ(Copy.Picture().Width(), 80);
  EXPECT_EQ(Copy.Picture().Bits()[0] >> 24, 255u);
}

TEST_F(ImageWatermark, BytesThatDoNotDecodeKeepThePicture) {
  TvgImageWatermark Item;
  auto Pic = Picture(9, 7, false);
  GivePicture(Item, *Pic);

  std::vector<std::uint8_t> Damaged = Encoded(*Pic);
  Damaged.resize(Damaged.size() / 2);
  const std::u16string Cases[] = {
      u"",                                           // no bytes
      UnitsOf({'n', 'o', 't', ' ', 'a', ' ', 'p'}),  // no picture
      UnitsOf(Damaged),                              // a cut-off PNG
      [&] {                                          // a unit that is no byte
        std::u16string U = UnitsOf(Encoded(*Picture(4, 4, false)));
        U[40] = 0x1234;
        return U;
      }(),
  };
  float Opac = 0.9f;
  for (const std::u16string& Units : Cases) {
    Load(Item, RecordOf(Units, {.Mode = 1, .Opac = Opac}));
    EXPECT_TRUE(SamePixels(Item.Picture(), *Pic));
    // The values after the picture are read all the same.
    EXPECT_EQ(Item.opacValue(), Opac);
    EXPECT_EQ(Item.Placement->modeValue(), 1);
    Opac -= 0.1f;
  }

  // A fresh watermark keeps its transparent 1 x 1 picture.
  TvgImageWatermark Fresh;
  Load(Fresh, RecordOf(u"garbage", {}));
  EXPECT_EQ(Fresh.Picture().Width(), 1);

  // A value of the wrong kind ends the loading with the reader's error.
  TMemoryStream S;
  TWriter W(S);
  W.WriteWideString(u"");
  W.WriteFloat(1);
  TvgImageWatermark Other;
  EXPECT_THROW(Load(Other, S.Data()), EReadError);
}

TEST_F(ImageWatermark, EditorOkReplacesThePictureCancelKeepsIt) {
  TglintBitmapEditor Editor;
  ASSERT_EQ(glintBitmapEditor, &Editor);
  TvgImageWatermark Item;
  auto Start = Picture(30, 20, false);
  GivePicture(Item, *Start);
  int Changes = 0;
  Item.OnChange = [&](TvgActionItem*) { ++Changes; };
  std::vector<int> StoppedAtWidth;
  SetRenderStopper([&] { StoppedAtWidth.push_back(Item.Picture().Width()); });

  // Cancel: the picture and the label stay; the photo is rendered again.
  bool EditorShowedThePicture = false;
  QTimer::singleShot(0, [&] {
    EditorShowedThePicture = QApplication::activeModalWidget() == &Editor && SamePixels(Editor.Picture(), *Start);
    Editor.UI()->Button2->click();
  });
  ReleaseMouseOn(Item.Image);
  EXPECT_TRUE(EditorShowedThePicture);
  EXPECT_TRUE(SamePixels(Item.Picture(), *Start));
  EXPECT_FALSE(Item.SelectLabel->isHidden());
  EXPECT_EQ(Changes, 1);
  EXPECT_TRUE(StoppedAtWidth.empty());

  // OK with a frame: the selected part becomes the picture, the render is
  // stopped before, and the label goes.
  auto Chosen = Picture(100, 50, false);
  QTimer::singleShot(0, [&] {
    Editor.SetSourceBitmap(Chosen.get());
    Editor.Button4Click();  // a frame over 80 % of each side, from 10 %
    Editor.UI()->btnOk->setEnabled(true);
    Editor.UI()->btnOk->click();
  });
  ReleaseMouseOn(Item.Image);
  EXPECT_EQ(Changes, 2);
  ASSERT_EQ(StoppedAtWidth.size(), 1u);
  EXPECT_EQ(StoppedAtWidth[0], 30);
  EXPECT_TRUE(Item.SelectLabel->isHidden());
  const float S = Editor.Scale();
  const int L = int(std::trunc(0.1L * 100 * S) / S), T = int(std::trunc(0.1L * 50 * S) / S);
  ASSERT_GT(Item.Picture().Width(), 70);
  EXPECT_EQ(At(Item.Picture(), 0, 0), At(*Chosen, L, T));

  // Without a frame, the whole picture; "Clear" answers like OK.
  QTimer::singleShot(0, [&] {
    Editor.cropButtonClick();  // the frame from before is there: this removes it
    Editor.SetSourceBitmap(Chosen.get());
    Editor.UI()->Button3->setEnabled(true);
    Editor.UI()->editControl->setEnabled(true);
    Editor.UI()->Button3->click();
  });
  ReleaseMouseOn(Item.Image);
  EXPECT_TRUE(SamePixels(Item.Picture(), *Chosen));
}

TEST_F(ImageWatermark, ARenderKeepsThePictureItStartedWith) {
  TvgImageWatermark Item;
  auto Red = std::make_unique<TvgBitmap>(40, 40);
  Red->Clear(0xFF0000FFu);
  GivePicture(Item, *Red);
  std::unique_ptr<TvgActionSnapshot> Render = Item.TakeSnapshot();

  // The picture is replaced while the render has not drawn yet.
  auto Blue = std::make_unique<TvgBitmap>(40, 40);
  Blue->Clear(0xFFFF0000u);
  GivePicture(Item, *Blue);
  EXPECT_TRUE(Near(Item.Picture().Bits()[0], 0xFFFF0000u));

  TvgBitmap B(KW, KH);
  TvgRect R = MakeRect(0, 0, KW, KH);
  Render->Apply(nullptr, B, R);
  EXPECT_TRUE(Near(At(B, 20, 20), 0xFF0000FFu));
  EXPECT_TRUE(Near(At(*Applied(Item), 20, 20), 0xFFFF0000u));
}

TEST_F(ImageWatermark, RegisteredForTheStyleFile) {
  RegisterItemClasses();
  std::unique_ptr<TvgActionItem> Item = CreateActionItem("TvgImageWatermark");
  ASSERT_TRUE(Item);
  EXPECT_NE(dynamic_cast<TvgImageWatermark*>(Item.get()), nullptr);
}
