/*
 * Holds the output formats as a static table in the panel's order and looks rows up by panel name
 * or by extension, returning pointers into that table, which lives for the whole program.
 */
#include "vg_outputformats.h"

namespace {
using enum TAlphaKept;
using enum TProfileKept;

constexpr TOutputFormat KFormats[] = {
    // Name, extension, other extension, codec, alpha, profile, Exif, IPTC, XMP, quality, interlace
    {"JPEG", ".jpg", ".jpeg", "jpg", None, Added, true, true, true, 1, 100, false},
    {"PNG", ".png", "", "png", Full, Added, true, false, true, 0, 0, true},
    {"BMP", ".bmp", "", "bmp", Full, AsSrgb, false, false, false, 0, 0, false},
    {"GIF", ".gif", "", "gif", OnOff, AsSrgb, false, false, true, 0, 0, false},
    {"JP2", ".jp2", "", "jp2", Full, ByEncoder, false, false, true, 0, 0, false},
};
}  // namespace

std::span<const TOutputFormat> OutputFormats() { return KFormats; }

const TOutputFormat* OutputFormatNamed(std::string_view Name) {
  for (const TOutputFormat& F : KFormats)
    if (F.Name == Name) return &F;
  return nullptr;
}

const TOutputFormat* OutputFormatOfExtension(std::string_view Extension) {
  for (const TOutputFormat& F : KFormats)
    if (!Extension.empty() && (F.Extension == Extension || F.OtherExtension == Extension)) return &F;
  return nullptr;
}
