// The bitmap's picture bytes: what SaveToStream chooses and what
// LoadFromStream reads, through the installed image service.
#include <gtest/gtest.h>

#include "vg_bitmap.h"

namespace {

// True only when Data holds at least as many bytes as Prefix and its first bytes equal Prefix in
// order; an empty prefix always matches.
bool StartsWith(const std::vector<std::uint8_t>& Data, std::initializer_list<std::uint8_t> Prefix) {
  if (Data.size() < Prefix.size()) return false;
  std::size_t i = 0;
  for (std::uint8_t b : Prefix)
    if (Data[i++] != b) return false;
  return true;
}

// Each pixel gets alpha 255, green x*8 and red y*8 (the low byte is red). For 16x16 that tops out
// at 120, so no channel spills into the next byte and the whole picture is opaque.
void FillOpaque(TvgBitmap& B) {
  for (int y = 0; y < B.Height(); ++y)
    for (int x = 0; x < B.Width(); ++x)
      B.ScanLine(y)[x] = 0xFF000000u | (static_cast<std::uint32_t>(x * 8) << 8) | (y * 8);
}

}  // namespace

TEST(BitmapStream, OpaquePictureIsStoredAsJpegAnyTransparencyAsPng) {
  TvgBitmap B(16, 16);
  FillOpaque(B);
  TMemoryStream Jpeg;
  B.SaveToStream(Jpeg);
  EXPECT_TRUE(StartsWith(Jpeg.Data(), {0xFF, 0xD8, 0xFF}));

  // Dropping one pixel's alpha to 0xFE and premultiplying its colour again keeps it a valid
  // premultiplied pixel. That single pixel is what moves SaveToStream from JPEG to PNG.
  B.ScanLine(15)[15] = (B.ScanLine(15)[15] & 0x00FFFFFFu) | 0xFE000000u;
  B.ScanLine(15)[15] = PremultiplyAlpha(B.ScanLine(15)[15]);
  TMemoryStream Png;
  B.SaveToStream(Png);
  EXPECT_TRUE(StartsWith(Png.Data(), {0x89, 'P', 'N', 'G'}));
}

// PNG holds straight colours; the service picks for each premultiplied byte
// a straight one that premultiplies back to it, so the bytes survive.
TEST(BitmapStream, PngBytesRoundTripExactly) {
  TvgBitmap B(5, 3);
  for (int i = 0; i < 15; ++i) B.Bits()[i] = PremultiplyAlpha(0x80000000u | (i * 0x0F0A05u));
  TMemoryStream S;
  B.SaveToStream(S);
  // SaveToStream leaves the position at the end, so the stream is rewound before LoadFromStream
  // reads it.
  S.SetPosition(0);
  TvgBitmap C(1, 1);
  int Changes = 0;
  C.OnChange = [&](TvgBitmap*) { ++Changes; };
  C.LoadFromStream(S);
  // A successful load replaces size and pixels together and fires OnChange exactly once.
  EXPECT_EQ(Changes, 1);
  ASSERT_EQ(C.Width(), 5);
  ASSERT_EQ(C.Height(), 3);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(C.Bits()[i], B.Bits()[i]) << i;
}

TEST(BitmapStream, LoadFromStreamDecodesOnlyFromThePosition) {
  TvgBitmap B(4, 2);
  B.Clear(0x80FF0000u);
  TMemoryStream S;
  const char Junk[] = "leading bytes that are not a picture";
  S.WriteBuffer(Junk, sizeof Junk);
  // Start lies just past the junk, which includes its terminating zero because sizeof counts it;
  // loading from here must ignore everything before.
  const std::int64_t Start = S.Position();
  B.SaveToStream(S);
  S.SetPosition(Start);
  TvgBitmap C(1, 1);
  C.LoadFromStream(S);
  EXPECT_EQ(C.Width(), 4);
  EXPECT_EQ(C.Height(), 2);
  EXPECT_EQ(C.Bits()[0], B.Bits()[0]);
}

TEST(BitmapStream, UndecodableStreamFiresNoChange) {
  TMemoryStream S;
  const char Junk[] = "not a picture at all";
  S.WriteBuffer(Junk, sizeof Junk);
  S.SetPosition(0);
  TvgBitmap C(2, 2);
  int Changes = 0;
  C.OnChange = [&](TvgBitmap*) { ++Changes; };
  C.LoadFromStream(S);
  // A stream that fails to decode fires no OnChange.
  EXPECT_EQ(Changes, 0);
}

TEST(BitmapFile, MissingFileChangesNothing) {
  TvgBitmap C(3, 3);
  C.Clear(0xFF102030u);
  int Changes = 0;
  C.OnChange = [&](TvgBitmap*) { ++Changes; };
  C.LoadFromFile("/nonexistent/folder/photo.jpg", 0);
  EXPECT_EQ(Changes, 0);
  EXPECT_EQ(C.Width(), 3);
  // The expected pixel is the cleared colour as PremultiplyAlpha gives it, so the missing file
  // left the pixels untouched.
  EXPECT_EQ(C.Bits()[0], PremultiplyAlpha(0xFF102030u));
}
