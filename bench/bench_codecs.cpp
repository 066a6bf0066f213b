// The image service's JPEG paths against bare TurboJPEG on the same file, in
// the same run: a 24-megapixel decode through TvgBitmap::LoadFromFile, the
// 224-pixel thumbnail of that file, the photo list's thumbnail from the
// picture against the one from its Exif thumbnail, and a quality-80 encode;
// and its JPEG 2000 decode against bare OpenJPEG on the same files.
//
// The pictures are made at start-up (a synthetic photo-like scene encoded by
// TurboJPEG and OpenJPEG into a temporary folder) and removed at the end.
#include <benchmark/benchmark.h>
#include <openjpeg.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform_services.h"
#include "vg_bitmap.h"
#include "vg_filter.h"

namespace {

constexpr int kW = 6000, kH = 4000;  // 24 megapixels

std::string GPicture;  // path of the generated JPEG
std::string GExifPicture;  // the same with a 160 x 107 Exif thumbnail
std::string GDir;
// The scene as JPEG 2000 files written by OpenJPEG: lossless (its defaults),
// lossy at 10:1 with the 9/7 wavelet, and at 300:1.
std::string GJp2[3];

// Sky gradient, hills, some texture and sensor-like noise: compresses about
// like a photo, unlike flat colour.
std::vector<unsigned char> MakeScene() {
  std::vector<unsigned char> Rgb(static_cast<std::size_t>(kW) * kH * 3);
  std::uint32_t Seed = 0x9E3779B9u;
  for (int y = 0; y < kH; ++y) {
    unsigned char* Row = Rgb.data() + static_cast<std::size_t>(y) * kW * 3;
    for (int x = 0; x < kW; ++x) {
      Seed = Seed * 1664525u + 1013904223u;
      const int Noise = static_cast<int>((Seed >> 24) % 13) - 6;
      const double Hill = kH * (0.55 + 0.08 * std::sin(x * 0.0013) + 0.03 * std::sin(x * 0.0071 + 1.0));
      double R, G, B;
      if (y < Hill) {
        const double t = static_cast<double>(y) / Hill;
        R = 90 + 110 * t;
        G = 140 + 80 * t;
        B = 230 - 20 * t;
      } else {
        const double Tex = 20 * std::sin(x * 0.05) * std::sin(y * 0.043) + 12 * std::sin((x + y) * 0.011);
        R = 70 + Tex;
        G = 120 + Tex * 1.3;
        B = 50 + Tex * 0.5;
      }
      Row[3 * x + 0] = static_cast<unsigned char>(std::clamp(R + Noise, 0.0, 255.0));
      Row[3 * x + 1] = static_cast<unsigned char>(std::clamp(G + Noise, 0.0, 255.0));
      Row[3 * x + 2] = static_cast<unsigned char>(std::clamp(B + Noise, 0.0, 255.0));
    }
  }
  return Rgb;
}

OPJ_SIZE_T Jp2Write(void* Buf, OPJ_SIZE_T N, void* User) {
  return std::fwrite(Buf, 1, N, static_cast<std::FILE*>(User));
}
OPJ_OFF_T Jp2Skip(OPJ_OFF_T N, void* User) {
  return std::fseek(static_cast<std::FILE*>(User), N, SEEK_CUR) == 0 ? N : -1;
}
OPJ_BOOL Jp2Seek(OPJ_OFF_T N, void* User) { return std::fseek(static_cast<std::FILE*>(User), N, SEEK_SET) == 0; }

// The scene written by OpenJPEG's encoder as opj_compress writes it (at
// Ratio, with the 9/7 wavelet when Irreversible; lossless at ratio 0).
void WriteJp2(const std::vector<unsigned char>& Rgb, const std::string& Name, float Ratio, bool Irreversible) {
  opj_image_cmptparm_t Parm[3] = {};
  for (auto& P : Parm) {
    P.dx = P.dy = 1;
    P.w = kW;
    P.h = kH;
    P.prec = 8;
  }
  opj_image_t* Image = opj_image_create(3, Parm, OPJ_CLRSPC_SRGB);
  Image->x1 = kW;
  Image->y1 = kH;
  for (std::size_t i = 0; i < static_cast<std::size_t>(kW) * kH; ++i)
    for (int c = 0; c < 3; ++c) Image->comps[c].data[i] = Rgb[i * 3 + c];
  opj_cparameters_t P;
  opj_set_default_encoder_parameters(&P);
  P.tcp_numlayers = 1;
  P.tcp_rates[0] = Ratio;
  P.cp_disto_alloc = 1;
  P.irreversible = Irreversible;
  P.tcp_mct = 1;
  std::FILE* F = std::fopen(Name.c_str(), "wb");
  opj_codec_t* Codec = opj_create_compress(OPJ_CODEC_JP2);
  opj_stream_t* S = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE);
  opj_stream_set_user_data(S, F, nullptr);
  opj_stream_set_write_function(S, Jp2Write);
  opj_stream_set_skip_function(S, Jp2Skip);
  opj_stream_set_seek_function(S, Jp2Seek);
  const bool Ok = F && opj_setup_encoder(Codec, &P, Image) &&
                  opj_codec_set_threads(Codec, static_cast<int>(std::max(1u, std::thread::hardware_concurrency()))) &&
                  opj_start_compress(Codec, Image, S) && opj_encode(Codec, S) && opj_end_compress(Codec, S);
  opj_stream_destroy(S);
  opj_destroy_codec(Codec);
  opj_image_destroy(Image);
  if (!F || std::fclose(F) != 0 || !Ok) throw std::runtime_error("writing the JPEG 2000 scene failed");
}

void MakePicture() {
  char Tmpl[] = "/tmp/lumirex_bench_codecs_XXXXXX";
  if (!mkdtemp(Tmpl)) throw std::runtime_error("no temporary folder");
  GDir = Tmpl;
  GPicture = GDir + "/scene24mp.jpg";
  const std::vector<unsigned char> Rgb = MakeScene();
  tjhandle Tj = tjInitCompress();
  unsigned char* Jpeg = nullptr;
  unsigned long Len = 0;
  if (tjCompress2(Tj, Rgb.data(), kW, kW * 3, kH, TJPF_RGB, &Jpeg, &Len, TJSAMP_420, 90, 0) != 0)
    throw std::runtime_error("encoding the scene failed");
  tjDestroy(Tj);
  std::ofstream(GPicture, std::ios::binary).write(reinterpret_cast<const char*>(Jpeg), static_cast<std::streamsize>(Len));
  // A camera-like copy: an Exif segment whose IFD1 holds a 160 x 107 JPEG
  // thumbnail of the scene, right after the start of image.
  TvgBitmap Small(1, 1);
  Small.LoadThumbnailFromFile(GPicture, 160, 160, false);
  TMemoryStream Thumb;
  CreateDefaultFilter()->SaveToStream(Thumb, Small, "jpg", "quality=85");
  std::vector<unsigned char> Tiff = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 14, 0, 0, 0, 2, 0};
  auto Entry = [&](int Tag, std::uint32_t V) {
    for (int b : {Tag & 0xFF, Tag >> 8, 4, 0, 1, 0, 0, 0}) Tiff.push_back(static_cast<unsigned char>(b));
    for (int i = 0; i < 4; ++i) Tiff.push_back(static_cast<unsigned char>(V >> (8 * i)));
  };
  Entry(0x0201, 14 + 2 + 24 + 4);
  Entry(0x0202, static_cast<std::uint32_t>(Thumb.Size()));
  Tiff.insert(Tiff.end(), 4, 0);
  Tiff.insert(Tiff.end(), Thumb.Memory(), Thumb.Memory() + Thumb.Size());
  const std::size_t SegLen = 2 + 6 + Tiff.size();
  std::vector<unsigned char> Out = {0xFF, 0xD8, 0xFF, 0xE1, static_cast<unsigned char>(SegLen >> 8),
                                    static_cast<unsigned char>(SegLen), 'E', 'x', 'i', 'f', 0, 0};
  Out.insert(Out.end(), Tiff.begin(), Tiff.end());
  Out.insert(Out.end(), Jpeg + 2, Jpeg + Len);
  GExifPicture = GDir + "/scene24mp_exif.jpg";
  std::ofstream(GExifPicture, std::ios::binary).write(reinterpret_cast<const char*>(Out.data()), static_cast<std::streamsize>(Out.size()));
  tjFree(Jpeg);
  GJp2[0] = GDir + "/scene24mp_lossless.jp2";
  GJp2[1] = GDir + "/scene24mp_r10.jp2";
  GJp2[2] = GDir + "/scene24mp_r300.jp2";
  WriteJp2(Rgb, GJp2[0], 0, false);
  WriteJp2(Rgb, GJp2[1], 10, true);
  WriteJp2(Rgb, GJp2[2], 300, false);
}

// The reference: read the whole file with one fread, decode it with
// TurboJPEG into an RGBA buffer that is kept between runs (as the bitmap
// keeps its buffer when the size does not change).
struct TBareDecoder {
  tjhandle Tj = tjInitDecompress();
  std::vector<unsigned char> Out;
  ~TBareDecoder() { tjDestroy(Tj); }
  void Run() {
    std::FILE* F = std::fopen(GPicture.c_str(), "rb");
    if (!F) throw std::runtime_error("cannot open the picture");
    std::fseek(F, 0, SEEK_END);
    const long Size = std::ftell(F);
    std::fseek(F, 0, SEEK_SET);
    std::unique_ptr<unsigned char[]> Jpeg(new unsigned char[static_cast<std::size_t>(Size)]);
    const std::size_t Got = std::fread(Jpeg.get(), 1, static_cast<std::size_t>(Size), F);
    std::fclose(F);
    int W = 0, H = 0, Sub = 0, Cs = 0;
    tjDecompressHeader3(Tj, Jpeg.get(), Got, &W, &H, &Sub, &Cs);
    if (Out.size() != static_cast<std::size_t>(W) * H * 4) Out.resize(static_cast<std::size_t>(W) * H * 4);
    if (tjDecompress2(Tj, Jpeg.get(), Got, Out.data(), W, W * 4, H, TJPF_RGBA, 0) != 0)
      throw std::runtime_error("bare decode failed");
    benchmark::DoNotOptimize(Out.data());
  }
};

double Seconds(const std::chrono::steady_clock::time_point& Since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - Since).count();
}

void BM_JpegDecode24MP_Bare(benchmark::State& State) {
  TBareDecoder Bare;
  for (auto _ : State) Bare.Run();
}
BENCHMARK(BM_JpegDecode24MP_Bare)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_JpegDecode24MP_LoadFromFile(benchmark::State& State) {
  TvgBitmap B(1, 1);
  for (auto _ : State) {
    B.LoadFromFile(GPicture, 0);
    benchmark::DoNotOptimize(B.Bits());
  }
  if (B.Width() != kW || B.Height() != kH) State.SkipWithError("decode failed");
}
BENCHMARK(BM_JpegDecode24MP_LoadFromFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Both decodes, alternating in one loop so that they share the machine's
// state; Ratio = LoadFromFile time / bare time (goal: at most 1.10).
void BM_JpegDecode24MP_Ratio(benchmark::State& State) {
  TBareDecoder Bare;
  TvgBitmap B(1, 1);
  double BareSec = 0, OursSec = 0;
  for (auto _ : State) {
    auto T0 = std::chrono::steady_clock::now();
    Bare.Run();
    BareSec += Seconds(T0);
    T0 = std::chrono::steady_clock::now();
    B.LoadFromFile(GPicture, 0);
    OursSec += Seconds(T0);
    benchmark::DoNotOptimize(B.Bits());
  }
  State.counters["bare_ms"] = 1000 * BareSec / static_cast<double>(State.iterations());
  State.counters["ours_ms"] = 1000 * OursSec / static_cast<double>(State.iterations());
  State.counters["Ratio"] = OursSec / BareSec;
}
BENCHMARK(BM_JpegDecode24MP_Ratio)->Unit(benchmark::kMillisecond)->MinTime(4.0);

// The same with a new bitmap for every load (the bitmap clears its new
// buffer) against a bare decode into a newly allocated buffer.
void BM_JpegDecode24MP_NewBitmap_Ratio(benchmark::State& State) {
  double BareSec = 0, OursSec = 0;
  for (auto _ : State) {
    auto T0 = std::chrono::steady_clock::now();
    {
      TBareDecoder Bare;
      Bare.Run();
    }
    BareSec += Seconds(T0);
    T0 = std::chrono::steady_clock::now();
    {
      TvgBitmap B(1, 1);
      B.LoadFromFile(GPicture, 0);
      benchmark::DoNotOptimize(B.Bits());
    }
    OursSec += Seconds(T0);
  }
  State.counters["bare_ms"] = 1000 * BareSec / static_cast<double>(State.iterations());
  State.counters["ours_ms"] = 1000 * OursSec / static_cast<double>(State.iterations());
  State.counters["Ratio"] = OursSec / BareSec;
}
BENCHMARK(BM_JpegDecode24MP_NewBitmap_Ratio)->Unit(benchmark::kMillisecond)->MinTime(4.0);

// The 224-pixel thumbnail against the full decode through LoadFromFile;
// Speedup = full / thumbnail (goal: at least 5).
void BM_JpegThumbnail224_Speedup(benchmark::State& State) {
  TvgBitmap Full(1, 1), Thumb(1, 1);
  double FullSec = 0, ThumbSec = 0;
  for (auto _ : State) {
    auto T0 = std::chrono::steady_clock::now();
    Full.LoadFromFile(GPicture, 0);
    FullSec += Seconds(T0);
    T0 = std::chrono::steady_clock::now();
    Thumb.LoadThumbnailFromFile(GPicture, 224, 224, false);
    ThumbSec += Seconds(T0);
    benchmark::DoNotOptimize(Thumb.Bits());
  }
  if (Thumb.Width() != 224 || Thumb.Height() != 149) State.SkipWithError("unexpected thumbnail size");
  State.counters["full_ms"] = 1000 * FullSec / static_cast<double>(State.iterations());
  State.counters["thumb_ms"] = 1000 * ThumbSec / static_cast<double>(State.iterations());
  State.counters["Speedup"] = FullSec / ThumbSec;
}
BENCHMARK(BM_JpegThumbnail224_Speedup)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The photo list's thumbnail (about 64 pixels) of a 24 MP camera-like JPEG:
// reduced from the picture (UseEmbedded false, the 1/8-scale decode of the
// whole file) against the Exif thumbnail (UseEmbedded true), alternating.
// Speedup = reduced / embedded.
void BM_PhotoListThumbnail64_Embedded_Speedup(benchmark::State& State) {
  TvgBitmap Reduced(1, 1), Embedded(1, 1);
  double ReducedSec = 0, EmbeddedSec = 0;
  for (auto _ : State) {
    auto T0 = std::chrono::steady_clock::now();
    Reduced.LoadThumbnailFromFile(GExifPicture, 64, 64, false);
    ReducedSec += Seconds(T0);
    T0 = std::chrono::steady_clock::now();
    Embedded.LoadThumbnailFromFile(GExifPicture, 64, 64, true);
    EmbeddedSec += Seconds(T0);
    benchmark::DoNotOptimize(Embedded.Bits());
  }
  if (Reduced.Width() != 64 || Embedded.Width() != 64 || Embedded.Height() != Reduced.Height())
    State.SkipWithError("unexpected thumbnail size");
  State.counters["reduced_ms"] = 1000 * ReducedSec / static_cast<double>(State.iterations());
  State.counters["embedded_ms"] = 1000 * EmbeddedSec / static_cast<double>(State.iterations());
  State.counters["Speedup"] = ReducedSec / EmbeddedSec;
}
BENCHMARK(BM_PhotoListThumbnail64_Embedded_Speedup)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Quality-80 encode of the 24 MP picture through the image service against
// tjCompress2 with the same settings; Ratio = ours / bare.
void BM_JpegEncodeQ80_Ratio(benchmark::State& State) {
  TvgBitmap B(1, 1);
  B.LoadFromFile(GPicture, 0);
  auto Filter = CreateDefaultFilter();
  tjhandle Tj = tjInitCompress();
  double BareSec = 0, OursSec = 0;
  std::size_t Bytes = 0;
  for (auto _ : State) {
    auto T0 = std::chrono::steady_clock::now();
    unsigned char* Jpeg = nullptr;
    unsigned long Len = 0;
    tjCompress2(Tj, reinterpret_cast<const unsigned char*>(B.Bits()), B.Width(), B.Width() * 4, B.Height(),
                TJPF_RGBA, &Jpeg, &Len, TJSAMP_420, 80, TJFLAG_ACCURATEDCT);
    tjFree(Jpeg);
    BareSec += Seconds(T0);
    T0 = std::chrono::steady_clock::now();
    TMemoryStream S;
    Filter->SaveToStream(S, B, "jpeg", "quality=80");
    OursSec += Seconds(T0);
    Bytes = static_cast<std::size_t>(S.Size());
  }
  tjDestroy(Tj);
  State.counters["bare_ms"] = 1000 * BareSec / static_cast<double>(State.iterations());
  State.counters["ours_ms"] = 1000 * OursSec / static_cast<double>(State.iterations());
  State.counters["Ratio"] = OursSec / BareSec;
  State.counters["MB"] = static_cast<double>(Bytes) / 1e6;
}
BENCHMARK(BM_JpegEncodeQ80_Ratio)->Unit(benchmark::kMillisecond)->MinTime(3.0);

OPJ_SIZE_T Jp2Read(void* Buf, OPJ_SIZE_T N, void* User) {
  const std::size_t Got = std::fread(Buf, 1, N, static_cast<std::FILE*>(User));
  return Got ? Got : static_cast<OPJ_SIZE_T>(-1);
}

// The reference: OpenJPEG's own decode of the whole file from disk on every
// core, its planes left as they are.
void BareJp2Decode(const std::string& Name) {
  std::FILE* F = std::fopen(Name.c_str(), "rb");
  if (!F) throw std::runtime_error("cannot open the picture");
  std::fseek(F, 0, SEEK_END);
  const long Size = std::ftell(F);
  std::fseek(F, 0, SEEK_SET);
  opj_stream_t* S = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
  opj_stream_set_user_data(S, F, nullptr);
  opj_stream_set_user_data_length(S, static_cast<OPJ_UINT64>(Size));
  opj_stream_set_read_function(S, Jp2Read);
  opj_stream_set_skip_function(S, Jp2Skip);
  opj_stream_set_seek_function(S, Jp2Seek);
  opj_codec_t* Codec = opj_create_decompress(OPJ_CODEC_JP2);
  opj_dparameters_t P;
  opj_set_default_decoder_parameters(&P);
  opj_image_t* Image = nullptr;
  const bool Ok = opj_setup_decoder(Codec, &P) &&
                  opj_codec_set_threads(Codec, static_cast<int>(std::max(1u, std::thread::hardware_concurrency()))) &&
                  opj_read_header(S, Codec, &Image) && opj_decode(Codec, S, Image) && opj_end_decompress(Codec, S);
  if (Image) benchmark::DoNotOptimize(Image->comps[0].data);
  opj_image_destroy(Image);
  opj_destroy_codec(Codec);
  opj_stream_destroy(S);
  std::fclose(F);
  if (!Ok) throw std::runtime_error("bare JPEG 2000 decode failed");
}

// A 24 MP JPEG 2000 photo (0 lossless, 1 lossy at 10:1, 2 at 300:1) through
// LoadFromFile against OpenJPEG's own decode on every core, alternating;
// Ratio = ours / bare.
void BM_Jp2Decode24MP_Ratio(benchmark::State& State) {
  const std::string& Name = GJp2[State.range(0)];
  TvgBitmap B(1, 1);
  double BareSec = 0, OursSec = 0;
  for (auto _ : State) {
    auto T0 = std::chrono::steady_clock::now();
    BareJp2Decode(Name);
    BareSec += Seconds(T0);
    T0 = std::chrono::steady_clock::now();
    B.LoadFromFile(Name, 0);
    OursSec += Seconds(T0);
    benchmark::DoNotOptimize(B.Bits());
  }
  if (B.Width() != kW || B.Height() != kH) State.SkipWithError("decode failed");
  State.counters["bare_ms"] = 1000 * BareSec / static_cast<double>(State.iterations());
  State.counters["ours_ms"] = 1000 * OursSec / static_cast<double>(State.iterations());
  State.counters["Ratio"] = OursSec / BareSec;
}
BENCHMARK(BM_Jp2Decode24MP_Ratio)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(4.0);

}  // namespace

int main(int argc, char** argv) {
  InstallPlatformServices();
  MakePicture();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code Ec;
  std::filesystem::remove_all(GDir, Ec);
  return 0;
}
