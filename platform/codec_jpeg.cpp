// JPEG: decoded through libjpeg (whose memory limit and warnings TurboJPEG
// does not expose) straight into the bitmap's buffer, encoded through
// TurboJPEG.
#include <turbojpeg.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "codecs.h"
#include "colour_profile.h"
#include "vg_filter.h"
#include "vg_bitmap.h"
#include "vg_pixelpool.h"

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

// Adobe CMYK (stored inverted, as Photoshop writes it) to RGB, in place: a
// picture without a colour profile.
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

namespace {

// libjpeg's errors jump back here; warnings are counted, and a file that ran
// out of data is remembered (its missing rows would come out grey).
struct TJpegError {
  jpeg_error_mgr Pub;
  std::jmp_buf Jump;
  bool Truncated;
};

[[noreturn]] void JpegErrorExit(j_common_ptr C) {
  // The system had no memory for libjpeg's buffers (its own budget refuses
  // with another code): the picture is not damaged.
  if (C->err->msg_code == JERR_OUT_OF_MEMORY) NoteMemoryRefused();
  std::longjmp(reinterpret_cast<TJpegError*>(C->err)->Jump, 1);
}
void JpegEmitMessage(j_common_ptr C, int Level) {
  if (Level < 0 && C->err->msg_code == JWRN_JPEG_EOF) reinterpret_cast<TJpegError*>(C->err)->Truncated = true;
}
void JpegOutputMessage(j_common_ptr) {}

// A hostile progressive file can hold thousands of tiny scans, each of them
// a pass over the whole coefficient buffer.
constexpr int kMaxScans = 500;
void JpegProgress(j_common_ptr C) {
  auto* D = reinterpret_cast<j_decompress_ptr>(C);
  if (D->progressive_mode && D->input_scan_number > kMaxScans) JpegErrorExit(C);
}

// Everything the decoder changes after setjmp lives here, so a longjmp leaves
// it in a known state.
struct TJpegDecode {
  jpeg_decompress_struct Cinfo;
  TJpegError Err;
  jpeg_progress_mgr Progress;
  // The colour profile of a CMYK picture.
  std::string Profile;
  bool Created = false;
  ~TJpegDecode() {
    if (Created) jpeg_destroy_decompress(&Cinfo);
  }
};

// The file's bytes as libjpeg takes them, a piece at a time. Where they end
// the decoder is told so (JWRN_JPEG_EOF, which marks the picture cut short)
// and given an end-of-image marker, as libjpeg's own sources do: a file
// without its end marker, or whose data stops early, is found out as soon
// as the decoder reaches that point.
struct TJpegSource {
  jpeg_source_mgr Pub;
  TSourceReader* In;
  std::size_t Given;  // bytes of the reader's current piece handed to libjpeg
};

const JOCTET kFakeEnd[2] = {0xFF, JPEG_EOI};

void SourceInit(j_decompress_ptr) {}
boolean SourceFill(j_decompress_ptr C) {
  auto* S = reinterpret_cast<TJpegSource*>(C->src);
  S->In->Consume(S->Given);
  std::size_t N = 0;
  const std::uint8_t* P = S->In->Peek(N);
  if (N == 0) {
    WARNMS(C, JWRN_JPEG_EOF);
    S->Given = 0;
    S->Pub.next_input_byte = kFakeEnd;
    S->Pub.bytes_in_buffer = sizeof kFakeEnd;
    return TRUE;
  }
  S->Given = N;
  S->Pub.next_input_byte = P;
  S->Pub.bytes_in_buffer = N;
  return TRUE;
}
void SourceSkip(j_decompress_ptr C, long N) {
  auto* S = reinterpret_cast<TJpegSource*>(C->src);
  if (N <= 0) return;
  const std::size_t Skip = static_cast<std::size_t>(N);
  if (Skip <= S->Pub.bytes_in_buffer) {
    S->Pub.next_input_byte += Skip;
    S->Pub.bytes_in_buffer -= Skip;
    return;
  }
  const std::size_t Rest = Skip - S->Pub.bytes_in_buffer;
  S->In->Consume(S->Given);
  S->Given = 0;
  S->In->Skip(Rest);
  S->Pub.next_input_byte = nullptr;
  S->Pub.bytes_in_buffer = 0;  // the next read fills from where the skip landed
}
void SourceTerm(j_decompress_ptr) {}

bool RunJpegDecode(TJpegDecode& D, TJpegSource& Source, TvgBitmap& B, const TDecodeHint& Hint) {
  jpeg_decompress_struct& C = D.Cinfo;
  if (setjmp(D.Err.Jump)) return false;
  jpeg_create_decompress(&C);
  D.Created = true;
  D.Progress.progress_monitor = JpegProgress;
  C.progress = &D.Progress;
  C.src = &Source.Pub;
  // The colour profile's segments, for a CMYK picture.
  jpeg_save_markers(&C, JPEG_APP0 + 2, 0xFFFF);
  if (jpeg_read_header(&C, TRUE) != JPEG_HEADER_OK) return false;
  const std::int64_t W = C.image_width, H = C.image_height;
  if (!ImageSizeAllowed(W, H) || C.num_components < 1) return false;
  // No picture before the data can cover it: Huffman coding spends at least
  // one bit on every block of a component. (Arithmetic coding can code a
  // flat picture in a few bytes; there the memory limit below decides.)
  if (!C.arith_code) {
    std::uint64_t Blocks = 0;
    for (int i = 0; i < C.num_components; ++i)
      Blocks = std::max<std::uint64_t>(Blocks, static_cast<std::uint64_t>(C.comp_info[i].width_in_blocks) *
                                                   C.comp_info[i].height_in_blocks);
    if (Source.In->Source().Size() * 8 < Blocks) return false;
  }
  // Progressive and multi-scan files keep the whole picture's coefficients;
  // libjpeg refuses (having no backing store) when they would pass the budget.
  C.mem->max_memory_to_use = static_cast<long>(DecodeBudget(W, H));
  const tjscalingfactor Sf = PickScaling(static_cast<int>(W), static_cast<int>(H), Hint.FitSide);
  C.scale_num = static_cast<unsigned>(Sf.num);
  C.scale_denom = static_cast<unsigned>(Sf.denom);
  const bool Cmyk = C.jpeg_color_space == JCS_CMYK || C.jpeg_color_space == JCS_YCCK;
  C.out_color_space = Cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  if (Cmyk) {
    JOCTET* Icc = nullptr;
    unsigned int IccSize = 0;
    if (jpeg_read_icc_profile(&C, &Icc, &IccSize) && Icc) {
      const std::unique_ptr<JOCTET, void (*)(void*)> Owned(Icc, std::free);
      D.Profile.assign(reinterpret_cast<const char*>(Icc), IccSize);
    }
  }
  jpeg_calc_output_dimensions(&C);
  const int OW = static_cast<int>(C.output_width), OH = static_cast<int>(C.output_height);
  if (!ImageSizeAllowed(OW, OH) || C.output_components != 4) return false;
  // A progressive file's scans are all read here: one cut short is refused
  // before its picture is made.
  if (!jpeg_start_decompress(&C) || D.Err.Truncated) return false;
  // Every row is written below (a failed decode's bitmap is thrown away).
  B.SetSizeForOverwrite(OW, OH);
  while (C.output_scanline < C.output_height) {
    JSAMPROW Rows[16];
    const int N = std::min(16, OH - static_cast<int>(C.output_scanline));
    for (int i = 0; i < N; ++i)
      Rows[i] = reinterpret_cast<JSAMPROW>(B.ScanLine(static_cast<int>(C.output_scanline) + i));
    if (jpeg_read_scanlines(&C, Rows, static_cast<JDIMENSION>(N)) == 0) return false;
    if (D.Err.Truncated || LoadStopRequested()) return false;
  }
  jpeg_finish_decompress(&C);
  // Warnings about stray bytes still give a whole picture; a file cut short
  // does not.
  if (D.Err.Truncated) return false;
  if (Cmyk) {
    // Through the picture's profile when it has a usable one (with Adobe's
    // marker the inks are stored inverted); otherwise as Adobe stores them.
    auto* P = reinterpret_cast<std::uint8_t*>(B.Bits());
    const auto N = static_cast<std::size_t>(B.PixelCount());
    if (D.Profile.empty() || !CmykToSrgb(P, N, D.Profile, C.saw_Adobe_marker)) InvertedCmykToRgba(P, N);
  }
  return true;
}

}  // namespace

bool DecodeJpeg(const std::uint8_t* Data, std::size_t Size, TvgBitmap& B, const TDecodeHint& Hint) {
  if (!Data) return false;
  TMemorySource Src(Data, Size);
  return DecodeJpeg(Src, B, Hint);
}

bool DecodeJpeg(TByteSource& Src, TvgBitmap& B, const TDecodeHint& Hint) {
  if (Src.Size() < 4) return false;
  TSourceReader In(Src);
  TJpegSource Source{};
  Source.Pub.init_source = SourceInit;
  Source.Pub.fill_input_buffer = SourceFill;
  Source.Pub.skip_input_data = SourceSkip;
  Source.Pub.resync_to_restart = jpeg_resync_to_restart;
  Source.Pub.term_source = SourceTerm;
  Source.In = &In;
  TJpegDecode D;
  D.Cinfo.err = jpeg_std_error(&D.Err.Pub);
  D.Err.Pub.error_exit = JpegErrorExit;
  D.Err.Pub.emit_message = JpegEmitMessage;
  D.Err.Pub.output_message = JpegOutputMessage;
  D.Err.Truncated = false;
  return RunJpegDecode(D, Source, B, Hint);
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

bool JpegExifThumbnail(TByteSource& Src, std::vector<std::uint8_t>& Out) {
  std::uint8_t Buf[4];
  if (!Src.ReadExact(0, Buf, 2) || Buf[0] != 0xFF || Buf[1] != 0xD8) return false;
  std::uint64_t Pos = 2;
  const std::uint64_t End = Src.Size();
  // The Exif segment comes before the frame header; look no further.
  while (Pos + 4 <= End) {
    if (!Src.ReadExact(Pos, Buf, 4) || Buf[0] != 0xFF) return false;
    const std::uint8_t M = Buf[1];
    if (M == 0xFF) {
      ++Pos;
      continue;
    }
    if (M == 0xDA || M == 0xD9 || (M >= 0xC0 && M <= 0xCF && M != 0xC4 && M != 0xC8 && M != 0xCC)) return false;
    const unsigned Len = GetU16BE(Buf + 2);
    if (Len < 2) return false;
    if (M != 0xE1 || Len < 2 + 6 + 8) {
      Pos += 2 + Len;
      continue;
    }
    std::vector<std::uint8_t> Seg(Len - 2);
    if (!Src.ReadExact(Pos + 4, Seg.data(), Seg.size())) return false;
    if (std::memcmp(Seg.data(), "Exif\0\0", 6) != 0) {
      Pos += 2 + Len;
      continue;
    }
    // The TIFF structure behind the Exif header: IFD0, then IFD1 with the
    // thumbnail's offset (0x0201) and length (0x0202).
    const std::uint8_t* T = Seg.data() + 6;
    const std::size_t N = Seg.size() - 6;
    const bool Le = T[0] == 'I' && T[1] == 'I';
    if (!Le && !(T[0] == 'M' && T[1] == 'M')) return false;
    auto U16 = [&](std::size_t At) { return Le ? GetU16LE(T + At) : GetU16BE(T + At); };
    auto U32 = [&](std::size_t At) { return Le ? GetU32LE(T + At) : GetU32BE(T + At); };
    std::uint64_t Ifd = U32(4);
    if (Ifd + 2 > N) return false;
    Ifd = Ifd + 2 + 12ull * U16(Ifd);  // past IFD0's entries to its link
    if (Ifd + 4 > N) return false;
    Ifd = U32(Ifd);
    if (Ifd == 0 || Ifd + 2 > N) return false;
    const unsigned Count = U16(Ifd);
    if (Ifd + 2 + 12ull * Count > N) return false;
    std::uint64_t Offset = 0, Length = 0;
    for (unsigned i = 0; i < Count; ++i) {
      const std::size_t E = Ifd + 2 + 12 * i;
      const unsigned Tag = U16(E), Type = U16(E + 2);
      const std::uint32_t Value = Type == 3 ? U16(E + 8) : U32(E + 8);
      if (Tag == 0x0201) Offset = Value;
      if (Tag == 0x0202) Length = Value;
    }
    if (Offset == 0 || Length < 4 || Offset + Length > N) return false;
    Out.assign(T + Offset, T + Offset + Length);
    return Out[0] == 0xFF && Out[1] == 0xD8;
  }
  return false;
}

bool EncodeJpeg(const TvgBitmap& B, int Quality, std::vector<std::uint8_t>& Out) {
  TTjHandle Tj(tjInitCompress());
  if (!Tj.H) {
    NoteMemoryRefused();  // it only fails for want of memory
    return false;
  }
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
    // The encoder's own words are all that tells memory ran out.
    std::string Why = tjGetErrorStr2(Tj.H);
    std::transform(Why.begin(), Why.end(), Why.begin(), [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
    if (Why.find("memory") != std::string::npos) NoteMemoryRefused();
    tjFree(Buf);
    return false;
  }
  Out.assign(Buf, Buf + Len);
  tjFree(Buf);
  return true;
}
