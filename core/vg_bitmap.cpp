/*
 * Implements TvgBitmap's buffer handling and pixel operations. Each path that moves or resizes the
 * buffer (Recreate, SwapPixels, SetSizeInPlace) runs the same sequence: OnBeforeRealloc, release
 * of the drawing-layer handle through OnHandleRelease, dropping the lazily made canvas, the change
 * itself, then OnAfterRealloc. This keeps the drawing layer from holding state bound to an old
 * buffer. Buffers come from AcquirePixelBuffer and return through ReleasePixelBuffer only while
 * the bitmap owns them. Pixel operations work on premultiplied words with alpha in the top byte
 * and end with Change; Clear and the size setters fire no OnChange. Files and streams go through a
 * filter from CreateDefaultFilter.
 */
#include "vg_bitmap.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include "vg_canvas.h"
#include "vg_filter.h"
#include "vg_numeric.h"
#include "vg_pixelpool.h"

TvgBitmap::TvgBitmap(int AWidth, int AHeight) : FWidth(AWidth), FHeight(AHeight) { Recreate(); }

// Starts at 1x1 so a buffer exists before loading; a stream that does not decode leaves that 1x1
// picture.
TvgBitmap::TvgBitmap(TStream& AStream) : FWidth(1), FHeight(1) {
  Recreate();
  LoadFromStream(AStream);
}

// Sizes below 1 are raised to 1 and the capacity is exactly width x height. FOwnsBits false keeps
// FreeBits from handing Pixels to the pool.
TvgBitmap::TvgBitmap(std::uint32_t* Pixels, int AWidth, int AHeight)
    : FWidth(std::max(AWidth, 1)), FHeight(std::max(AHeight, 1)), FBits(Pixels),
      FCapacity(static_cast<std::size_t>(std::max(AWidth, 1)) * static_cast<std::size_t>(std::max(AHeight, 1))),
      FOwnsBits(false) {}

// Drops the canvas before the handle hook and the buffer release, the same order Recreate uses.
TvgBitmap::~TvgBitmap() {
  FCanvas.reset();
  FireHandleRelease();
  FreeBits();
}

void TvgBitmap::FreeBits() {
  if (FOwnsBits) ReleasePixelBuffer(FBits, FCapacity);
  // Resetting ownership means any buffer acquired next, even after a borrowed one, belongs to this
  // bitmap.
  FOwnsBits = true;
  FBits = nullptr;
  FCapacity = 0;
}

void TvgBitmap::FireHandleRelease() {
  if (OnHandleRelease) OnHandleRelease(this);
  FHandle = nullptr;
}

void TvgBitmap::Recreate(bool ClearPixels) {
  if (OnBeforeRealloc) OnBeforeRealloc(this);
  FireHandleRelease();
  FCanvas.reset();
  FreeBits();
  // SetSize(0, 0) on a 1x1 bitmap differs from the current size, so it reallocates and ends 1x1
  // again.
  FWidth = std::max(FWidth, 1);
  FHeight = std::max(FHeight, 1);
  bool Zeroed = false;
  // The pool reports the buffer's capacity in FCapacity, which SetSizeInPlace checks against.
  FBits = AcquirePixelBuffer(static_cast<std::size_t>(FWidth) * static_cast<std::size_t>(FHeight), FCapacity, &Zeroed);
  // A fresh mapping is clear already.
  if (ClearPixels && !Zeroed) Clear(0);
  if (OnAfterRealloc) OnAfterRealloc(this);
}

void TvgBitmap::SetSize(int AWidth, int AHeight) {
  // Same size keeps the buffer and its pixels, and no hook fires.
  if (AWidth == FWidth && AHeight == FHeight) return;
  FWidth = AWidth;
  FHeight = AHeight;
  Recreate();
}

void TvgBitmap::SetSizeForOverwrite(int AWidth, int AHeight) {
  if (AWidth == FWidth && AHeight == FHeight) return;
  FWidth = AWidth;
  FHeight = AHeight;
  Recreate(false);
}

void TvgBitmap::SwapPixels(TvgBitmap& Other) {
  if (&Other == this) return;
  // Both bitmaps get their before-hooks and lose handle and canvas before any field moves.
  for (TvgBitmap* B : {this, &Other}) {
    if (B->OnBeforeRealloc) B->OnBeforeRealloc(B);
    B->FireHandleRelease();
    B->FCanvas.reset();
  }
  std::swap(FWidth, Other.FWidth);
  std::swap(FHeight, Other.FHeight);
  std::swap(FBits, Other.FBits);
  std::swap(FCapacity, Other.FCapacity);
  // Ownership travels with the buffer, so each destructor frees only what it owns.
  std::swap(FOwnsBits, Other.FOwnsBits);
  for (TvgBitmap* B : {this, &Other})
    if (B->OnAfterRealloc) B->OnAfterRealloc(B);
}

bool TvgBitmap::SetSizeInPlace(int AWidth, int AHeight) {
  if (AWidth < 1 || AHeight < 1) return false;
  // The 64-bit product cannot overflow: 70000 x 70000 exceeds int's range but compares correctly
  // here.
  if (static_cast<std::uint64_t>(AWidth) * static_cast<std::uint64_t>(AHeight) > FCapacity) return false;
  if (AWidth == FWidth && AHeight == FHeight) return true;
  if (OnBeforeRealloc) OnBeforeRealloc(this);
  FireHandleRelease();
  FCanvas.reset();
  // Only width and height change; FBits, FCapacity and ownership stay, so this works on a borrowed
  // buffer too.
  FWidth = AWidth;
  FHeight = AHeight;
  if (OnAfterRealloc) OnAfterRealloc(this);
  return true;
}

void TvgBitmap::Change() {
  if (OnChange) OnChange(this);
}

void TvgBitmap::Clear(TvgColor Color) {
  // Fires no OnChange; a caller that needs listeners told calls Change.
  const std::uint32_t P = PremultiplyAlpha(Color);
  std::fill_n(FBits, PixelCount(), P);
}

void TvgBitmap::Assign(const TvgBitmap& Source) {
  if (&Source == this) return;
  // Every pixel is copied below, so the new buffer need not be cleared.
  SetSizeForOverwrite(Source.FWidth, Source.FHeight);
  std::memcpy(FBits, Source.FBits, static_cast<std::size_t>(PixelCount()) * 4);
  Change();
}

void TvgBitmap::FlipVertical() {
  std::vector<std::uint32_t> Row(static_cast<std::size_t>(FWidth));
  const std::size_t Bytes = static_cast<std::size_t>(FWidth) * 4;
  // The bound pairs rows from both ends. Height 4 swaps 0 with 3 and 1 with 2. Height 5 ends at
  // row 2, which is swapped with itself, hence memmove.
  for (int i = 0; i <= (FHeight - 1) / 2; ++i) {
    std::uint32_t* A = ScanLine(i);
    std::uint32_t* B = ScanLine(FHeight - 1 - i);
    std::memcpy(Row.data(), A, Bytes);
    std::memmove(A, B, Bytes);
    std::memcpy(B, Row.data(), Bytes);
  }
  Change();
}

void TvgBitmap::InvertAlpha() {
  std::uint32_t* P = FBits;
  for (std::int64_t i = 0, n = PixelCount(); i < n; ++i) {
    // Alpha is flipped in straight colour and premultiplied again: an opaque pixel ends with alpha
    // 0, a transparent one with 255.
    std::uint32_t C = UnpremultiplyAlpha(P[i]);
    C = (C & 0x00FFFFFFu) | ((255u - (C >> 24)) << 24);
    P[i] = PremultiplyAlpha(C);
  }
  Change();
}

void TvgBitmap::FillColor(TvgColor Color) {
  // The result depends only on the pixel's alpha: one value per alpha.
  std::uint32_t ByAlpha[256];
  for (std::uint32_t a = 0; a < 256; ++a)
    ByAlpha[a] = PremultiplyAlpha(ColorWithOpacity(Color, ByteFraction(a)));
  std::uint32_t* P = FBits;
  for (std::int64_t i = 0, n = PixelCount(); i < n; ++i) {
    const std::uint32_t a = P[i] >> 24;
    // Fully transparent pixels keep their value; every other pixel takes the table's entry for its
    // alpha.
    if (a > 0) P[i] = ByAlpha[a];
  }
  Change();
}

std::unique_ptr<std::uint8_t[]> TvgBitmap::CreateMask() const {
  std::unique_ptr<std::uint8_t[]> M(new std::uint8_t[static_cast<std::size_t>(PixelCount())]);
  const std::uint32_t* P = FBits;
  for (std::int64_t i = 0, n = PixelCount(); i < n; ++i) M[i] = static_cast<std::uint8_t>(P[i] >> 24);
  return M;
}

// Mask must hold Width x Height bytes in pixel order, as CreateMask gives for a same-sized bitmap.
// Mask byte m at (x - DX, y - DY) sets pixel (x, y) through ColorWithOpacity with ByteFraction(255
// - m); m 0 is skipped. With DX 3, column 3 reads mask column 0 and columns 0 to 2 stay untouched.
void TvgBitmap::ApplyMask(const std::uint8_t* Mask, int DX, int DY) {
  float Factor[256];
  for (std::uint32_t m = 0; m < 256; ++m) Factor[m] = ByteFraction(255 - m);
  for (int y = 0; y < FHeight; ++y) {
    const int my = y - DY;
    if (my < 0 || my >= FHeight) continue;
    std::uint32_t* Row = ScanLine(y);
    const std::uint8_t* MRow = Mask + static_cast<std::int64_t>(my) * FWidth;
    for (int x = 0; x < FWidth; ++x) {
      const int mx = x - DX;
      if (mx < 0 || mx >= FWidth) continue;
      const std::uint8_t m = MRow[mx];
      if (m > 0) Row[x] = PremultiplyAlpha(ColorWithOpacity(UnpremultiplyAlpha(Row[x]), Factor[m]));
    }
  }
  Change();
}

std::uint32_t* TvgBitmap::ScanLine(int Y) {
  if (Y < 0 || Y >= FHeight) return nullptr;
  // The 64-bit offset keeps Y x Width from overflowing int.
  return FBits + static_cast<std::int64_t>(Y) * FWidth;
}

const std::uint32_t* TvgBitmap::ScanLine(int Y) const {
  if (Y < 0 || Y >= FHeight) return nullptr;
  return FBits + static_cast<std::int64_t>(Y) * FWidth;
}

TvgCanvas& TvgBitmap::Canvas() {
  if (!FCanvas) {
    // Every reallocation drops the canvas, so a reference from Canvas() must not be kept across
    // SetSize, SwapPixels or SetSizeInPlace.
    FCanvas = CreateDefaultCanvas(this);
    FCanvas->SetMatrix(IdentityMatrix);
  }
  return *FCanvas;
}

void TvgBitmap::LoadFromFile(const std::string& AFileName, float Rotate) {
  std::error_code Ec;
  // A missing or unreadable path returns silently with the picture unchanged; the error_code
  // overload throws nothing.
  if (!std::filesystem::exists(AFileName, Ec)) return;
  auto Filter = CreateDefaultFilter();
  if (Filter->LoadFromFile(AFileName, Rotate, *this)) Change();
}

void TvgBitmap::LoadThumbnailFromFile(const std::string& AFileName, float AFitWidth,
                                      float AFitHeight, bool UseEmbedded) {
  auto Filter = CreateDefaultFilter();
  if (Filter->LoadThumbnailFromFile(AFileName, AFitWidth, AFitHeight, UseEmbedded, *this)) Change();
}

void TvgBitmap::SaveToFile(const std::string& AFileName, const std::string& Params) {
  auto Filter = CreateDefaultFilter();
  Filter->SaveToFile(AFileName, *this, Params);
}

void TvgBitmap::LoadFromStream(TStream& AStream) {
  auto Filter = CreateDefaultFilter();
  bool Ok;
  // A stream not at position 0 is first copied by CopyFrom into a memory stream that the filter
  // reads from position 0.
  if (AStream.Position() > 0) {
    TMemoryStream Rest;
    Rest.CopyFrom(AStream, 0);
    Rest.SetPosition(0);
    Ok = Filter->LoadFromStream(Rest, *this);
  } else {
    Ok = Filter->LoadFromStream(AStream, *this);
  }
  if (Ok) Change();
}

void TvgBitmap::SaveToStream(TStream& AStream) const {
  const std::uint32_t* P = FBits;
  bool HasAlpha = false;
  // Any alpha below 255 selects PNG; a fully opaque picture is written as JPEG at quality 100, so
  // the "PNG" property can hold JPEG bytes.
  for (std::int64_t i = 0, n = PixelCount(); i < n; ++i)
    if ((P[i] >> 24) != 255) {
      HasAlpha = true;
      break;
    }
  auto Filter = CreateDefaultFilter();
  if (HasAlpha)
    Filter->SaveToStream(AStream, *this, "png", "");
  else
    Filter->SaveToStream(AStream, *this, "jpeg", "quality=100");
}
