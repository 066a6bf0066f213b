// The JPEG rewrite with the source photo's metadata.
#include "jpegwrite.h"

#include "bytes.h"
#include "vg_filesafety.h"
#include "xmppacket.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <set>
#include <vector>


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
constexpr std::uint16_t XmpTag = 0x02BC;
constexpr std::uint16_t IptcTag = 0x83BB;
constexpr std::uint16_t PhotoshopTag = 0x8649;
constexpr std::uint16_t IccTag = 0x8773;
// The start of a maker note whose offsets count from its own TIFF header.
const std::string SelfContainedNote("Nikon\0\x02", 7);

std::uint8_t ByteAt(const std::string& S, std::size_t Index) {
  return static_cast<std::uint8_t>(S[Index]);
}

// 0-based reads and writes in a byte order; callers check the bounds.
std::uint32_t Get(const std::string& S, std::size_t Index, int Bytes, bool BigEndian) {
  return static_cast<std::uint32_t>(UnsignedAt(S.data() + Index, static_cast<std::size_t>(Bytes), BigEndian));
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
    case 0x0100: case 0x0101:  // the TIFF's picture size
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

// Tags whose place is the Exif directory, not the first one.
bool BelongsToExifDirectory(std::uint16_t Tag) {
  return (Tag >= 0x829A && Tag <= 0x829D) || Tag == 0x8822 || Tag == 0x8824 || Tag == 0x8827 ||
         Tag == 0x8828 || (Tag >= 0x8830 && Tag <= 0x8835) || (Tag >= 0x9000 && Tag <= 0x9FFF && Tag != 0x9216) ||
         (Tag >= 0xA000 && Tag <= 0xA4FF);
}

// Tags of a TIFF's first directory whose data has a place of its own in a
// generated file: the IPTC datasets and the Photoshop image resources go
// into a JPEG's Photoshop segment (PhotoshopSegmentFromTiff), the colour
// profile into the format's profile place. In an Exif directory they are
// not standard.
bool HasPlaceOfItsOwn(std::uint16_t Tag) {
  return Tag == IptcTag || Tag == PhotoshopTag || Tag == IccTag;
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
      // The XMP packet goes in a segment of its own, and so do the IPTC
      // data, the image resources and the colour profile.
      if (First && (Entry.Tag == XmpTag || HasPlaceOfItsOwn(Entry.Tag))) continue;
      if (First && DescribesTiffImage(Entry.Tag)) {
        // The picture size goes on as the Exif size, unless that is there.
        if ((Entry.Tag == 0x0100 || Entry.Tag == 0x0101) && Entry.Count == 1 &&
            (Entry.Type == TypeShort || Entry.Type == TypeLong)) {
          Entry.Tag = Entry.Tag == 0x0100 ? 0xA002 : 0xA003;
          Entry.Value = FData.substr(E + 8, 4);
          FPictureSize.push_back(std::move(Entry));
        }
        continue;
      }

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

  // Makes the first directory one that a JPEG's Exif segment may hold: the
  // tags of the Exif directory that stand in it move into the Exif
  // directory (made when there is none), and the tags that a JPEG's first
  // directory must have get the usual values when they are missing.
  void ShapeForJpeg(int Root) {
    std::vector<TRepackEntry>& Main = FDirs[static_cast<std::size_t>(Root)].Entries;
    std::vector<TRepackEntry> Moved;
    const auto Has = [](const std::vector<TRepackEntry>& D, std::uint16_t Tag) {
      return std::any_of(D.begin(), D.end(), [&](const TRepackEntry& E) { return E.Tag == Tag; });
    };
    const auto Make = [](std::uint16_t Tag, std::uint16_t Type, std::uint32_t Count, std::string Value) {
      TRepackEntry E;
      E.Tag = Tag;
      E.Type = Type;
      E.Count = Count;
      E.Value = std::move(Value);
      return E;
    };
    for (auto It = Main.begin(); It != Main.end();) {
      if (BelongsToExifDirectory(It->Tag) && It->Child < 0) {
        Moved.push_back(std::move(*It));
        It = Main.erase(It);
      } else {
        ++It;
      }
    }
    {
      int Exif = -1;
      for (const TRepackEntry& E : Main)
        if (E.Tag == 0x8769) Exif = E.Child;
      if (Exif < 0) {
        Exif = static_cast<int>(FDirs.size());
        FDirs.emplace_back();
        TRepackEntry Pointer;
        Pointer.Tag = 0x8769;
        Pointer.Type = TypeLong;
        Pointer.Count = 1;
        Pointer.Value.assign(4, '\0');
        Pointer.Child = Exif;
        FDirs[static_cast<std::size_t>(Root)].Entries.push_back(std::move(Pointer));
      }
      std::vector<TRepackEntry>& Target = FDirs[static_cast<std::size_t>(Exif)].Entries;
      for (TRepackEntry& E : Moved)
        if (!Has(Target, E.Tag)) Target.push_back(std::move(E));
      // What a JPEG's Exif directory must hold; the sizes get the output's.
      std::string One;
      Append(One, 1, 4, FBigEndian);
      if (!Has(Target, 0x9000)) Target.push_back(Make(0x9000, 7, 4, "0220"));
      if (!Has(Target, 0x9101)) Target.push_back(Make(0x9101, 7, 4, std::string("\x01\x02\x03\x00", 4)));
      if (!Has(Target, 0xA000)) Target.push_back(Make(0xA000, 7, 4, "0100"));
      // ColorSpace: uncalibrated, which claims nothing of the pixels.
      std::string Uncalibrated;
      Append(Uncalibrated, 0xFFFF, 2, FBigEndian);
      Uncalibrated.append(2, '\0');
      if (!Has(Target, 0xA001)) Target.push_back(Make(0xA001, TypeShort, 1, Uncalibrated));
      for (TRepackEntry& E : FPictureSize)
        if (!Has(Target, E.Tag)) Target.push_back(E);
      if (!Has(Target, 0xA002)) Target.push_back(Make(0xA002, TypeLong, 1, One));
      if (!Has(Target, 0xA003)) Target.push_back(Make(0xA003, TypeLong, 1, One));
      std::stable_sort(Target.begin(), Target.end(),
                       [](const TRepackEntry& A, const TRepackEntry& B) { return A.Tag < B.Tag; });
    }
    std::vector<TRepackEntry>& Dir = FDirs[static_cast<std::size_t>(Root)].Entries;
    auto AddMissing = [&](std::uint16_t Tag, std::uint16_t Type, std::string Value) {
      for (const TRepackEntry& E : Dir)
        if (E.Tag == Tag) return;
      TRepackEntry E;
      E.Tag = Tag;
      E.Type = Type;
      E.Count = 1;
      E.Value = std::move(Value);
      Dir.push_back(std::move(E));
    };
    std::string Dpi, Short2, Short1;
    Append(Dpi, 72, 4, FBigEndian);
    Append(Dpi, 1, 4, FBigEndian);
    Append(Short2, 2, 2, FBigEndian);
    Short2.append(2, '\0');
    Append(Short1, 1, 2, FBigEndian);
    Short1.append(2, '\0');
    AddMissing(0x011A, 5, Dpi);      // XResolution 72
    AddMissing(0x011B, 5, Dpi);      // YResolution 72
    AddMissing(0x0128, TypeShort, Short2);  // ResolutionUnit: inches
    AddMissing(0x0213, TypeShort, Short1);  // YCbCrPositioning: centred
    std::stable_sort(Dir.begin(), Dir.end(),
                     [](const TRepackEntry& A, const TRepackEntry& B) { return A.Tag < B.Tag; });
  }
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
  // The first directory's ImageWidth and ImageLength, as Exif sizes.
  std::vector<TRepackEntry> FPictureSize;
  std::int64_t FCopied = 0;
  bool FTooBig = false;
};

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

std::string ExifSegmentFromTiff(const std::string& TiffData, bool BigEndian,
                                std::int64_t FirstDirectory) {
  TTiffRepacker Repacker(TiffData, BigEndian);
  const int Root = Repacker.ReadDir(FirstDirectory, true, 0);
  if (Root < 0 || Repacker.TooBig() || Repacker.Empty(Root)) return {};
  Repacker.ShapeForJpeg(Root);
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

// --- the Photoshop segment ------------------------------------------------------

namespace {
const std::string PhotoshopSignature("Photoshop 3.0\0", 14);
constexpr std::uint16_t IptcResource = 1028;
constexpr std::uint16_t OldThumbnailResource = 1033;
constexpr std::uint16_t ThumbnailResource = 1036;

// One image resource inside a block of them: the type ("8BIM" and the
// like), the id, a Pascal name padded to an even length, a 32-bit size and
// the data padded to an even length.
struct TImageResource {
  std::size_t At = 0, End = 0;  // the whole resource, padding included
  std::string Type;
  std::uint16_t Id = 0;
  std::size_t NameAt = 0, NameEnd = 0;  // the padded name
  std::size_t DataAt = 0;
  std::uint32_t Size = 0;
  bool IsPhotoshop(std::uint16_t Which) const { return Type == "8BIM" && Id == Which; }
};

// The resources of R one after another; false when one is not well formed.
// Rest is where the bytes after the last one start: too few for another
// header (the padding some writers leave).
bool SplitResources(const std::string& R, std::vector<TImageResource>& Out, std::size_t& Rest) {
  static const char* const Types[] = {"8BIM", "PHUT", "AgHg", "DCSR", "MeSa"};
  std::size_t At = 0;
  while (R.size() - At >= 12) {
    TImageResource Res;
    Res.At = At;
    Res.Type = R.substr(At, 4);
    if (std::none_of(std::begin(Types), std::end(Types), [&](const char* T) { return Res.Type == T; })) return false;
    Res.Id = static_cast<std::uint16_t>(Get(R, At + 4, 2, true));
    Res.NameAt = At + 6;
    Res.NameEnd = Res.NameAt + ((static_cast<std::size_t>(ByteAt(R, Res.NameAt)) + 2) & ~std::size_t{1});
    if (Res.NameEnd + 4 > R.size()) return false;
    Res.Size = Get(R, Res.NameEnd, 4, true);
    Res.DataAt = Res.NameEnd + 4;
    if (Res.Size > R.size() - Res.DataAt) return false;
    Res.End = std::min(R.size(), Res.DataAt + ((static_cast<std::size_t>(Res.Size) + 1) & ~std::size_t{1}));
    At = Res.End;
    Out.push_back(std::move(Res));
  }
  Rest = At;
  return true;
}

// A Photoshop resource with an empty name.
std::string PhotoshopResource(std::uint16_t Id, const std::string& Data, const std::string& Name = std::string(2, '\0')) {
  std::string R = "8BIM";
  Append(R, Id, 2, true);
  R += Name;
  Append(R, static_cast<std::uint32_t>(Data.size()), 4, true);
  R += Data;
  if (Data.size() % 2) R += '\0';
  return R;
}

// An APP13 segment holding Resources, or nothing when they do not fit.
std::string PhotoshopSegment(const std::string& Resources) {
  const std::size_t Length = 2 + PhotoshopSignature.size() + Resources.size();
  if (Resources.empty() || Length > MaxSegmentLength) return {};
  std::string Segment("\xFF\xED", 2);
  Append(Segment, static_cast<std::uint32_t>(Length), 2, true);
  return Segment + PhotoshopSignature + Resources;
}

// The value bytes of the entry Tag of the directory at TIFF offset Dir of
// Data (the bytes of a TIFF file from offset 8 on); nothing when it is not
// there or its value does not lie wholly inside.
std::optional<std::string> TiffTagValue(const std::string& Data, bool BigEndian, std::int64_t Dir,
                                        std::uint16_t Tag) {
  const std::int64_t At = Dir - 8;
  const auto Size = static_cast<std::int64_t>(Data.size());
  if (At < 0 || At + 2 > Size) return std::nullopt;
  const std::int64_t N = Get(Data, static_cast<std::size_t>(At), 2, BigEndian);
  if (At + 2 + 12 * N > Size) return std::nullopt;
  for (std::int64_t I = 0; I < N; ++I) {
    const auto E = static_cast<std::size_t>(At + 2 + 12 * I);
    if (Get(Data, E, 2, BigEndian) != Tag) continue;
    const std::int64_t Bytes =
        static_cast<std::int64_t>(BytesPerFormat(static_cast<int>(Get(Data, E + 2, 2, BigEndian)))) *
        Get(Data, E + 4, 4, BigEndian);
    if (Bytes <= 0 || Bytes > static_cast<std::int64_t>(MaxSegmentLength)) return std::nullopt;
    if (Bytes <= 4) return Data.substr(E + 8, static_cast<std::size_t>(Bytes));
    const std::int64_t ValueAt = static_cast<std::int64_t>(Get(Data, E + 8, 4, BigEndian)) - 8;
    if (ValueAt < 0 || ValueAt + Bytes > Size) return std::nullopt;
    return Data.substr(static_cast<std::size_t>(ValueAt), static_cast<std::size_t>(Bytes));
  }
  return std::nullopt;
}

// The width and height of the frame of a JPEG file.
bool JpegFrameSize(const std::string& Jpeg, std::uint32_t& Width, std::uint32_t& Height) {
  if (Jpeg.size() < 4 || ByteAt(Jpeg, 0) != 0xFF || ByteAt(Jpeg, 1) != 0xD8) return false;
  std::size_t At = 2;
  while (At + 4 <= Jpeg.size()) {
    if (ByteAt(Jpeg, At) != 0xFF) return false;
    const std::uint8_t Marker = ByteAt(Jpeg, At + 1);
    if (Marker == 0xFF) {
      ++At;
      continue;
    }
    if (Marker == 0x01 || (Marker >= 0xD0 && Marker <= 0xD7)) {
      At += 2;
      continue;
    }
    if (Marker == 0xD9 || Marker == 0xDA) return false;
    const std::size_t Length = 256u * ByteAt(Jpeg, At + 2) + ByteAt(Jpeg, At + 3);
    const bool Frame = Marker >= 0xC0 && Marker <= 0xCF && Marker != 0xC4 && Marker != 0xC8 && Marker != 0xCC;
    if (Frame) {
      if (Length < 7 || At + 9 > Jpeg.size()) return false;
      Height = Get(Jpeg, At + 5, 2, true);
      Width = Get(Jpeg, At + 7, 2, true);
      return Width > 0 && Height > 0;
    }
    if (Length < 2) return false;
    At += 2 + Length;
  }
  return false;
}

// The data of a Photoshop thumbnail resource holding the JPEG Thumbnail:
// format 1 (JPEG), width, height, the bytes of a padded RGB row, the bytes
// of the whole RGB picture, the JPEG's size, 24 bits a pixel, one plane.
std::string ThumbnailResourceData(const std::string& Thumbnail) {
  std::uint32_t Width = 0, Height = 0;
  if (!JpegFrameSize(Thumbnail, Width, Height)) return {};
  const std::uint32_t RowBytes = (Width * 24 + 31) / 32 * 4;
  std::string Data;
  Append(Data, 1, 4, true);
  Append(Data, Width, 4, true);
  Append(Data, Height, 4, true);
  Append(Data, RowBytes, 4, true);
  Append(Data, RowBytes * Height, 4, true);
  Append(Data, static_cast<std::uint32_t>(Thumbnail.size()), 4, true);
  Append(Data, 24, 2, true);
  Append(Data, 1, 2, true);
  return Data + Thumbnail;
}
}  // namespace

std::string PhotoshopSegmentFromTiff(const std::string& TiffData, bool BigEndian, std::int64_t FirstDirectory) {
  const std::optional<std::string> Iptc = TiffTagValue(TiffData, BigEndian, FirstDirectory, IptcTag);
  const std::optional<std::string> Resources = TiffTagValue(TiffData, BigEndian, FirstDirectory, PhotoshopTag);
  const std::string IptcBlock = Iptc ? PhotoshopResource(IptcResource, *Iptc) : std::string();
  // The resources as they are, with the IPTC data of the tag in place of
  // their own copy of it; the IPTC data first, where the IPTC reader looks.
  std::string First = IptcBlock, Kept;
  std::vector<TImageResource> Blocks;
  std::size_t Rest = 0;
  if (Resources && SplitResources(*Resources, Blocks, Rest))
    for (const TImageResource& R : Blocks) {
      if (!R.IsPhotoshop(IptcResource)) Kept += Resources->substr(R.At, R.End - R.At);
      else if (!Iptc) First += Resources->substr(R.At, R.End - R.At);
    }
  std::string Segment = PhotoshopSegment(First + Kept);
  return Segment.empty() ? PhotoshopSegment(IptcBlock) : Segment;
}

namespace {
// The Photoshop segment as PhotoshopSegmentForOutput makes it, the thumbnail
// asked for only when the segment holds one.
std::string PhotoshopForOutput(const std::string& Segment, const std::function<const std::string&()>& Thumbnail) {
  constexpr std::size_t Head = 4;  // FF ED and the length
  if (Segment.size() < Head + PhotoshopSignature.size() || ByteAt(Segment, 0) != 0xFF ||
      ByteAt(Segment, 1) != MarkerApp13 || Segment.compare(Head, PhotoshopSignature.size(), PhotoshopSignature) != 0)
    return Segment;
  const std::string Resources = Segment.substr(Head + PhotoshopSignature.size());
  std::vector<TImageResource> Blocks;
  std::size_t Rest = 0;
  if (!SplitResources(Resources, Blocks, Rest)) return Segment;
  const auto Stale = [](const TImageResource& R) {
    return R.IsPhotoshop(ThumbnailResource) || R.IsPhotoshop(OldThumbnailResource);
  };
  if (std::none_of(Blocks.begin(), Blocks.end(), Stale)) return Segment;
  const std::string Fresh = ThumbnailResourceData(Thumbnail());
  // The first thumbnail gives its place and name to the fresh one; the
  // others go. Without room for it, it goes too.
  const auto Build = [&](bool WithFresh) {
    std::string Out;
    for (const TImageResource& R : Blocks) {
      if (!Stale(R)) {
        Out += Resources.substr(R.At, R.End - R.At);
      } else if (WithFresh) {
        Out += PhotoshopResource(ThumbnailResource, Fresh, Resources.substr(R.NameAt, R.NameEnd - R.NameAt));
        WithFresh = false;
      }
    }
    Out += Resources.substr(Rest);
    std::string New("\xFF\xED", 2);
    Append(New, static_cast<std::uint32_t>(2 + PhotoshopSignature.size() + Out.size()), 2, true);
    return New + PhotoshopSignature + Out;
  };
  std::string Out = Fresh.empty() ? std::string() : Build(true);
  if (Out.empty() || Out.size() - 2 > MaxSegmentLength) Out = Build(false);
  return Out;
}
}  // namespace

std::string PhotoshopSegmentForOutput(const std::string& Segment, const std::string& Thumbnail) {
  return PhotoshopForOutput(Segment, [&Thumbnail]() -> const std::string& { return Thumbnail; });
}

// --- operations on a photo's metadata object ------------------------------------

bool OverwriteStringTag(TImageInfo& Info, const std::string& Name, const std::string& Text) {
  const TTagEntry Tag = Info.GetTagByName(Name);
  if (Tag.Tag == 0 || Info.FParent == nullptr || Info.FParent->FExifSection == nullptr)
    return false;
  return OverwriteStringField(Info.FParent->FExifSection->Data, Tag.ValuePos, Tag.ByteSize, Text);
}

void PatchImageSize(TImageInfo& Info, std::int32_t Width, std::int32_t Height) {
  // The fields may hold an earlier patch's size: they are written whatever
  // they hold.
  if (Info.FWidth <= 0 || Info.FHeight <= 0) return;
  if (Info.FParent == nullptr || Info.FParent->FExifSection == nullptr) return;
  std::string& Segment = Info.FParent->FExifSection->Data;
  if (Width > 0) PatchSizeField(Segment, Info.FWidthPos, Width, Info.FBigEndian);
  if (Height > 0) PatchSizeField(Segment, Info.FHeightPos, Height, Info.FBigEndian);
}

std::string KeptExifSegment(const TimgData& Data) {
  const tSection* S = Data.FExifSection;
  if (S == nullptr) return {};
  // The slot of TIFF data keeps whatever marker an earlier read left in it.
  if (Data.FExifInfo && Data.FExifInfo->FFromTiff)
    return ExifSegmentFromTiff(S->Data, Data.FExifInfo->FBigEndian, Data.FExifInfo->FTiffFirstDirectory);
  if (S->Marker == MarkerApp1 && IsWholeSegment(*S)) return SegmentBytes(*S);
  return {};
}

namespace {
// A kept segment's bytes (FF, marker, Data) when it is there and its stored
// length matches them; else nothing.
std::string WholeSegmentBytes(const tSection* Section) {
  return Section != nullptr && IsWholeSegment(*Section) ? SegmentBytes(*Section) : std::string();
}

// The first segment of an output after FF D8: Exif when there is one, else
// the photo's APP0 segment, else DefaultJfifSegment.
std::string LeadingSegment(const TimgData& Data, const std::string& Exif) {
  if (!Exif.empty()) return Exif;
  const std::string App0 = WholeSegmentBytes(Data.FJfifSection);
  return App0.empty() ? DefaultJfifSegment : App0;
}

std::string ExifSegmentForJpeg(const TimgData& Data);
}  // namespace

std::string MetadataHead(const TimgData& Data) {
  return std::string("\xFF\xD8", 2) + LeadingSegment(Data, ExifSegmentForJpeg(Data)) +
         WholeSegmentBytes(Data.FIptcSection) + WholeSegmentBytes(Data.FCommentSection);
}

void WriteMetadataSegments(const TimgData& Data, TStream& Stream) {
  const std::string Head = MetadataHead(Data);
  Stream.WriteBuffer(Head.data(), static_cast<std::int64_t>(Head.size()));
}

void WriteJpegWithMetadata(TimgData& Data, TStream& Source, const std::string& FileName,
                           std::int32_t Width, std::int32_t Height, bool PatchSize) {
  std::string Jpeg(static_cast<std::size_t>(std::max<std::int64_t>(Source.Size(), 0)), '\0');
  Source.SetPosition(0);
  Source.ReadBuffer(Jpeg.data(), static_cast<std::int64_t>(Jpeg.size()));
  if (Jpeg.size() < 4 || ByteAt(Jpeg, 0) != 0xFF || ByteAt(Jpeg, 1) != 0xD8)
    throw EStreamError("The picture to put metadata into is not a JPEG file");

  if (PatchSize && Data.FExifInfo) PatchImageSize(*Data.FExifInfo, Width, Height);
  std::string Out = MetadataHead(Data);
  const std::size_t Skip = EncoderSegmentsEnd(Jpeg);
  Out.append(Jpeg, Skip, std::string::npos);
  try {
    ReplaceFileContents(FileName, Out.data(), Out.size());
  } catch (const EFileWriteError& E) {
    throw EStreamError(E.what());
  }
}

// --- a generated file's own metadata ------------------------------------------

namespace {
constexpr std::size_t TiffBase = 10;  // FF E1, length, "Exif" NUL NUL
constexpr std::uint16_t TagOrientation = 0x0112;
constexpr std::uint16_t TagSoftware = 0x0131;
constexpr std::uint16_t TagThumbOffset = 0x0201;
constexpr std::uint16_t TagThumbLength = 0x0202;
constexpr std::uint16_t TypeAscii = 2;

// The directories of an Exif segment's TIFF data, every read bounded.
class TExifPatcher {
 public:
  explicit TExifPatcher(std::string& Segment) : S(Segment) {}

  bool Open() {
    if (S.size() < TiffBase + 8 || ByteAt(S, 0) != 0xFF || ByteAt(S, 1) != MarkerApp1 ||
        S.compare(4, 6, std::string("Exif\0\0", 6)) != 0)
      return false;
    if (S.compare(TiffBase, 4, "MM\x00\x2A", 4) == 0) BigEndian = true;
    else if (S.compare(TiffBase, 4, "II\x2A\x00", 4) == 0) BigEndian = false;
    else return false;
    return true;
  }

  std::uint32_t Ifd0() const { return Get(S, TiffBase + 4, 4, BigEndian); }

  // The entries of the directory at TIFF offset Offset (0-based indexes of
  // the entries in S); empty when it does not lie inside.
  std::vector<std::size_t> Entries(std::uint32_t Offset) const {
    std::vector<std::size_t> Out;
    const std::size_t At = TiffBase + Offset;
    if (Offset < 8 || At + 2 > S.size()) return Out;
    const std::size_t N = Get(S, At, 2, BigEndian);
    if (At + 2 + 12 * N + 4 > S.size()) return Out;
    for (std::size_t I = 0; I < N; ++I) Out.push_back(At + 2 + 12 * I);
    return Out;
  }
  // The index of the next-directory offset of the directory at Offset.
  std::size_t NextLink(std::uint32_t Offset) const {
    const std::size_t At = TiffBase + Offset;
    return At + 2 + 12 * Get(S, At, 2, BigEndian);
  }

  std::uint16_t Tag(std::size_t E) const { return static_cast<std::uint16_t>(Get(S, E, 2, BigEndian)); }
  std::uint16_t Type(std::size_t E) const { return static_cast<std::uint16_t>(Get(S, E + 2, 2, BigEndian)); }
  std::uint32_t Count(std::size_t E) const { return Get(S, E + 4, 4, BigEndian); }
  // A single SHORT or LONG value; -1 for anything else.
  std::int64_t Number(std::size_t E) const {
    if (Count(E) != 1) return -1;
    if (Type(E) == TypeShort) return Get(S, E + 8, 2, BigEndian);
    if (Type(E) == TypeLong) return Get(S, E + 8, 4, BigEndian);
    return -1;
  }
  bool SetNumber(std::size_t E, std::int64_t Value) {
    return PatchSizeField(S, static_cast<std::int64_t>(E) + 9, Value, BigEndian);
  }
  void SetText(std::size_t E, const std::string& Text) {
    if (Type(E) != TypeAscii) return;
    const std::int64_t N = Count(E);
    const std::int64_t Pos = N <= 4 ? static_cast<std::int64_t>(E) + 9
                                    : static_cast<std::int64_t>(TiffBase + Get(S, E + 8, 4, BigEndian)) + 1;
    OverwriteStringField(S, Pos, N, Text);
  }
  void PutLong(std::size_t At, std::uint32_t V) { Put(S, At, V, 4, BigEndian); }

  std::string& S;
  bool BigEndian = false;
};
}  // namespace

namespace {
// True when an Exif segment has the tags that a JPEG's Exif data must have:
// the resolution and YCbCrPositioning in IFD0, the versions, the components,
// the colour space and the picture size in the Exif directory.
bool HasJpegExifTags(std::string Segment) {
  TExifPatcher P(Segment);
  if (!P.Open()) return false;
  const auto Has = [&](const std::vector<std::size_t>& Dir, std::initializer_list<std::uint16_t> Tags) {
    return std::all_of(Tags.begin(), Tags.end(), [&](std::uint16_t Tag) {
      return std::any_of(Dir.begin(), Dir.end(), [&](std::size_t E) { return P.Tag(E) == Tag; });
    });
  };
  const std::vector<std::size_t> Main = P.Entries(P.Ifd0());
  if (!Has(Main, {0x011A, 0x011B, 0x0128, 0x0213})) return false;
  for (const std::size_t E : Main)
    if (P.Tag(E) == 0x8769 && P.Count(E) == 1 && (P.Type(E) == TypeLong || P.Type(E) == TypeIfd))
      return Has(P.Entries(Get(Segment, E + 8, 4, P.BigEndian)), {0x9000, 0x9101, 0xA000, 0xA001, 0xA002, 0xA003});
  return false;
}

// The Exif segment of a JPEG output: the kept one, except that Exif data
// from a PNG or Photoshop file that lacks what a JPEG's Exif data must
// have is repacked as a TIFF's is, which adds it.
std::string ExifSegmentForJpeg(const TimgData& Data) {
  std::string Exif = KeptExifSegment(Data);
  if (!Data.FExifFromOtherFormat || Exif.empty() || HasJpegExifTags(Exif)) return Exif;
  constexpr std::size_t Header = TiffBase + 8;
  const bool BigEndian = Exif.compare(TiffBase, 2, "MM") == 0;
  const std::string Repacked =
      ExifSegmentFromTiff(Exif.substr(Header), BigEndian, Get(Exif, TiffBase + 4, 4, BigEndian));
  return Repacked.empty() ? Exif : Repacked;
}
}  // namespace

namespace {
void PatchExif(std::string& Segment, const TJpegOutputInfo& Info, const std::function<const std::string&()>& Thumbnail) {
  TExifPatcher P(Segment);
  if (!P.Open()) return;
  auto PatchSize = [&](std::size_t E, std::int32_t V) {
    if (V > 0 && P.Number(E) > 0) P.SetNumber(E, V);
  };

  // IFD0: the program's name, the main picture's size, upright.
  const std::uint32_t Ifd0 = P.Ifd0();
  const std::vector<std::size_t> Main = P.Entries(Ifd0);
  std::uint32_t ExifIfd = 0;
  for (const std::size_t E : Main) {
    switch (P.Tag(E)) {
      case TagSoftware:
        if (!Info.Software.empty()) P.SetText(E, Info.Software);
        break;
      case TagOrientation:
        if (Info.Upright && P.Number(E) >= 0) P.SetNumber(E, 1);
        break;
      case 0x0100: case 0xA002: PatchSize(E, Info.Width); break;
      case 0x0101: case 0xA003: PatchSize(E, Info.Height); break;
      case 0x8769:
        if (P.Number(E) > 0 || (P.Type(E) == TypeIfd && P.Count(E) == 1))
          ExifIfd = Get(Segment, E + 8, 4, P.BigEndian);
        break;
      default: break;
    }
  }
  if (ExifIfd != 0 && ExifIfd != Ifd0)
    for (const std::size_t E : P.Entries(ExifIfd)) {
      if (P.Tag(E) == 0xA002) PatchSize(E, Info.Width);
      if (P.Tag(E) == 0xA003) PatchSize(E, Info.Height);
    }

  // IFD1, the thumbnail: replaced by the output's own, or left out.
  if (!Main.empty()) {
    const std::size_t Link = P.NextLink(Ifd0);
    const std::uint32_t Ifd1 = Get(Segment, Link, 4, P.BigEndian);
    const std::vector<std::size_t> Thumb = Ifd1 != 0 && Ifd1 != Ifd0 ? P.Entries(Ifd1) : std::vector<std::size_t>();
    if (Ifd1 != 0) {
      std::int64_t Offset = -1, Length = -1;
      std::size_t OffsetEntry = 0, LengthEntry = 0;
      for (const std::size_t E : Thumb) {
        if (P.Tag(E) == TagThumbOffset) { Offset = P.Number(E); OffsetEntry = E; }
        if (P.Tag(E) == TagThumbLength) { Length = P.Number(E); LengthEntry = E; }
        if (P.Tag(E) == TagOrientation && Info.Upright && P.Number(E) >= 0) P.SetNumber(E, 1);
      }
      const std::size_t TiffSize = Segment.size() - TiffBase;
      const bool Known = Offset >= 8 && Length > 0 && static_cast<std::size_t>(Offset + Length) <= TiffSize &&
                         TiffBase + Ifd1 < TiffBase + static_cast<std::size_t>(Offset);
      const std::size_t OldAt = TiffBase + static_cast<std::size_t>(std::max<std::int64_t>(Offset, 0));
      const std::size_t OldEnd = Known ? OldAt + static_cast<std::size_t>(Length) : Segment.size();
      // The old picture is cut off when nothing but padding follows it: a
      // few bytes of any kind, or zero bytes up to the segment's end (some
      // cameras fill the segment to 64 KB that way).
      const bool OnlyPadding =
          Known && (Segment.size() - OldEnd <= 16 ||
                    std::all_of(Segment.begin() + static_cast<std::ptrdiff_t>(OldEnd), Segment.end(),
                                [](char C) { return C == '\0'; }));
      if (OnlyPadding && static_cast<std::size_t>(Ifd0) < static_cast<std::size_t>(Offset))
        Segment.resize(OldAt);
      const std::string& Fresh = Known ? Thumbnail() : Info.Thumbnail;
      const std::size_t NewSize = Fresh.size();
      bool Written = false;
      if (NewSize > 0 && Known) {
        if (Segment.size() + NewSize - 2 <= MaxSegmentLength) {
          // After everything else.
          const std::size_t NewOffset = Segment.size() - TiffBase;
          Written = P.SetNumber(OffsetEntry, static_cast<std::int64_t>(NewOffset)) &&
                    P.SetNumber(LengthEntry, static_cast<std::int64_t>(NewSize));
          if (Written) Segment += Fresh;
        } else if (Segment.size() >= OldEnd && NewSize <= static_cast<std::size_t>(Length)) {
          // The old picture's place, with data after it that must stay where
          // it is: the new one goes there and the rest of the place is cleared.
          Written = P.SetNumber(LengthEntry, static_cast<std::int64_t>(NewSize));
          if (Written) {
            Segment.replace(OldAt, NewSize, Fresh);
            std::fill(Segment.begin() + static_cast<std::ptrdiff_t>(OldAt + NewSize),
                      Segment.begin() + static_cast<std::ptrdiff_t>(OldEnd), '\0');
          }
        }
      }
      if (!Written) {
        P.PutLong(Link, 0);  // no thumbnail directory any more
        // Nor the old picture, wherever it stays.
        if (Known && Segment.size() >= OldEnd)
          std::fill(Segment.begin() + static_cast<std::ptrdiff_t>(OldAt),
                    Segment.begin() + static_cast<std::ptrdiff_t>(OldEnd), '\0');
      }
    }
  }
  Put(Segment, 2, static_cast<std::uint32_t>(Segment.size() - 2), 2, true);
}

// Info's thumbnail, made the first time it is asked for when Info has none.
class TThumbnailOnce {
 public:
  explicit TThumbnailOnce(const TJpegOutputInfo& Info) : FInfo(Info) {}
  const std::string& operator()() {
    if (!FInfo.Thumbnail.empty() || !FInfo.MakeThumbnail) return FInfo.Thumbnail;
    if (!FMade) FMade = FInfo.MakeThumbnail();
    return *FMade;
  }

 private:
  const TJpegOutputInfo& FInfo;
  std::optional<std::string> FMade;
};
}  // namespace

void PatchExifForOutput(std::string& Segment, const TJpegOutputInfo& Info) {
  TThumbnailOnce Thumbnail(Info);
  PatchExif(Segment, Info, std::ref(Thumbnail));
}

std::string JpegWithIcc(const std::string& Jpeg, const std::string& Icc) {
  if (Icc.empty() || Jpeg.size() < 4 || ByteAt(Jpeg, 0) != 0xFF || ByteAt(Jpeg, 1) != 0xD8) return Jpeg;
  std::size_t At = 2;
  if (ByteAt(Jpeg, 2) == 0xFF && ByteAt(Jpeg, 3) == MarkerApp0 && Jpeg.size() >= 6) {
    const std::size_t Length = 256u * ByteAt(Jpeg, 4) + ByteAt(Jpeg, 5);
    if (Length >= 2 && 4 + Length <= Jpeg.size()) At = 4 + Length;
  }
  std::string Out = Jpeg.substr(0, At);
  Out += Icc;
  Out.append(Jpeg, At, std::string::npos);
  return Out;
}

std::string JpegWithMetadata(const TimgData& Data, const std::string& Jpeg, const TJpegOutputInfo& Info) {
  if (Jpeg.size() < 4 || ByteAt(Jpeg, 0) != 0xFF || ByteAt(Jpeg, 1) != 0xD8)
    throw EStreamError("The picture to put metadata into is not a JPEG file");
  TThumbnailOnce Thumbnail(Info);
  std::string Exif = ExifSegmentForJpeg(Data);
  if (!Exif.empty()) PatchExif(Exif, Info, std::ref(Thumbnail));
  std::string Head("\xFF\xD8", 2);
  Head += LeadingSegment(Data, Exif);
  Head += XmpSegmentsForOutput(Data.FXmpSegments, TXmpPicture{Info.Width, Info.Height, Info.Upright});
  Head += Info.Icc;
  Head += PhotoshopForOutput(WholeSegmentBytes(Data.FIptcSection), std::ref(Thumbnail));
  Head += WholeSegmentBytes(Data.FCommentSection);
  Head.append(Jpeg, EncoderSegmentsEnd(Jpeg), std::string::npos);
  return Head;
}
