// Camera photos of the shared corpus whose metadata walks are long
// (sub-directories, maker notes, GPS, interoperability, a directory loop),
// with a few whose IPTC datasets count too. Several keep a sub-directory at
// the same place as another: the Exif directory of six of them starts at
// offset 284, of two Canons at 196. Reads of them that leaked state into one
// another would skip such a directory.
#pragma once

#include <string>
#include <vector>

inline const std::vector<std::string>& LongWalkCorpusPhotos() {
  static const std::vector<std::string> Names = {
      "Epson_PhotoPC-3100Z_EPSN0011.jpg", "Minolta_DiMAGE-X.jpg",        "Nikon_E950_early.jpg",
      "Nikon_E995_DSCN1325_noheader.jpg", "Olympus_C3000Z_PA250004.jpg", "Sanyo_VPC-SX550_com.jpg",
      "Canon_PowerShot-G2_IMG_0308.jpg",  "Canon_PowerShot-S50_IMG_1909.jpg", "Fujifilm_FinePix40i_mm.jpg",
      "Nikon_COOLPIX-P6000_gps.jpg",      "Casio_EX-S1_qvc.jpg",         "Fujifilm_FinePix1400Zoom.jpg",
      "Kodak_ProBack_interoploop.jpg",    "Canon_EOS-5D-MkIII_K6A7946.jpg", "HTC_Desire_gps_mm.jpg",
      "Olympus_E-420_newlayout.jpg",      "Photoshop_iptc_keywords.jpg",
  };
  return Names;
}
