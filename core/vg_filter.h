// The image service: reads and writes picture files and encoded pictures.
// The default service is installed by the platform layer at start-up.
#pragma once

#include "vg_stop.h"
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

using TvgFilterFactory = std::function<std::unique_ptr<TvgFilter>()>;
void SetDefaultFilterClass(TvgFilterFactory Factory);
// A new instance of the default service (the abstract one when none is installed).
std::unique_ptr<TvgFilter> CreateDefaultFilter();


