// JPEG through TurboJPEG: decoded straight into the bitmap's buffer.
#include <turbojpeg.h>

#include <algorithm>
#include <cstring>

#include "codecs.h"
#include "vg_bitmap.h"

namespace {

struct TTjHandle {
  tjhandle H;
  explicit TTjHandle(tjhandle A) : H(A) {}
  ~TTjHandle() {
    if (H) tjDestroy(H);
  }
  TTjHandle(const TTjHandle&) = delete;
  TTjHandle& operator=(const TTjHandle&) = delete;
};

// The smallest DCT scaling whose larger side still reaches FitSide, so the
// final smooth reduction always works from at least the wanted size.
tjscalingfactor PickScaling(int W, int H, int FitSide) {
  tjscalingfactor Best = {1, 1};
  if (FitSide <= 0) return Best;
  int N = 0;
  const tjscalingfactor* F = tjGetScalingFactors(&N);
  if (!F) return Best;
  long long BestSide = std::max(W, H);
  for (int i = 0; i < N; ++i) {
    if (F[i].num > F[i].denom) continue;  // never enlarge
    const long long Side = std::max(TJSCALED(W, F[i]), TJSCALED(H, F[i]));
    if (Side >= FitSide && Side < BestSide) {
      BestSide = Side;
      Best = F[i];
    }
  }
  return Best;
}

// Adobe CMYK (stored inverted, as Photoshop writes it) to RGB, in place.
void InvertedCmykToRgba(std::uint8_t* P, std::size_t N) {
  for (std::size_t i = 0; i < N; ++i, P += 4) {
    const unsigned K = P[3];
    P[0] = static_cast<std::uint8_t>(P[0] * K / 255);
    P[1] = static_cast<std::uint8_t>(P[1] * K / 255);
    P[2] = static_cast<std::uint8_t>(P[2] * K / 255);
    P[3] = 255;
  }
}

}  // namespace

bool DecodeJpeg(const std::uint8_t* Data, std::size_t Size, TvgBitmap& B, const TDecodeHint& Hint) {
  if (!Data || Size < 4 || Size > 0xFFFFFFFFul) return false;
  TTjHandle Tj(tjInitDecompress());
  if (!Tj.H) return false;
  int W = 0, H = 0, Subsamp = 0, Cs = 0;
  if (tjDecompressHeader3(Tj.H, Data, static_cast<unsigned long>(Size), &W, &H, &Subsamp, &Cs) != 0)
    return false;
  if (!ImageSizeAllowed(W, H)) return false;
  const tjscalingfactor Sf = PickScaling(W, H, Hint.FitSide);
  const int SW = TJSCALED(W, Sf), SH = TJSCALED(H, Sf);
  const bool Cmyk = Cs == TJCS_CMYK || Cs == TJCS_YCCK;
  B.SetSize(SW, SH);
  auto* Dst = reinterpret_cast<unsigned char*>(B.Bits());
  // LIMITSCANS stops hostile progressive files that would take forever.
  const int R = tjDecompress2(Tj.H, Data, static_cast<unsigned long>(Size), Dst, SW, SW * 4, SH,
                              Cmyk ? TJPF_CMYK : TJPF_RGBA, TJFLAG_LIMITSCANS);
  if (R != 0) {
    // Warnings about stray bytes still give a whole picture; a file cut short
    // does not, and neither does a fatal error.
    if (tjGetErrorCode(Tj.H) != TJERR_WARNING) return false;
    const char* Msg = tjGetErrorStr2(Tj.H);
    if (!Msg || std::strstr(Msg, "Premature end") != nullptr) return false;
  }
  if (Cmyk) InvertedCmykToRgba(Dst, static_cast<std::size_t>(SW) * SH);
  return true;
}

bool JpegImageSize(TByteSource& Src, int& W, int& H) {
  std::uint8_t Buf[9];
  if (!Src.ReadExact(0, Buf, 2) || Buf[0] != 0xFF || Buf[1] != 0xD8) return false;
  std::uint64_t Pos = 2;
  const std::uint64_t End = Src.Size();
  while (Pos + 2 <= End) {
    if (!Src.ReadExact(Pos, Buf, 2)) return false;
    if (Buf[0] != 0xFF) return false;
    std::uint8_t M = Buf[1];
    if (M == 0xFF) {  // fill byte
      ++Pos;
      continue;
    }
    Pos += 2;
    if (M == 0xD8 || M == 0x01 || (M >= 0xD0 && M <= 0xD7)) continue;  // no length
    if (M == 0xD9 || M == 0xDA) return false;                        // no frame header found
    if (!Src.ReadExact(Pos, Buf, 2)) return false;
    const unsigned Len = GetU16BE(Buf);
    if (Len < 2) return false;
    const bool Sof = M >= 0xC0 && M <= 0xCF && M != 0xC4 && M != 0xC8 && M != 0xCC;
    if (Sof) {
      if (Len < 8 || !Src.ReadExact(Pos, Buf, 7)) return false;
      H = GetU16BE(Buf + 3);
      W = GetU16BE(Buf + 5);
      return W > 0 && H > 0;
    }
    Pos += Len;
  }
  return false;
}

bool EncodeJpeg(const TvgBitmap& B, int Quality, std::vector<std::uint8_t>& Out) {
  TTjHandle Tj(tjInitCompress());
  if (!Tj.H) return false;
  unsigned char* Buf = nullptr;
  unsigned long Len = 0;
  // Full-resolution chroma at high qualities: it is what those are asked for.
  const int Subsamp = Quality >= 90 ? TJSAMP_444 : TJSAMP_420;
  // Pixels that are not opaque go out as their premultiplied colour, that is
  // over black: JPEG has no alpha.
  const int R = tjCompress2(Tj.H, reinterpret_cast<const unsigned char*>(B.Bits()), B.Width(),
                            B.Width() * 4, B.Height(), TJPF_RGBA, &Buf, &Len, Subsamp, Quality,
                            TJFLAG_ACCURATEDCT);
  if (R != 0) {
    tjFree(Buf);
    return false;
  }
  Out.assign(Buf, Buf + Len);
  tjFree(Buf);
  return true;
}
