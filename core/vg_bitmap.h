// TvgBitmap: the system's picture, Width x Height premultiplied pixels, rows
// from the top, bytes in memory red, green, blue, alpha.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "vg_color.h"
#include "vg_geometry.h"
#include "vg_streams.h"

class TvgBitmap;
class TvgCanvas;

using TvgBitmapNotify = std::function<void(TvgBitmap* Sender)>;

class TvgBitmap {
 public:
  TvgBitmap(int AWidth, int AHeight);
  explicit TvgBitmap(TStream& AStream);  // CreateFromStream
  // A picture over AWidth x AHeight pixels that someone else owns (rows of
  // AWidth words from Pixels, which outlive it); a new size gives it a
  // buffer of its own.
  TvgBitmap(std::uint32_t* Pixels, int AWidth, int AHeight);
  virtual ~TvgBitmap();
  TvgBitmap(const TvgBitmap&) = delete;
  TvgBitmap& operator=(const TvgBitmap&) = delete;

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  std::uint32_t* Bits() { return FBits; }
  const std::uint32_t* Bits() const { return FBits; }
  std::int64_t PixelCount() const { return static_cast<std::int64_t>(FWidth) * FHeight; }

  void SetSize(int AWidth, int AHeight);
  // SetSize for a caller that writes every pixel right afterwards: a new
  // buffer is not cleared first, its pixels are undefined until written.
  void SetSizeForOverwrite(int AWidth, int AHeight);
  // Exchanges sizes and pixels with Other; both lose their canvas.
  void SwapPixels(TvgBitmap& Other);
  // Takes the new size in the buffer the bitmap has, when it holds that many
  // pixels: the pixels stay where they lie in memory (rows of the old width
  // from the start) for the caller to arrange; the canvas is dropped. False,
  // and nothing changed, when the buffer is too small.
  bool SetSizeInPlace(int AWidth, int AHeight);
  // Color is taken in pixel byte order.
  void Clear(TvgColor Color);
  void Assign(const TvgBitmap& Source);
  void FlipVertical();
  void InvertAlpha();
  void FillColor(TvgColor Color);
  // One alpha byte per pixel, same indexing as the pixels.
  std::unique_ptr<std::uint8_t[]> CreateMask() const;
  void ApplyMask(const std::uint8_t* Mask, int DX, int DY);
  // nullptr when Y lies outside 0..Height-1.
  std::uint32_t* ScanLine(int Y);
  const std::uint32_t* ScanLine(int Y) const;

  // Created on first use; freed when the buffer is reallocated.
  TvgCanvas& Canvas();
  bool HasCanvas() const { return static_cast<bool>(FCanvas); }

  void LoadFromFile(const std::string& AFileName, float Rotate = 0);
  void LoadThumbnailFromFile(const std::string& AFileName, float AFitWidth, float AFitHeight,
                             bool UseEmbedded = true);
  void SaveToFile(const std::string& AFileName, const std::string& Params = "");
  void LoadFromStream(TStream& AStream);
  void SaveToStream(TStream& AStream) const;
  // The "PNG" binary stream property: its data is exactly SaveToStream's bytes.
  static constexpr const char* StreamPropertyName = "PNG";

  // Hooks of the drawing layer; the bitmap only fires them.
  TvgBitmapNotify OnChange;
  TvgBitmapNotify OnHandleRelease;
  TvgBitmapNotify OnBeforeRealloc;
  TvgBitmapNotify OnAfterRealloc;

  // Drawing-layer handle bound to the buffer (for example a painter surface).
  void* Handle() const { return FHandle; }
  void SetHandle(void* H) { FHandle = H; }

  void Change();

 private:
  // Clear false leaves the new buffer's pixels as they come.
  void Recreate(bool ClearPixels = true);
  void FireHandleRelease();
  void FreeBits();

  int FWidth = 0;
  int FHeight = 0;
  std::uint32_t* FBits = nullptr;  // from the pixel pool
  std::size_t FCapacity = 0;       // pixels the buffer can hold
  bool FOwnsBits = true;           // false: the pixels belong to someone else
  std::unique_ptr<TvgCanvas> FCanvas;
  void* FHandle = nullptr;
};
