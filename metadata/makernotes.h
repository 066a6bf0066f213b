// Camera maker notes: the decoder that the EXIF walker runs for the tag
// MakerNote. It picks one of the ten maker tables by the first five letters
// of the camera make and walks the maker note's own directory against it;
// the rows it adds to the image's tag list are of group 1, which the photo's
// tag lines leave out.
//
// A decode keeps no state outside the image it decodes.
#pragma once

#include <cstdint>
#include <string>

class TImageInfo;

extern const std::string MakerNoteErrorPrefix;  // "Error Detected = "

class TmsInfo {
 public:
  TmsInfo(bool FromTiff, TImageInfo& Info);

  // True when the make is one of the eight (the walk ran).
  bool DecodeMakerNote(TImageInfo& Info);

  bool FFromTiff = false;
  TImageInfo* FInfo = nullptr;  // not owned
  // The maker note's position as the dispatch counts it: the position in the
  // Exif data, plus 16 for data read from a TIFF or NEF file.
  std::int32_t FMakerNotePos = 0;
};

// The walker's hook: decodes the maker note that Info has just remembered.
void DecodeImageMakerNote(TImageInfo& Info);
