// The formats a batch writes, one row each: the options panel lists them,
// the naming takes the extension, the encoder the codec and the colour
// handling, the metadata writer what the format keeps of the photo's file.
// Adding a format is adding a row (and its codec to the image service).
#pragma once

#include <span>
#include <string_view>

// What a format keeps of the picture's transparency.
enum class TAlphaKept { None, OnOff, Full };

// How a format treats the colour profile of the photo.
enum class TProfileKept {
  Added,      // the profile is put into the encoded file
  ByEncoder,  // the encoder writes it beside the pixels
  AsSrgb      // the pixels are converted from it to sRGB
};

struct TOutputFormat {
  std::string_view Name;            // as the options panel lists it
  std::string_view Extension;       // of the output's name, with its dot
  std::string_view OtherExtension;  // a second one read as this format, or empty
  std::string_view Codec;           // the image service's format name
  TAlphaKept Alpha;
  TProfileKept Profile;
  // The photo's metadata that the output keeps.
  bool Exif;
  bool Iptc;
  bool Xmp;
  // The quality setting's range; both 0 for a format without one.
  int MinQuality;
  int MaxQuality;
  // The panel offers the "Interlaced" choice.
  bool InterlaceChoice;
};

// Every output format, in the panel's order.
std::span<const TOutputFormat> OutputFormats();
// The format the panel lists as Name; null for none.
const TOutputFormat* OutputFormatNamed(std::string_view Name);
// The format of a lower-case extension with its dot; null for none.
const TOutputFormat* OutputFormatOfExtension(std::string_view Extension);
