// Colour conversion through a photo's colour profile: for outputs that cannot
// carry the profile their pixels go from its colour space to sRGB, and so do
// CMYK pictures when they are read. And whether a profile may go along at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class TvgBitmap;

// Out := the pixels of B, which are in the colour space of the ICC profile
// Profile, converted to sRGB at perceptual intent; the alpha stays as it is.
// False (Out untouched) when Profile cannot be read or is not an RGB profile.
bool ConvertToSrgb(const TvgBitmap& B, const std::string& Profile, TvgBitmap& Out);

// Converts N pixels of ink amounts (four bytes a pixel: C, M, Y, K) in place
// to sRGB through the CMYK profile Profile at perceptual intent: each pixel
// becomes R, G, B and an opaque alpha. Inverted: 255 stands for no ink, as
// Adobe's programs store CMYK in a JPEG; otherwise 0 does. False (the pixels
// untouched) when Profile cannot be read or is not a CMYK profile.
bool CmykToSrgb(std::uint8_t* Pixels, std::size_t N, const std::string& Profile, bool Inverted);

// True for an RGB profile that an output may carry: its header, tag table
// and every tag lie within it, and LittleCMS reads it and converts from it to
// sRGB. A damaged profile would make readers of the output complain or guess.
bool IsUsableRgbProfile(const std::string& Profile);
