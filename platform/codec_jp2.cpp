// JPEG 2000 through OpenJPEG: JP2 files and bare codestreams in, JP2 files
// out (lossless at quality 100, otherwise the 9/7 wavelet at a rate that
// follows the quality).
#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "codecs.h"
#include "vg_bitmap.h"

namespace {

void Quiet(const char*, void*) {}

struct TJp2In {
  TByteSource* Src;
  std::uint64_t Pos;
};

OPJ_SIZE_T InRead(void* Buf, OPJ_SIZE_T N, void* User) {
  auto* In = static_cast<TJp2In*>(User);
  const std::size_t Got = In->Src->ReadAt(In->Pos, Buf, N);
  In->Pos += Got;
  return Got ? Got : static_cast<OPJ_SIZE_T>(-1);
}
OPJ_OFF_T InSkip(OPJ_OFF_T N, void* User) {
  auto* In = static_cast<TJp2In*>(User);
  const std::uint64_t Size = In->Src->Size();
  if (N < 0) {
    const std::uint64_t Back = static_cast<std::uint64_t>(-N);
    In->Pos = Back > In->Pos ? 0 : In->Pos - Back;
    return N;
  }
  In->Pos = std::min<std::uint64_t>(Size, In->Pos + static_cast<std::uint64_t>(N));
  return N;
}
OPJ_BOOL InSeek(OPJ_OFF_T N, void* User) {
  auto* In = static_cast<TJp2In*>(User);
  if (N < 0 || static_cast<std::uint64_t>(N) > In->Src->Size()) return OPJ_FALSE;
  In->Pos = static_cast<std::uint64_t>(N);
  return OPJ_TRUE;
}

struct TJp2Out {
  std::vector<std::uint8_t>* Data;
  std::uint64_t Pos;
};

OPJ_SIZE_T OutWrite(void* Buf, OPJ_SIZE_T N, void* User) {
  auto* O = static_cast<TJp2Out*>(User);
  const std::size_t End = O->Pos + N;
  if (End > O->Data->size()) O->Data->resize(End);
  std::memcpy(O->Data->data() + O->Pos, Buf, N);
  O->Pos = End;
  return N;
}
OPJ_OFF_T OutSkip(OPJ_OFF_T N, void* User) {
  auto* O = static_cast<TJp2Out*>(User);
  if (N < 0 && static_cast<std::uint64_t>(-N) > O->Pos) return -1;
  O->Pos = static_cast<std::uint64_t>(static_cast<OPJ_OFF_T>(O->Pos) + N);
  if (O->Pos > O->Data->size()) O->Data->resize(O->Pos);
  return N;
}
OPJ_BOOL OutSeek(OPJ_OFF_T N, void* User) {
  auto* O = static_cast<TJp2Out*>(User);
  if (N < 0) return OPJ_FALSE;
  O->Pos = static_cast<std::uint64_t>(N);
  if (O->Pos > O->Data->size()) O->Data->resize(O->Pos);
  return OPJ_TRUE;
}

struct TJp2Session {
  opj_stream_t* Stream = nullptr;
  opj_codec_t* Codec = nullptr;
  opj_image_t* Image = nullptr;
  ~TJp2Session() {
    if (Image) opj_image_destroy(Image);
    if (Codec) opj_destroy_codec(Codec);
    if (Stream) opj_stream_destroy(Stream);
  }
};

opj_stream_t* InputStream(TJp2In& In) {
  opj_stream_t* S = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
  if (!S) return nullptr;
  opj_stream_set_user_data(S, &In, nullptr);
  opj_stream_set_user_data_length(S, In.Src->Size());
  opj_stream_set_read_function(S, InRead);
  opj_stream_set_skip_function(S, InSkip);
  opj_stream_set_seek_function(S, InSeek);
  return S;
}

// The codestream's image and tile sizes, checked before OpenJPEG sets up
// its tiles: OpenJPEG prepares every tile the header announces, and a few
// bytes may announce tens of thousands. Every tile needs at least one
// tile-part (a start-of-tile and a start-of-data marker, 14 bytes), so the
// file must be large enough for all of them.
bool PlausibleSiz(TByteSource& Src) {
  // The codestream: the whole file, or the contiguous-codestream box of a
  // JP2 file among its top-level boxes.
  std::uint64_t At = 0;
  std::uint8_t B[16];
  if (!Src.ReadExact(0, B, 4)) return false;
  if (!(B[0] == 0xFF && B[1] == 0x4F)) {
    bool Found = false;
    for (int Boxes = 0; Boxes < 1000 && !Found; ++Boxes) {
      if (!Src.ReadExact(At, B, 8)) return false;
      std::uint64_t Len = GetU32BE(B), Header = 8;
      if (Len == 1) {
        if (!Src.ReadExact(At + 8, B + 8, 8)) return false;
        Len = static_cast<std::uint64_t>(GetU32BE(B + 8)) << 32 | GetU32BE(B + 12);
        Header = 16;
      }
      if (std::memcmp(B + 4, "jp2c", 4) == 0) {
        At += Header;
        Found = true;
      } else {
        if (Len < Header) return false;  // a box to the end, or a broken one, before the codestream
        At += Len;
      }
    }
    if (!Found) return false;
  }
  std::uint8_t S[42];
  if (!Src.ReadExact(At, S, sizeof S) || S[0] != 0xFF || S[1] != 0x4F || S[2] != 0xFF || S[3] != 0x51) return false;
  const std::int64_t X = GetU32BE(S + 8), Y = GetU32BE(S + 12), X0 = GetU32BE(S + 16), Y0 = GetU32BE(S + 20);
  const std::int64_t TW = GetU32BE(S + 24), TH = GetU32BE(S + 28), TX0 = GetU32BE(S + 32), TY0 = GetU32BE(S + 36);
  if (X <= X0 || Y <= Y0 || TW == 0 || TH == 0 || TX0 > X0 || TY0 > Y0) return false;
  if (!ImageSizeAllowed(X - X0, Y - Y0)) return false;
  const std::int64_t Tiles = ((X - TX0 + TW - 1) / TW) * ((Y - TY0 + TH - 1) / TH);
  return Tiles <= static_cast<std::int64_t>(Src.Size() / 14);
}

bool OpenDecoder(TJp2Session& J, TJp2In& In, bool Codestream) {
  if (!PlausibleSiz(*In.Src)) return false;
  J.Stream = InputStream(In);
  J.Codec = opj_create_decompress(Codestream ? OPJ_CODEC_J2K : OPJ_CODEC_JP2);
  if (!J.Stream || !J.Codec) return false;
  opj_set_info_handler(J.Codec, Quiet, nullptr);
  opj_set_warning_handler(J.Codec, Quiet, nullptr);
  opj_set_error_handler(J.Codec, Quiet, nullptr);
  opj_dparameters_t P;
  opj_set_default_decoder_parameters(&P);
  if (!opj_setup_decoder(J.Codec, &P)) return false;
  opj_decoder_set_strict_mode(J.Codec, OPJ_TRUE);  // a cut file fails instead of decoding half
  return opj_read_header(J.Stream, J.Codec, &J.Image) && J.Image;
}

// A component sample scaled to 8 bits.
inline std::uint32_t To8(OPJ_INT32 V, const opj_image_comp_t& C) {
  std::int64_t X = V;
  if (C.sgnd) X += std::int64_t(1) << (C.prec - 1);
  const std::int64_t Max = (std::int64_t(1) << C.prec) - 1;
  X = std::clamp<std::int64_t>(X, 0, Max);
  if (C.prec == 8) return static_cast<std::uint32_t>(X);
  return static_cast<std::uint32_t>((X * 255 + Max / 2) / Max);
}

inline std::uint8_t Clamp8(double V) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(V), 0L, 255L));
}

}  // namespace

namespace {

// The decoded components of Img (all on the first one's grid) as rows
// Row0 .. Row0 + height - 1 of B, which is already sized.
bool PutRows(const opj_image_t* Img, TvgBitmap& B, int Row0) {
  const opj_image_comp_t& C0 = Img->comps[0];
  const int W = static_cast<int>(C0.w), H = static_cast<int>(C0.h);
  if (W != B.Width() || H < 0 || Row0 + static_cast<std::int64_t>(H) > B.Height()) return false;
  const OPJ_UINT32 N = Img->numcomps;
  int Alpha = -1;
  for (OPJ_UINT32 c = 0; c < N; ++c)
    if (Img->comps[c].alpha) Alpha = static_cast<int>(c);
  const bool Color = N >= 3 && Alpha != 1 && Alpha != 2;
  if (Alpha < 0 && (N == 2 || N == 4)) Alpha = static_cast<int>(N) - 1;
  const int Channels = Color ? 3 : 1;
  // Every component is sampled on the first one's grid.
  const opj_image_comp_t* Comp[4] = {&C0, Color ? &Img->comps[1] : &C0, Color ? &Img->comps[2] : &C0,
                                     Alpha >= 0 ? &Img->comps[Alpha] : nullptr};
  for (const opj_image_comp_t* C : Comp)
    if (C && (!C->data || C->w == 0 || C->h == 0)) return false;
  const bool Ycc = Color && Img->color_space == OPJ_CLRSPC_SYCC;
  for (int y = 0; y < H; ++y) {
    std::uint32_t* Row = B.ScanLine(Row0 + y);
    int Sy[4];
    for (int k = 0; k < 4; ++k)
      if (Comp[k]) Sy[k] = std::min<int>(static_cast<int>(static_cast<std::int64_t>(y) * C0.dy / Comp[k]->dy), static_cast<int>(Comp[k]->h) - 1);
    for (int x = 0; x < W; ++x) {
      std::uint32_t V[4] = {0, 0, 0, 255};
      for (int k = 0; k < 4; ++k) {
        const opj_image_comp_t* C = Comp[k];
        if (!C) continue;
        const int Sx = std::min<int>(static_cast<int>(static_cast<std::int64_t>(x) * C0.dx / C->dx), static_cast<int>(C->w) - 1);
        V[k] = To8(C->data[static_cast<std::size_t>(Sy[k]) * C->w + Sx], *C);
      }
      if (Channels == 1) V[1] = V[2] = V[0];
      if (Ycc) {
        const double Yv = V[0], Cb = static_cast<double>(V[1]) - 128, Cr = static_cast<double>(V[2]) - 128;
        V[0] = Clamp8(Yv + 1.402 * Cr);
        V[1] = Clamp8(Yv - 0.344136 * Cb - 0.714136 * Cr);
        V[2] = Clamp8(Yv + 1.772 * Cb);
      }
      Row[x] = PackPremultiplied(V[0], V[1], V[2], V[3]);
    }
  }
  return true;
}

// Opens the decoder and checks the header; Reduce is the number of
// resolution levels dropped for a thumbnail.
bool OpenChecked(TJp2Session& J, TJp2In& In, bool Codestream, int FitSide, int& Reduce) {
  if (!OpenDecoder(J, In, Codestream)) return false;
  const opj_image_t* Img = J.Image;
  const std::int64_t FullW = static_cast<std::int64_t>(Img->x1) - Img->x0;
  const std::int64_t FullH = static_cast<std::int64_t>(Img->y1) - Img->y0;
  if (!ImageSizeAllowed(FullW, FullH) || Img->numcomps < 1) return false;
  for (OPJ_UINT32 c = 0; c < Img->numcomps; ++c)
    if (Img->comps[c].prec < 1 || Img->comps[c].prec > 31 || Img->comps[c].dx == 0 || Img->comps[c].dy == 0)
      return false;
  // A thumbnail decodes only the resolution levels it needs.
  if (FitSide > 0 && Reduce < 0) {
    Reduce = 0;
    while (Reduce < 10 && (std::max(FullW, FullH) >> (Reduce + 1)) >= FitSide) ++Reduce;
  }
  Reduce = std::max(Reduce, 0);
  while (Reduce > 0 && !opj_set_decoded_resolution_factor(J.Codec, static_cast<OPJ_UINT32>(Reduce))) --Reduce;
  opj_codec_set_threads(J.Codec, static_cast<int>(std::min(8u, std::max(1u, std::thread::hardware_concurrency()))));
  return true;
}

// What OpenJPEG keeps for each code-block of a tile it sets up (its state,
// segments, tag-tree nodes), measured generously.
const char* const kCannotBand =
    "the JPEG 2000 picture is stored in a way that cannot be decoded within the memory and time allowed for its size";

constexpr std::int64_t kBytesPerCodeBlock = 1024;
// How often a banded decode may decode the picture's tiles over, in all.
constexpr std::int64_t kMaxBandPasses = 32;

// Whether a decode in bands of Band rows (of the full picture) stays within
// the margin and within a bounded amount of work. OpenJPEG sets up every
// code-block of each tile that a band crosses, and decodes such a tile again
// for every band: a picture stored as one huge tile (a few bytes can claim
// 16384 x 16384) would take the tile's bookkeeping many times over. Band may
// be lowered to make room for that bookkeeping.
bool BandsAffordable(opj_codec_t* Codec, std::int64_t FullH, std::int64_t PlanesPerRow, int Reduce,
                     std::int64_t Step, std::int64_t& Band) {
  opj_codestream_info_v2_t* Info = opj_get_cstr_info(Codec);
  if (!Info) return false;
  std::int64_t CodeBlocksPerTile = 0;
  const std::int64_t TileArea = (static_cast<std::int64_t>(Info->tdx) * Info->tdy) >> (2 * Reduce);
  for (OPJ_UINT32 c = 0; c < Info->nbcomps && Info->m_default_tile_info.tccp_info; ++c) {
    const opj_tccp_info_t& T = Info->m_default_tile_info.tccp_info[c];
    const OPJ_UINT32 Top = T.numresolutions > 0 ? T.numresolutions - 1 : 0;
    const OPJ_UINT32 Sub = T.numresolutions > 1 ? 1 : 0;
    // Precinct sizes as exponents; none given (0) means the largest, 2^15.
    const OPJ_UINT32 PW = T.prcw[Top] ? T.prcw[Top] : 15, PH = T.prch[Top] ? T.prch[Top] : 15;
    const OPJ_UINT32 EW = std::min(T.cblkw, PW > Sub ? PW - Sub : 0);
    const OPJ_UINT32 EH = std::min(T.cblkh, PH > Sub ? PH - Sub : 0);
    // The lower resolutions add at most a third; a wavelet's windows over
    // the levels take as much again as the code-blocks (measured).
    CodeBlocksPerTile += ((TileArea >> std::min<OPJ_UINT32>(EW + EH, 40)) * 4 / 3 + 1) * (Top > 0 ? 2 : 1);
  }
  const std::int64_t TileRows = Info->tdy, TileY0 = Info->ty0, TilesAcross = Info->tw;
  // A band no taller than a tile crosses at most two rows of tiles.
  const std::int64_t BandRowsOfTiles = std::min<std::int64_t>(2, Info->th);
  opj_destroy_cstr_info(&Info);
  const std::int64_t Book = CodeBlocksPerTile * TilesAcross * BandRowsOfTiles * kBytesPerCodeBlock;
  // A quarter of the margin stays for the compressed data and the rest.
  const std::int64_t Room = kDecoderMargin * 3 / 4 - Book;
  if (Room < PlanesPerRow * Step) return false;
  Band = std::min(Band, std::max(Step, Room / PlanesPerRow / Step * Step));
  // Rows of tiles decoded over all bands, against the picture's rows.
  std::int64_t Decoded = 0;
  for (std::int64_t Y = 0; Y < FullH; Y += Band) {
    const std::int64_t First = (Y - TileY0) / TileRows, Last = (std::min(FullH, Y + Band) - 1 - TileY0) / TileRows;
    Decoded += (Last - First + 1) * TileRows;
    if (Decoded > kMaxBandPasses * FullH) return false;
  }
  return true;
}

}  // namespace

bool DecodeJp2(const std::uint8_t* Data, std::size_t Size, bool Codestream, TvgBitmap& B,
               const TDecodeHint& Hint) {
  TMemorySource Src(Data, Size);
  int Reduce = -1;
  std::int64_t FullW = 0, FullH = 0, Planes = 0, PerRow = 1, Band = 1, Step = 1;
  bool Bandable = true;
  {
    TJp2In In{&Src, 0};
    TJp2Session J;
    if (!OpenChecked(J, In, Codestream, Hint.FitSide, Reduce)) return false;
    const opj_image_t* Img = J.Image;
    FullW = static_cast<std::int64_t>(Img->x1) - Img->x0;
    FullH = static_cast<std::int64_t>(Img->y1) - Img->y0;
    // OpenJPEG works on 32-bit samples of every component at once.
    for (OPJ_UINT32 c = 0; c < Img->numcomps; ++c) {
      const opj_image_comp_t& C = Img->comps[c];
      Planes += ((FullW / C.dx + 1) >> Reduce) * ((FullH / C.dy + 1) >> Reduce) * 4;
      if (C.dx != 1 || C.dy != 1) Bandable = false;
    }
    if (Img->x0 != 0 || Img->y0 != 0) Bandable = false;
    Step = std::int64_t(1) << Reduce;
    const std::int64_t OutW = (FullW + (std::int64_t(1) << Reduce) - 1) >> Reduce;
    const std::int64_t OutH = (FullH + (std::int64_t(1) << Reduce) - 1) >> Reduce;
    const std::int64_t Budget = DecodeBudget(OutW, OutH);
    // Whole when the planes fit the budget, or when the file is large enough
    // to hold such a picture (photos do not compress a thousandfold; a flat
    // picture that claims gigabytes in a few bytes does). Decoding a window
    // of a large tile is several times slower than decoding it whole.
    const bool Whole = Planes <= Budget || static_cast<std::uint64_t>(Planes) / 1024 <= Size;
    if ((Whole && Hint.Jp2BandRows == 0) || Hint.Jp2BandRows < 0) {
      if (!opj_decode(J.Codec, J.Stream, J.Image) || !opj_end_decompress(J.Codec, J.Stream)) return false;
      const opj_image_comp_t& C0 = J.Image->comps[0];
      if (!ImageSizeAllowed(C0.w, C0.h)) return false;
      B.SetSize(static_cast<int>(C0.w), static_cast<int>(C0.h));
      return PutRows(J.Image, B, 0);
    }
    // Otherwise bands of rows, each within the margin, where the components
    // share one grid; refuse what cannot be cut so.
    if (!Bandable) return NoteLoadFailure(kCannotBand);
    PerRow = std::max<std::int64_t>(1, Planes / FullH);
    // A quarter of the margin for the planes of a band: OpenJPEG keeps its
    // code-block bookkeeping and the compressed data beside them.
    Band = Hint.Jp2BandRows > 0 ? Hint.Jp2BandRows : kDecoderMargin / 4 / PerRow;
    // Whole rows of the reduced picture in each band.
    Band = std::max(Step, Band / Step * Step);
    if (Hint.Jp2BandRows == 0 && !BandsAffordable(J.Codec, FullH, PerRow, Reduce, Step, Band))
      return NoteLoadFailure(kCannotBand);
    B.SetSize(static_cast<int>(OutW), static_cast<int>(OutH));
  }
  for (std::int64_t Y = 0; Y < FullH; Y += Band) {
    const std::int64_t Y1 = std::min(FullH, Y + Band);
    TJp2In In{&Src, 0};
    TJp2Session J;
    int R = Reduce;
    if (!OpenChecked(J, In, Codestream, 0, R) || R != Reduce) return false;
    if (!opj_set_decode_area(J.Codec, J.Image, 0, static_cast<OPJ_INT32>(Y), static_cast<OPJ_INT32>(FullW),
                             static_cast<OPJ_INT32>(Y1)))
      return false;
    if (!opj_decode(J.Codec, J.Stream, J.Image) || !opj_end_decompress(J.Codec, J.Stream)) return false;
    if (J.Image->comps[0].h != static_cast<OPJ_UINT32>(((Y1 + Step - 1) >> Reduce) - (Y >> Reduce))) return false;
    if (!PutRows(J.Image, B, static_cast<int>(Y >> Reduce))) return false;
  }
  return true;
}

bool Jp2ImageSize(TByteSource& Src, bool Codestream, int& W, int& H) {
  TJp2In In{&Src, 0};
  TJp2Session J;
  if (!OpenDecoder(J, In, Codestream)) return false;
  const std::int64_t IW = static_cast<std::int64_t>(J.Image->x1) - J.Image->x0;
  const std::int64_t IH = static_cast<std::int64_t>(J.Image->y1) - J.Image->y0;
  if (IW <= 0 || IH <= 0 || IW > 0x7FFFFFFF || IH > 0x7FFFFFFF) return false;
  W = static_cast<int>(IW);
  H = static_cast<int>(IH);
  return true;
}

namespace {

void PutU32BE(std::uint8_t* P, std::uint32_t V) {
  P[0] = static_cast<std::uint8_t>(V >> 24);
  P[1] = static_cast<std::uint8_t>(V >> 16);
  P[2] = static_cast<std::uint8_t>(V >> 8);
  P[3] = static_cast<std::uint8_t>(V);
}

// The box of type Want among the boxes of File from At to End (plain 32-bit
// lengths, as the encoder writes them): its start and length.
bool FindBox(const std::vector<std::uint8_t>& File, std::size_t At, std::size_t End, const char* Want,
             std::size_t& BoxAt, std::size_t& BoxLength) {
  while (At + 8 <= End) {
    const std::size_t Length = GetU32BE(File.data() + At);
    if (Length < 8 || Length > End - At) return false;
    if (std::memcmp(File.data() + At + 4, Want, 4) == 0) {
      BoxAt = At;
      BoxLength = Length;
      return true;
    }
    At += Length;
  }
  return false;
}

}  // namespace

// The encoder's JP2 file with its colour box holding Profile
// (method 2, an ICC profile) in place of the sRGB it names. Nothing in a JP2
// file points at an offset past the header box, so the boxes after it move
// freely.
bool Jp2WithIcc(std::vector<std::uint8_t>& File, const std::string& Profile) {
  std::size_t HeaderAt = 0, HeaderLength = 0, ColourAt = 0, ColourLength = 0;
  if (!FindBox(File, 0, File.size(), "jp2h", HeaderAt, HeaderLength) ||
      !FindBox(File, HeaderAt + 8, HeaderAt + HeaderLength, "colr", ColourAt, ColourLength))
    return false;
  const std::uint64_t NewColour = 8 + 3 + static_cast<std::uint64_t>(Profile.size());
  const std::uint64_t NewHeader = HeaderLength - ColourLength + NewColour;
  if (NewHeader > 0xFFFFFFFFull) return false;
  std::vector<std::uint8_t> Box(static_cast<std::size_t>(NewColour));
  PutU32BE(Box.data(), static_cast<std::uint32_t>(NewColour));
  std::memcpy(Box.data() + 4, "colr", 4);
  Box[8] = 2;   // an ICC profile
  Box[9] = 0;   // precedence
  Box[10] = 0;  // approximation: not given
  std::memcpy(Box.data() + 11, Profile.data(), Profile.size());
  std::vector<std::uint8_t> Made;
  Made.reserve(File.size() - ColourLength + Box.size());
  Made.insert(Made.end(), File.begin(), File.begin() + static_cast<std::ptrdiff_t>(ColourAt));
  Made.insert(Made.end(), Box.begin(), Box.end());
  Made.insert(Made.end(), File.begin() + static_cast<std::ptrdiff_t>(ColourAt + ColourLength), File.end());
  PutU32BE(Made.data() + HeaderAt, static_cast<std::uint32_t>(NewHeader));
  File.swap(Made);
  return true;
}

bool EncodeJp2(const TvgBitmap& B, int Quality, std::vector<std::uint8_t>& Out, const std::string& Profile) {
  const int W = B.Width(), H = B.Height();
  const bool Alpha = BitmapHasAlpha(B);
  const OPJ_UINT32 N = Alpha ? 4 : 3;
  opj_image_cmptparm_t Parm[4];
  std::memset(Parm, 0, sizeof Parm);
  for (OPJ_UINT32 c = 0; c < N; ++c) {
    Parm[c].dx = Parm[c].dy = 1;
    Parm[c].w = static_cast<OPJ_UINT32>(W);
    Parm[c].h = static_cast<OPJ_UINT32>(H);
    Parm[c].prec = 8;
    Parm[c].sgnd = 0;
  }
  TJp2Session J;
  J.Image = opj_image_create(N, Parm, OPJ_CLRSPC_SRGB);
  if (!J.Image) return false;
  J.Image->x0 = J.Image->y0 = 0;
  J.Image->x1 = static_cast<OPJ_UINT32>(W);
  J.Image->y1 = static_cast<OPJ_UINT32>(H);
  if (Alpha) J.Image->comps[3].alpha = 1;
  std::vector<std::uint8_t> Row(static_cast<std::size_t>(W) * 4);
  for (int y = 0; y < H; ++y) {
    UnpremultiplyRow(B.ScanLine(y), Row.data(), W);
    for (int x = 0; x < W; ++x)
      for (OPJ_UINT32 c = 0; c < N; ++c)
        J.Image->comps[c].data[static_cast<std::size_t>(y) * W + x] = Row[static_cast<std::size_t>(x) * 4 + c];
  }
  opj_cparameters_t P;
  opj_set_default_encoder_parameters(&P);
  P.tcp_numlayers = 1;
  P.cp_disto_alloc = 1;
  if (Quality >= 100) {
    P.irreversible = 0;
    P.tcp_rates[0] = 0;  // lossless
  } else {
    // Compression ratio doubles every 10 points below 100: 4:1 at 90, 8:1 at 80.
    P.irreversible = 1;
    P.tcp_rates[0] = static_cast<float>(2.0 * std::pow(2.0, (100 - Quality) / 10.0));
  }
  // As many resolution levels as the smaller side allows, up to the usual 6.
  int Res = 1;
  while (Res < 6 && (1 << Res) <= std::min(W, H)) ++Res;
  P.numresolution = Res;
  P.tcp_mct = 1;
  J.Codec = opj_create_compress(OPJ_CODEC_JP2);
  if (!J.Codec) return false;
  opj_set_info_handler(J.Codec, Quiet, nullptr);
  opj_set_warning_handler(J.Codec, Quiet, nullptr);
  opj_set_error_handler(J.Codec, Quiet, nullptr);
  if (!opj_setup_encoder(J.Codec, &P, J.Image)) return false;
  Out.clear();
  TJp2Out O{&Out, 0};
  J.Stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE);
  if (!J.Stream) return false;
  opj_stream_set_user_data(J.Stream, &O, nullptr);
  opj_stream_set_write_function(J.Stream, OutWrite);
  opj_stream_set_skip_function(J.Stream, OutSkip);
  opj_stream_set_seek_function(J.Stream, OutSeek);
  if (!opj_start_compress(J.Codec, J.Image, J.Stream) || !opj_encode(J.Codec, J.Stream) ||
      !opj_end_compress(J.Codec, J.Stream))
    return false;
  return Profile.empty() || Jp2WithIcc(Out, Profile);
}
