// The image service over the codec libraries: every readable format from a
// small real file, round trips through every written format, turning,
// thumbnails, header-only sizes, and files that must fail cleanly.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "test_paths.h"
#include "vg_bitmap.h"
#include "vg_color.h"
#include "vg_filter_codecs.h"

namespace fs = std::filesystem;

namespace {

std::uint32_t Px(int r, int g, int b, int a) {
  return static_cast<std::uint32_t>(r) | static_cast<std::uint32_t>(g) << 8 |
         static_cast<std::uint32_t>(b) << 16 | static_cast<std::uint32_t>(a) << 24;
}
int Chan(std::uint32_t P, int c) { return static_cast<int>((P >> (8 * c)) & 0xFF); }

// The pictures that make_fixtures.py describes, as premultiplied pixels.
std::uint32_t RefPixel(int x, int y, bool WithAlpha) {
  int a = 255;
  if (WithAlpha && x == 6) a = 128;
  if (WithAlpha && x == 0 && y == 4) a = 0;
  return PremultiplyAlpha(Px(x * 40, y * 60, (x + y) * 17, a));
}
std::uint32_t GreyPixel(int x, int y) {
  const int v = x * 30 + y * 10;
  return Px(v, v, v, 255);
}
std::uint32_t PrimPixel(int x, int y) {
  static const std::uint32_t P[8] = {Px(0, 0, 0, 255),     Px(255, 0, 0, 255),   Px(0, 255, 0, 255),
                                     Px(0, 0, 255, 255),   Px(0, 255, 255, 255), Px(255, 0, 255, 255),
                                     Px(255, 255, 0, 255), Px(255, 255, 255, 255)};
  return P[y * 4 + x];
}
std::uint32_t BlockPixel(int x, int y) {
  static const std::uint32_t C[4] = {Px(200, 30, 30, 255), Px(30, 200, 30, 255), Px(30, 30, 200, 255),
                                     Px(220, 220, 220, 255)};
  return C[(y / 8) * 2 + x / 8];
}

// Largest channel difference between a bitmap and expected pixels.
int MaxDiff(const TvgBitmap& B, const std::function<std::uint32_t(int, int)>& Want) {
  int M = 0;
  for (int y = 0; y < B.Height(); ++y)
    for (int x = 0; x < B.Width(); ++x)
      for (int c = 0; c < 4; ++c) M = std::max(M, std::abs(Chan(B.ScanLine(y)[x], c) - Chan(Want(x, y), c)));
  return M;
}

int MaxDiff(const TvgBitmap& A, const TvgBitmap& B) {
  return MaxDiff(A, [&](int x, int y) { return B.ScanLine(y)[x]; });
}

// A picture with smooth gradients, partial alpha and transparent pixels.
void PaintTestPicture(TvgBitmap& B, bool Opaque) {
  for (int y = 0; y < B.Height(); ++y)
    for (int x = 0; x < B.Width(); ++x) {
      int a = 255;
      if (!Opaque) a = (x * 7 + y * 3) % 4 == 0 ? 0 : 40 + (x * 5 + y * 11) % 216;
      B.ScanLine(y)[x] = PremultiplyAlpha(Px((x * 255) / std::max(1, B.Width() - 1), (y * 255) / std::max(1, B.Height() - 1),
                                             ((x + y) * 4) % 256, a));
    }
}

class TempDir {
 public:
  TempDir() {
    char Tmpl[] = "/tmp/lumirex_codecs_XXXXXX";
    Path = mkdtemp(Tmpl);
  }
  ~TempDir() {
    std::error_code Ec;
    fs::remove_all(Path, Ec);
  }
  std::string operator/(const std::string& Name) const { return Path + "/" + Name; }
  std::string Path;
};

std::vector<std::uint8_t> ReadBytes(const std::string& Path) {
  std::ifstream F(Path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(F), {});
}
void WriteBytes(const std::string& Path, const std::vector<std::uint8_t>& D) {
  std::ofstream F(Path, std::ios::binary);
  F.write(reinterpret_cast<const char*>(D.data()), static_cast<std::streamsize>(D.size()));
}

struct TFixture {
  const char* Name;
  int W, H;
  std::function<std::uint32_t(int, int)> Want;
  int Tolerance;
  // Where the bytes that the picture needs end (0: the end of the file);
  // what follows (a TGA footer, say) may be lost without harm.
  std::size_t DataEnd = 0;
};

const std::vector<TFixture>& Fixtures() {
  auto Ref = [](int x, int y) { return RefPixel(x, y, true); };
  auto RefOpaque = [](int x, int y) { return RefPixel(x, y, false); };
  auto Binary = [](int x, int y) { return x == 0 && y == 4 ? 0u : RefPixel(x, y, false); };
  static const std::vector<TFixture> F = {
      {"ref_rgba.png", 7, 5, Ref, 0},
      // The white point and primaries after its directory are not needed.
      {"ref_rgba.tif", 7, 5, Ref, 0, 0x11E},
      // Tagged as turned 180 degrees: read as stored, not turned. Its
      // directory lies after the pixels.
      {"ref_rgba_orient3.tif", 7, 5, Ref, 0, 8 + 7 * 5 * 4},
      {"ref_rgba.bmp", 7, 5, Ref, 0},
      {"ref_rgb.bmp", 7, 5, RefOpaque, 0},
      {"ref_binary.gif", 7, 5, Binary, 0},
      {"ref_rgba.jp2", 7, 5, Ref, 0},
      {"ref_rgb.j2k", 7, 5, RefOpaque, 0},
      {"blocks.jpg", 16, 16, BlockPixel, 4},
      {"blocks_cmyk.jpg", 16, 16, BlockPixel, 6},
      {"blocks.icns", 16, 16, BlockPixel, 0},
      {"tga_rgba_bottomleft.tga", 7, 5, Ref, 0},
      {"tga_rgba_rle.tga", 7, 5, Ref, 0},
      {"tga_rgba_topleft_v2.tga", 7, 5, Ref, 0, 18 + 7 * 5 * 4},
      {"tga_rgb_topleft.tga", 7, 5, RefOpaque, 0},
      {"tga_grey.tga", 7, 5, GreyPixel, 0},
      {"tga_grey_rle.tga", 7, 5, GreyPixel, 0},
      {"tga_colormapped.tga", 7, 5, RefOpaque, 0},
      {"tga_colormapped_rle.tga", 7, 5, RefOpaque, 0},
      {"psd_rgba8_raw.psd", 7, 5, Ref, 0},
      {"psd_rgba8_rle.psd", 7, 5, Ref, 0},
      {"psd_rgba16_rle.psd", 7, 5, Ref, 0},
      {"psd_rgb16_raw.psd", 7, 5, RefOpaque, 0},
      {"psd_grey8_rle.psd", 7, 5, GreyPixel, 0},
      {"psd_grey16_raw.psd", 7, 5, GreyPixel, 0},
      {"psd_cmyk8_rle.psd", 4, 2, PrimPixel, 0},
      {"psd_cmyk16_raw.psd", 4, 2, PrimPixel, 0},
  };
  return F;
}

std::string Img(const std::string& Name) { return FixturePath("images/" + Name); }

}  // namespace

TEST(FilterCodecs, FileTypesListEveryReadableExtension) {
  TvgFilterCodecs F;
  EXPECT_EQ(F.GetFileTypes(), "*.jpg;*.jpeg;*.gif;*.tif;*.tiff;*.psd;*.jp2;*.png;*.bmp;*.tga;*.icns");
}

TEST(FilterCodecs, ReadsEveryFixtureWithItsKnownPixels) {
  TvgFilterCodecs F;
  for (const TFixture& Fx : Fixtures()) {
    SCOPED_TRACE(Fx.Name);
    TvgBitmap B(1, 1);
    ASSERT_TRUE(F.LoadFromFile(Img(Fx.Name), 0, B));
    ASSERT_EQ(B.Width(), Fx.W);
    ASSERT_EQ(B.Height(), Fx.H);
    EXPECT_LE(MaxDiff(B, Fx.Want), Fx.Tolerance);
    // The header-only size agrees with the decoded one.
    const TvgPoint S = F.GetImageSize(Img(Fx.Name));
    EXPECT_EQ(S.X, Fx.W);
    EXPECT_EQ(S.Y, Fx.H);
  }
}

TEST(FilterCodecs, GreyJpegComesOutGrey) {
  TvgBitmap B(1, 1);
  ASSERT_TRUE(TvgFilterCodecs().LoadFromFile(Img("blocks_grey.jpg"), 0, B));
  ASSERT_EQ(B.Width(), 16);
  for (int i = 0; i < 256; ++i) {
    const std::uint32_t P = B.Bits()[i];
    EXPECT_EQ(Chan(P, 0), Chan(P, 1));
    EXPECT_EQ(Chan(P, 1), Chan(P, 2));
    EXPECT_EQ(Chan(P, 3), 255);
  }
}

TEST(FilterCodecs, EveryExtensionIsReadEvenUnderAnotherName) {
  // The format comes from the bytes, not from the name.
  TempDir T;
  fs::copy_file(Img("ref_rgba.png"), T / "picture.jpg");
  TvgBitmap B(1, 1);
  ASSERT_TRUE(TvgFilterCodecs().LoadFromFile(T / "picture.jpg", 0, B));
  EXPECT_EQ(MaxDiff(B, [](int x, int y) { return RefPixel(x, y, true); }), 0);
}

TEST(FilterCodecs, RoundTripThroughEveryWrittenFormat) {
  struct TCase {
    const char* Ext;
    const char* Params;
    bool Opaque;
    int Tolerance;
  };
  const TCase Cases[] = {
      {"png", "", false, 0},          {"tif", "", false, 0},  {"tiff", "", true, 0},
      {"bmp", "", true, 0},           {"bmp", "", false, 0},  {"jp2", "quality=100", false, 0},
      {"jp2", "quality=100", true, 0}, {"jp2", "", true, 24},  {"jpg", "quality=95", true, 12},
      {"jpeg", "Quality=90 ", true, 14},
  };
  TempDir T;
  TvgFilterCodecs F;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::string(C.Ext) + " " + C.Params + (C.Opaque ? " opaque" : " alpha"));
    TvgBitmap Src(37, 23);
    PaintTestPicture(Src, C.Opaque);
    const std::string Path = T / (std::string("out.") + C.Ext);
    ASSERT_TRUE(F.SaveToFile(Path, Src, C.Params));
    TvgBitmap Back(1, 1);
    ASSERT_TRUE(F.LoadFromFile(Path, 0, Back));
    ASSERT_EQ(Back.Width(), 37);
    ASSERT_EQ(Back.Height(), 23);
    EXPECT_LE(MaxDiff(Back, Src), C.Tolerance);
  }
}

TEST(FilterCodecs, GifKeepsAFewColoursExactlyAndCutsOutTransparentPixels) {
  TvgBitmap Src(9, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 9; ++x) Src.ScanLine(y)[x] = PremultiplyAlpha(Px(x * 30, y * 80, 200, x == 3 ? 0 : 255));
  TempDir T;
  TvgFilterCodecs F;
  ASSERT_TRUE(F.SaveToFile(T / "a.gif", Src, ""));
  TvgBitmap Back(1, 1);
  ASSERT_TRUE(F.LoadFromFile(T / "a.gif", 0, Back));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 9; ++x)
      EXPECT_EQ(Back.ScanLine(y)[x], x == 3 ? 0u : Src.ScanLine(y)[x]) << x << "," << y;
}

// One-bit transparency of a soft edge: a gradient from transparent to opaque
// keeps only its more-than-half-covered part, opaque, in its straight colour
// (a faint reflection must not come out at full strength).
TEST(FilterCodecs, GifWritesHalfTransparentPixelsByTheHalfRule) {
  TvgBitmap Src(256, 3);
  for (int y = 0; y < 3; ++y)
    for (int a = 0; a < 256; ++a) Src.ScanLine(y)[a] = PremultiplyAlpha(Px(40 + 80 * y, 200, 120, a));
  TempDir T;
  TvgFilterCodecs F;
  ASSERT_TRUE(F.SaveToFile(T / "soft.gif", Src, ""));
  TvgBitmap Back(1, 1);
  ASSERT_TRUE(F.LoadFromFile(T / "soft.gif", 0, Back));
  ASSERT_EQ(Back.Width(), 256);
  for (int y = 0; y < 3; ++y)
    for (int a = 0; a < 256; ++a) {
      const std::uint32_t Got = Back.ScanLine(y)[a];
      if (a < 128) {
        EXPECT_EQ(Got, 0u) << "alpha " << a;
        continue;
      }
      // Opaque, in the colour that the premultiplied pixel still holds.
      EXPECT_EQ(Chan(Got, 3), 255) << "alpha " << a;
      const std::uint32_t Want = Px(40 + 80 * y, 200, 120, 255);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(Chan(Got, c), Chan(Want, c), 1) << "alpha " << a << " channel " << c;
    }
}

TEST(FilterCodecs, GifQuantisesManyColoursClosely) {
  TvgBitmap Src(96, 64);
  PaintTestPicture(Src, true);
  TempDir T;
  TvgFilterCodecs F;
  ASSERT_TRUE(F.SaveToFile(T / "many.gif", Src, ""));
  TvgBitmap Back(1, 1);
  ASSERT_TRUE(F.LoadFromFile(T / "many.gif", 0, Back));
  ASSERT_EQ(Back.Width(), 96);
  double Sum = 0;
  for (int i = 0; i < 96 * 64; ++i)
    for (int c = 0; c < 3; ++c) Sum += std::abs(Chan(Back.Bits()[i], c) - Chan(Src.Bits()[i], c));
  EXPECT_LT(Sum / (96 * 64 * 3), 6.0);
  EXPECT_LE(MaxDiff(Back, Src), 40);
}

TEST(FilterCodecs, StreamsInEveryFormatNameAreDecodedByTheirBytes) {
  TvgFilterCodecs F;
  for (const char* Name : {"jpg", "jpeg", "jp2", "bmp", "png", "tif", "tiff", "gif", "PNG"}) {
    SCOPED_TRACE(Name);
    TvgBitmap Src(20, 11);
    PaintTestPicture(Src, true);
    TMemoryStream S;
    S.WriteBuffer("xyz", 3);  // bytes before the picture stay untouched
    ASSERT_TRUE(F.SaveToStream(S, Src, Name, "quality=100"));
    S.SetPosition(3);
    TvgBitmap Back(1, 1);
    ASSERT_TRUE(F.LoadFromStream(S, Back));
    EXPECT_EQ(Back.Width(), 20);
    EXPECT_EQ(Back.Height(), 11);
    EXPECT_LE(MaxDiff(Back, Src), 40);
  }
  TvgBitmap B(2, 2);
  TMemoryStream S;
  EXPECT_FALSE(F.SaveToStream(S, B, "tga", ""));
  EXPECT_FALSE(F.SaveToStream(S, B, "webp", ""));
  EXPECT_EQ(S.Size(), 0);
}

TEST(FilterCodecs, BitmapStreamPropertyKeepsTransparencyAndOpaquePictures) {
  // TvgBitmap stores a PNG when any pixel is not opaque, a JPEG otherwise.
  TvgBitmap A(12, 9);
  PaintTestPicture(A, false);
  TMemoryStream S;
  A.SaveToStream(S);
  S.SetPosition(0);
  TvgBitmap Back(S);
  EXPECT_EQ(MaxDiff(Back, A), 0);

  TvgBitmap O(12, 9);
  PaintTestPicture(O, true);
  TMemoryStream S2;
  O.SaveToStream(S2);
  ASSERT_GE(S2.Size(), 3);
  EXPECT_EQ(S2.Data()[0], 0xFF);
  EXPECT_EQ(S2.Data()[1], 0xD8);
  S2.SetPosition(0);
  TvgBitmap Back2(S2);
  EXPECT_LE(MaxDiff(Back2, O), 6);
}

TEST(FilterCodecs, QualityParameter) {
  struct TCase {
    const char* Params;
    int Want;
  };
  const TCase Cases[] = {{"", 90},
                         {"quality=80", 80},
                         {"Quality=85 ", 85},
                         {"QUALITY=0", 1},
                         {"quality=250", 100},
                         {"size=3 quality=70 other", 70},
                         {"quality=abc", 90},
                         {"quality=", 90},
                         {"quality", 90},
                         {"quality=79.5", 80},
                         {"qualityx=10", 90}};
  for (const TCase& C : Cases) EXPECT_EQ(QualityFromParams(C.Params, 90), C.Want) << C.Params;

  // And it reaches the encoder: a lower quality gives a smaller file.
  TempDir T;
  TvgBitmap Src(64, 64);
  PaintTestPicture(Src, true);
  TvgFilterCodecs F;
  ASSERT_TRUE(F.SaveToFile(T / "hi.jpg", Src, "quality=95"));
  ASSERT_TRUE(F.SaveToFile(T / "lo.jpg", Src, "QUALITY=20"));
  EXPECT_LT(fs::file_size(T / "lo.jpg"), fs::file_size(T / "hi.jpg"));
  // JPEG 2000 gives a small picture a least size whatever the quality: a
  // larger one shows it.
  TvgBitmap Large(256, 256);
  PaintTestPicture(Large, true);
  ASSERT_TRUE(F.SaveToFile(T / "hi.jp2", Large, "quality=95"));
  ASSERT_TRUE(F.SaveToFile(T / "lo.jp2", Large, "quality=30"));
  EXPECT_LT(fs::file_size(T / "lo.jp2"), fs::file_size(T / "hi.jp2"));
}

TEST(FilterCodecs, WritingReportsEveryFailure) {
  TempDir T;
  TvgFilterCodecs F;
  TvgBitmap B(8, 8);
  PaintTestPicture(B, false);
  // Unknown or read-only extensions write nothing.
  for (const char* Name : {"a.tga", "a.psd", "a.icns", "a.webp", "noext"}) {
    EXPECT_FALSE(F.SaveToFile(T / Name, B, "")) << Name;
    EXPECT_FALSE(fs::exists(T / Name)) << Name;
  }
  EXPECT_FALSE(F.SaveToFile(T / "missing/dir/a.png", B, ""));
  // A device that is always full: the write or the flush fails.
  if (fs::exists("/dev/full")) {
    fs::create_symlink("/dev/full", T / "full.png");
    EXPECT_FALSE(F.SaveToFile(T / "full.png", B, ""));
  }
  // A write that fails part-way (the file-size limit of a child process, as
  // a full disk would): reported, and no partial file is left.
  const fs::path Big = T / "big.bmp";
  const pid_t Pid = fork();
  if (Pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit Limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &Limit);
    TvgBitmap Large(200, 200);
    PaintTestPicture(Large, false);
    const bool Saved = TvgFilterCodecs().SaveToFile(Big, Large, "");
    _exit(!Saved && !fs::exists(Big) ? 0 : 1);
  }
  int Status = -1;
  waitpid(Pid, &Status, 0);
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
  // A link put at the output name is not followed: its target stays as it was.
  WriteBytes(T / "target.txt", {'k', 'e', 'e', 'p'});
  fs::create_symlink(T / "target.txt", T / "link.png");
  EXPECT_FALSE(F.SaveToFile(T / "link.png", B, ""));
  EXPECT_EQ(ReadBytes(T / "target.txt"), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
  EXPECT_TRUE(fs::is_symlink(T / "link.png"));
  // A stream that refuses to take bytes.
  struct TRefusing : TMemoryStream {
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
  } Refusing;
  EXPECT_FALSE(F.SaveToStream(Refusing, B, "png", ""));
}

TEST(FilterCodecs, QuarterTurnsAreExactForAnyMultipleOf90) {
  struct TCase {
    float Angle;
    int Quarters;  // clockwise
  };
  const TCase Cases[] = {{0, 0}, {90, 1}, {-90, 3}, {180, 2}, {-180, 2}, {270, 3}, {450, 1},
                         {-270, 1}, {360, 0}, {720, 0}, {-450, 3}};
  TvgFilterCodecs F;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Angle);
    TvgBitmap B(1, 1);
    ASSERT_TRUE(F.LoadFromFile(Img("ref_rgba.png"), C.Angle, B));
    const bool Swap = C.Quarters % 2 == 1;
    ASSERT_EQ(B.Width(), Swap ? 5 : 7);
    ASSERT_EQ(B.Height(), Swap ? 7 : 5);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) {
        int X = x, Y = y;
        switch (C.Quarters) {
          case 1: X = 4 - y; Y = x; break;  // clockwise: the top row becomes the right column
          case 2: X = 6 - x; Y = 4 - y; break;
          case 3: X = y; Y = 6 - x; break;
        }
        EXPECT_EQ(B.ScanLine(Y)[X], RefPixel(x, y, true)) << x << "," << y;
      }
  }
}

TEST(FilterCodecs, OtherAnglesGiveTheBoundingBoxOfTheTurnedPicture) {
  TempDir T;
  TvgBitmap Src(40, 20);
  Src.Clear(0xFF0000FFu);  // opaque red, pixel byte order
  TvgFilterCodecs F;
  ASSERT_TRUE(F.SaveToFile(T / "red.png", Src, ""));
  TvgBitmap B(1, 1);
  ASSERT_TRUE(F.LoadFromFile(T / "red.png", 30, B));
  // 40 cos 30 + 20 sin 30 = 44.64, 40 sin 30 + 20 cos 30 = 37.32
  EXPECT_EQ(B.Width(), 45);
  EXPECT_EQ(B.Height(), 38);
  // Corners lie outside the turned picture; the centre inside it.
  EXPECT_EQ(B.ScanLine(0)[0], 0u);
  EXPECT_EQ(B.ScanLine(37)[44], 0u);
  EXPECT_EQ(B.ScanLine(19)[22], 0xFF0000FFu);
  // Clockwise: the picture's top-right corner moves down, so the top edge's
  // right end is empty and the right edge's upper part is filled.
  EXPECT_EQ(B.ScanLine(1)[43], 0u);
  EXPECT_EQ(B.ScanLine(36)[1], 0u);
  // No angle at all is no picture.
  EXPECT_FALSE(F.LoadFromFile(T / "red.png", std::nanf(""), B));
}

TEST(FilterCodecs, ThumbnailLargerSideIsAtMostTheTruncatedFit) {
  TempDir T;
  TvgFilterCodecs F;
  TvgBitmap Big(1000, 600);
  PaintTestPicture(Big, true);
  ASSERT_TRUE(F.SaveToFile(T / "big.jpg", Big, "quality=90"));
  ASSERT_TRUE(F.SaveToFile(T / "big.png", Big, ""));
  ASSERT_TRUE(F.SaveToFile(T / "big.jp2", Big, ""));
  TvgBitmap Tall(300, 700);
  Tall.Clear(0xFF20C040u);
  ASSERT_TRUE(F.SaveToFile(T / "tall.jpg", Tall, "quality=95"));
  struct TCase {
    std::string File;
    float FW, FH;
    int W, H;
  };
  const TCase Cases[] = {
      {T / "big.jpg", 224.9f, 100, 224, 134}, {T / "big.png", 224.9f, 100, 224, 134},
      {T / "big.jp2", 50, 224.2f, 224, 134},  {T / "big.jpg", 999.5f, 0, 999, 599},
      {T / "tall.jpg", 10, 64, 27, 64},       {T / "big.jpg", 5000, 5000, 1000, 600},
      {Img("ref_rgba.png"), 3, 0, 3, 2},      {Img("ref_rgba.png"), 1, 1, 1, 1},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.File + " " + std::to_string(C.FW) + "x" + std::to_string(C.FH));
    TvgBitmap B(1, 1);
    ASSERT_TRUE(F.LoadThumbnailFromFile(C.File, C.FW, C.FH, true, B));
    EXPECT_EQ(B.Width(), C.W);
    EXPECT_EQ(B.Height(), C.H);
  }
  // A reduced solid picture keeps its colour.
  TvgBitmap B(1, 1);
  ASSERT_TRUE(F.LoadThumbnailFromFile(T / "tall.jpg", 10, 64, false, B));
  for (int i = 0; i < 27 * 64; ++i) {
    EXPECT_NEAR(Chan(B.Bits()[i], 0), 0x40, 3);
    EXPECT_NEAR(Chan(B.Bits()[i], 1), 0xC0, 3);
    EXPECT_NEAR(Chan(B.Bits()[i], 2), 0x20, 3);
  }
  // No picture fits in less than one pixel.
  EXPECT_FALSE(F.LoadThumbnailFromFile(T / "big.jpg", 0.9f, 0.5f, false, B));
}

TEST(FilterCodecs, ImageSizeReadsHeadersOnly) {
  // Files cut right after their headers still answer their size, while a
  // full load of them fails.
  TempDir T;
  TvgFilterCodecs F;
  TvgBitmap Src(300, 200);
  PaintTestPicture(Src, true);
  struct TCase {
    std::string Name;
    std::size_t Keep;
  };
  ASSERT_TRUE(F.SaveToFile(T / "full.jpg", Src, ""));
  ASSERT_TRUE(F.SaveToFile(T / "full.png", Src, ""));
  ASSERT_TRUE(F.SaveToFile(T / "full.bmp", Src, ""));
  ASSERT_TRUE(F.SaveToFile(T / "full.gif", Src, ""));
  ASSERT_TRUE(F.SaveToFile(T / "full.jp2", Src, ""));
  const TCase Cases[] = {{"full.jpg", 0}, {"full.png", 33}, {"full.bmp", 54}, {"full.gif", 13}, {"full.jp2", 0}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<std::uint8_t> D = ReadBytes(T / C.Name);
    std::size_t Keep = C.Keep;
    if (C.Name == "full.jpg") {
      // Up to the end of the frame header.
      for (std::size_t i = 2; i + 1 < D.size(); ++i)
        if (D[i] == 0xFF && D[i + 1] == 0xC0) {
          Keep = i + 2 + (D[i + 2] << 8 | D[i + 3]);
          break;
        }
    } else if (C.Name == "full.jp2") {
      Keep = D.size() / 3;  // well inside the codestream, past its main header
    }
    ASSERT_GT(Keep, 0u);
    D.resize(Keep);
    WriteBytes(T / ("cut_" + C.Name), D);
    const TvgPoint S = F.GetImageSize(T / ("cut_" + C.Name));
    EXPECT_EQ(S.X, 300);
    EXPECT_EQ(S.Y, 200);
    TvgBitmap B(1, 1);
    EXPECT_FALSE(F.LoadFromFile(T / ("cut_" + C.Name), 0, B));
  }
  EXPECT_EQ(F.GetImageSize(T / "missing.png"), (TvgPoint{0, 0}));
  WriteBytes(T / "junk.png", {1, 2, 3});
  EXPECT_EQ(F.GetImageSize(T / "junk.png"), (TvgPoint{0, 0}));
}

TEST(FilterCodecs, TruncatedAndCorruptFilesFailCleanly) {
  TempDir T;
  TvgFilterCodecs F;
  // Every fixture cut at several lengths, and with its body overwritten.
  for (const TFixture& Fx : Fixtures()) {
    SCOPED_TRACE(Fx.Name);
    const std::vector<std::uint8_t> D = ReadBytes(Img(Fx.Name));
    const std::size_t End = Fx.DataEnd ? Fx.DataEnd : D.size();
    for (std::size_t Keep : {std::size_t(0), std::size_t(4), std::size_t(17), End / 2, End * 3 / 4, End - 3}) {
      std::vector<std::uint8_t> Cut(D.begin(), D.begin() + static_cast<std::ptrdiff_t>(std::min(Keep, D.size())));
      WriteBytes(T / "cut", Cut);
      TvgBitmap B(1, 1);
      EXPECT_FALSE(F.LoadFromFile(T / "cut", 0, B)) << "kept " << Keep;
      TMemoryStream S(Cut);
      EXPECT_FALSE(F.LoadFromStream(S, B)) << "kept " << Keep;
    }
    // Garbage after the first bytes: must not crash, whatever it reports.
    std::vector<std::uint8_t> Bad = D;
    for (std::size_t i = 12; i < Bad.size(); ++i) Bad[i] = static_cast<std::uint8_t>(i * 131 + 7);
    WriteBytes(T / "bad", Bad);
    TvgBitmap B(1, 1);
    F.LoadFromFile(T / "bad", 0, B);
    F.GetImageSize(T / "bad");
    F.LoadThumbnailFromFile(T / "bad", 4, 4, false, B);
  }
}

TEST(FilterCodecs, MutatedFixturesNeverCrash) {
  // Bytes flipped at pseudo-random places, decoded from a stream: whatever
  // is reported, every read must stay inside its buffers (run under the
  // sanitizers with LUMIREX_MUTATIONS raised for a longer search).
  int Rounds = 60;
  if (const char* E = std::getenv("LUMIREX_MUTATIONS")) Rounds = std::max(1, std::atoi(E));
  TvgFilterCodecs F;
  std::uint32_t Seed = 12345;
  auto Next = [&] {
    Seed = Seed * 1664525u + 1013904223u;
    return Seed >> 8;
  };
  for (const TFixture& Fx : Fixtures()) {
    const std::vector<std::uint8_t> D = ReadBytes(Img(Fx.Name));
    for (int r = 0; r < Rounds; ++r) {
      std::vector<std::uint8_t> M = D;
      const int Flips = 1 + static_cast<int>(Next() % 6);
      for (int k = 0; k < Flips; ++k) M[Next() % M.size()] = static_cast<std::uint8_t>(Next());
      if (Next() % 4 == 0) M.resize(Next() % M.size());
      TMemoryStream S(M);
      TvgBitmap B(1, 1);
      if (F.LoadFromStream(S, B)) {
        ASSERT_GE(B.Width(), 1);
        ASSERT_GE(B.Height(), 1);
        ASSERT_LE(B.PixelCount(), std::int64_t(1) << 28);
      }
    }
  }
}

TEST(FilterCodecs, HeadersClaimingHugePicturesFailWithoutAllocating) {
  TempDir T;
  TvgFilterCodecs F;
  auto Patch = [&](const std::string& Fixture, std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> Edits) {
    std::vector<std::uint8_t> D = ReadBytes(Img(Fixture));
    for (auto& [At, Bytes] : Edits) std::copy(Bytes.begin(), Bytes.end(), D.begin() + static_cast<std::ptrdiff_t>(At));
    return D;
  };
  struct TCase {
    const char* Name;
    std::vector<std::uint8_t> Data;
  };
  const TCase Cases[] = {
      // 40000 x 40000 in the TGA header (little-endian at 12 and 14).
      {"tga", Patch("tga_rgba_rle.tga", {{12, {0x40, 0x9C, 0x40, 0x9C}}})},
      // PSD: 100000 rows, 100000 columns.
      {"psd", Patch("psd_rgba8_rle.psd", {{14, {0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0}}})},
      // BMP: 30000 x 30000 (over 2^28 pixels, each side allowed).
      {"bmp", Patch("ref_rgb.bmp", {{18, {0x30, 0x75, 0, 0, 0x30, 0x75, 0, 0}}})},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    WriteBytes(T / "huge", C.Data);
    TvgBitmap B(3, 2);
    EXPECT_FALSE(F.LoadFromFile(T / "huge", 0, B));
    EXPECT_EQ(B.Width(), 3);  // nothing was sized from the header
    EXPECT_EQ(B.Height(), 2);
  }
  // A GIF logical screen of 65535 x 65535 around a 7 x 5 frame, in a file of
  // a few bytes: the picture is the frame, and the size probe says so too.
  WriteBytes(T / "screen.gif", Patch("ref_binary.gif", {{6, {0xFF, 0xFF, 0xFF, 0xFF}}}));
  TvgBitmap B(3, 2);
  ASSERT_TRUE(F.LoadFromFile(T / "screen.gif", 0, B));
  EXPECT_EQ(B.Width(), 7);
  EXPECT_EQ(B.Height(), 5);
  EXPECT_EQ(F.GetImageSize(T / "screen.gif"), (TvgPoint{7, 5}));
}

TEST(FilterCodecs, BitmapLoadFiresChangeOnlyOnSuccess) {
  int Changes = 0;
  TvgBitmap B(2, 2);
  B.OnChange = [&](TvgBitmap*) { ++Changes; };
  B.LoadFromFile(Img("ref_rgba.png"));
  EXPECT_EQ(Changes, 1);
  EXPECT_EQ(B.Width(), 7);
  B.LoadFromFile(Img("make_fixtures.py"));
  B.LoadFromFile(Img("no_such_file.png"));
  EXPECT_EQ(Changes, 1);
  B.LoadThumbnailFromFile(Img("blocks.jpg"), 8, 8);
  EXPECT_EQ(Changes, 2);
  EXPECT_EQ(B.Width(), 8);
}

namespace {

// A JPEG of Main with Thumb as the Exif thumbnail (IFD1) in its APP1 segment.
std::vector<std::uint8_t> JpegWithExifThumbnail(const TvgBitmap& Main, const TvgBitmap& Thumb) {
  TvgFilterCodecs F;
  TMemoryStream M, Tm;
  F.SaveToStream(M, Main, "jpg", "quality=90");
  F.SaveToStream(Tm, Thumb, "jpg", "quality=90");
  const std::vector<std::uint8_t> J(M.Memory(), M.Memory() + M.Size()), Tj(Tm.Memory(), Tm.Memory() + Tm.Size());
  std::vector<std::uint8_t> Tiff = {'I', 'I', 42, 0, 8, 0, 0, 0,  // header, IFD0 at 8
                                    0, 0, 18, 0, 0, 0,            // IFD0: no entries, IFD1 at 14
                                    2, 0};                        // IFD1: two entries
  auto Entry = [&](int Tag, std::uint32_t V) {
    for (int b : {Tag & 0xFF, Tag >> 8, 4, 0, 1, 0, 0, 0}) Tiff.push_back(static_cast<std::uint8_t>(b));
    for (int i = 0; i < 4; ++i) Tiff.push_back(static_cast<std::uint8_t>(V >> (8 * i)));
  };
  Tiff[10] = 14;
  Tiff.resize(14);
  Tiff.push_back(2);
  Tiff.push_back(0);
  const std::uint32_t At = 14 + 2 + 24 + 4;
  Entry(0x0201, At);
  Entry(0x0202, static_cast<std::uint32_t>(Tj.size()));
  Tiff.insert(Tiff.end(), 4, 0);
  Tiff.insert(Tiff.end(), Tj.begin(), Tj.end());
  std::vector<std::uint8_t> App1 = {0xFF, 0xE1};
  const std::size_t Len = 2 + 6 + Tiff.size();
  App1.push_back(static_cast<std::uint8_t>(Len >> 8));
  App1.push_back(static_cast<std::uint8_t>(Len));
  for (char c : std::string("Exif\0\0", 6)) App1.push_back(static_cast<std::uint8_t>(c));
  App1.insert(App1.end(), Tiff.begin(), Tiff.end());
  std::vector<std::uint8_t> Out(J.begin(), J.begin() + 2);
  Out.insert(Out.end(), App1.begin(), App1.end());
  Out.insert(Out.end(), J.begin() + 2, J.end());
  return Out;
}

}  // namespace

// The photo list's thumbnails come from the Exif thumbnail when it is large
// enough and has the picture's proportions; otherwise (or when not asked
// for) the picture itself is reduced. Main picture red, thumbnail blue.
TEST(FilterCodecs, ThumbnailUsesTheEmbeddedOneOnlyWhenItFits) {
  TempDir T;
  TvgFilterCodecs F;
  TvgBitmap Main(600, 400);
  Main.Clear(Px(220, 20, 20, 255));
  auto Thumb = [](int W, int H) {
    auto B = std::make_unique<TvgBitmap>(W, H);
    B->Clear(Px(20, 20, 220, 255));
    return B;
  };
  const struct {
    const char* Name;
    int TW, TH;
    float Fit;
    bool UseEmbedded, WantEmbedded;
  } Cases[] = {
      {"fits", 160, 107, 100, true, true},
      {"exact size", 160, 107, 160, true, true},
      {"not asked for", 160, 107, 100, false, false},
      {"other proportions", 160, 120, 100, true, false},
      {"too small", 160, 107, 200, true, false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    WriteBytes(T / "photo.jpg", JpegWithExifThumbnail(Main, *Thumb(C.TW, C.TH)));
    TvgBitmap B(1, 1);
    ASSERT_TRUE(F.LoadThumbnailFromFile(T / "photo.jpg", C.Fit, C.Fit, C.UseEmbedded, B));
    const int Side = static_cast<int>(C.Fit);
    EXPECT_EQ(B.Width(), Side);
    EXPECT_EQ(B.Height(), (400 * Side * 2 + 600) / 1200);
    const std::uint32_t P = B.ScanLine(B.Height() / 2)[B.Width() / 2];
    EXPECT_EQ(Chan(P, 2) > Chan(P, 0), C.WantEmbedded);
  }
}

// A load asked to stop, from the start or part way, gives up and loads
// nothing, in each format read in parts; the scope's end (and an outer scope
// that says go on) lets loads run whole again.
TEST(FilterCodecs, ALoadAskedToStopGivesUp) {
  TempDir T;
  TvgFilterCodecs F;
  TvgBitmap Src(64, 200);
  PaintTestPicture(Src, true);
  for (const char* Name : {"tall.jpg", "tall.png", "tall.tif"}) {
    const std::string Path = T / Name;
    ASSERT_TRUE(F.SaveToFile(Path, Src, "quality=90"));
    for (int StopAt : {1, 3}) {
      SCOPED_TRACE(testing::Message() << Name << ", stop at ask " << StopAt);
      int Asked = 0;
      {
        const TLoadStopScope Outer([] { return false; });
        {
          const TLoadStopScope Inner([&] { return ++Asked >= StopAt; });
          TvgBitmap B(5, 5);
          EXPECT_FALSE(F.LoadFromFile(Path, 0, B));
          EXPECT_EQ(B.Width(), 5);
          EXPECT_EQ(Asked, StopAt);  // asked between parts, not only at the end
          EXPECT_FALSE(F.LoadThumbnailFromFile(Path, 32, 32, false, B));
          EXPECT_EQ(B.Width(), 5);
        }
        TvgBitmap B(1, 1);
        ASSERT_TRUE(F.LoadFromFile(Path, 0, B));
        EXPECT_EQ(B.Height(), 200);
      }
      EXPECT_FALSE(LoadStopRequested());
    }
  }
}

namespace {

// The opaque picture Src stored by libtiff as RGB in strips of RowsPerStrip
// rows, or in tiles of TileW x TileH, its samples interleaved or in planes.
void WriteTiffLayout(const std::string& Path, const TvgBitmap& Src, int RowsPerStrip, int TileW, int TileH,
                     bool Planes) {
  TIFF* T = TIFFOpen(Path.c_str(), "w");
  ASSERT_NE(T, nullptr);
  const int W = Src.Width(), H = Src.Height();
  TIFFSetField(T, TIFFTAG_IMAGEWIDTH, W);
  TIFFSetField(T, TIFFTAG_IMAGELENGTH, H);
  TIFFSetField(T, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(T, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(T, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(T, TIFFTAG_PLANARCONFIG, Planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(T, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  const int PlaneCount = Planes ? 3 : 1, PerPixel = Planes ? 1 : 3;
  // Sample s of pixel (x, y) of plane p, zero outside the picture.
  auto Sample = [&](int x, int y, int p, int s) -> std::uint8_t {
    if (x >= W || y >= H) return 0;
    return static_cast<std::uint8_t>(Src.ScanLine(y)[x] >> (8 * (p + s)));
  };
  if (TileW > 0) {
    TIFFSetField(T, TIFFTAG_TILEWIDTH, TileW);
    TIFFSetField(T, TIFFTAG_TILELENGTH, TileH);
    std::vector<std::uint8_t> Tile(static_cast<std::size_t>(TIFFTileSize(T)));
    for (int p = 0; p < PlaneCount; ++p)
      for (int Y = 0; Y < H; Y += TileH)
        for (int X = 0; X < W; X += TileW) {
          for (int y = 0; y < TileH; ++y)
            for (int x = 0; x < TileW; ++x)
              for (int s = 0; s < PerPixel; ++s)
                Tile[(static_cast<std::size_t>(y) * TileW + x) * PerPixel + s] = Sample(X + x, Y + y, p, s);
          ASSERT_GE(TIFFWriteTile(T, Tile.data(), X, Y, 0, static_cast<std::uint16_t>(p)), 0);
        }
  } else {
    TIFFSetField(T, TIFFTAG_ROWSPERSTRIP, RowsPerStrip);
    std::vector<std::uint8_t> Row(static_cast<std::size_t>(TIFFScanlineSize(T)));
    for (int p = 0; p < PlaneCount; ++p)
      for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x)
          for (int s = 0; s < PerPixel; ++s) Row[static_cast<std::size_t>(x) * PerPixel + s] = Sample(x, y, p, s);
        ASSERT_GE(TIFFWriteScanline(T, Row.data(), static_cast<std::uint32_t>(y), static_cast<std::uint16_t>(p)), 0);
      }
  }
  TIFFClose(T);
}

}  // namespace

// A TIFF is read in bands of whole strips or rows of tiles: however it is
// cut (strips of one row, strips that do not divide the height, one strip,
// tiles narrower or taller than the picture, samples in planes), every
// pixel comes back.
TEST(FilterCodecs, TiffInAnyStripOrTileLayoutReadsWhole) {
  TempDir T;
  TvgBitmap Src(203, 301);
  PaintTestPicture(Src, true);
  const struct {
    int RowsPerStrip, TileW, TileH;
    bool Planes;
  } Cases[] = {
      {1, 0, 0, false},    {7, 0, 0, false},  {16, 0, 0, false}, {300, 0, 0, false}, {301, 0, 0, false},
      {5, 0, 0, true},     {0, 32, 16, false}, {0, 16, 48, false}, {0, 256, 320, false}, {0, 16, 16, true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(testing::Message() << "strips " << C.RowsPerStrip << ", tiles " << C.TileW << " x " << C.TileH
                                    << (C.Planes ? ", planes" : ""));
    const std::string Path = T / "layout.tif";
    WriteTiffLayout(Path, Src, C.RowsPerStrip, C.TileW, C.TileH, C.Planes);
    TvgBitmap B(1, 1);
    ASSERT_TRUE(TvgFilterCodecs().LoadFromFile(Path, 0, B));
    ASSERT_EQ(B.Width(), 203);
    ASSERT_EQ(B.Height(), 301);
    EXPECT_EQ(MaxDiff(B, Src), 0);
  }
}

namespace {

void PutLe(std::vector<std::uint8_t>& D, std::uint32_t V, int N) {
  for (int i = 0; i < N; ++i) D.push_back(static_cast<std::uint8_t>(V >> (8 * i)));
}
void PutBe(std::vector<std::uint8_t>& D, std::uint32_t V, int N) {
  for (int i = N - 1; i >= 0; --i) D.push_back(static_cast<std::uint8_t>(V >> (8 * i)));
}

// A picture of flat patches and noise: long runs and short ones for the
// run-length formats, and much data for the others.
void PaintPatchesAndNoise(TvgBitmap& B) {
  std::uint32_t Seed = 99;
  for (int y = 0; y < B.Height(); ++y)
    for (int x = 0; x < B.Width(); ++x) {
      Seed = Seed * 1664525u + 1013904223u;
      const bool Flat = ((x / 40) + (y / 30)) % 2 == 0;
      B.ScanLine(y)[x] = Flat ? Px((x / 40) * 9 % 256, (y / 30) * 17 % 256, 80, 255)
                              : Px(Seed >> 24, (Seed >> 16) & 0xFF, (Seed >> 8) & 0xFF, 255);
    }
}

// PackBits of one row of bytes: repeats of three or more as runs, the rest
// as literals.
void PackBitsRow(const std::uint8_t* P, std::size_t N, std::vector<std::uint8_t>& Out) {
  std::size_t i = 0;
  while (i < N) {
    std::size_t Run = 1;
    while (i + Run < N && Run < 128 && P[i + Run] == P[i]) ++Run;
    if (Run >= 3) {
      Out.push_back(static_cast<std::uint8_t>(1 - static_cast<int>(Run)));
      Out.push_back(P[i]);
      i += Run;
      continue;
    }
    std::size_t Lit = 0;
    while (i + Lit < N && Lit < 128 && !(i + Lit + 2 < N && P[i + Lit] == P[i + Lit + 1] && P[i + Lit] == P[i + Lit + 2]))
      ++Lit;
    Out.push_back(static_cast<std::uint8_t>(Lit - 1));
    Out.insert(Out.end(), P + i, P + i + Lit);
    i += Lit;
  }
}

// An 8-bit RGB Photoshop file of B's colours, raw or run-length coded.
std::vector<std::uint8_t> PsdOf(const TvgBitmap& B, bool Rle) {
  const int W = B.Width(), H = B.Height();
  std::vector<std::uint8_t> D = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3};
  PutBe(D, static_cast<std::uint32_t>(H), 4);
  PutBe(D, static_cast<std::uint32_t>(W), 4);
  PutBe(D, 8, 2);
  PutBe(D, 3, 2);  // RGB
  PutBe(D, 0, 4);  // no colour mode data
  PutBe(D, 0, 4);  // no image resources
  PutBe(D, 0, 4);  // no layers
  PutBe(D, Rle ? 1 : 0, 2);
  std::vector<std::vector<std::uint8_t>> Rows;
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < H; ++y) {
      std::vector<std::uint8_t> Row(static_cast<std::size_t>(W));
      for (int x = 0; x < W; ++x) Row[x] = static_cast<std::uint8_t>(B.ScanLine(y)[x] >> (8 * c));
      if (Rle) {
        std::vector<std::uint8_t> Packed;
        PackBitsRow(Row.data(), Row.size(), Packed);
        Row = Packed;
      }
      Rows.push_back(Row);
    }
  if (Rle)
    for (const auto& R : Rows) PutBe(D, static_cast<std::uint32_t>(R.size()), 2);
  for (const auto& R : Rows) D.insert(D.end(), R.begin(), R.end());
  return D;
}

// A 24-bit TGA of B's colours from the bottom row up, raw or run-length
// coded (runs of two or more pixels, literals of up to 128 otherwise).
std::vector<std::uint8_t> TgaOf(const TvgBitmap& B, bool Rle) {
  const int W = B.Width(), H = B.Height();
  std::vector<std::uint8_t> D = {0, 0, static_cast<std::uint8_t>(Rle ? 10 : 2), 0, 0, 0, 0, 0, 0, 0, 0, 0};
  PutLe(D, static_cast<std::uint32_t>(W), 2);
  PutLe(D, static_cast<std::uint32_t>(H), 2);
  D.push_back(24);
  D.push_back(0);
  std::vector<std::uint32_t> Px;
  for (int y = H - 1; y >= 0; --y) Px.insert(Px.end(), B.ScanLine(y), B.ScanLine(y) + W);
  auto Put = [&](std::uint32_t C) {
    D.push_back(static_cast<std::uint8_t>(C >> 16));
    D.push_back(static_cast<std::uint8_t>(C >> 8));
    D.push_back(static_cast<std::uint8_t>(C));
  };
  for (std::size_t i = 0; i < Px.size();) {
    if (!Rle) {
      Put(Px[i++]);
      continue;
    }
    std::size_t Run = 1;
    while (i + Run < Px.size() && Run < 128 && Px[i + Run] == Px[i]) ++Run;
    if (Run >= 2) {
      D.push_back(static_cast<std::uint8_t>(0x80 | (Run - 1)));
      Put(Px[i]);
      i += Run;
      continue;
    }
    std::size_t Lit = 1;
    while (i + Lit < Px.size() && Lit < 128 && !(i + Lit + 1 < Px.size() && Px[i + Lit] == Px[i + Lit + 1])) ++Lit;
    D.push_back(static_cast<std::uint8_t>(Lit - 1));
    for (std::size_t k = 0; k < Lit; ++k) Put(Px[i + k]);
    i += Lit;
  }
  return D;
}

}  // namespace

// A photo file is decoded as it is read, a piece at a time: pictures whose
// data spans many pieces come out exactly as when decoded from memory, and
// one cut short is refused, in every format read that way.
TEST(FilterCodecs, FilesReadPieceByPieceDecodeAsFromMemory) {
  TempDir T;
  TvgBitmap Src(900, 700);
  PaintPatchesAndNoise(Src);
  TvgFilterCodecs F;
  auto Encoded = [&](const char* Format) {
    TMemoryStream S;
    EXPECT_TRUE(F.SaveToStream(S, Src, Format, "quality=97"));
    return S.Data();
  };
  auto Progressive = [&] {
    unsigned char* J = nullptr;
    unsigned long Len = 0;
    tjhandle Tj = tjInitCompress();
    tjCompress2(Tj, reinterpret_cast<const unsigned char*>(Src.Bits()), Src.Width(), Src.Width() * 4, Src.Height(),
                TJPF_RGBA, &J, &Len, TJSAMP_444, 95, TJFLAG_PROGRESSIVE);
    std::vector<std::uint8_t> D(J, J + Len);
    tjFree(J);
    tjDestroy(Tj);
    return D;
  };
  const struct {
    const char* Name;
    std::vector<std::uint8_t> Bytes;
  } Cases[] = {
      {"baseline.jpg", Encoded("jpg")}, {"progressive.jpg", Progressive()}, {"noise.png", Encoded("png")},
      {"noise.tif", Encoded("tif")},    {"noise.gif", Encoded("gif")},      {"noise.bmp", Encoded("bmp")},
      {"raw.tga", TgaOf(Src, false)},   {"rle.tga", TgaOf(Src, true)},      {"raw.psd", PsdOf(Src, false)},
      {"rle.psd", PsdOf(Src, true)},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    ASSERT_GT(C.Bytes.size(), 3u << 17) << "not larger than a piece and a half";
    TMemoryStream S(C.Bytes);
    TvgBitmap FromMemory(1, 1), FromFile(1, 1);
    ASSERT_TRUE(F.LoadFromStream(S, FromMemory));
    WriteBytes(T / C.Name, C.Bytes);
    ASSERT_TRUE(F.LoadFromFile(T / C.Name, 0, FromFile));
    ASSERT_EQ(FromFile.Width(), 900);
    ASSERT_EQ(FromFile.Height(), 700);
    EXPECT_EQ(MaxDiff(FromFile, FromMemory), 0);
    // The lossless formats give the picture itself.
    const std::string Name = C.Name;
    if (Name.find(".jpg") == std::string::npos && Name.find(".gif") == std::string::npos) {
      EXPECT_EQ(MaxDiff(FromFile, Src), 0);
    }
    // Cut short past the first pieces: refused, and the target kept.
    std::vector<std::uint8_t> Cut(C.Bytes.begin(), C.Bytes.begin() + static_cast<std::ptrdiff_t>(C.Bytes.size() * 3 / 4));
    WriteBytes(T / C.Name, Cut);
    EXPECT_FALSE(F.LoadFromFile(T / C.Name, 0, FromFile));
    EXPECT_EQ(FromFile.Width(), 900);
  }
}
