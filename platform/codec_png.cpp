// PNG through libpng, with error handlers that jump back instead of exiting
// or printing.
#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "codecs.h"
#include "vg_bitmap.h"
#include "vg_stop.h"

namespace {

// Deflate's best case: 258 bytes from a two-bit code.
constexpr std::uint64_t kDeflateMaxRatio = 1032;

// Rows read between two looks at whether the load is still wanted.
constexpr png_uint_32 kStopRows = 16;

struct TPngInput {
  TSourceReader* In;
  std::uint64_t NextChunk;  // where the next chunk's header starts
};

// libpng reads each chunk's length and type in one read of eight bytes, then
// allocates (and zeroes) a side chunk's claimed length before it reads it:
// a chunk that does not lie inside the file is refused from its header.
void PngRead(png_structp P, png_bytep Out, png_size_t N) {
  auto* In = static_cast<TPngInput*>(png_get_io_ptr(P));
  const std::uint64_t At = In->In->Position();
  if (In->In->Read(Out, N) != N) png_error(P, "truncated");
  if (At == In->NextChunk && N >= 8) {
    const std::uint64_t Length = GetU32BE(Out);
    if (Length + 4 > In->In->Left()) png_error(P, "a chunk runs past the end of the file");
    In->NextChunk = At + 12 + Length;
  }
}

void PngWrite(png_structp P, png_bytep Data, png_size_t N) {
  auto* Out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(P));
  Out->insert(Out->end(), Data, Data + N);
}

void PngFlush(png_structp) {}

// libpng's own allocations: side chunks are held whole (and zeroed) while
// they are read, so a text chunk that claims 2 GiB in a file of a few bytes
// would cost 2 GiB. Nothing libpng needs for a picture within our limits
// comes near the margin; a larger request fails, and the chunk with it.
png_voidp PngMalloc(png_structp, png_alloc_size_t N) {
  if (N > static_cast<png_alloc_size_t>(kDecoderMargin)) return nullptr;
  return std::malloc(N);
}
void PngFree(png_structp, png_voidp P) { std::free(P); }

[[noreturn]] void PngError(png_structp P, png_const_charp) { std::longjmp(png_jmpbuf(P), 1); }
void PngWarning(png_structp, png_const_charp) {}

// Everything the decoder changes after setjmp lives here, in memory, so a
// longjmp leaves it in a known state.
struct TPngDecode {
  png_structp Png = nullptr;
  png_infop Info = nullptr;
  TPngInput In{};
  std::vector<png_bytep> Rows;
  ~TPngDecode() { png_destroy_read_struct(&Png, Info ? &Info : nullptr, nullptr); }
};

bool RunPngDecode(TPngDecode& D, TvgBitmap& B) {
  if (setjmp(png_jmpbuf(D.Png))) return false;
  png_set_read_fn(D.Png, &D.In, PngRead);
  png_set_user_limits(D.Png, kMaxImageSide, kMaxImageSide);
  // Compressed text and profiles expand within the margin too.
  png_set_chunk_malloc_max(D.Png, static_cast<png_alloc_size_t>(kDecoderMargin));
  png_set_chunk_cache_max(D.Png, 1000);
  png_read_info(D.Png, D.Info);
  const png_uint_32 W = png_get_image_width(D.Png, D.Info);
  const png_uint_32 H = png_get_image_height(D.Png, D.Info);
  if (!ImageSizeAllowed(W, H)) return false;
  const int Depth = png_get_bit_depth(D.Png, D.Info);
  const int Type = png_get_color_type(D.Png, D.Info);
  // No picture before the data can cover it: every row is a filter byte and
  // its samples, deflated at best 1032 to 1.
  const std::uint64_t RowBytes = (static_cast<std::uint64_t>(W) * png_get_channels(D.Png, D.Info) * Depth + 7) / 8;
  if (!DataCanCover(D.In.In->Left(), (RowBytes + 1) * H, kDeflateMaxRatio)) return false;
  if (Type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(D.Png);
  if (Type == PNG_COLOR_TYPE_GRAY && Depth < 8) png_set_expand_gray_1_2_4_to_8(D.Png);
  const bool Trns = png_get_valid(D.Png, D.Info, PNG_INFO_tRNS) != 0;
  if (Trns) png_set_tRNS_to_alpha(D.Png);
  if (Depth == 16) png_set_scale_16(D.Png);
  if (Type == PNG_COLOR_TYPE_GRAY || Type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(D.Png);
  if (!(Type & PNG_COLOR_MASK_ALPHA) && !Trns) png_set_filler(D.Png, 0xFF, PNG_FILLER_AFTER);
  const int Passes = png_set_interlace_handling(D.Png);
  png_read_update_info(D.Png, D.Info);
  if (png_get_rowbytes(D.Png, D.Info) != static_cast<png_size_t>(W) * 4) return false;
  B.SetSize(static_cast<int>(W), static_cast<int>(H));
  D.Rows.resize(H);
  for (png_uint_32 y = 0; y < H; ++y) D.Rows[y] = reinterpret_cast<png_bytep>(B.ScanLine(static_cast<int>(y)));
  // Row by row, as png_read_image reads them, asking between bands of rows
  // whether the load is still wanted.
  for (int Pass = 0; Pass < Passes; ++Pass)
    for (png_uint_32 y = 0; y < H; ++y) {
      if (y % kStopRows == 0 && LoadStopRequested()) return false;
      png_read_row(D.Png, D.Rows[y], nullptr);
    }
  png_read_end(D.Png, nullptr);
  return true;
}

struct TPngEncode {
  png_structp Png = nullptr;
  png_infop Info = nullptr;
  std::vector<std::uint8_t> Row;
  ~TPngEncode() { png_destroy_write_struct(&Png, Info ? &Info : nullptr); }
};

bool RunPngEncode(TPngEncode& E, const TvgBitmap& B, std::vector<std::uint8_t>& Out) {
  if (setjmp(png_jmpbuf(E.Png))) return false;
  const bool Alpha = BitmapHasAlpha(B);
  png_set_write_fn(E.Png, &Out, PngWrite, PngFlush);
  png_set_IHDR(E.Png, E.Info, static_cast<png_uint_32>(B.Width()), static_cast<png_uint_32>(B.Height()), 8,
               Alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(E.Png, E.Info);
  if (!Alpha) {
    // Opaque pixels are their own straight colour: drop the alpha byte.
    png_set_filler(E.Png, 0, PNG_FILLER_AFTER);
    for (int y = 0; y < B.Height(); ++y)
      png_write_row(E.Png, reinterpret_cast<png_const_bytep>(B.ScanLine(y)));
  } else {
    E.Row.resize(static_cast<std::size_t>(B.Width()) * 4);
    for (int y = 0; y < B.Height(); ++y) {
      UnpremultiplyRow(B.ScanLine(y), E.Row.data(), B.Width());
      png_write_row(E.Png, E.Row.data());
    }
  }
  png_write_end(E.Png, nullptr);
  return true;
}

}  // namespace

bool DecodePng(const std::uint8_t* Data, std::size_t Size, TvgBitmap& B) {
  if (!Data) return false;
  TMemorySource Src(Data, Size);
  return DecodePng(Src, B);
}

bool DecodePng(TByteSource& Src, TvgBitmap& B) {
  if (Src.Size() < 8) return false;
  TSourceReader In(Src);
  TPngDecode D;
  D.In = {&In, 8};
  D.Png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning, nullptr, PngMalloc,
                                   PngFree);
  if (!D.Png) return false;
  D.Info = png_create_info_struct(D.Png);
  if (!D.Info) return false;
  if (!RunPngDecode(D, B)) return false;
  PremultiplyPixels(B.Bits(), static_cast<std::size_t>(B.PixelCount()));
  return true;
}

bool PngImageSize(TByteSource& Src, int& W, int& H) {
  std::uint8_t Buf[24];
  if (!Src.ReadExact(0, Buf, sizeof Buf) || std::memcmp(Buf + 12, "IHDR", 4) != 0) return false;
  const std::uint32_t PW = GetU32BE(Buf + 16), PH = GetU32BE(Buf + 20);
  if (PW == 0 || PH == 0 || PW > 0x7FFFFFFF || PH > 0x7FFFFFFF) return false;
  W = static_cast<int>(PW);
  H = static_cast<int>(PH);
  return true;
}

bool EncodePng(const TvgBitmap& B, std::vector<std::uint8_t>& Out) {
  TPngEncode E;
  E.Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  if (!E.Png) return false;
  E.Info = png_create_info_struct(E.Png);
  if (!E.Info) return false;
  Out.clear();
  return RunPngEncode(E, B, Out);
}
