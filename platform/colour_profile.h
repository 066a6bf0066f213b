// Colour conversion for outputs that cannot carry a photo's colour profile:
// their pixels go from the profile's colour space to sRGB.
#pragma once

#include <string>

class TvgBitmap;

// Out := the pixels of B, which are in the colour space of the ICC profile
// Profile, converted to sRGB at perceptual intent; the alpha stays as it is.
// False (Out untouched) when Profile cannot be read or is not an RGB profile.
bool ConvertToSrgb(const TvgBitmap& B, const std::string& Profile, TvgBitmap& Out);
