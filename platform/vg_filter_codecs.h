// The image service over the codec libraries (TurboJPEG, OpenJPEG, libpng,
// libtiff, giflib, Qt's image plugins) and our own TGA and PSD readers.
#pragma once

#include <string>

#include "vg_filter.h"

class TvgFilterCodecs : public TvgFilter {
 public:
  // Lossy quality when the parameters name none.
  static constexpr int DefaultQuality = 90;

  std::string GetFileTypes() override;
  TvgPoint GetImageSize(const std::string& AFileName) override;
  bool LoadFromFile(const std::string& AFileName, float Rotate, TvgBitmap& Bitmap) override;
  bool LoadThumbnailFromFile(const std::string& AFileName, float AFitWidth, float AFitHeight,
                             bool UseEmbedded, TvgBitmap& Bitmap) override;
  bool SaveToFile(const std::string& AFileName, const TvgBitmap& Bitmap,
                  const std::string& Params) override;
  bool LoadFromStream(TStream& AStream, TvgBitmap& Bitmap) override;
  bool SaveToStream(TStream& AStream, const TvgBitmap& Bitmap, const std::string& Format,
                    const std::string& Params) override;
};

// As SaveToStream, for a picture whose pixels are in the colour space of
// the ICC profile Profile (empty: sRGB). A JPEG 2000 file carries the profile
// in its colour box; BMP and GIF files, which cannot carry one
// that viewers read, get their pixels converted to sRGB (written unconverted
// when the profile cannot be read as an RGB one). Other formats are written
// as SaveToStream writes them: the caller puts the profile into a JPEG or PNG.
bool SaveToStreamWithProfile(TStream& AStream, const TvgBitmap& Bitmap, const std::string& Format,
                             const std::string& Params, const std::string& Profile);

// The "quality" item (any case) of a parameter text of blank-separated
// name=value items, clamped to 1..100; Default when there is none.
int QualityFromParams(const std::string& Params, int Default);

// The memory a load of a W x H photo from the file takes at its peak, the
// picture included, where the decoder takes much more than the picture: a
// JPEG 2000 file (named so) holds OpenJPEG's planes beside the picture.
// 0 for the other formats.
double PhotoDecodeBytes(const std::string& FileName, double Width, double Height);
// Caps the threads that one decode may start (0: as many as the cores this
// process may run on), so that photos loaded at once share the cores.
void SetDecoderThreadLimit(int Limit);

// Why the last load of a file on this thread failed, as a phrase for a
// message ("it is not a plain file"); empty when it succeeded or gave no
// reason.
std::string LastLoadFailure();
// Forgets it, before a step that may fail without loading anything.
void ClearLoadFailure();
