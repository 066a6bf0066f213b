// The image service on real files written by cameras, scanners and other
// programs (the shared photo corpus): every picture's size from its header,
// a full load of each, and a few pixels against ImageMagick's reading.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "test_paths.h"
#include "vg_bitmap.h"
#include "vg_color.h"
#include "vg_filter_codecs.h"

namespace {

// One manifest row: the file name inside the corpus, and the width and height the manifest gives
// for it.
struct TEntry {
  std::string File;
  int W = 0, H = 0;
};

// MANIFEST.tsv: the file name in the first column, "TYPE WxH" in the
// pixel_size column.
std::vector<TEntry> ReadManifest() {
  std::vector<TEntry> Out;
  std::ifstream F(CorpusPath("MANIFEST.tsv"));
  std::string Line;
  int SizeColumn = -1;
  while (std::getline(F, Line)) {
    std::vector<std::string> Cols;
    std::stringstream S(Line);
    std::string C;
    while (std::getline(S, C, '\t')) Cols.push_back(C);
    // Every line up to and including the first one that has a "pixel_size" column is treated as
    // header. If no such column ever appears, the result is empty.
    if (SizeColumn < 0) {
      for (std::size_t i = 0; i < Cols.size(); ++i)
        if (Cols[i] == "pixel_size") SizeColumn = static_cast<int>(i);
      continue;
    }
    // Rows too short to reach the size column are skipped.
    if (static_cast<int>(Cols.size()) <= SizeColumn) continue;
    const std::string& P = Cols[SizeColumn];
    // The dimensions are the last space-separated word. For example, "JPEG 640x480" gives
    // "640x480", so W is 640 and H is 480. A field with no space is used whole, and one with no
    // 'x' is skipped.
    const std::size_t Sp = P.find_last_of(' ');
    const std::string Dim = Sp == std::string::npos ? P : P.substr(Sp + 1);
    const std::size_t X = Dim.find('x');
    if (X == std::string::npos) continue;
    Out.push_back({Cols[0], std::stoi(Dim.substr(0, X)), std::stoi(Dim.substr(X + 1))});
  }
  return Out;
}

// Packs the channels with red in the lowest byte and alpha in the highest, then passes the value
// through PremultiplyAlpha so it is in the bitmap's form. Alpha defaults to fully opaque.
std::uint32_t Px(int r, int g, int b, int a = 255) {
  return PremultiplyAlpha(static_cast<std::uint32_t>(r) | static_cast<std::uint32_t>(g) << 8 |
                          static_cast<std::uint32_t>(b) << 16 | static_cast<std::uint32_t>(a) << 24);
}

}  // namespace

TEST(FilterCodecsCorpus, EveryRealPictureLoadsAtItsHeaderSize) {
  if (!std::filesystem::exists(CorpusPath("MANIFEST.tsv"))) GTEST_SKIP() << "no photo corpus";
  const std::vector<TEntry> Entries = ReadManifest();
  // A floor on the count keeps an unreadable or misparsed manifest from passing with no checks at
  // all.
  ASSERT_GE(Entries.size(), 30u);
  TvgFilterCodecs F;
  for (const TEntry& E : Entries) {
    // Tags every failure in this iteration with the file name.
    SCOPED_TRACE(E.File);
    // A camera raw file keeps its picture in a form the service does not read.
    if (E.File.ends_with(".nef")) continue;
    const TvgPoint S = F.GetImageSize(CorpusPath(E.File));
    EXPECT_EQ(S.X, E.W);
    EXPECT_EQ(S.Y, E.H);
    // The bitmap starts at 1x1, so the width and height checks below prove that the load resized
    // it.
    TvgBitmap B(1, 1);
    const bool Ok = F.LoadFromFile(CorpusPath(E.File), 0, B);
    // A truncated file must still report its header size, as checked above, yet fail the full
    // load.
    if (E.File.find("truncated") != std::string::npos) {
      EXPECT_FALSE(Ok);  // cut inside the compressed data
      continue;
    }
    ASSERT_TRUE(Ok);
    EXPECT_EQ(B.Width(), E.W);
    EXPECT_EQ(B.Height(), E.H);
  }
}

TEST(FilterCodecsCorpus, PixelsMatchAnIndependentReader) {
  if (!std::filesystem::exists(CorpusPath("MANIFEST.tsv"))) GTEST_SKIP() << "no photo corpus";
  struct TProbe {
    int X, Y;
    std::uint32_t Want;
  };
  struct TCase {
    const char* File;
    // The allowed difference per 8-bit channel. A value of 0 demands an exact match, while the
    // lossy formats get 1 or 2.
    int Tolerance;
    std::vector<TProbe> Probes;
  };
  // Values as ImageMagick 6.9.11 reads them (straight colour, premultiplied here).
  const TCase Cases[] = {
      {"Photoshop_8x4_gray.psd", 0, {{4, 2, Px(255, 255, 255)}, {1, 0, Px(255, 255, 255)}}},
      {"tga_rle32_simple_armor_0.tga", 0, {{64, 64, Px(0, 153, 0)}, {1, 0, 0}}},
      {"Photoshop_8x12_32colors_alpha.gif", 0, {{4, 6, Px(179, 189, 219)}, {1, 0, Px(104, 122, 184)}}},
      {"Photoshop_8x12_all-metadata.png", 0, {{4, 6, Px(179, 189, 219)}, {1, 0, Px(104, 122, 184)}}},
      {"bmp_24bpp_10x10.bmp", 0, {{5, 5, Px(255, 255, 255)}, {1, 0, Px(255, 255, 255)}}},
      {"Olympus_D450Z_P3110005.tif", 0, {{640, 480, Px(38, 39, 25)}, {1, 0, Px(60, 60, 0)}}},
      {"Epson_PerfectionV800_scanner_mm.tif", 0, {{212, 320, Px(56, 48, 35)}, {1, 0, Px(137, 134, 115)}}},
      {"GIMP_iptc_latin1_com_noexif.jpg", 2, {{50, 50, Px(27, 175, 77)}, {1, 0, Px(27, 175, 77)}}},
      {"Sony_MavicaFD7_noexif.jpg", 2, {{320, 240, Px(37, 26, 34)}, {1, 0, Px(84, 22, 37)}}},
      {"Photoshop_balloon.jp2", 1, {{1358, 1850, Px(42, 35, 38)}, {1, 0, Px(6, 0, 0)}}},
  };
  TvgFilterCodecs F;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.File);
    TvgBitmap B(1, 1);
    // ASSERT ends the whole test at the first file that fails to load, so later files go
    // unchecked.
    ASSERT_TRUE(F.LoadFromFile(CorpusPath(C.File), 0, B));
    for (const TProbe& P : C.Probes) {
      // ScanLine takes the row, so Y picks the line and X the pixel within it.
      const std::uint32_t Got = B.ScanLine(P.Y)[P.X];
      // Each of the four bytes is compared on its own, so a failure names its channel: byte 0 is
      // red and byte 3 is alpha, as Px packs them.
      for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(static_cast<int>((Got >> (8 * c)) & 0xFF), static_cast<int>((P.Want >> (8 * c)) & 0xFF),
                    C.Tolerance)
            << "pixel " << P.X << "," << P.Y << " channel " << c;
    }
  }
}
