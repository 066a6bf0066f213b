// JPEG 2000 files as a common encoder writes them: OpenJPEG's own encoder at
// high compression ratios, tiled and untiled, with either wavelet and
// either code-block size, each opened whole and as a thumbnail with the
// pixels of OpenJPEG's own decode; and small pictures written and read back.
#include <gtest/gtest.h>
#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "codec_common.h"
#include "codecs.h"
#include "tempdir.h"
#include "vg_bitmap.h"
#include "vg_filter_codecs.h"

namespace {

using TBytes = std::vector<std::uint8_t>;

// A photo-like scene at (x, y): broad shading, finer texture and a little
// noise, the same wherever a picture of it starts, so that a small picture
// is a piece of a large one.
void ScenePixel(int x, int y, std::uint8_t* Rgb) {
  std::uint32_t N = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u;
  N = N * 2654435761u;
  for (int c = 0; c < 3; ++c) {
    const double V = 120 + 70 * std::sin(x * 0.0031 + y * 0.0023 + c) + 25 * std::sin(x * 0.11 + c) * std::cos(y * 0.093) +
                     static_cast<double>((N >> (8 * c + 4)) % 7) - 3;
    Rgb[c] = static_cast<std::uint8_t>(std::clamp(std::lround(V), 0L, 255L));
  }
}

TBytes Scene(int W, int H) {
  TBytes Rgb(static_cast<std::size_t>(W) * H * 3);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) ScenePixel(x, y, &Rgb[(static_cast<std::size_t>(y) * W + x) * 3]);
  return Rgb;
}

struct TWritten {
  TBytes* Data;
  std::size_t Pos;
};

OPJ_SIZE_T WriteOut(void* Buf, OPJ_SIZE_T N, void* User) {
  auto* O = static_cast<TWritten*>(User);
  if (O->Pos + N > O->Data->size()) O->Data->resize(O->Pos + N);
  std::memcpy(O->Data->data() + O->Pos, Buf, N);
  O->Pos += N;
  return N;
}
OPJ_OFF_T SkipOut(OPJ_OFF_T N, void* User) {
  auto* O = static_cast<TWritten*>(User);
  O->Pos += static_cast<std::size_t>(N);
  if (O->Pos > O->Data->size()) O->Data->resize(O->Pos);
  return N;
}
OPJ_BOOL SeekOut(OPJ_OFF_T N, void* User) {
  auto* O = static_cast<TWritten*>(User);
  O->Pos = static_cast<std::size_t>(N);
  if (O->Pos > O->Data->size()) O->Data->resize(O->Pos);
  return OPJ_TRUE;
}

struct TRead {
  const TBytes* Data;
  std::size_t Pos;
};

OPJ_SIZE_T ReadIn(void* Buf, OPJ_SIZE_T N, void* User) {
  auto* I = static_cast<TRead*>(User);
  const std::size_t Got = std::min<std::size_t>(N, I->Data->size() - I->Pos);
  if (Got == 0) return static_cast<OPJ_SIZE_T>(-1);
  std::memcpy(Buf, I->Data->data() + I->Pos, Got);
  I->Pos += Got;
  return Got;
}
OPJ_OFF_T SkipIn(OPJ_OFF_T N, void* User) {
  auto* I = static_cast<TRead*>(User);
  I->Pos = std::min(I->Data->size(), I->Pos + static_cast<std::size_t>(N));
  return N;
}
OPJ_BOOL SeekIn(OPJ_OFF_T N, void* User) {
  auto* I = static_cast<TRead*>(User);
  if (static_cast<std::size_t>(N) > I->Data->size()) return OPJ_FALSE;
  I->Pos = static_cast<std::size_t>(N);
  return OPJ_TRUE;
}

void Quiet(const char*, void*) {}

// How a file is written: as opj_compress writes it with -r Ratio, -b Block,Block,
// -t 2048,2048 when tiled and -I for the 9/7 wavelet; a bare codestream or
// a JP2 file.
struct TEncoding {
  bool Tiled;
  bool Irreversible;
  int Block;
  float Ratio;
  bool Codestream;
};

TBytes OpenJpegFile(const TBytes& Rgb, int W, int H, const TEncoding& E) {
  opj_image_cmptparm_t Parm[3];
  std::memset(Parm, 0, sizeof Parm);
  for (auto& P : Parm) {
    P.dx = P.dy = 1;
    P.w = static_cast<OPJ_UINT32>(W);
    P.h = static_cast<OPJ_UINT32>(H);
    P.prec = 8;
  }
  opj_image_t* Image = opj_image_create(3, Parm, OPJ_CLRSPC_SRGB);
  Image->x1 = static_cast<OPJ_UINT32>(W);
  Image->y1 = static_cast<OPJ_UINT32>(H);
  for (std::size_t i = 0; i < static_cast<std::size_t>(W) * H; ++i)
    for (int c = 0; c < 3; ++c) Image->comps[c].data[i] = Rgb[i * 3 + c];
  opj_cparameters_t P;
  opj_set_default_encoder_parameters(&P);
  P.tcp_numlayers = 1;
  P.tcp_rates[0] = E.Ratio;
  P.cp_disto_alloc = 1;
  P.irreversible = E.Irreversible;
  P.cblockw_init = P.cblockh_init = E.Block;
  if (E.Tiled) {
    P.tile_size_on = OPJ_TRUE;
    P.cp_tdx = P.cp_tdy = 2048;
  }
  P.tcp_mct = 1;
  opj_codec_t* Codec = opj_create_compress(E.Codestream ? OPJ_CODEC_J2K : OPJ_CODEC_JP2);
  opj_set_info_handler(Codec, Quiet, nullptr);
  opj_set_warning_handler(Codec, Quiet, nullptr);
  opj_set_error_handler(Codec, Quiet, nullptr);
  TBytes Out;
  TWritten O{&Out, 0};
  opj_stream_t* S = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE);
  opj_stream_set_user_data(S, &O, nullptr);
  opj_stream_set_write_function(S, WriteOut);
  opj_stream_set_skip_function(S, SkipOut);
  opj_stream_set_seek_function(S, SeekOut);
  const bool Ok = opj_setup_encoder(Codec, &P, Image) && opj_codec_set_threads(Codec, 4) &&
                  opj_start_compress(Codec, Image, S) && opj_encode(Codec, S) && opj_end_compress(Codec, S);
  opj_stream_destroy(S);
  opj_destroy_codec(Codec);
  opj_image_destroy(Image);
  if (!Ok) Out.clear();
  return Out;
}

// OpenJPEG's own decode of File, Reduce resolution levels down, as a viewer
// shows it: 8-bit RGB samples, clamped.
struct TDecoded {
  int W = 0, H = 0;
  TBytes Rgb;
};

bool OpenJpegDecode(const TBytes& File, bool Codestream, int Reduce, TDecoded& D) {
  TRead In{&File, 0};
  opj_stream_t* S = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
  opj_stream_set_user_data(S, &In, nullptr);
  opj_stream_set_user_data_length(S, File.size());
  opj_stream_set_read_function(S, ReadIn);
  opj_stream_set_skip_function(S, SkipIn);
  opj_stream_set_seek_function(S, SeekIn);
  opj_codec_t* Codec = opj_create_decompress(Codestream ? OPJ_CODEC_J2K : OPJ_CODEC_JP2);
  opj_set_info_handler(Codec, Quiet, nullptr);
  opj_set_warning_handler(Codec, Quiet, nullptr);
  opj_set_error_handler(Codec, Quiet, nullptr);
  opj_dparameters_t P;
  opj_set_default_decoder_parameters(&P);
  P.cp_reduce = static_cast<OPJ_UINT32>(Reduce);
  opj_image_t* Image = nullptr;
  bool Ok = opj_setup_decoder(Codec, &P) && opj_read_header(S, Codec, &Image) && opj_decode(Codec, S, Image) &&
            opj_end_decompress(Codec, S) && Image->numcomps == 3;
  if (Ok) {
    D.W = static_cast<int>(Image->comps[0].w);
    D.H = static_cast<int>(Image->comps[0].h);
    D.Rgb.resize(static_cast<std::size_t>(D.W) * D.H * 3);
    for (std::size_t i = 0; i < static_cast<std::size_t>(D.W) * D.H; ++i)
      for (int c = 0; c < 3; ++c) D.Rgb[i * 3 + c] = static_cast<std::uint8_t>(std::clamp(Image->comps[c].data[i], 0, 255));
  }
  if (Image) opj_image_destroy(Image);
  opj_destroy_codec(Codec);
  opj_stream_destroy(S);
  return Ok;
}

testing::AssertionResult SamePixels(const TvgBitmap& B, const TDecoded& D) {
  if (B.Width() != D.W || B.Height() != D.H)
    return testing::AssertionFailure() << B.Width() << " x " << B.Height() << " instead of " << D.W << " x " << D.H;
  for (int y = 0; y < D.H; ++y)
    for (int x = 0; x < D.W; ++x) {
      const std::uint8_t* P = &D.Rgb[(static_cast<std::size_t>(y) * D.W + x) * 3];
      const std::uint32_t Want = P[0] | P[1] << 8 | P[2] << 16 | 0xFF000000u;
      if (B.ScanLine(y)[x] != Want)
        return testing::AssertionFailure() << "pixel " << x << ", " << y << ": " << std::hex << B.ScanLine(y)[x]
                                           << " instead of " << Want;
    }
  return testing::AssertionSuccess();
}

// The mean squared difference of two pictures' samples as they show
// (premultiplied by their alpha), alpha included.
double MeanSquaredError(const TvgBitmap& A, const TvgBitmap& B) {
  double Sum = 0;
  for (int y = 0; y < A.Height(); ++y)
    for (int x = 0; x < A.Width(); ++x)
      for (int c = 0; c < 4; ++c) {
        const int D = static_cast<int>(A.ScanLine(y)[x] >> (8 * c) & 0xFF) - static_cast<int>(B.ScanLine(y)[x] >> (8 * c) & 0xFF);
        Sum += D * D;
      }
  return Sum / (4.0 * static_cast<double>(A.PixelCount()));
}

}  // namespace

// Files as opj_compress writes a photo at -r 300 and -r 400 (smaller than a
// 250th of the raw picture, far smaller than OpenJPEG's working planes) open
// whole with OpenJPEG's own pixels, and so do their thumbnails, decoded from
// the lower resolution levels alone.
TEST(Jpeg2000, HighlyCompressedFilesOpenWithOpenJpegsOwnPixels) {
  const int W = 3552, H = 2368;  // 8.4 megapixels
  const TBytes Rgb = Scene(W, H);
  const TEncoding Cases[] = {
      {false, false, 32, 300, false}, {false, true, 32, 400, false}, {true, false, 32, 400, false},
      {true, true, 32, 300, true},    {false, false, 64, 400, true},  {false, true, 64, 300, false},
      {true, false, 64, 300, false},  {true, true, 64, 400, false},
  };
  TTempDir T;
  for (const TEncoding& E : Cases) {
    SCOPED_TRACE(testing::Message() << (E.Tiled ? "tiles of 2048" : "one tile") << ", " << (E.Irreversible ? "9/7" : "5/3")
                                    << ", code-blocks of " << E.Block << ", " << E.Ratio << ":1"
                                    << (E.Codestream ? ", bare codestream" : ""));
    const TBytes File = OpenJpegFile(Rgb, W, H, E);
    ASSERT_FALSE(File.empty());
    EXPECT_LT(File.size(), Rgb.size() / 250);
    const std::string Name = (T.P / (E.Codestream ? "photo.j2k" : "photo.jp2")).string();
    std::ofstream(Name, std::ios::binary).write(reinterpret_cast<const char*>(File.data()), static_cast<std::streamsize>(File.size()));
    TvgBitmap B(1, 1);
    ClearLoadFailure();
    ASSERT_TRUE(TvgFilterCodecs().LoadFromFile(Name, 0, B)) << LastLoadFailure();
    TDecoded Want;
    ASSERT_TRUE(OpenJpegDecode(File, E.Codestream, 0, Want));
    EXPECT_TRUE(SamePixels(B, Want));
    // 3552 / 8 = 444 is the least size at or above 224.
    TvgBitmap Thumb(1, 1);
    ASSERT_TRUE(DecodeJp2(File.data(), File.size(), E.Codestream, Thumb, TDecodeHint{224, 0, 0}));
    ASSERT_TRUE(OpenJpegDecode(File, E.Codestream, 3, Want));
    EXPECT_TRUE(SamePixels(Thumb, Want));
  }
}

// A small picture written at any quality comes back about as close as a
// large picture of the same scene does (within 3 dB): the file's headers
// would leave it next to nothing at the quality's compression ratio (an
// 8 x 12 picture came back opaque and off by hundreds of levels). The
// smallest, with their transparency, come back exactly.
TEST(Jpeg2000, SmallPicturesComeBackWithinTheQualityOfLargerOnes) {
  const auto Picture = [](int W, int H, bool Alpha) {
    auto Made = std::make_unique<TvgBitmap>(W, H);
    TvgBitmap& B = *Made;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        std::uint8_t Rgb[3];
        ScenePixel(x + 1000, y + 700, Rgb);
        // Shapes cut out with a soft edge, one every 40 x 30 pixels, as in a
        // small icon or logo; clear around them.
        const double DX = (x % 40 - 19.5) / 16, DY = (y % 30 - 14.5) / 12;
        const double Edge = (1 - std::sqrt(DX * DX + DY * DY)) * 12;
        const std::uint32_t A = !Alpha ? 255 : static_cast<std::uint32_t>(std::clamp(std::lround(Edge * 255), 0L, 255L));
        B.ScanLine(y)[x] = PackPremultiplied(Rgb[0], Rgb[1], Rgb[2], A);
      }
    return Made;
  };
  const auto RoundTrip = [](const TvgBitmap& B, int Quality) {
    std::vector<std::uint8_t> File;
    TvgBitmap Back(1, 1);
    EXPECT_TRUE(EncodeJp2(B, Quality, File));
    EXPECT_TRUE(DecodeJp2(File.data(), File.size(), false, Back, TDecodeHint{}));
    EXPECT_EQ(Back.Width(), B.Width());
    EXPECT_EQ(Back.Height(), B.Height());
    return Back.Width() == B.Width() && Back.Height() == B.Height() ? MeanSquaredError(B, Back) : 1e9;
  };
  const struct {
    int W, H;
    bool Alpha, Exact;
  } Sizes[] = {{1, 1, false, true}, {8, 12, true, true}, {16, 16, true, true}, {40, 30, false, true},
               {64, 64, true, false}, {96, 96, false, false}, {200, 150, false, false}};
  for (const int Quality : {90, 50, 10}) {
    const double Reference[2] = {RoundTrip(*Picture(768, 512, false), Quality), RoundTrip(*Picture(768, 512, true), Quality)};
    for (const auto& S : Sizes) {
      SCOPED_TRACE(testing::Message() << S.W << " x " << S.H << (S.Alpha ? " with alpha" : "") << " at quality " << Quality);
      const double Error = RoundTrip(*Picture(S.W, S.H, S.Alpha), Quality);
      if (S.Exact) EXPECT_EQ(Error, 0);
      else EXPECT_LE(Error, 2 * Reference[S.Alpha]);  // 3 dB
    }
  }
}
