// The JPEG rewrite with the source photo's metadata.
#include "jpegwrite.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <random>
#include <set>
#include <system_error>
#include <vector>

#include <unistd.h>

const std::string DefaultJfifSegment(
    "\xFF\xE0\x00\x10JFIF\x00\x01\x02\x01\x01\x2C\x01\x2C\x00\x00", 18);

namespace {

constexpr std::uint8_t MarkerApp0 = 0xE0;
constexpr std::uint8_t MarkerApp1 = 0xE1;
constexpr std::uint8_t MarkerApp13 = 0xED;
constexpr std::uint8_t MarkerCom = 0xFE;
constexpr std::uint16_t TypeShort = 3;
constexpr std::uint16_t TypeLong = 4;
constexpr std::uint16_t TypeIfd = 13;
constexpr std::size_t MaxSegmentLength = 65535;  // the length field counts itself
constexpr std::uint16_t MakerNoteTag = 0x927C;
// The start of a maker note whose offsets count from its own TIFF header.
const std::string SelfContainedNote("Nikon\0\x02", 7);

std::uint8_t ByteAt(const std::string& S, std::size_t Index) {
  return static_cast<std::uint8_t>(S[Index]);
}

// 0-based reads and writes in a byte order; callers check the bounds.
std::uint32_t Get(const std::string& S, std::size_t Index, int Bytes, bool BigEndian) {
  std::uint32_t V = 0;
  for (int I = 0; I < Bytes; ++I) {
    const std::uint32_t B = ByteAt(S, Index + static_cast<std::size_t>(I));
    V |= BigEndian ? B << (8 * (Bytes - 1 - I)) : B << (8 * I);
  }
  return V;
}

void Put(std::string& S, std::size_t Index, std::uint32_t Value, int Bytes, bool BigEndian) {
  for (int I = 0; I < Bytes; ++I) {
    const int Shift = BigEndian ? 8 * (Bytes - 1 - I) : 8 * I;
    S[Index + static_cast<std::size_t>(I)] = static_cast<char>((Value >> Shift) & 0xFF);
  }
}

void Append(std::string& S, std::uint32_t Value, int Bytes, bool BigEndian) {
  const std::size_t At = S.size();
  S.resize(At + static_cast<std::size_t>(Bytes));
  Put(S, At, Value, Bytes, BigEndian);
}

// True when the Count bytes from the 1-based Pos on lie inside S.
bool Inside(const std::string& S, std::int64_t Pos, std::int64_t Count) {
  return Pos >= 1 && Count >= 0 && Pos - 1 + Count <= static_cast<std::int64_t>(S.size());
}

std::string SegmentBytes(const tSection& Section) {
  std::string Out;
  Out.reserve(Section.Data.size() + 2);
  Out += '\xFF';
  Out += static_cast<char>(Section.Marker & 0xFF);
  Out += Section.Data;
  return Out;
}

// --- repacking the directories of TIFF data into an Exif segment ------------

// Tags of a TIFF's first directory that describe the TIFF's own picture data
// or point into the file; they mean nothing beside the encoder's JPEG.
bool DescribesTiffImage(std::uint16_t Tag) {
  switch (Tag) {
    case 0x00FE: case 0x00FF:  // subfile types
    case 0x0102: case 0x0103: case 0x0106: case 0x010A:  // bits, compression, photometric, fill order
    case 0x0111: case 0x0115: case 0x0116: case 0x0117:  // strips, samples
    case 0x0118: case 0x0119: case 0x011C:               // sample range, planar configuration
    case 0x0120: case 0x0121:                            // free offsets and counts
    case 0x013D: case 0x0140:                            // predictor, colour map
    case 0x0142: case 0x0143: case 0x0144: case 0x0145:  // tiles
    case 0x014A:                                         // sub-images
    case 0x0152: case 0x0153: case 0x0154: case 0x0155:  // extra samples, sample format
    case 0x015B:                                         // JPEG tables
    case 0x0200: case 0x0201: case 0x0202: case 0x0203:  // old-style JPEG data
    case 0x0205: case 0x0206: case 0x0207: case 0x0208: case 0x0209:
      return true;
    default:
      return false;
  }
}

bool IsDirectoryPointer(std::uint16_t Tag) {
  return Tag == 0x8769 || Tag == 0x8825 || Tag == 0xA005;
}

struct TRepackEntry {
  std::uint16_t Tag = 0;
  std::uint16_t Type = 0;
  std::uint32_t Count = 0;
  std::string Value;   // the value bytes; exactly 4 for a value kept in the entry
  int Child = -1;      // the directory a pointer entry points to
};

struct TRepackDir {
  std::vector<TRepackEntry> Entries;
};

class TTiffRepacker {
 public:
  TTiffRepacker(const std::string& Data, bool BigEndian) : FData(Data), FBigEndian(BigEndian) {}

  // Reads the directory at TIFF offset Offset; its index, or -1.
  int ReadDir(std::int64_t Offset, bool First, int Depth) {
    // TIFF offset O lies at index O - 8 of the data.
    const std::int64_t At = Offset - 8;
    const std::int64_t Size = static_cast<std::int64_t>(FData.size());
    if (At < 0 || At + 2 > Size || Depth > 4 || !FVisited.insert(Offset).second) return -1;
    const std::int64_t N = Get(FData, static_cast<std::size_t>(At), 2, FBigEndian);
    if (At + 2 + 12 * N > Size) return -1;

    const int Index = static_cast<int>(FDirs.size());
    FDirs.emplace_back();
    std::vector<TRepackEntry> Entries;
    for (std::int64_t I = 0; I < N && !FTooBig; ++I) {
      const auto E = static_cast<std::size_t>(At + 2 + 12 * I);
      TRepackEntry Entry;
      Entry.Tag = static_cast<std::uint16_t>(Get(FData, E, 2, FBigEndian));
      Entry.Type = static_cast<std::uint16_t>(Get(FData, E + 2, 2, FBigEndian));
      Entry.Count = Get(FData, E + 4, 4, FBigEndian);
      if (First && DescribesTiffImage(Entry.Tag)) continue;

      if (IsDirectoryPointer(Entry.Tag)) {
        if ((Entry.Type != TypeLong && Entry.Type != TypeIfd) || Entry.Count != 1) continue;
        Entry.Child = ReadDir(Get(FData, E + 8, 4, FBigEndian), false, Depth + 1);
        if (Entry.Child < 0) continue;
        Entry.Type = TypeLong;
        Entry.Value.assign(4, '\0');
        Entries.push_back(std::move(Entry));
        continue;
      }

      const std::int64_t Bytes = static_cast<std::int64_t>(BytesPerFormat(Entry.Type)) * Entry.Count;
      if (Bytes == 0 || Bytes > static_cast<std::int64_t>(MaxSegmentLength)) continue;
      if (Bytes <= 4) {
        Entry.Value = FData.substr(E + 8, 4);
      } else {
        const std::int64_t ValueAt = static_cast<std::int64_t>(Get(FData, E + 8, 4, FBigEndian)) - 8;
        if (ValueAt < 0 || ValueAt + Bytes > Size) continue;
        Entry.Value = FData.substr(static_cast<std::size_t>(ValueAt), static_cast<std::size_t>(Bytes));
      }
      // Most maker notes hold offsets that count from the file's TIFF header
      // and would point elsewhere after the move; only one that carries a
      // TIFF header of its own can go along.
      if (Entry.Tag == MakerNoteTag &&
          Entry.Value.compare(0, SelfContainedNote.size(), SelfContainedNote) != 0)
        continue;
      // What cannot fit even without the maker note is not copied on.
      FCopied += 12 + static_cast<std::int64_t>(Entry.Value.size());
      if (FCopied > 2 * static_cast<std::int64_t>(MaxSegmentLength)) FTooBig = true;
      Entries.push_back(std::move(Entry));
    }
    std::stable_sort(Entries.begin(), Entries.end(),
                     [](const TRepackEntry& A, const TRepackEntry& B) { return A.Tag < B.Tag; });
    FDirs[static_cast<std::size_t>(Index)].Entries = std::move(Entries);
    return Index;
  }

  // The TIFF structure (header and directories) with DropTag left out.
  std::string Write(int Root, std::uint16_t DropTag) {
    std::string T = FBigEndian ? std::string("MM\x00\x2A\x00\x00\x00\x08", 8)
                               : std::string("II\x2A\x00\x08\x00\x00\x00", 8);
    WriteDir(T, Root, DropTag);
    return T;
  }

  bool Has(std::uint16_t Tag) const {
    for (const TRepackDir& D : FDirs)
      for (const TRepackEntry& E : D.Entries)
        if (E.Tag == Tag) return true;
    return false;
  }

  bool Empty(int Dir) const { return FDirs[static_cast<std::size_t>(Dir)].Entries.empty(); }
  bool TooBig() const { return FTooBig; }

 private:
  // Appends directory Dir (entries, next-directory offset 0, then its long
  // values and the directories it points to); returns its offset.
  std::uint32_t WriteDir(std::string& T, int Dir, std::uint16_t DropTag) {
    if (T.size() % 2) T += '\0';
    const std::uint32_t Offset = static_cast<std::uint32_t>(T.size());
    std::vector<const TRepackEntry*> Entries;
    for (const TRepackEntry& E : FDirs[static_cast<std::size_t>(Dir)].Entries)
      if (E.Tag != DropTag) Entries.push_back(&E);

    Append(T, static_cast<std::uint32_t>(Entries.size()), 2, FBigEndian);
    const std::size_t First = T.size();
    T.append(12 * Entries.size() + 4, '\0');  // entries and a next-directory offset of 0
    for (std::size_t I = 0; I < Entries.size(); ++I) {
      const TRepackEntry& E = *Entries[I];
      const std::size_t At = First + 12 * I;
      Put(T, At, E.Tag, 2, FBigEndian);
      Put(T, At + 2, E.Type, 2, FBigEndian);
      Put(T, At + 4, E.Count, 4, FBigEndian);
      if (E.Child >= 0) continue;  // filled below
      if (E.Value.size() <= 4) {
        T.replace(At + 8, E.Value.size(), E.Value);
      } else {
        if (T.size() % 2) T += '\0';
        Put(T, At + 8, static_cast<std::uint32_t>(T.size()), 4, FBigEndian);
        T += E.Value;
      }
    }
    for (std::size_t I = 0; I < Entries.size(); ++I)
      if (Entries[I]->Child >= 0) {
        const std::uint32_t ChildOffset = WriteDir(T, Entries[I]->Child, DropTag);
        Put(T, First + 12 * I + 8, ChildOffset, 4, FBigEndian);
      }
    return Offset;
  }

  const std::string& FData;
  bool FBigEndian;
  std::vector<TRepackDir> FDirs;
  std::set<std::int64_t> FVisited;
  std::int64_t FCopied = 0;
  bool FTooBig = false;
};

std::string TemporaryNameBeside(const std::string& FileName) {
  namespace fs = std::filesystem;
  static std::atomic<unsigned> Counter{0};
  std::random_device Random;
  const fs::path Target(FileName);
  for (int Try = 0; Try < 100; ++Try) {
    fs::path Candidate = Target;
    Candidate.replace_filename("." + Target.filename().string() + ".tmp-" +
                               std::to_string(::getpid()) + "-" + std::to_string(Counter++) + "-" +
                               std::to_string(Random() % 1000000));
    std::error_code Ec;
    if (!fs::exists(Candidate, Ec) && !Ec) return Candidate.string();
  }
  throw EStreamError("Cannot find a temporary name beside \"" + FileName + "\"");
}

}  // namespace

// --- byte-level pieces ----------------------------------------------------------

bool OverwriteStringField(std::string& Segment, std::int64_t Pos, std::int64_t Size,
                          const std::string& Text) {
  if (Size < 1 || !Inside(Segment, Pos, Size)) return false;
  for (std::int64_t I = 0; I + 1 < Size; ++I)
    Segment[static_cast<std::size_t>(Pos - 1 + I)] =
        I < static_cast<std::int64_t>(Text.size()) ? Text[static_cast<std::size_t>(I)] : '\0';
  Segment[static_cast<std::size_t>(Pos - 1 + Size - 1)] = '\0';
  return true;
}

bool PatchSizeField(std::string& Segment, std::int64_t FieldPos, std::int64_t Value,
                    bool BigEndian) {
  // The entry: tag (2), type (2), count (4), value field (4).
  if (!Inside(Segment, FieldPos - 6, 10) || Value < 0) return false;
  const auto Field = static_cast<std::size_t>(FieldPos - 1);
  const std::uint32_t Type = Get(Segment, Field - 6, 2, BigEndian);
  const std::uint32_t Count = Get(Segment, Field - 4, 4, BigEndian);
  if (Count != 1) return false;
  if (Type == TypeShort && Value <= 0xFFFF) {
    Put(Segment, Field, static_cast<std::uint32_t>(Value), 2, BigEndian);
    Put(Segment, Field + 2, 0, 2, BigEndian);
    return true;
  }
  if (Type == TypeLong && Value <= 0xFFFFFFFFLL) {
    Put(Segment, Field, static_cast<std::uint32_t>(Value), 4, BigEndian);
    return true;
  }
  return false;
}

std::size_t EncoderSegmentsEnd(const std::string& Jpeg) {
  std::size_t Skip = 2;
  for (const std::uint8_t Marker : {MarkerApp0, MarkerApp1, MarkerApp13, MarkerCom}) {
    if (Skip + 4 > Jpeg.size() || ByteAt(Jpeg, Skip + 1) != Marker) continue;
    const std::size_t Length = 256u * ByteAt(Jpeg, Skip + 2) + ByteAt(Jpeg, Skip + 3);
    if (Length < 2 || Skip + 2 + Length > Jpeg.size()) continue;
    Skip += 2 + Length;
  }
  return std::min(Skip, Jpeg.size());
}

bool IsWholeSegment(const tSection& Section) {
  const std::string& D = Section.Data;
  return D.size() >= 2 && D.size() <= MaxSegmentLength &&
         256u * ByteAt(D, 0) + ByteAt(D, 1) == D.size();
}

std::string ExifSegmentFromTiff(const std::string& TiffData, bool BigEndian) {
  TTiffRepacker Repacker(TiffData, BigEndian);
  const int Root = Repacker.ReadDir(8, true, 0);
  if (Root < 0 || Repacker.TooBig() || Repacker.Empty(Root)) return {};
  std::string Tiff = Repacker.Write(Root, 0);
  // Length field, "Exif" NUL NUL, then the TIFF structure.
  if (8 + Tiff.size() > MaxSegmentLength && Repacker.Has(MakerNoteTag))
    Tiff = Repacker.Write(Root, MakerNoteTag);
  if (8 + Tiff.size() > MaxSegmentLength) return {};
  std::string Segment("\xFF\xE1", 2);
  Append(Segment, static_cast<std::uint32_t>(8 + Tiff.size()), 2, true);
  Segment.append("Exif\0\0", 6);
  Segment += Tiff;
  return Segment;
}

// --- operations on a photo's metadata object ------------------------------------

bool OverwriteStringTag(TImageInfo& Info, const std::string& Name, const std::string& Text) {
  const TTagEntry Tag = Info.GetTagByName(Name);
  if (Tag.Tag == 0 || Info.FParent == nullptr || Info.FParent->FExifSection == nullptr)
    return false;
  return OverwriteStringField(Info.FParent->FExifSection->Data, Tag.ValuePos, Tag.ByteSize, Text);
}

void PatchImageSize(TImageInfo& Info, std::int32_t Width, std::int32_t Height) {
  if (Info.FWidth <= 0 || Info.FHeight <= 0) return;
  if (Info.FWidth == Width && Info.FHeight == Height) return;
  if (Info.FParent == nullptr || Info.FParent->FExifSection == nullptr) return;
  std::string& Segment = Info.FParent->FExifSection->Data;
  if (Width > 0) PatchSizeField(Segment, Info.FWidthPos, Width, Info.FBigEndian);
  if (Height > 0) PatchSizeField(Segment, Info.FHeightPos, Height, Info.FBigEndian);
}

std::string MetadataHead(const TimgData& Data) {
  std::string Head("\xFF\xD8", 2);

  std::string Exif;
  if (const tSection* S = Data.FExifSection) {
    // The slot of TIFF data keeps whatever marker an earlier read left in it.
    if (Data.FExifInfo && Data.FExifInfo->FFromTiff)
      Exif = ExifSegmentFromTiff(S->Data, Data.FExifInfo->FBigEndian);
    else if (S->Marker == MarkerApp1 && IsWholeSegment(*S))
      Exif = SegmentBytes(*S);
  }
  if (!Exif.empty())
    Head += Exif;
  else if (Data.FJfifSection && IsWholeSegment(*Data.FJfifSection))
    Head += SegmentBytes(*Data.FJfifSection);
  else
    Head += DefaultJfifSegment;

  if (Data.FIptcSection && IsWholeSegment(*Data.FIptcSection))
    Head += SegmentBytes(*Data.FIptcSection);
  if (Data.FCommentSection && IsWholeSegment(*Data.FCommentSection))
    Head += SegmentBytes(*Data.FCommentSection);
  return Head;
}

void WriteMetadataSegments(const TimgData& Data, TStream& Stream) {
  const std::string Head = MetadataHead(Data);
  Stream.WriteBuffer(Head.data(), static_cast<std::int64_t>(Head.size()));
}

void WriteJpegWithMetadata(TimgData& Data, TStream& Source, const std::string& FileName,
                           std::int32_t Width, std::int32_t Height, bool PatchSize) {
  namespace fs = std::filesystem;
  std::string Jpeg(static_cast<std::size_t>(std::max<std::int64_t>(Source.Size(), 0)), '\0');
  Source.SetPosition(0);
  Source.ReadBuffer(Jpeg.data(), static_cast<std::int64_t>(Jpeg.size()));
  if (Jpeg.size() < 4 || ByteAt(Jpeg, 0) != 0xFF || ByteAt(Jpeg, 1) != 0xD8)
    throw EStreamError("The picture to put metadata into is not a JPEG file");

  const std::string Temporary = TemporaryNameBeside(FileName);
  try {
    TFileStream Out(Temporary, TFileStream::Mode::Create);
    if (PatchSize && Data.FExifInfo) PatchImageSize(*Data.FExifInfo, Width, Height);
    WriteMetadataSegments(Data, Out);
    const std::size_t Skip = EncoderSegmentsEnd(Jpeg);
    Out.WriteBuffer(Jpeg.data() + Skip, static_cast<std::int64_t>(Jpeg.size() - Skip));
    Out.Close();

    std::error_code Ec;
    const fs::file_status Old = fs::status(FileName, Ec);
    if (!Ec && fs::exists(Old)) fs::permissions(Temporary, Old.permissions(), Ec);
    fs::rename(Temporary, FileName, Ec);
    if (Ec)
      throw EStreamError("Cannot replace \"" + FileName + "\": " + Ec.message());
  } catch (...) {
    std::error_code Ec;
    fs::remove(Temporary, Ec);
    throw;
  }
}
