// JPEG 2000 through OpenJPEG: JP2 files and bare codestreams in, JP2 files
// out (lossless at quality 100, otherwise the 9/7 wavelet at a rate that
// follows the quality).
#include <openjpeg.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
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

// How a coding style (COD or COC) lays a tile's component out: wavelet
// levels, code-block size and precinct sizes as exponents, precincts as
// PPx | PPy << 4 per resolution (15 each where the file gives none).
struct TJp2Style {
  int Levels = 0;
  int BlockW = 6, BlockH = 6;
  std::uint8_t Precincts[33];
  TJp2Style() { std::memset(Precincts, 0xFF, sizeof Precincts); }
};

// What the codestream's headers say, read before OpenJPEG sets anything up.
struct TJp2Layout {
  std::int64_t X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;    // the picture's area on the grid
  std::int64_t TW = 1, TH = 1, TX0 = 0, TY0 = 0;  // the tiles' size and origin
  std::int64_t TilesAcross = 1, TilesDown = 1;
  std::vector<std::pair<int, int>> Sampling;  // each component's (dx, dy)
  // The style that sets up the most, of all those the main header and the
  // tile-part headers give, and the fewest levels any of them has.
  TJp2Style Worst;
  std::int64_t WorstItems = -1;
  int FewestLevels = 32;
  // The channels of a JP2 palette: OpenJPEG expands the palette into planes
  // of their own once the codestream is decoded.
  int PaletteChannels = 0;
  std::int64_t Width() const { return X1 - X0; }
  std::int64_t Height() const { return Y1 - Y0; }
};

// The precincts and code-blocks OpenJPEG sets up for a component of a tile
// of W x H samples coded in style S. Every precinct of every resolution has
// its own bookkeeping, and a code-block never crosses a precinct, so small
// precincts make many small blocks whatever the code-block size. Rounded up
// everywhere (partial precincts and blocks at both ends).
std::int64_t TileItems(std::int64_t W, std::int64_t H, const TJp2Style& S) {
  std::int64_t Items = 0;
  for (int r = 0; r <= S.Levels; ++r) {
    const int Down = S.Levels - r;
    const std::int64_t RW = ((W + (std::int64_t(1) << Down) - 1) >> Down) + 1;
    const std::int64_t RH = ((H + (std::int64_t(1) << Down) - 1) >> Down) + 1;
    const int PX = S.Precincts[r] & 15, PY = S.Precincts[r] >> 4;
    const std::int64_t Across = (RW >> PX) + 2, Down2 = (RH >> PY) + 2;
    // The bands of a resolution above the lowest are half its size, and so
    // are its precincts in them.
    const int Sub = r > 0 ? 1 : 0;
    const int BX = std::max(0, PX - Sub), BY = std::max(0, PY - Sub);
    const int CX = std::min(S.BlockW, BX), CY = std::min(S.BlockH, BY);
    const std::int64_t BlocksAcross = std::min(((RW >> Sub) >> CX) + Across, Across << (BX - CX));
    const std::int64_t BlocksDown = std::min(((RH >> Sub) >> CY) + Down2, Down2 << (BY - CY));
    Items += (r > 0 ? 3 : 1) * (Across * Down2 + BlocksAcross * BlocksDown);
  }
  return Items;
}

// The parameters of a COD (Coc false) or COC marker segment's Body.
bool ReadStyle(const std::uint8_t* Body, std::size_t N, bool Coc, bool WideComponent, TJp2Style& S) {
  std::size_t At = 0;
  bool Precincts = false;
  if (Coc) {
    At = WideComponent ? 2 : 1;
    if (N < At + 1) return false;
    Precincts = Body[At] & 1;
    At += 1;
  } else {
    if (N < 5) return false;
    Precincts = Body[0] & 1;
    At = 5;
  }
  if (N < At + 5) return false;
  S.Levels = Body[At];
  S.BlockW = Body[At + 1] + 2;
  S.BlockH = Body[At + 2] + 2;
  if (S.Levels > 32 || Body[At + 1] > 8 || Body[At + 2] > 8 || Body[At + 1] + Body[At + 2] > 8) return false;
  At += 5;
  if (Precincts) {
    if (N < At + static_cast<std::size_t>(S.Levels) + 1) return false;
    std::memcpy(S.Precincts, Body + At, static_cast<std::size_t>(S.Levels) + 1);
  }
  return true;
}

// Reads the COD and COC marker segments among the marker segments from At
// up to the one marked Stop (start of tile or start of data), or up to End;
// At ends at the stop marker.
bool ReadHeaderStyles(TByteSource& Src, std::uint64_t& At, std::uint64_t End, int Stop, TJp2Layout& L) {
  const bool Wide = L.Sampling.size() >= 257;
  std::vector<std::uint8_t> Body;
  while (At + 2 <= End) {
    std::uint8_t M[4];
    if (!Src.ReadExact(At, M, 2)) return false;
    const int Marker = M[0] << 8 | M[1];
    if (Marker == Stop) return true;
    if (M[0] != 0xFF || !Src.ReadExact(At + 2, M + 2, 2)) return false;
    const std::size_t Length = GetU16BE(M + 2);
    if (Length < 2 || At + 2 + Length > End) return false;
    if (Marker == 0xFF52 || Marker == 0xFF53) {
      Body.resize(Length - 2);
      if (!Src.ReadExact(At + 4, Body.data(), Body.size())) return false;
      TJp2Style S;
      if (!ReadStyle(Body.data(), Body.size(), Marker == 0xFF53, Wide, S)) return false;
      // The style weighed on the largest component's whole tile.
      const std::int64_t Items = TileItems(std::min(L.TW, L.Width()), std::min(L.TH, L.Height()), S);
      if (Items > L.WorstItems) {
        L.WorstItems = Items;
        L.Worst = S;
      }
      L.FewestLevels = std::min(L.FewestLevels, S.Levels);
    }
    At += 2 + Length;
  }
  return false;
}

// The number of channels of the palette box in the JP2 header box from At
// to End (0 without one).
int PaletteChannels(TByteSource& Src, std::uint64_t At, std::uint64_t End) {
  for (int Boxes = 0; Boxes < 1000 && At + 8 <= End; ++Boxes) {
    std::uint8_t B[11];
    if (!Src.ReadExact(At, B, 8)) return 0;
    const std::uint64_t Len = GetU32BE(B);
    if (Len < 8) return 0;
    if (std::memcmp(B + 4, "pclr", 4) == 0) return Src.ReadExact(At + 8, B + 8, 3) ? B[10] : 0;
    At += Len;
  }
  return 0;
}

// Reads the codestream's layout: its image and tile sizes and its
// components from SIZ, and, when Styles is set, the coding styles of the
// main header and of every tile-part header, and a JP2 file's palette.
// OpenJPEG prepares every tile the header announces, and a few bytes may
// announce tens of thousands: every tile needs at least one tile-part (a
// start-of-tile and a start-of-data marker, 14 bytes), so the file must be
// large enough for all of them.
bool ReadLayout(TByteSource& Src, bool Styles, TJp2Layout& L) {
  // The codestream: the whole file, or the contiguous-codestream box of a
  // JP2 file among its top-level boxes.
  std::uint64_t At = 0, CodestreamEnd = UINT64_MAX;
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
        if (Len >= Header && Len <= UINT64_MAX - At) CodestreamEnd = At + Len;  // 0: to the end of the file
        At += Header;
        Found = true;
      } else {
        if (Len < Header) return false;  // a box to the end, or a broken one, before the codestream
        if (std::memcmp(B + 4, "jp2h", 4) == 0)
          L.PaletteChannels = std::max(L.PaletteChannels, PaletteChannels(Src, At + Header, At + Len));
        At += Len;
      }
    }
    if (!Found) return false;
  }
  std::uint8_t S[42];
  if (!Src.ReadExact(At, S, sizeof S) || S[0] != 0xFF || S[1] != 0x4F || S[2] != 0xFF || S[3] != 0x51) return false;
  L.X1 = GetU32BE(S + 8);
  L.Y1 = GetU32BE(S + 12);
  L.X0 = GetU32BE(S + 16);
  L.Y0 = GetU32BE(S + 20);
  L.TW = GetU32BE(S + 24);
  L.TH = GetU32BE(S + 28);
  L.TX0 = GetU32BE(S + 32);
  L.TY0 = GetU32BE(S + 36);
  if (L.X1 <= L.X0 || L.Y1 <= L.Y0 || L.TW == 0 || L.TH == 0 || L.TX0 > L.X0 || L.TY0 > L.Y0) return false;
  if (!ImageSizeAllowed(L.Width(), L.Height())) return false;
  L.TilesAcross = (L.X1 - L.TX0 + L.TW - 1) / L.TW;
  L.TilesDown = (L.Y1 - L.TY0 + L.TH - 1) / L.TH;
  if (L.TilesAcross * L.TilesDown > static_cast<std::int64_t>(Src.Size() / 14)) return false;
  const std::size_t Components = GetU16BE(S + 40);
  const std::size_t SizLength = GetU16BE(S + 4);
  if (Components < 1 || SizLength != 38 + 3 * Components) return false;
  std::vector<std::uint8_t> C(3 * Components);
  if (!Src.ReadExact(At + 42, C.data(), C.size())) return false;
  for (std::size_t c = 0; c < Components; ++c) {
    if (C[3 * c + 1] == 0 || C[3 * c + 2] == 0) return false;
    L.Sampling.emplace_back(C[3 * c + 1], C[3 * c + 2]);
  }
  if (!Styles) return true;
  // The main header's styles, then those of every tile-part's header.
  const std::uint64_t End = std::min<std::uint64_t>(Src.Size(), CodestreamEnd);
  At += 4 + SizLength;
  if (!ReadHeaderStyles(Src, At, End, 0xFF90, L)) return false;
  for (std::uint64_t Parts = 0; At + 2 <= End; ++Parts) {
    std::uint8_t T[12];
    if (!Src.ReadExact(At, T, 2) || (T[0] == 0xFF && T[1] == 0xD9)) break;  // the end of the codestream
    if (Parts > End / 14 || !Src.ReadExact(At, T, 12) || T[0] != 0xFF || T[1] != 0x90 || GetU16BE(T + 2) != 10)
      return false;
    const std::uint64_t Length = GetU32BE(T + 6);
    if (Length != 0 && Length < 14) return false;
    // The last tile-part may run to the end of the codestream (length 0);
    // one cut short ends the walk (OpenJPEG refuses it).
    const bool Cut = Length > End - At;
    std::uint64_t Header = At + 12;
    if (!ReadHeaderStyles(Src, Header, Length == 0 || Cut ? End : At + Length, 0xFF93, L)) {
      if (Cut) break;
      return false;
    }
    if (Length == 0 || Cut) break;
    At += Length;
  }
  if (L.WorstItems < 0) L.FewestLevels = 0;
  return true;
}

// The threads that decodes may start, at most (0: no limit).
std::atomic<int> GThreadLimit{0};

// The cores this process may run on.
int CoresAllowed() {
  cpu_set_t Set;
  CPU_ZERO(&Set);
  if (sched_getaffinity(0, sizeof Set, &Set) == 0) return std::max(1, CPU_COUNT(&Set));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Threads for a decode of a picture of Pixels: one for every quarter
// megapixel, up to the cores allowed.
int DecodeThreads(std::int64_t Pixels) {
  int Cores = CoresAllowed();
  if (const int Limit = GThreadLimit.load(std::memory_order_relaxed); Limit > 0) Cores = std::min(Cores, Limit);
  return static_cast<int>(std::clamp<std::int64_t>(Pixels >> 18, 1, Cores));
}

// Opens OpenJPEG's decoder on In and reads the headers. The threads are
// set before the headers are read: OpenJPEG takes them only then.
bool OpenDecoder(TJp2Session& J, TJp2In& In, bool Codestream, int Threads) {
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
  if (Threads > 1) opj_codec_set_threads(J.Codec, Threads);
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
// Runs Rows(Y0, Y1) over the rows 0 .. H - 1 cut into at most Threads
// pieces, the first on this thread, and waits for all of them.
template <class TRows>
void RowsInPieces(int H, int Threads, const TRows& Rows) {
  const int T = std::clamp(Threads, 1, std::max(1, H / 64));
  const auto Start = [H, T](int t) { return static_cast<int>(static_cast<std::int64_t>(H) * t / T); };
  std::vector<std::thread> Workers;
  int t = 1;
  try {
    Workers.reserve(static_cast<std::size_t>(T - 1));
    for (; t < T; ++t) Workers.emplace_back([&Rows, &Start, t] { Rows(Start(t), Start(t + 1)); });
  } catch (const std::exception&) {
    // No more threads to be had: this one does the rest.
  }
  Rows(0, Start(1));
  if (t < T) Rows(Start(t), H);
  for (std::thread& W : Workers) W.join();
}

bool PutRows(const opj_image_t* Img, TvgBitmap& B, int Row0, int Threads) {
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
  // The usual photo: 8-bit unsigned components on one grid, read straight.
  bool Plain = !Ycc;
  for (const opj_image_comp_t* C : Comp)
    if (C && (C->dx != C0.dx || C->dy != C0.dy || C->w != C0.w || C->h != C0.h || C->prec != 8 || C->sgnd))
      Plain = false;
  if (Plain) {
    RowsInPieces(H, Threads, [&](int Y0, int Y1) {
      const auto At = [](const opj_image_comp_t* C, std::size_t i) -> std::uint32_t {
        return static_cast<std::uint32_t>(std::clamp<OPJ_INT32>(C->data[i], 0, 255));
      };
      for (int y = Y0; y < Y1; ++y) {
        std::uint32_t* Row = B.ScanLine(Row0 + y);
        const std::size_t I0 = static_cast<std::size_t>(y) * static_cast<std::size_t>(W);
        for (int x = 0; x < W; ++x) {
          const std::size_t i = I0 + static_cast<std::size_t>(x);
          const std::uint32_t R = At(Comp[0], i);
          const std::uint32_t G = Channels == 1 ? R : At(Comp[1], i), Bl = Channels == 1 ? R : At(Comp[2], i);
          Row[x] = PackPremultiplied(R, G, Bl, Comp[3] ? At(Comp[3], i) : 255);
        }
      }
    });
    return true;
  }
  RowsInPieces(H, Threads, [&](int Y0, int Y1) {
    for (int y = Y0; y < Y1; ++y) {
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
  });
  return true;
}

// Opens the decoder and checks that OpenJPEG reads the picture the layout
// describes; Reduce resolution levels are dropped (for a thumbnail).
bool OpenChecked(TJp2Session& J, TJp2In& In, bool Codestream, const TJp2Layout& L, int Threads, int Reduce) {
  if (!OpenDecoder(J, In, Codestream, Threads)) return false;
  const opj_image_t* Img = J.Image;
  if (Img->x0 != L.X0 || Img->y0 != L.Y0 || Img->x1 != L.X1 || Img->y1 != L.Y1 || Img->numcomps != L.Sampling.size())
    return false;
  for (OPJ_UINT32 c = 0; c < Img->numcomps; ++c)
    if (Img->comps[c].prec < 1 || Img->comps[c].prec > 31 || Img->comps[c].dx == 0 || Img->comps[c].dy == 0)
      return false;
  return Reduce == 0 || opj_set_decoded_resolution_factor(J.Codec, static_cast<OPJ_UINT32>(Reduce));
}

const char* const kCannotBand =
    "the JPEG 2000 picture is stored in a way that cannot be decoded within the memory and time allowed for its size";

// What OpenJPEG keeps for each precinct and code-block of a tile it sets up
// (its state, segments, tag-tree nodes): about 300 bytes measured, counted
// generously.
constexpr std::int64_t kBytesPerItem = 1024;
// How often a banded decode may decode the picture's tiles over, in all.
constexpr std::int64_t kMaxBandPasses = 32;

// What a decode Reduce levels down takes beside the picture it makes and
// the compressed data.
struct TJp2Cost {
  std::int64_t Planes = 0;      // OpenJPEG's planes of every component, 4 bytes a sample, and a palette's
  std::int64_t TilePlanes = 0;  // those of the tile it works on, when they are not the picture's
  std::int64_t Book = 0;        // the bookkeeping of a tile's precincts and code-blocks
};

std::int64_t CeilShift(std::int64_t V, int Shift) { return (V + (std::int64_t(1) << Shift) - 1) >> Shift; }
std::int64_t CeilDiv(std::int64_t V, std::int64_t D) { return (V + D - 1) / D; }

TJp2Cost CostOf(const TJp2Layout& L, int Reduce) {
  TJp2Cost Cost;
  const std::int64_t TileW = std::min(L.TW, L.Width()), TileH = std::min(L.TH, L.Height());
  // OpenJPEG decodes a single tile straight into the picture's planes; of
  // several tiles, or at a reduced size, each into planes of its own first.
  const bool OwnTilePlanes = L.TilesAcross * L.TilesDown > 1 || Reduce > 0;
  std::int64_t Largest = 0;
  for (const auto& [DX, DY] : L.Sampling) {
    const std::int64_t W = CeilDiv(L.X1, DX) - CeilDiv(L.X0, DX), H = CeilDiv(L.Y1, DY) - CeilDiv(L.Y0, DY);
    const std::int64_t Plane = CeilShift(W, Reduce) * CeilShift(H, Reduce) * 4;
    Cost.Planes += Plane;
    Largest = std::max(Largest, Plane);
    const std::int64_t CW = CeilDiv(TileW, DX) + 1, CH = CeilDiv(TileH, DY) + 1;
    if (OwnTilePlanes) Cost.TilePlanes += CeilShift(CW, Reduce) * CeilShift(CH, Reduce) * 4;
    Cost.Book += TileItems(CW, CH, L.Worst) * kBytesPerItem;
  }
  // A palette becomes planes of their own, made while the decoded ones are
  // still there.
  Cost.Planes += L.PaletteChannels * Largest;
  return Cost;
}

// Whether a decode in bands of Band rows (of the full picture) stays within
// the margin and within a bounded amount of work. OpenJPEG sets up every
// precinct and code-block of each tile that a band crosses, and decodes
// such a tile again for every band: a picture stored as one huge tile (a
// few bytes can claim 16384 x 16384) would take the tile's bookkeeping many
// times over. Band may be lowered to make room for that bookkeeping.
bool BandsAffordable(const TJp2Layout& L, const TJp2Cost& Cost, std::int64_t PlanesPerRow, std::int64_t Step,
                     std::int64_t& Band) {
  // A band no taller than a tile crosses at most two rows of tiles; a
  // wavelet's windows over the levels take as much again as the code-blocks
  // (measured).
  const std::int64_t Book = Cost.Book * 2 * L.TilesAcross * std::min<std::int64_t>(2, L.TilesDown);
  // A quarter of the margin stays for the compressed data and the rest.
  const std::int64_t Room = kDecoderMargin * 3 / 4 - Book;
  if (Room < PlanesPerRow * Step) return false;
  Band = std::min(Band, std::max(Step, Room / PlanesPerRow / Step * Step));
  // Rows of tiles decoded over all bands, against the picture's rows.
  const std::int64_t FullH = L.Height();
  std::int64_t Decoded = 0;
  for (std::int64_t Y = 0; Y < FullH; Y += Band) {
    const std::int64_t First = (Y - L.TY0) / L.TH, Last = (std::min(FullH, Y + Band) - 1 - L.TY0) / L.TH;
    Decoded += (Last - First + 1) * L.TH;
    if (Decoded > kMaxBandPasses * FullH) return false;
  }
  return true;
}

}  // namespace

void SetDecoderThreadLimit(int Limit) { GThreadLimit.store(std::max(0, Limit), std::memory_order_relaxed); }

double Jp2LoadBytes(double Width, double Height) {
  // Three planes of 4 bytes a sample beside the picture, and OpenJPEG's
  // bookkeeping: about 4.5 times the picture.
  return std::min(static_cast<double>(kJp2DecodeCeiling), Width * Height * 18 + static_cast<double>(kDecoderMargin));
}

bool DecodeJp2(const std::uint8_t* Data, std::size_t Size, bool Codestream, TvgBitmap& B,
               const TDecodeHint& Hint) {
  TMemorySource Src(Data, Size);
  TJp2Layout L;
  if (!ReadLayout(Src, true, L)) return false;
  const std::int64_t FullW = L.Width(), FullH = L.Height();
  // A thumbnail decodes only the resolution levels it needs.
  int Reduce = 0;
  if (Hint.FitSide > 0)
    while (Reduce < std::min(10, L.FewestLevels) && (std::max(FullW, FullH) >> (Reduce + 1)) >= Hint.FitSide) ++Reduce;
  const std::int64_t Step = std::int64_t(1) << Reduce;
  const std::int64_t OutW = CeilShift(FullW, Reduce), OutH = CeilShift(FullH, Reduce);
  const TJp2Cost Cost = CostOf(L, Reduce);
  const int Threads = DecodeThreads(OutW * OutH);
  // Whole wherever OpenJPEG's planes, its bookkeeping, the compressed data
  // and the picture fit the ceiling together with the margin: a window of a
  // tile decodes several times slower than the whole tile.
  const std::int64_t Whole =
      Cost.Planes + Cost.TilePlanes + Cost.Book + static_cast<std::int64_t>(Size) + OutW * OutH * 4 + kDecoderMargin;
  if ((Whole <= kJp2DecodeCeiling && Hint.Jp2BandRows == 0) || Hint.Jp2BandRows < 0) {
    TJp2In In{&Src, 0};
    TJp2Session J;
    if (!OpenChecked(J, In, Codestream, L, Threads, Reduce)) return false;
    if (!opj_decode(J.Codec, J.Stream, J.Image) || !opj_end_decompress(J.Codec, J.Stream)) return false;
    const opj_image_comp_t& C0 = J.Image->comps[0];
    if (!ImageSizeAllowed(C0.w, C0.h)) return false;
    B.SetSize(static_cast<int>(C0.w), static_cast<int>(C0.h));
    return PutRows(J.Image, B, 0, Threads);
  }
  // Otherwise bands of rows, each within the margin, where the components
  // share one grid; refuse what cannot be cut so.
  bool Bandable = L.X0 == 0 && L.Y0 == 0;
  for (const auto& [DX, DY] : L.Sampling)
    if (DX != 1 || DY != 1) Bandable = false;
  if (!Bandable) return NoteLoadFailure(kCannotBand);
  const std::int64_t PerRow = std::max<std::int64_t>(1, Cost.Planes / FullH);
  // A quarter of the margin for the planes of a band: OpenJPEG keeps its
  // bookkeeping and the compressed data beside them.
  std::int64_t Band = Hint.Jp2BandRows > 0 ? Hint.Jp2BandRows : kDecoderMargin / 4 / PerRow;
  // Whole rows of the reduced picture in each band.
  Band = std::max(Step, Band / Step * Step);
  if (Hint.Jp2BandRows == 0 && !BandsAffordable(L, Cost, PerRow, Step, Band)) return NoteLoadFailure(kCannotBand);
  B.SetSize(static_cast<int>(OutW), static_cast<int>(OutH));
  for (std::int64_t Y = 0; Y < FullH; Y += Band) {
    const std::int64_t Y1 = std::min(FullH, Y + Band);
    TJp2In In{&Src, 0};
    TJp2Session J;
    if (!OpenChecked(J, In, Codestream, L, Threads, Reduce)) return false;
    if (!opj_set_decode_area(J.Codec, J.Image, 0, static_cast<OPJ_INT32>(Y), static_cast<OPJ_INT32>(FullW),
                             static_cast<OPJ_INT32>(Y1)))
      return false;
    if (!opj_decode(J.Codec, J.Stream, J.Image) || !opj_end_decompress(J.Codec, J.Stream)) return false;
    if (J.Image->comps[0].h != static_cast<OPJ_UINT32>(CeilShift(Y1, Reduce) - (Y >> Reduce))) return false;
    if (!PutRows(J.Image, B, static_cast<int>(Y >> Reduce), Threads)) return false;
  }
  return true;
}

bool Jp2ImageSize(TByteSource& Src, bool Codestream, int& W, int& H) {
  TJp2Layout L;
  if (!ReadLayout(Src, false, L)) return false;
  TJp2In In{&Src, 0};
  TJp2Session J;
  if (!OpenDecoder(J, In, Codestream, 1)) return false;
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
  // Compression ratio doubles every 10 points below 100: 4:1 at 90, 8:1 at
  // 80. The ratio counts the file's headers too (about 250 bytes), which
  // leave a small picture next to nothing for its samples: a file gets at
  // least kLeastLossyBytes, and a picture whose samples take less than twice
  // that is written losslessly.
  constexpr double kLeastLossyBytes = 4096;
  const double Raw = static_cast<double>(W) * H * N;
  const double Rate = std::min(2.0 * std::pow(2.0, (100 - Quality) / 10.0), Raw / kLeastLossyBytes);
  if (Quality >= 100 || Rate < 2) {
    P.irreversible = 0;
    P.tcp_rates[0] = 0;  // lossless
  } else {
    P.irreversible = 1;
    P.tcp_rates[0] = static_cast<float>(Rate);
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
