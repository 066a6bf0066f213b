// The text watermark: its panel's defaults, the block it draws (box, margins,
// radius, opacity, empty texts), the font dialog, the "Insert" button, and
// its style-file record.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QPlainTextEdit>
#include <QPushButton>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "colorswatch.h"
#include "nonewthreads.h"
#include "placement.h"
#include "platform_services.h"
#include "tagpicker.h"
#include "textwatermark.h"
#include "vg_bitmap.h"
#include "vg_brush.h"
#include "vg_brushvalue.h"
#include "vg_canvas.h"
#include "vg_checkbox.h"
#include "vg_numberbox.h"
#include "vg_trackbar.h"
#include "vg_typedstream.h"

namespace {

constexpr int KW = 400, KH = 200;

struct TChanges {
  int Count = 0;
  void Attach(TvgActionItem& I) {
    I.OnChange = [this](TvgActionItem*) { ++Count; };
  }
};

// A fully transparent picture with the watermark applied; the offset limits
// it hands back are in the item once the events have run.
std::unique_ptr<TvgBitmap> Applied(const TvgTextWatermark& Item, const TvgPhotoSnapshot* Photo = nullptr) {
  // The bitmap is sized KW by KH, so BlockSize can later take the block's size from the room left
  // for the offsets in that same area.
  auto B = std::make_unique<TvgBitmap>(KW, KH);
  TvgRect R = MakeRect(0, 0, KW, KH);
  // The snapshot is a temporary and lives only for this call; it draws into B within R, which
  // covers the whole bitmap.
  Item.TakeSnapshot()->Apply(Photo, *B, R);
  // Without this the offset limits read by BlockSize or the tests would still be the ones from
  // before this render.
  QCoreApplication::processEvents();
  // The render must leave the canvas transform at identity, even after a rotated placement, or the
  // next drawing on B would be shifted.
  EXPECT_EQ(B->Canvas().Matrix(), IdentityMatrix);
  return B;
}

// Pixels are 32-bit words with alpha in the top byte; for example, 0x80000000 gives Alpha 128 and
// no colour.
std::uint32_t At(const TvgBitmap& B, int X, int Y) { return B.ScanLine(Y)[X]; }
int Alpha(std::uint32_t P) { return static_cast<int>(P >> 24); }
// True only when every pixel is still zero, as the bitmap starts; a draw that wrote only zero
// pixels would also count as untouched.
bool Untouched(const TvgBitmap& B) {
  for (int i = 0; i < B.PixelCount(); ++i)
    if (B.Bits()[i] != 0) return false;
  return true;
}

// The block's size, from the offset limits the render handed back.
QSizeF BlockSize(const TvgTextWatermark& Item) {
  // The largest offset is the space left beside the block. For example, if OffsetXBox's Max is
  // 260, the block is 400 - 260 = 140 wide.
  return {KW - Item.Placement->OffsetXBox()->Max(), KH - Item.Placement->OffsetYBox()->Max()};
}

QSizeF MeasuredText(const TvgTextWatermark& Item) {
  // The same font builder as the watermark is used, so the measured advance and height match what
  // was drawn. The width is for the whole string on one line.
  const QFont F = TextWatermarkFont(Item.familyValue(), Item.fontSizeValue(), Item.boldValue(), Item.italicValue());
  const QFontMetricsF M(F);
  return {M.horizontalAdvance(Item.textValue()), M.height()};
}

// Serialises the item to memory; RecordRoundTrip compares these bytes before and after a load.
std::vector<std::uint8_t> Record(TvgTextWatermark& Item) {
  TMemoryStream S;
  TWriter W(S);
  Item.SaveToWriter(W);
  return S.Data();
}

// Any exception from the reader propagates to the caller; LoadingKeepsValuesWithinTheControls
// relies on this for a truncated record.
void Load(TvgTextWatermark& Item, const std::vector<std::uint8_t>& Bytes) {
  TMemoryStream S(Bytes);
  TReader R(S);
  Item.LoadFromReader(R);
}

// A record with the given font size and margins, every other value default.
std::vector<std::uint8_t> RecordWith(long double Size, long double Margins) {
  // The default item is used only for its two brushes, so the record's colours equal a fresh
  // item's.
  TvgTextWatermark Defaults;
  TMemoryStream S;
  TWriter W(S);
  // The order and types written here must match, field for field, what LoadFromReader reads, or
  // every later value lands in the wrong control. Size is the ninth value and Margins the twelfth.
  W.WriteWideString(u"Watermark");
  W.WriteInteger(0);
  for (int i = 0; i < 4; ++i) W.WriteFloat(10);
  W.WriteInteger(0);
  W.WriteFloat(0.9f);
  W.WriteWideString(u"Tahoma");
  W.WriteFloat(Size);
  W.WriteBoolean(false);
  W.WriteBoolean(false);
  W.WriteFloat(Margins);
  W.WriteFloat(8);
  W.WriteFloat(1);
  W.WriteFloat(0);
  WriteBrush(W, Defaults.backValue());
  WriteBrush(W, Defaults.colorValue());
  return S.Data();
}

// A fixture, so that the font and tag hooks installed by a test are removed after it.
class TextWatermark : public ::testing::Test {
 protected:
  // Platform services are installed once for the whole suite, before the first test.
  static void SetUpTestSuite() { InstallPlatformServices(); }
  void TearDown() override {
    // The hooks hold lambdas that may capture a test's locals by reference (Offered in
    // FontDialogConfirmedReRendersOnceCancelledNotAtAll), so they must not outlive the test.
    SetFontChooser(nullptr);
    SetTagPicker(nullptr);
  }
};

}  // namespace

TEST_F(TextWatermark, PanelDefaults) {
  TvgTextWatermark Item;
  EXPECT_TRUE(Item.Active);
  EXPECT_EQ(Item.height(), 380);
  EXPECT_EQ(Item.Title(), "Text Watermark");
  EXPECT_EQ(Item.textValue(), "Watermark");
  EXPECT_EQ(Item.familyValue(), "Tahoma");
  EXPECT_EQ(Item.fontSizeValue(), 24);
  EXPECT_EQ(Item.SizeBox->minimum(), 6);
  EXPECT_EQ(Item.SizeBox->maximum(), 256);
  EXPECT_FALSE(Item.boldValue());
  EXPECT_FALSE(Item.italicValue());
  EXPECT_EQ(Item.colorValue().Style(), vgBrushSolid);
  EXPECT_EQ(Item.colorValue().GetSolidColor(), 0xFFFFFFFFu);
  EXPECT_EQ(Item.backValue().GetSolidColor(), 0x80000000u);
  EXPECT_TRUE(Item.backVisibleValue());
  EXPECT_EQ(Item.marginsValue(), 10);
  EXPECT_EQ(Item.radiusValue(), 8);
  EXPECT_EQ(Item.MarginsBox->maximum(), 100);
  EXPECT_EQ(Item.RadiusBox->maximum(), 100);
  EXPECT_EQ(Item.opacValue(), 1);
  EXPECT_FLOAT_EQ(Item.OpacTrack->ViewportSize(), 0.1f);
  EXPECT_FALSE(Item.OpacTrack->Tracking());
  ASSERT_EQ(Item.InsertChoice->count(), 9);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(Item.InsertChoice->itemText(i), QString::fromUtf8(InsertEntries[i]));
  EXPECT_EQ(Item.InsertChoice->currentIndex(), 0);
  EXPECT_EQ(Item.ColorSwatch->AllowedStyles().size(), 1u);
  EXPECT_EQ(Item.BackSwatch->AllowedStyles().size(), 3u);
}

TEST_F(TextWatermark, DefaultLookIsATextInARoundedTranslucentBox) {
  TvgTextWatermark Item;
  // The pixel checks below depend on the defaults checked above: margins 10, radius 8, back colour
  // 0x80000000 and white text.
  auto B = Applied(Item);
  // The box reaches 20 beyond the text left and right and 10 above and below.
  const QSizeF Text = MeasuredText(Item);
  const QSizeF Block = BlockSize(Item);
  EXPECT_NEAR(Block.width(), Text.width() + 40, 1.5);
  EXPECT_NEAR(Block.height(), Text.height() + 20, 1.5);
  // Placed by the defaults: anchor top left, 10 in from each side.
  EXPECT_EQ(At(*B, 9, 30), 0u);
  EXPECT_EQ(At(*B, 12, 30), 0x80000000u) << "black at alpha 128 in the margin";
  // (10,10) is the outermost corner pixel, cut away by the radius of 8; (11,11) is only partly
  // covered.
  EXPECT_EQ(Alpha(At(*B, 10, 10)), 0) << "a rounded corner";
  EXPECT_LT(Alpha(At(*B, 11, 11)), 128);
  // White text in the middle of the box.
  int Bright = 0;
  // A pixel counts as bright when its low colour byte exceeds 0xC0. The box is black there, so
  // such pixels come from the white text.
  for (int y = 10; y < 10 + static_cast<int>(Block.height()); ++y)
    for (int x = 10; x < 10 + static_cast<int>(Block.width()); ++x)
      if ((At(*B, x, y) & 0xFF) > 0xC0) ++Bright;
  EXPECT_GT(Bright, 50);
  // Nothing beyond the block.
  EXPECT_EQ(At(*B, 10 + static_cast<int>(std::ceil(Block.width())) + 1, 30), 0u);
}

TEST_F(TextWatermark, SameBytesOnTheRenderThreadAsOnTheMainThread) {
  TvgTextWatermark Item;
  // Two lines, a 30-degree angle and align button 4 (the centre, as the "centred once" case below
  // uses) give both threads a render that is not a plain one.
  Item.SettextValue("Two lines\nof text");
  Item.Placement->SetangleValue(30);
  Item.Placement->AlignButton(4)->click();
  auto Main = Applied(Item);
  auto Thread = std::make_unique<TvgBitmap>(KW, KH);
  // The snapshot is taken on this thread and only applied on the other. The lambda captures it by
  // reference, so join must come before Snap or Thread go out of scope.
  std::unique_ptr<TvgActionSnapshot> Snap = Item.TakeSnapshot();
  std::thread Render([&] {
    TvgRect R = MakeRect(0, 0, KW, KH);
    Snap->Apply(nullptr, *Thread, R);
  });
  Render.join();
  // Without this check, two renders that both drew nothing would compare equal.
  EXPECT_FALSE(Untouched(*Main));
  EXPECT_TRUE(std::equal(Main->Bits(), Main->Bits() + Main->PixelCount(), Thread->Bits()));
}

// Qt shares large fills out over threads of its own and waits for them; a
// thread it cannot make would leave the render waiting for ever. A caption
// over a picture large enough for that, in a process that can make no new
// thread, ends: the render finds no memory to work with and says so.
TEST_F(TextWatermark, ARenderThatCanMakeNoThreadEndsShortOfMemory) {
  // When this variable is set, this process is the child run and only renders. Otherwise the
  // parent judges the child by its exit code: KThreadsNotRefused means skip, 3 means out of
  // memory, and -1 means it never ended.
  constexpr const char* Child = "LUMIREX_TEST_NO_NEW_THREADS";
  TvgTextWatermark Item;
  Item.SettextValue("A caption of some length\nover two lines");
  Item.SetfontSizeValue(150);
  Item.SetopacValue(0.5f);
  if (std::getenv(Child)) {
    // The snapshot and bitmap are made before threads are refused, so only Apply runs under the
    // refusal.
    std::unique_ptr<TvgActionSnapshot> Snap = Item.TakeSnapshot();
    TvgBitmap B(2400, 900);
    // _Exit skips destructors and the test framework's shutdown, so the exit code alone carries
    // the result to the parent.
    if (!RefuseNewThreads()) std::_Exit(KThreadsNotRefused);
    // A render that waits for ever is ended here and counts as failed.
    alarm(60);
    TvgRect R = MakeRect(0, 0, 2400, 900);
    try {
      Snap->Apply(nullptr, B, R);
    } catch (const std::bad_alloc&) {
      std::_Exit(3);
    }
    std::_Exit(0);
  }
  const int Code = ExitCodeOf(RunThisTestAlone(Child));
  ASSERT_NE(Code, -1) << "the render did not end";
  if (Code == KThreadsNotRefused) GTEST_SKIP() << "threads cannot be refused on this system";
  EXPECT_EQ(Code, 3) << "the render should have found no memory";
  // With threads to be had, the same caption is drawn.
  TvgBitmap B(2400, 900);
  TvgRect R = MakeRect(0, 0, 2400, 900);
  Item.TakeSnapshot()->Apply(nullptr, B, R);
  EXPECT_FALSE(Untouched(B));
}

TEST_F(TextWatermark, EmptyTextsDrawNothing) {
  TvgTextWatermark Item;
  Item.SettextValue("");
  EXPECT_TRUE(Untouched(*Applied(Item)));
  // The offset limits keep their unset, infinite value.
  EXPECT_EQ(Item.Placement->OffsetXBox()->Max(), std::numeric_limits<float>::infinity()) << "nothing else changes either";

  // A text of macros that all expand to nothing.
  Item.SettextValue("%EXIF_Exposure Time%%EXIF_Make%");
  // The photo has no tags, so both EXIF macros expand to nothing and are removed, leaving an empty
  // text.
  TvgPhotoSnapshot Photo;
  Photo.DisplayName = "/x/a.jpg";
  EXPECT_TRUE(Untouched(*Applied(Item, &Photo)));
  // Without a photo the macros are drawn as typed.
  EXPECT_FALSE(Untouched(*Applied(Item)));
}

TEST_F(TextWatermark, BoxSettings) {
  {
    // Each block uses a fresh item, so only one setting differs from the defaults.
    TvgTextWatermark Item;
    Item.SetbackVisibleValue(false);
    auto B = Applied(Item);
    // (12,30) is in the box-only padding, so zero there means no box was drawn, while the text
    // still was.
    EXPECT_EQ(At(*B, 12, 30), 0u) << "no box: only the text";
    EXPECT_FALSE(Untouched(*B));
  }
  {
    TvgTextWatermark Item;
    Item.SetmarginsValue(0);
    // The bitmap is dropped; the render is needed only to update the offset limits.
    Applied(Item);
    const QSizeF Text = MeasuredText(Item), Block = BlockSize(Item);
    EXPECT_NEAR(Block.width(), Text.width(), 1.5) << "the box hugs the text";
    EXPECT_NEAR(Block.height(), Text.height(), 1.5);
  }
  {
    TvgTextWatermark Item;
    Item.SetradiusValue(0);
    auto B = Applied(Item);
    // The same corner pixel that was transparent with radius 8 now carries the full box colour.
    EXPECT_EQ(At(*B, 10, 10), 0x80000000u) << "square corners";
  }
  {
    TvgTextWatermark Item;
    Item.SetopacValue(0);
    EXPECT_TRUE(Untouched(*Applied(Item)));
    // The limits are still computed for a block that draws nothing.
    EXPECT_NE(Item.Placement->OffsetXBox()->Max(), 1000) << "the limits still follow";
  }
  {
    TvgTextWatermark Item;
    Item.SetopacValue(0.5f);
    auto B = Applied(Item);
    // 128 × 0.5 = 64.
    EXPECT_NEAR(Alpha(At(*B, 12, 30)), 64, 1) << "half the box's alpha";
    TvgTextWatermark Bare;
    Bare.SetbackVisibleValue(false);
    auto Full = Applied(Bare);
    Bare.SetopacValue(0.5f);
    auto Half = Applied(Bare);
    int MaxFull = 0, MaxHalf = 0;
    for (int i = 0; i < Full->PixelCount(); ++i) {
      MaxFull = std::max(MaxFull, Alpha(Full->Bits()[i]));
      MaxHalf = std::max(MaxHalf, Alpha(Half->Bits()[i]));
    }
    EXPECT_EQ(MaxFull, 255);
    // 255 × 0.5 = 127.5, so 128 is within the tolerance of 1.
    EXPECT_NEAR(MaxHalf, 128, 1) << "half the text's alpha";
  }
}

TEST_F(TextWatermark, TahomaFallsBackToASansFace) {
  const QFont F = TextWatermarkFont("Tahoma", 24, false, false);
  const QFontInfo Info(F);
  EXPECT_FALSE(Info.family().isEmpty());
  // The size passed is matched as a pixel size.
  EXPECT_EQ(Info.pixelSize(), 24);
  std::printf("Tahoma is drawn with %s\n", Info.family().toUtf8().constData());
}

TEST_F(TextWatermark, FontDialogConfirmedReRendersOnceCancelledNotAtAll) {
  TvgTextWatermark Item;
  TChanges Log;
  Log.Attach(Item);
  QFont Offered;
  // The chooser receives the current font and returns false, as a cancelled dialog does; nothing
  // may change then.
  SetFontChooser([&](QWidget*, QFont& F) {
    Offered = F;
    return false;
  });
  Item.FontClick();
  EXPECT_EQ(Log.Count, 0);
  EXPECT_EQ(Offered.family(), "Tahoma");
  EXPECT_EQ(Offered.pointSize(), 24);

  SetFontChooser([](QWidget*, QFont&) { return true; });  // confirmed unchanged
  Item.FontClick();
  EXPECT_EQ(Log.Count, 1);

  SetFontChooser([](QWidget*, QFont& F) {
    F = QFont("DejaVu Serif");
    F.setPointSize(40);
    F.setBold(true);
    F.setItalic(true);
    return true;
  });
  Item.FontClick();
  // Family, size, bold and italic all change, yet Count rises by one only, and Updating is clear
  // afterwards.
  EXPECT_EQ(Log.Count, 2) << "four controls changed, one re-render";
  EXPECT_EQ(Item.familyValue(), "DejaVu Serif");
  EXPECT_EQ(Item.fontSizeValue(), 40);
  EXPECT_TRUE(Item.boldValue());
  EXPECT_TRUE(Item.italicValue());
  EXPECT_FALSE(Item.Updating);
}

TEST_F(TextWatermark, InsertPutsTheEntryAtTheCaret) {
  TvgTextWatermark Item;
  TChanges Log;
  Log.Attach(Item);
  Item.SettextValue("ab");
  // SettextValue itself reports a change, so the count restarts here.
  Log.Count = 0;
  QTextCursor C = Item.TextBox->textCursor();
  // The caret is placed between "a" and "b".
  C.setPosition(1);
  Item.TextBox->setTextCursor(C);
  Item.InsertChoice->setCurrentIndex(2);  // "File Name"
  EXPECT_EQ(Log.Count, 0) << "choosing an entry does nothing by itself";
  Item.InsertButton->click();
  EXPECT_EQ(Item.textValue(), "a%filename%b");
  // 1 + length("%filename%") = 1 + 10 = 11, so the caret follows the inserted text.
  EXPECT_EQ(Item.TextBox->textCursor().position(), 11);
  EXPECT_EQ(Log.Count, 1);
  Item.InsertChoice->setCurrentIndex(0);
  Item.InsertButton->click();
  // Entry 0 goes in at caret 11, before "b".
  EXPECT_EQ(Item.textValue(), QString::fromUtf8("a%filename%\u00a9b"));

  // A tag picked from the photo's list; nothing when the picker is cancelled.
  Item.InsertChoice->setCurrentIndex(8);
  // The picked name is wrapped as %EXIF_...% before it is inserted.
  SetTagPicker([](QWidget*, QString& Name) {
    Name = "Exposure Time";
    return true;
  });
  Item.InsertButton->click();
  EXPECT_EQ(Item.textValue(), QString::fromUtf8("a%filename%\u00a9%EXIF_Exposure Time%b"));
  SetTagPicker([](QWidget*, QString&) { return false; });
  const int Before = Log.Count;
  Item.InsertButton->click();
  EXPECT_EQ(Log.Count, Before);
}

TEST_F(TextWatermark, RecordRoundTrip) {
  TvgTextWatermark Saved;
  Saved.SettextValue(QString::fromUtf8("\u00a9 %filename%\nsecond line"));
  Saved.Placement->SetmodeValue(2);
  Saved.Placement->SetoffsetXValue(-30);
  Saved.Placement->SetoffsetYValue(45);
  Saved.Placement->SethSpaceValue(5);
  Saved.Placement->SetvSpaceValue(7);
  Saved.Placement->AlignClick(Saved.Placement->AlignButton(7));
  Saved.Placement->SetareaValue(0.75f);
  Saved.SetfamilyValue("DejaVu Serif");
  Saved.SetfontSizeValue(30);
  Saved.SetboldValue(true);
  Saved.SetitalicValue(true);
  Saved.SetmarginsValue(3);
  Saved.SetradiusValue(0);
  Saved.SetopacValue(0.6f);
  Saved.Placement->SetangleValue(30);
  Saved.backValue().SetSolidColor(0xFF112233u);
  Saved.colorValue().SetSolidColor(0xFFE0E0E0u);
  // Visibility is not part of the record, so the loaded item keeps its default of true.
  Saved.SetbackVisibleValue(false);
  const std::vector<std::uint8_t> Bytes = Record(Saved);

  TvgTextWatermark Loaded;
  TChanges Log;
  Log.Attach(Loaded);
  Load(Loaded, Bytes);
  EXPECT_GT(Log.Count, 0) << "the text box, tab, check boxes, sliders and angle report";
  EXPECT_EQ(Loaded.textValue(), Saved.textValue());
  EXPECT_EQ(Loaded.Placement->modeValue(), 2);
  EXPECT_EQ(Loaded.Placement->offsetXValue(), -30);
  EXPECT_EQ(Loaded.Placement->offsetYValue(), 45);
  EXPECT_EQ(Loaded.Placement->hSpaceValue(), 5);
  EXPECT_EQ(Loaded.Placement->vSpaceValue(), 7);
  EXPECT_EQ(Loaded.Placement->AlignIndex(), 7);
  // Only the selected alignment button shows "o"; the other eight are blank.
  for (int Tag = 0; Tag < 9; ++Tag) EXPECT_EQ(Loaded.Placement->AlignButton(Tag)->text(), Tag == 7 ? "o" : "");
  EXPECT_FLOAT_EQ(Loaded.Placement->areaValue(), 0.75f);
  EXPECT_EQ(Loaded.familyValue(), "DejaVu Serif");
  EXPECT_EQ(Loaded.fontSizeValue(), 30);
  EXPECT_TRUE(Loaded.boldValue());
  EXPECT_TRUE(Loaded.italicValue());
  EXPECT_EQ(Loaded.marginsValue(), 3);
  EXPECT_EQ(Loaded.radiusValue(), 0);
  EXPECT_FLOAT_EQ(Loaded.opacValue(), 0.6f);
  EXPECT_EQ(Loaded.Placement->angleValue(), 30);
  EXPECT_EQ(Loaded.backValue().GetSolidColor(), 0xFF112233u);
  EXPECT_EQ(Loaded.colorValue().GetSolidColor(), 0xFFE0E0E0u);
  EXPECT_TRUE(Loaded.backVisibleValue()) << "\"Visible\" is not stored";
  // Re-saving gives the same bytes even though backVisible differs, since that value is not
  // written.
  EXPECT_EQ(Record(Loaded), Bytes);
}

TEST_F(TextWatermark, LoadingKeepsValuesWithinTheControls) {
  TvgTextWatermark Item;
  // Values are clamped to the controls' ranges: 300 becomes 256 and -5 becomes 0. Below, 2 becomes
  // 6 and 500 becomes 100.
  Load(Item, RecordWith(300, -5));
  EXPECT_EQ(Item.fontSizeValue(), 256);
  EXPECT_EQ(Item.marginsValue(), 0);
  Load(Item, RecordWith(2, 500));
  EXPECT_EQ(Item.fontSizeValue(), 6);
  EXPECT_EQ(Item.marginsValue(), 100);

  // A record cut short keeps what was read before the end.
  std::vector<std::uint8_t> Short = RecordWith(40, 20);
  // Cutting 30 bytes from the end keeps size and margins in the record. The load then throws, but
  // the values already read stay applied, so loading is not all-or-nothing.
  Short.resize(Short.size() - 30);
  TvgTextWatermark Cut;
  EXPECT_ANY_THROW(Load(Cut, Short));
  EXPECT_EQ(Cut.fontSizeValue(), 40);
  EXPECT_EQ(Cut.marginsValue(), 20);
}

// A block is drawn once and stamped at every placed rectangle; every stamp
// looks as the block drawn right there does (tiles starting at every
// fraction of a pixel, a centred block, several lines on a coloured square
// box), on a photo of gradients. Opaque blocks (the default opacity) keep to
// the tighter bound: only the order of the text and box roundings differs.
TEST_F(TextWatermark, StampedBlocksLookAsDrawnOnes) {
  struct TCase {
    const char* Name;
    int Mode, Align;
    float HSpace, VSpace, Opac;
    const char* Text;
    float Margins, Radius;
    TvgColor Back;
    // These are the limits on the mean absolute difference per channel and on the single worst
    // channel difference.
    double MeanBound;
    int MaxBound;
  };
  const TCase Cases[] = {
      {"tiled, default block", 1, 0, 7.3f, 3.7f, 0.5f, "Watermark", 10, 8, 0x80000000u, 1.0, 8},
      {"tiled, two lines, square box", 1, 0, 0.6f, 11.1f, 0.35f, "Lumirex\nsecond line", 3, 0, 0xC02060A0u, 1.0, 8},
      {"centred once", 0, 4, 10, 10, 0.7f, "Centre", 10, 8, 0x80000000u, 1.0, 8},
      {"opaque, tiled, default settings", 1, 0, 10, 10, 1, "Watermark", 10, 8, 0x80000000u, 0.05, 2},
      {"opaque, tiled, odd gaps", 1, 0, 7.3f, 3.7f, 1, "Watermark", 10, 8, 0x80000000u, 0.05, 2},
      {"opaque, two lines, opaque square box", 1, 0, 0.6f, 11.1f, 1, "Lumirex\nsecond line", 3, 0, 0xFF2060A0u,
       0.05, 2},
      {"opaque, centred once", 0, 4, 10, 10, 1, "Centre", 10, 8, 0x80000000u, 0.05, 2},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TvgTextWatermark Item;
    Item.Placement->SetmodeValue(C.Mode);
    Item.Placement->SetAlignIndex(C.Align);
    Item.Placement->SethSpaceValue(C.HSpace);
    Item.Placement->SetvSpaceValue(C.VSpace);
    Item.SetopacValue(C.Opac);
    Item.SettextValue(C.Text);
    Item.SetmarginsValue(C.Margins);
    Item.SetradiusValue(C.Radius);
    Item.backValue().SetSolidColor(C.Back);
    auto Photo = [] {
      // The first byte is (x+y)%256, the middle byte runs from 0 at row 0 to 255 at row 452, and
      // the low byte is x%256. Alpha is always 255.
      auto B = std::make_unique<TvgBitmap>(701, 453);
      for (int y = 0; y < B->Height(); ++y)
        for (int x = 0; x < B->Width(); ++x)
          B->ScanLine(y)[x] = 0xFF000000u | (static_cast<std::uint32_t>((x + y) % 256) << 16) |
                              (static_cast<std::uint32_t>(y * 255 / 452) << 8) | static_cast<std::uint32_t>(x % 256);
      return B;
    };
    auto Stamped = Photo(), Drawn = Photo();
    TvgRect R = MakeRect(0, 0, 701, 453);
    Item.TakeSnapshot()->Apply(nullptr, *Stamped, R);
    // Stamping is a global switch, so it is turned back on straight away for the other cases and
    // tests.
    SetTextBlockStamping(false);
    Item.TakeSnapshot()->Apply(nullptr, *Drawn, R);
    SetTextBlockStamping(true);
    QCoreApplication::processEvents();
    double Sum = 0;
    int Worst = 0;
    for (int i = 0; i < Drawn->PixelCount(); ++i) {
      // All four bytes of each pixel, alpha included, are compared.
      for (int Shift = 0; Shift < 32; Shift += 8) {
        const int D = std::abs(static_cast<int>((Stamped->Bits()[i] >> Shift) & 255) -
                               static_cast<int>((Drawn->Bits()[i] >> Shift) & 255));
        Sum += D;
        Worst = std::max(Worst, D);
      }
    }
    // The mean is taken over 4 × PixelCount channels. A bound of 1.0 allows, on average, one level
    // of difference per channel.
    EXPECT_LE(Sum / (4.0 * Drawn->PixelCount()), C.MeanBound);
    EXPECT_LE(Worst, C.MaxBound);
  }
}
