// The image service: reads and writes picture files and encoded pictures.
// The default service is installed by the platform layer at start-up.
#pragma once

#include "vg_stop.h"
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "vg_geometry.h"
#include "vg_streams.h"

class TvgBitmap;

class TvgFilter {
 public:
  virtual ~TvgFilter() = default;
  // Readable file patterns separated by ";".
  virtual std::string GetFileTypes();
  virtual TvgPoint GetImageSize(const std::string& AFileName);
  virtual bool LoadFromFile(const std::string& AFileName, float Rotate, TvgBitmap& Bitmap);
  virtual bool LoadThumbnailFromFile(const std::string& AFileName, float AFitWidth,
                                     float AFitHeight, bool UseEmbedded, TvgBitmap& Bitmap);
  virtual bool SaveToFile(const std::string& AFileName, const TvgBitmap& Bitmap,
                          const std::string& Params);
  virtual bool LoadFromStream(TStream& AStream, TvgBitmap& Bitmap);
  virtual bool SaveToStream(TStream& AStream, const TvgBitmap& Bitmap, const std::string& Format,
                            const std::string& Params);
};

// A budget of pixels for the pictures decoded from streams on one thread,
// for as long as it lives (the pictures of one style file together). The
// image service weighs each picture by the size its header announces before
// decoding it, and leaves one that does not fit undecoded (its target keeps
// its pixels); the budget then stays exceeded. A budget made while another
// is in force stands in for it until it ends.
class TStreamPictureBudget {
 public:
  explicit TStreamPictureBudget(std::int64_t Pixels);
  ~TStreamPictureBudget();
  TStreamPictureBudget(const TStreamPictureBudget&) = delete;
  TStreamPictureBudget& operator=(const TStreamPictureBudget&) = delete;
  // Whether a picture did not fit: nothing after it is taken either.
  bool Exceeded() const { return FExceeded; }
  std::int64_t Used() const { return FUsed; }

  // Whether a budget is in force on this thread.
  static bool Active();
  // Takes a W x H picture from this thread's budget: false when it does not
  // fit (or one before it did not); true when no budget is in force.
  static bool Take(std::int64_t W, std::int64_t H);

 private:
  std::int64_t FLeft;
  std::int64_t FUsed = 0;
  bool FExceeded = false;
  TStreamPictureBudget* FOuter;
};

using TvgFilterFactory = std::function<std::unique_ptr<TvgFilter>()>;
void SetDefaultFilterClass(TvgFilterFactory Factory);
// A new instance of the default service (the abstract one when none is installed).
std::unique_ptr<TvgFilter> CreateDefaultFilter();


