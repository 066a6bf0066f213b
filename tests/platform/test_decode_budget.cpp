// Hostile pictures written by the test: tiny files whose headers claim huge
// pictures, and files built to make a decoder allocate far more than the
// picture. Each is loaded (and thumbnailed) in a child process whose peak
// resident memory is measured: it is refused, or decoded within the budget
// of the picture plus the decoder's margin.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "codec_common.h"
#include "codecs.h"
#include "sparsephotos.h"
#include "tempdir.h"
#include "vg_bitmap.h"
#include "vg_pixelpool.h"
#include "vg_filter_codecs.h"

namespace fs = std::filesystem;

namespace {

using TBytes = std::vector<std::uint8_t>;

void Be(TBytes& D, std::uint64_t V, int N) {
  for (int i = N - 1; i >= 0; --i) D.push_back(static_cast<std::uint8_t>(V >> (8 * i)));
}
void Le(TBytes& D, std::uint64_t V, int N) {
  for (int i = 0; i < N; ++i) D.push_back(static_cast<std::uint8_t>(V >> (8 * i)));
}
void Add(TBytes& D, const TBytes& More) { D.insert(D.end(), More.begin(), More.end()); }
void Add(TBytes& D, const char* Text) { D.insert(D.end(), Text, Text + std::strlen(Text)); }

// A PNG chunk with its CRC; Length may lie about the data.
void PngChunk(TBytes& D, const char* Type, const TBytes& Data, std::uint32_t Length) {
  Be(D, Length, 4);
  TBytes Body(Type, Type + 4);
  Add(Body, Data);
  Add(D, Body);
  Be(D, crc32(0, Body.data(), static_cast<uInt>(Body.size())), 4);
}
TBytes PngHeader(std::uint32_t W, std::uint32_t H) {
  TBytes D = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  TBytes Ihdr;
  Be(Ihdr, W, 4);
  Be(Ihdr, H, 4);
  Add(Ihdr, TBytes{8, 6, 0, 0, 0});  // 8-bit RGBA
  PngChunk(D, "IHDR", Ihdr, 13);
  return D;
}
TBytes Deflated(const TBytes& Raw) {
  uLongf N = compressBound(static_cast<uLong>(Raw.size()));
  TBytes Out(N);
  compress2(Out.data(), &N, Raw.data(), static_cast<uLong>(Raw.size()), 9);
  Out.resize(N);
  return Out;
}

// A small JPEG from TurboJPEG, its frame header then patched to W x H.
TBytes SmallJpeg(bool Progressive, int Subsamp) {
  std::vector<unsigned char> Rgb(16 * 16 * 3);
  for (std::size_t i = 0; i < Rgb.size(); ++i) Rgb[i] = static_cast<unsigned char>(i * 7);
  tjhandle Tj = tjInitCompress();
  unsigned char* J = nullptr;
  unsigned long Len = 0;
  tjCompress2(Tj, Rgb.data(), 16, 48, 16, TJPF_RGB, &J, &Len, Subsamp, 90, Progressive ? TJFLAG_PROGRESSIVE : 0);
  TBytes D(J, J + Len);
  tjFree(J);
  tjDestroy(Tj);
  return D;
}
void PatchJpegSize(TBytes& D, int W, int H) {
  for (std::size_t i = 2; i + 8 < D.size(); ++i)
    if (D[i] == 0xFF && (D[i + 1] == 0xC0 || D[i + 1] == 0xC2)) {
      D[i + 5] = static_cast<std::uint8_t>(H >> 8);
      D[i + 6] = static_cast<std::uint8_t>(H);
      D[i + 7] = static_cast<std::uint8_t>(W >> 8);
      D[i + 8] = static_cast<std::uint8_t>(W);
      return;
    }
}
// Comment segments of Bytes in all, put right after the start of image.
void PadJpeg(TBytes& D, std::size_t Bytes) {
  TBytes Pad;
  while (Bytes > 0) {
    const std::size_t N = std::min<std::size_t>(Bytes, 65000);
    Pad.push_back(0xFF);
    Pad.push_back(0xFE);
    Be(Pad, N + 2, 2);
    Pad.insert(Pad.end(), N, 0x20);
    Bytes -= N;
  }
  D.insert(D.begin() + 2, Pad.begin(), Pad.end());
}

TBytes GifClaiming(int W, int H) {
  TBytes D;
  Add(D, "GIF89a");
  Le(D, W, 2);
  Le(D, H, 2);
  Add(D, TBytes{0x80, 0, 0, 0, 0, 0, 255, 255, 255});  // global palette of two colours
  D.push_back(0x2C);
  Le(D, 0, 2);
  Le(D, 0, 2);
  Le(D, W, 2);
  Le(D, H, 2);
  D.push_back(0);
  Add(D, TBytes{2, 4, 0x84, 0x8F, 0xA9, 0x0B, 0, 0x3B});  // a few codes, then the end
  return D;
}

// A little-endian TIFF of one strip of W x H 8-bit RGB, with Compression,
// whose strip holds only a few bytes (or claims bytes past the file's end).
TBytes TiffClaiming(std::uint32_t W, std::uint32_t H, int Compression, std::uint32_t StripBytes) {
  TBytes D;
  Add(D, TBytes{'I', 'I', 42, 0});
  Le(D, 8, 4);
  struct TEntry {
    int Tag, Type;
    std::uint32_t Count, Value;
  };
  const TEntry E[] = {{256, 4, 1, W}, {257, 4, 1, H},  {258, 3, 1, 8},        {259, 3, 1, static_cast<std::uint32_t>(Compression)},
                      {262, 3, 1, 2}, {273, 4, 1, 0},  {277, 3, 1, 3},        {278, 4, 1, H},
                      {279, 4, 1, StripBytes}};
  const std::uint32_t DataAt = 8 + 2 + 9 * 12 + 4;
  Le(D, 9, 2);
  for (const TEntry& X : E) {
    Le(D, X.Tag, 2);
    Le(D, X.Type, 2);
    Le(D, X.Count, 4);
    Le(D, X.Tag == 273 ? DataAt : X.Value, X.Type == 3 ? 2 : 4);
    if (X.Type == 3) Le(D, 0, 2);
  }
  Le(D, 0, 4);
  D.insert(D.end(), 64, 0x11);
  return D;
}

TBytes IcnsWrapping(const TBytes& Png) {
  TBytes D;
  Add(D, "icns");
  Be(D, 8 + 8 + Png.size(), 4);
  Add(D, "ic10");
  Be(D, 8 + Png.size(), 4);
  Add(D, Png);
  return D;
}

TBytes BmpRle8Claiming(int W, int H) {
  TBytes D;
  Add(D, "BM");
  Le(D, 0, 4);
  Le(D, 0, 4);
  Le(D, 14 + 40 + 8, 4);
  Le(D, 40, 4);
  Le(D, W, 4);
  Le(D, H, 4);
  Le(D, 1, 2);
  Le(D, 8, 2);
  Le(D, 1, 4);  // RLE8
  Le(D, 0, 4);
  Le(D, 2835, 4);
  Le(D, 2835, 4);
  Le(D, 2, 4);
  Le(D, 0, 4);
  Add(D, TBytes{0, 0, 0, 0, 255, 255, 255, 0});
  Add(D, TBytes{255, 1, 0, 1});  // one run, then the end of the picture
  return D;
}

// A JPEG 2000 codestream of W x H with Components 8-bit components in one
// tile, Levels wavelet levels and, when given, a precinct size for each
// resolution, and no coded data at all: a flat picture in a hundred bytes.
TBytes FlatJ2k(std::uint32_t W, std::uint32_t H, int Components = 4, int Levels = 0, const TBytes& Precincts = {}) {
  TBytes D = {0xFF, 0x4F, 0xFF, 0x51};
  Be(D, 38 + 3 * Components, 2);
  Be(D, 0, 2);
  Be(D, W, 4);
  Be(D, H, 4);
  Be(D, 0, 4);
  Be(D, 0, 4);
  Be(D, W, 4);
  Be(D, H, 4);
  Be(D, 0, 4);
  Be(D, 0, 4);
  Be(D, Components, 2);
  for (int c = 0; c < Components; ++c) Add(D, TBytes{7, 1, 1});
  // COD: one layer, 64 x 64 code-blocks, 5/3; QCD: no quantisation.
  Add(D, TBytes{0xFF, 0x52});
  Be(D, 12 + Precincts.size(), 2);
  Add(D, TBytes{static_cast<std::uint8_t>(Precincts.empty() ? 0 : 1), 0, 0, 1, 0, static_cast<std::uint8_t>(Levels), 4, 4, 0, 1});
  Add(D, Precincts);
  Add(D, TBytes{0xFF, 0x5C});
  Be(D, 4 + 3 * Levels, 2);
  D.push_back(0x40);
  D.insert(D.end(), 3 * Levels + 1, 0x48);
  Add(D, TBytes{0xFF, 0x90, 0, 10, 0, 0});  // SOT of tile 0
  Be(D, 12 + 2 + Components, 4);
  Add(D, TBytes{0, 1, 0xFF, 0x93});
  D.insert(D.end(), Components, 0);  // empty packets
  Add(D, TBytes{0xFF, 0xD9});
  return D;
}

// A JP2 file around a one-component codestream whose palette makes
// Channels components of it.
TBytes Jp2WithPalette(const TBytes& Codestream, std::uint32_t W, std::uint32_t H, int Channels) {
  const auto Box = [](const char* Type, const TBytes& Data) {
    TBytes B;
    Be(B, 8 + Data.size(), 4);
    Add(B, Type);
    Add(B, Data);
    return B;
  };
  TBytes Ihdr, Colr = {1, 0, 0, 0, 0, 0, 16}, Pclr, Cmap;
  Be(Ihdr, H, 4);
  Be(Ihdr, W, 4);
  Add(Ihdr, TBytes{0, 1, 7, 7, 0, 0});
  Be(Pclr, 2, 2);  // two entries
  Pclr.push_back(static_cast<std::uint8_t>(Channels));
  Pclr.insert(Pclr.end(), static_cast<std::size_t>(Channels) * 3, 7);
  for (int c = 0; c < Channels; ++c) Add(Cmap, TBytes{0, 0, 1, static_cast<std::uint8_t>(c)});
  TBytes Header = Box("ihdr", Ihdr);
  Add(Header, Box("colr", Colr));
  Add(Header, Box("pclr", Pclr));
  Add(Header, Box("cmap", Cmap));
  TBytes D = Box("jP  ", TBytes{0x0D, 0x0A, 0x87, 0x0A});
  Add(D, Box("ftyp", TBytes{'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '}));
  Add(D, Box("jp2h", Header));
  Add(D, Box("jp2c", Codestream));
  return D;
}

// Found by fuzzing the thumbnail path: a codestream of 192 bytes announcing
// 16020 tiles, each of which OpenJPEG set up before reading any.
const TBytes kManyTilesJ2k = {
      0xFF, 0x4F, 0xFF, 0x51, 0x00, 0x2F, 0x00, 0x00, 0x00, 0x01, 0xB6, 0x07, 0x00, 0x00, 0x00, 0x05,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x05,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x07, 0x01, 0x01, 0x07, 0x01, 0x01,
      0x07, 0x01, 0x01, 0xFF, 0x52, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x01, 0x01, 0x02, 0x04, 0x04, 0x00,
      0x01, 0xFF, 0x5C, 0x00, 0x0A, 0x40, 0x40, 0x48, 0x48, 0x50, 0x48, 0x48, 0x50, 0xFF, 0x64, 0x00,
      0x25, 0x00, 0x01, 0x43, 0x72, 0x65, 0x61, 0x74, 0x65, 0x64, 0x20, 0x62, 0x79, 0x20, 0xAF, 0x4F,
      0x70, 0x3D, 0x6E, 0x4A, 0x50, 0x45, 0x47, 0x20, 0x76, 0x65, 0x72, 0x73, 0x69, 0x6F, 0x6E, 0x20,
      0x32, 0x2E, 0x35, 0x2E, 0x30, 0xFF, 0x90, 0xB4, 0x14, 0x06, 0x17, 0x06, 0x80, 0x25, 0xDF, 0x80,
      0x30, 0x0C, 0x1C, 0x0B, 0xAD, 0xC2, 0xBF, 0xDF, 0x80, 0x30, 0x0B, 0xB0, 0xF7, 0x47, 0xCF, 0x43,
      0xC1, 0xF3, 0x84, 0x80, 0x21, 0x80, 0x3A, 0x08, 0x0C, 0xF6, 0xF2, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x37, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xAE, 0x00, 0x00, 0x00, 0x00, 0x00, 0x44, 0xF0,
      0x00, 0x55, 0xF0, 0x28, 0x66, 0xF0, 0x6A, 0x6F, 0x0B, 0x4D, 0x0A, 0xBF, 0x80, 0x80, 0xFF, 0xD9,
};

struct TOutcome {
  bool Loaded = false;
  int W = 0, H = 0;
  long GrowthMB = -1;  // peak resident memory above the child's start
  char Failure[160] = {};  // LastLoadFailure of the child
};

long StatusKB(const char* Key) {
  std::ifstream F("/proc/self/status");
  std::string Line;
  while (std::getline(F, Line))
    if (Line.rfind(Key, 0) == 0) return std::atol(Line.c_str() + std::strlen(Key));
  return -1;
}

// Runs Load in a child process and measures its peak resident memory.
TOutcome InChild(const std::function<bool(TvgBitmap&)>& Load) {
  int Pipe[2];
  if (pipe(Pipe) != 0) return {};
  const pid_t Pid = fork();
  if (Pid == 0) {
    close(Pipe[0]);
    const long Start = StatusKB("VmRSS:");
    TvgBitmap B(1, 1);
    TOutcome O;
    O.Loaded = Load(B);
    O.W = B.Width();
    O.H = B.Height();
    O.GrowthMB = (StatusKB("VmHWM:") - Start) / 1024;
    std::snprintf(O.Failure, sizeof O.Failure, "%s", LastLoadFailure().c_str());
    (void)!write(Pipe[1], &O, sizeof O);
    _exit(0);
  }
  close(Pipe[1]);
  TOutcome O;
  if (read(Pipe[0], &O, sizeof O) != static_cast<ssize_t>(sizeof O)) O.GrowthMB = -1;
  close(Pipe[0]);
  int Status = 0;
  waitpid(Pid, &Status, 0);
  return O;
}

void Write(const fs::path& P, const TBytes& D) {
  std::ofstream(P, std::ios::binary).write(reinterpret_cast<const char*>(D.data()), static_cast<std::streamsize>(D.size()));
}

}  // namespace

// Each hostile file is refused by a full load and by a thumbnail, with no
// more than a few megabytes of memory.
TEST(DecodeBudget, TinyFilesClaimingHugePicturesAreRefusedBeforeAnyBigAllocation) {
  TTempDir T;
  TBytes PngText = PngHeader(1, 1);
  PngChunk(PngText, "tEXt", TBytes{'a', 0, 'b'}, 0x7FFFFFF0u);  // 2 GiB of text claimed, three bytes there
  // Found by fuzzing: 42 bytes whose text chunk claims 50 MB.
  TBytes PngText50 = PngHeader(7, 5);
  PngChunk(PngText50, "tEXt", TBytes{'0'}, 0x03000000u);
  TBytes PngHuge = PngHeader(16384, 16384);
  PngChunk(PngHuge, "IDAT", Deflated(TBytes(64 * 1024, 0)), static_cast<std::uint32_t>(Deflated(TBytes(64 * 1024, 0)).size()));
  PngChunk(PngHuge, "IEND", {}, 0);
  TBytes Progressive = SmallJpeg(true, TJSAMP_444);
  PatchJpegSize(Progressive, 16384, 16384);
  TBytes Baseline = SmallJpeg(false, TJSAMP_420);
  PatchJpegSize(Baseline, 16384, 16384);
  TBytes Truncated = SmallJpeg(false, TJSAMP_420);
  Truncated.resize(Truncated.size() * 3 / 4);
  const struct {
    const char* Name;
    TBytes Data;
  } Cases[] = {
      {"png text chunk of 2 GiB", PngText},
      {"png text chunk of 50 MB", PngText50},
      {"png 16384 x 16384", PngHuge},
      {"progressive jpeg 16384 x 16384", Progressive},
      {"baseline jpeg 16384 x 16384", Baseline},
      {"truncated jpeg", Truncated},
      {"gif frame 16384 x 16384", GifClaiming(16384, 16384)},
      {"tiff strip past the end", TiffClaiming(16384, 16384, 1, 0x7FFFFFFFu)},
      {"tiff lzw strip of 64 bytes", TiffClaiming(16384, 16384, 5, 64)},
      {"tiff deflate strip of 64 bytes", TiffClaiming(16384, 16384, 8, 64)},
      {"icns with a 16384 x 16384 png", IcnsWrapping(PngHuge)},
      {"bmp rle8 16384 x 16384", BmpRle8Claiming(16384, 16384)},
      {"j2k announcing 16020 tiles", kManyTilesJ2k},
      // 87 bytes that took 2.3 GB: a precinct for every sample of the lowest
      // resolution, each with bookkeeping of its own.
      {"j2k 4000 x 4000 with a precinct per sample", FlatJ2k(4000, 4000, 1, 1, TBytes{0x00, 0xFF})},
      // A palette of 120 channels, each a plane of the whole picture: 7.7 GB
      // (2000 x 2000 with 200 channels took 3 GB).
      {"jp2 4000 x 4000 with a palette of 120 channels", Jp2WithPalette(FlatJ2k(4000, 4000, 1), 4000, 4000, 120)},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_LT(C.Data.size(), 1200u);
    const fs::path P = T.P / "hostile";
    Write(P, C.Data);
    const TOutcome Full = InChild([&](TvgBitmap& B) { return TvgFilterCodecs().LoadFromFile(P, 0, B); });
    EXPECT_FALSE(Full.Loaded);
    EXPECT_GE(Full.GrowthMB, 0);
    EXPECT_LT(Full.GrowthMB, 16);
    const TOutcome Thumb = InChild([&](TvgBitmap& B) { return TvgFilterCodecs().LoadThumbnailFromFile(P, 128, 128, true, B); });
    EXPECT_FALSE(Thumb.Loaded);
    EXPECT_LT(Thumb.GrowthMB, 16);
  }
}

// A progressive JPEG with enough bytes to pass for a 16384 x 16384 picture:
// its coefficient buffers (1.5 GB at full chroma) are past the budget, so
// the decoder refuses it instead of taking the memory.
TEST(DecodeBudget, ProgressiveJpegCoefficientsStayWithinTheBudget) {
  TTempDir T;
  TBytes D = SmallJpeg(true, TJSAMP_444);
  PatchJpegSize(D, 16384, 16384);
  PadJpeg(D, 640 * 1024);
  const fs::path P = T.P / "padded.jpg";
  Write(P, D);
  const TOutcome Full = InChild([&](TvgBitmap& B) { return TvgFilterCodecs().LoadFromFile(P, 0, B); });
  EXPECT_FALSE(Full.Loaded);
  EXPECT_LT(Full.GrowthMB, 80);
  const TOutcome Thumb = InChild([&](TvgBitmap& B) { return TvgFilterCodecs().LoadThumbnailFromFile(P, 128, 128, true, B); });
  EXPECT_FALSE(Thumb.Loaded);
  EXPECT_LT(Thumb.GrowthMB, 80);
  // Refused by the budget, not for a lack of memory: a batch skips it as
  // unreadable instead of trying it again.
  const std::size_t Refusals = MemoryRefusals();
  TvgBitmap B(1, 1);
  EXPECT_FALSE(TvgFilterCodecs().LoadFromFile(P, 0, B));
  EXPECT_EQ(MemoryRefusals(), Refusals);
}

// A flat JPEG 2000 picture of 3072 x 2048 with alpha in a hundred bytes is
// decoded whole, within OpenJPEG's four planes of 24 MB, the picture and
// the margin; in bands (as a picture past the ceiling is) within the
// picture and the margin.
TEST(DecodeBudget, FlatJpeg2000IsDecodedWithinItsBudget) {
  TTempDir T;
  const fs::path P = T.P / "flat.j2k";
  const TBytes Flat = FlatJ2k(3072, 2048);
  Write(P, Flat);
  const long WholeMB = (3072L * 2048 * 4 * (4 + 1) + kDecoderMargin) >> 20;
  const TOutcome Full = InChild([&](TvgBitmap& B) { return TvgFilterCodecs().LoadFromFile(P, 0, B); });
  ASSERT_TRUE(Full.Loaded);
  EXPECT_EQ(Full.W, 3072);
  EXPECT_EQ(Full.H, 2048);
  EXPECT_LT(Full.GrowthMB, WholeMB);
  const TOutcome Thumb = InChild([&](TvgBitmap& B) { return TvgFilterCodecs().LoadThumbnailFromFile(P, 128, 128, true, B); });
  ASSERT_TRUE(Thumb.Loaded);
  EXPECT_EQ(Thumb.W, 128);
  EXPECT_LT(Thumb.GrowthMB, WholeMB);
  const TOutcome Banded =
      InChild([&](TvgBitmap& B) { return DecodeJp2(Flat.data(), Flat.size(), true, B, TDecodeHint{0, 256, 0}); });
  ASSERT_TRUE(Banded.Loaded);
  EXPECT_EQ(Banded.H, 2048);
  EXPECT_LT(Banded.GrowthMB, DecodeBudget(3072, 2048) >> 20);
}

// A flat 16384 x 16384 picture stored as one tile in a hundred bytes: bands
// would set the whole tile up again for each of hundreds of bands, past the
// margin. It is refused at once, saying why; so is its thumbnail, since the
// file has no lower resolutions to decode instead.
TEST(DecodeBudget, HugeSingleTileJpeg2000IsRefusedWithItsReason) {
  TTempDir T;
  const fs::path P = T.P / "flat16k.j2k";
  Write(P, FlatJ2k(16384, 16384));
  for (bool Thumbnail : {false, true}) {
    SCOPED_TRACE(Thumbnail ? "thumbnail" : "full");
    int Pipe[2];
    ASSERT_EQ(pipe(Pipe), 0);
    const pid_t Pid = fork();
    if (Pid == 0) {
      close(Pipe[0]);
      const long Start = StatusKB("VmRSS:");
      TvgBitmap B(1, 1);
      const bool Loaded = Thumbnail ? TvgFilterCodecs().LoadThumbnailFromFile(P, 128, 128, true, B)
                                    : TvgFilterCodecs().LoadFromFile(P, 0, B);
      char Report[256] = {};
      std::snprintf(Report, sizeof Report, "%d %ld %s", Loaded ? 1 : 0, (StatusKB("VmHWM:") - Start) / 1024,
                    LastLoadFailure().c_str());
      (void)!write(Pipe[1], Report, sizeof Report);
      _exit(0);
    }
    close(Pipe[1]);
    char Report[256] = {};
    ASSERT_EQ(read(Pipe[0], Report, sizeof Report), static_cast<ssize_t>(sizeof Report));
    close(Pipe[0]);
    waitpid(Pid, nullptr, 0);
    int Loaded = 1;
    long GrowthMB = -1;
    int Used = 0;
    ASSERT_EQ(std::sscanf(Report, "%d %ld %n", &Loaded, &GrowthMB, &Used), 2);
    EXPECT_EQ(Loaded, 0);
    EXPECT_LT(GrowthMB, 16);
    EXPECT_STREQ(Report + Used,
                 "the JPEG 2000 picture is stored in a way that cannot be decoded within the memory and time allowed "
                 "for its size");
  }
}

// Bands give exactly the pixels of a whole decode, lossless or not, at full
// size and reduced.
TEST(DecodeBudget, Jpeg2000BandsMatchTheWholeDecode) {
  TvgBitmap Src(301, 203);
  for (int y = 0; y < Src.Height(); ++y)
    for (int x = 0; x < Src.Width(); ++x)
      Src.ScanLine(y)[x] = (static_cast<std::uint32_t>(x * 3 ^ y * 5) & 0xFF) | static_cast<std::uint32_t>((x * y) & 0xFF) << 8 |
                           static_cast<std::uint32_t>((x + 2 * y) & 0xFF) << 16 | 0xFF000000u;
  for (int Quality : {100, 60}) {
    std::vector<std::uint8_t> Jp2;
    ASSERT_TRUE(EncodeJp2(Src, Quality, Jp2));
    for (int Fit : {0, 80}) {
      for (int Rows : {7, 64}) {
        SCOPED_TRACE(testing::Message() << "quality " << Quality << " fit " << Fit << " rows " << Rows);
        TvgBitmap Whole(1, 1), Banded(1, 1);
        ASSERT_TRUE(DecodeJp2(Jp2.data(), Jp2.size(), false, Whole, TDecodeHint{Fit, 0}));
        ASSERT_TRUE(DecodeJp2(Jp2.data(), Jp2.size(), false, Banded, TDecodeHint{Fit, Rows}));
        ASSERT_EQ(Banded.Width(), Whole.Width());
        ASSERT_EQ(Banded.Height(), Whole.Height());
        EXPECT_EQ(std::memcmp(Banded.Bits(), Whole.Bits(), static_cast<std::size_t>(Whole.PixelCount()) * 4), 0);
      }
    }
  }
}

namespace {

// The header of a small JPEG up to and including its scan header, the frame
// patched to W x H: all that comes after it is the scan's data.
TBytes JpegHeaderOnly(int W, int H) {
  TBytes D = SmallJpeg(false, TJSAMP_420);
  PatchJpegSize(D, W, H);
  for (std::size_t i = 2; i + 3 < D.size(); ++i)
    if (D[i] == 0xFF && D[i + 1] == 0xDA) {
      D.resize(i + 2 + (D[i + 2] << 8 | D[i + 3]));
      break;
    }
  return D;
}

}  // namespace

// A real header followed by gigabytes of zeros (a sparse file: no disk space
// used). The picture's bytes are read as the decoder takes them, never the
// whole file first, so the load costs at most the picture plus the decoder's
// margin; the zeros are no picture data and the load is refused for it.
TEST(DecodeBudget, GigabytesOfZerosBehindARealHeaderCostOnlyThePicture) {
  TTempDir T;
  constexpr std::uint64_t FileBytes = std::uint64_t(2) << 30;
  TBytes Png = PngHeader(16384, 16384);
  Be(Png, FileBytes - Png.size() - 12, 4);  // one data chunk over all the rest
  Add(Png, "IDAT");
  const struct {
    const char* Name;
    TBytes Header;
    int W, H;
  } Cases[] = {
      {"jpeg", JpegHeaderOnly(16384, 16384), 16384, 16384},
      {"png", Png, 16384, 16384},
      {"tiff", TiffStripsHeader(8192, 8192, 8, 16, (FileBytes - 8192) / 512), 8192, 8192},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const fs::path P = T.P / (std::string("zeros.") + C.Name);
    WriteSparseFile(P, C.Header, FileBytes);
    // Within what the file-size rule allows for the picture: it is read.
    ASSERT_LE(FileBytes, MaxPictureFileBytes(DetectImageFormat(C.Header.data(), C.Header.size()), C.W, C.H));
    const TOutcome Full = InChild([&](TvgBitmap& B) { return TvgFilterCodecs().LoadFromFile(P, 0, B); });
    EXPECT_FALSE(Full.Loaded);
    EXPECT_STREQ(Full.Failure, "the picture data is damaged or too large to decode");
    EXPECT_GE(Full.GrowthMB, 0);
    EXPECT_LT(Full.GrowthMB, DecodeBudget(C.W, C.H) >> 20);
    fs::remove(P);
  }
}
