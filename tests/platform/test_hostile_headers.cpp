// Tiny files whose headers claim huge pictures: the service must refuse them
// before making the picture, and a failed read leaves the target untouched.
#include <gtest/gtest.h>

#include <vector>

#include "vg_bitmap.h"
#include "vg_filter.h"

namespace {

void PutLE16(std::vector<std::uint8_t>& D, std::size_t At, int V) {
  D[At] = static_cast<std::uint8_t>(V);
  D[At + 1] = static_cast<std::uint8_t>(V >> 8);
}

void PutBE(std::vector<std::uint8_t>& D, std::size_t At, std::uint32_t V, int Bytes) {
  for (int i = 0; i < Bytes; ++i) D[At + i] = static_cast<std::uint8_t>(V >> (8 * (Bytes - 1 - i)));
}

// A true-colour TGA header for W x H at 32 bits, with a few data bytes.
std::vector<std::uint8_t> TgaHeader(int W, int H, bool Rle) {
  std::vector<std::uint8_t> D(18 + 8, 0);
  D[2] = Rle ? 10 : 2;
  PutLE16(D, 12, W);
  PutLE16(D, 14, H);
  D[16] = 32;
  D[17] = 0x28;
  D[18] = 0x81;  // one RLE packet of two pixels
  return D;
}

// An RGB PSD header for W x H with empty sections and a composite.
std::vector<std::uint8_t> PsdHeader(int W, int H, int Compression) {
  std::vector<std::uint8_t> D(26 + 12 + 2 + 6, 0);
  D[0] = '8'; D[1] = 'B'; D[2] = 'P'; D[3] = 'S';
  PutBE(D, 4, 1, 2);      // version
  PutBE(D, 12, 3, 2);     // channels
  PutBE(D, 14, static_cast<std::uint32_t>(H), 4);
  PutBE(D, 18, static_cast<std::uint32_t>(W), 4);
  PutBE(D, 22, 8, 2);     // depth
  PutBE(D, 24, 3, 2);     // RGB
  PutBE(D, 38, static_cast<std::uint32_t>(Compression), 2);
  return D;
}

}  // namespace

// The same headers with the data that they need are read, so the refusals
// below come from the missing data, not from a malformed header.
TEST(HostileHeaders, TheHeadersAreValidWhenTheirDataIsThere) {
  auto Psd = PsdHeader(2, 2, 0);
  Psd.resize(Psd.size() - 6);
  for (int i = 0; i < 12; ++i) Psd.push_back(static_cast<std::uint8_t>(i * 20));
  auto Tga = TgaHeader(2, 1, false);
  Tga.resize(18);
  for (int i = 0; i < 8; ++i) Tga.push_back(0xFF);
  for (auto* Bytes : {&Psd, &Tga}) {
    TvgBitmap B(1, 1);
    TMemoryStream S(*Bytes);
    EXPECT_TRUE(CreateDefaultFilter()->LoadFromStream(S, B));
    EXPECT_EQ(B.Width(), 2);
  }
}

TEST(HostileHeaders, TinyFilesClaimingHugePicturesAreRefusedAndLeaveTheTargetAlone) {
  const struct {
    const char* Name;
    std::vector<std::uint8_t> Bytes;
  } Cases[] = {
      {"tga raw", TgaHeader(16000, 16000, false)},
      {"tga rle", TgaHeader(16000, 16000, true)},
      {"psd raw", PsdHeader(16000, 16000, 0)},
      {"psd packbits", PsdHeader(16000, 16000, 1)},
  };
  for (const auto& C : Cases) {
    TvgBitmap B(3, 2);
    B.Clear(0xFF203040u);
    TMemoryStream S(C.Bytes);
    auto Filter = CreateDefaultFilter();
    EXPECT_FALSE(Filter->LoadFromStream(S, B)) << C.Name;
    EXPECT_EQ(B.Width(), 3) << C.Name;
    EXPECT_EQ(B.Height(), 2) << C.Name;
    EXPECT_EQ(B.Bits()[5], PremultiplyAlpha(0xFF203040u)) << C.Name;
  }
}
