// A photo's colour profile (ICC), carried over into the generated files: the
// pixels stay in the photo's colour space, so its profile goes along.
#pragma once

#include <string>

// The colour profile of a JPEG file (its APP2 "ICC_PROFILE" segments), a
// TIFF file (tag 34675 of its first directory), a PNG file (its iCCP chunk),
// a Photoshop file (image resource 1039) or a JPEG 2000 file (an ICC profile
// in its colour box), as APP2 segments ready to write: a
// JPEG's own segments byte for byte in the order of their sequence numbers,
// any other profile cut into segments. Empty when the file has no complete
// profile or cannot be read.
std::string ReadIccSegments(const std::string& FileName);

// The profile held by APP2 "ICC_PROFILE" segments (as ReadIccSegments gives
// them), their chunks joined in order; empty when Segments hold none.
std::string IccProfileFromSegments(const std::string& Segments);

// True for a profile of RGB data (the colour space field of its header):
// the only kind that fits the RGB pixels of a generated file. A grey or CMYK
// photo's profile does not go along.
bool IsRgbProfile(const std::string& Profile);

// A profile cut into APP2 "ICC_PROFILE" segments of at most 65519 profile
// bytes each; empty for an empty profile or one of more than 255 segments.
std::string IccSegmentsFromProfile(const std::string& Profile);

// A PNG file with Profile as its colour profile chunk (iCCP, compressed),
// put right after its header chunk. A file that is not a PNG, or an empty
// profile, comes back unchanged.
std::string PngWithIcc(const std::string& Png, const std::string& Profile);
