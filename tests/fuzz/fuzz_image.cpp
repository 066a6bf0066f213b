// Feeds arbitrary bytes to one image reader of the image service, chosen
// when the target is built (LUMIREX_FUZZ_IMAGE): one target per read format,
// one for the size probe and one for the thumbnail path (both through a
// file, as the program calls them). Run with -rss_limit_mb=1536 so that a
// decode past its memory budget is a finding.
#include <QGuiApplication>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "codecs.h"
#include "platform_services.h"
#include "vg_bitmap.h"
#include "vg_filter_codecs.h"

namespace {

// The probe and the thumbnail path read files: one per process.
std::string TempFile(const std::uint8_t* Bytes, std::size_t Size) {
  static const std::string Name = [] {
    char T[] = "/tmp/lumirex_fuzz_image_XXXXXX";
    const int Fd = mkstemp(T);
    if (Fd >= 0) close(Fd);
    return std::string(T);
  }();
  FILE* F = std::fopen(Name.c_str(), "wb");
  if (!F) std::abort();
  if (Size && std::fwrite(Bytes, 1, Size, F) != Size) std::abort();
  std::fclose(F);
  return Name;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* Argc, char*** Argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static QGuiApplication App(*Argc, *Argv);
  InstallPlatformServices();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Bytes, std::size_t Size) {
  TvgBitmap B(1, 1);
  const std::string Mode = LUMIREX_FUZZ_IMAGE;
  if (Mode == "jpeg") {
    DecodeJpeg(Bytes, Size, B, TDecodeHint{});
    DecodeJpeg(Bytes, Size, B, TDecodeHint{100});
  } else if (Mode == "png") {
    DecodePng(Bytes, Size, B);
  } else if (Mode == "gif") {
    DecodeGif(Bytes, Size, B);
  } else if (Mode == "tiff") {
    DecodeTiff(Bytes, Size, B);
  } else if (Mode == "bmp") {
    DecodeBmp(Bytes, Size, B);
  } else if (Mode == "tga") {
    DecodeTga(Bytes, Size, B);
  } else if (Mode == "psd") {
    DecodePsd(Bytes, Size, B);
  } else if (Mode == "jp2") {
    const bool Codestream = DetectImageFormat(Bytes, Size) == TImageFormat::J2k;
    DecodeJp2(Bytes, Size, Codestream, B, TDecodeHint{});
  } else if (Mode == "icns") {
    DecodeIcns(Bytes, Size, B);
  } else if (Mode == "size") {
    TvgFilterCodecs().GetImageSize(TempFile(Bytes, Size));
  } else if (Mode == "thumbnail") {
    TvgFilterCodecs().LoadThumbnailFromFile(TempFile(Bytes, Size), 128, 96, true, B);
  } else {
    std::abort();
  }
  if (B.Width() < 1 || B.Height() < 1 || B.PixelCount() > (std::int64_t(1) << 28)) std::abort();
  return 0;
}
