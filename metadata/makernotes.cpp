// The maker-note decoder: the choice of table by make and the walk of the
// maker note's directory.
#include "makernotes.h"

#include <algorithm>
#include <exception>

#include "exiftags.h"
#include "makertables.h"

const std::string MakerNoteErrorPrefix = "Error Detected = ";

namespace {

// What the walk of one maker note may copy out of its data: a real maker
// note holds its values once; a note whose entries point at the same large
// value over and over is broken or hostile, and its walk ends there.
constexpr std::int64_t ValueBytesSlack = 1 << 16;

bool BeginsWith(const std::string& S, const char* Prefix) {
  return S.compare(0, std::char_traits<char>::length(Prefix), Prefix) == 0;
}

std::string UpperAscii(std::string S) {
  for (char& C : S)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 32);
  return S;
}

// The character right after the model's first blank, or its first
// character when it has none; 0 when there is no such character.
char ModelLetter(const std::string& Model) {
  const std::size_t Blank = Model.find(' ');
  if (Blank == std::string::npos) return Model.empty() ? '\0' : Model[0];
  return Blank + 1 < Model.size() ? Model[Blank + 1] : '\0';
}

// A failure that ends the walk of a maker note.
struct TWalkEnd {
  std::string Message;
};

// Restores a value when the scope ends, also after a failure.
template <typename T>
class TRestore {
 public:
  explicit TRestore(T& Ref) : FRef(Ref), FSaved(Ref) {}
  ~TRestore() { FRef = FSaved; }
  TRestore(const TRestore&) = delete;
  TRestore& operator=(const TRestore&) = delete;

 private:
  T& FRef;
  T FSaved;
};

}  // namespace

// ---------------------------------------------------------------------------
// TmsInfo

TmsInfo::TmsInfo(bool FromTiff, TImageInfo& Info)
    : FFromTiff(FromTiff),
      FInfo(&Info),
      FMakerNotePos(FromTiff ? Info.FMakerNotePos + 16 : Info.FMakerNotePos) {}

bool TmsInfo::DecodeMakerNote(TImageInfo& Info) {
  const std::string Make5 = UpperAscii(Info.FMake).substr(0, 5);
  const std::string& Note = Info.FMakerNoteData;
  const std::int32_t P = FMakerNotePos;

  std::span<const TTagEntry> Table;
  std::int32_t DirStart = 0, OffsetBase = 0;
  bool LittleEndian = false;
  if (Make5 == "NIKON") {
    const bool Newer = Info.FExifVersion > std::string("0210") ||
                       (Info.FExifVersion.empty() && ModelLetter(Info.FModel) == 'D' && FFromTiff);
    if (Newer) {
      Table = NikonMakerTags;
      DirStart = 18;
      OffsetBase = 9;
    } else if (BeginsWith(Note, "Nikon")) {
      Table = NikonEarlyMakerTags;
      DirStart = 8;
      OffsetBase = P;
    } else {
      Table = NikonMakerTags;
      DirStart = 0;
      OffsetBase = P - 8;
    }
  } else if (Make5 == "OLYMP") {
    Table = OlympusMakerTags;
    DirStart = 8;
    OffsetBase = P;
  } else if (Make5 == "CASIO") {
    if (BeginsWith(Note, "QVC")) {
      Table = CasioQvcMakerTags;
      DirStart = 6;
      OffsetBase = P - 2;
    } else {
      Table = CasioMakerTags;
      DirStart = 0;
      OffsetBase = P - 8;
    }
  } else if (Make5 == "FUJIF") {
    Table = FujiMakerTags;
    DirStart = 12;
    OffsetBase = 13;
    LittleEndian = true;
  } else if (Make5 == "CANON") {
    Table = CanonMakerTags;
    DirStart = 0;
    OffsetBase = P - 8;
  } else if (Make5 == "SEIKO") {
    Table = SeikoMakerTags;
    DirStart = 8;
    OffsetBase = P;
  } else if (Make5 == "SANYO") {
    Table = SanyoMakerTags;
    DirStart = 8;
    OffsetBase = P;
  } else if (Make5 == "MINOL") {
    Table = MinoltaMakerTags;
    DirStart = 0;
    OffsetBase = P - 8;
  } else {
    return false;
  }

  TRestore<bool> Order(Info.FBigEndian);
  if (LittleEndian) Info.FBigEndian = false;
  Info.ParseMakerNoteDirectory(Note, Table, DirStart, OffsetBase);
  return true;
}

void DecodeImageMakerNote(TImageInfo& Info) {
  TmsInfo Decoder(Info.FFromTiff, Info);
  Decoder.DecodeMakerNote(Info);
}

// ---------------------------------------------------------------------------
// The walk

void TImageInfo::ParseMakerNoteDirectory(const std::string& Data, std::span<const TTagEntry> Table,
                                         std::int32_t DirStart, std::int32_t OffsetBase) {
  const std::int64_t Size = static_cast<std::int64_t>(Data.size());
  const std::string& Exif = FBuffer;  // the Exif data stays the image's buffer
  const std::int64_t ExifSize = static_cast<std::int64_t>(Exif.size());
  const bool Store = FParseMode == 4 || FParseMode == 255;

  // Numbers of the maker note, in the walk's byte order; every caller has
  // checked that they lie inside Data.
  const auto Unsigned = [&Data, this](std::int64_t Pos, int Count) {
    std::uint32_t V = 0;
    for (int I = 0; I < Count; ++I) {
      const int K = FBigEndian ? I : Count - 1 - I;
      V = (V << 8) | static_cast<std::uint8_t>(Data[static_cast<std::size_t>(Pos - 1 + K)]);
    }
    return V;
  };
  const auto Inside = [](std::int64_t Pos, std::int64_t Count, std::int64_t Length) {
    return Pos >= 1 && Count >= 0 && Pos - 1 <= Length && Count <= Length - (Pos - 1);
  };

  try {
    const std::int64_t D = static_cast<std::int64_t>(DirStart) + 1;
    const std::int64_t B = D - OffsetBase + 1;
    if (!Inside(D, 2, Size)) throw TWalkEnd{"Maker note too short for its directory"};
    const std::int64_t Count = Unsigned(D, 2);
    const std::int64_t ValueBudget = 2 * (Size + ExifSize) + ValueBytesSlack;
    std::int64_t ValueBytes = 0;

    for (std::int64_t I = 0; I < Count; ++I) {
      const std::int64_t E = D + 2 + 12 * I;
      if (!Inside(E, 12, Size)) throw TWalkEnd{"Maker note entry " + std::to_string(I + 1) +
                                               " lies past the end of the maker note"};
      const auto Tag = static_cast<std::uint16_t>(Unsigned(E, 2));
      const auto Type = static_cast<std::uint16_t>(Unsigned(E + 2, 2));
      const std::int64_t N = Unsigned(E + 4, 4);
      const std::int64_t ValueSize = N * BytesPerFormat(Type);
      std::int64_t Pos = E + 8;
      if (ValueSize > 4) Pos = B + static_cast<std::int32_t>(Unsigned(E + 8, 4));

      // The value's bytes: in the maker note when they lie wholly inside it,
      // else at the same place in the Exif data, which holds the note at
      // FMakerNotePos (cut at its end; nothing when it starts outside).
      std::string Raw;
      if (Inside(Pos, ValueSize, Size)) {
        Raw = Data.substr(static_cast<std::size_t>(Pos - 1), static_cast<std::size_t>(ValueSize));
      } else {
        const std::int64_t X = Pos + FMakerNotePos - 1;
        if (X < 1 || X > ExifSize) continue;
        Raw = Exif.substr(static_cast<std::size_t>(X - 1),
                          static_cast<std::size_t>(std::min(ValueSize, ExifSize - X + 1)));
      }
      ValueBytes += static_cast<std::int64_t>(Raw.size());
      if (ValueBytes > ValueBudget) throw TWalkEnd{"Maker note values exceed its data"};

      const std::int32_t Index = FindTagIndex(Tag, Table);
      if (Index < 0) continue;
      const TTagEntry& Def = Table[static_cast<std::size_t>(Index)];
      if (SameText(Def.Name, "Skip")) continue;

      const bool Expand = Def.Expander != nullptr && DecodeValues;
      const bool Format = !Expand && Def.Formatter != nullptr && DecodeValues;
      // Without a callback only the first characters of the text are kept
      // (MakePrintable), so only those are made.
      const std::size_t Keep = (Expand || Format) ? std::string::npos : PrintableLimit;
      std::string T;
      if (Store) {
        // The first N bytes of the raw value in double quotes.
        auto Quoted = [&Raw](std::size_t N) {
          std::string Q(1, '"');
          Q.append(Raw, 0, N);
          Q += '"';
          return Q;
        };
        if (Type == 2) {
          const std::size_t Len = std::min(Raw.find('\0'), Raw.size());
          T = Quoted(std::min(Len, Keep));
        } else if (Type == 7) {
          T = Quoted(std::min(Raw.size(), Keep));
        } else {
          try {
            T = FormatTagValue(Raw, Type, Def.FormatStr,
                               DecodeValues ? CodeListOfTag(Tag, Table) : std::string());
          } catch (const std::exception&) {
            T = Quoted(std::min(Raw.size(), Keep));
          }
        }
      }

      std::string Value;
      if (Expand) {
        Def.Expander(*this, T);
        Value = T;  // the sub-tags hold the decoded parts
      } else if (Format) {
        Value = Def.Formatter(T);
      } else {
        Value = MakePrintable(T);
      }

      if (!Store) continue;
      TTagEntry Row = Def;
      Row.Value = std::move(Value);
      Row.RawBytes = std::move(Raw);
      Row.ValueType = Type;
      Row.Group = 1;
      Row.ValuePos = 0;
      Row.ByteSize = 0;
      try {
        AddTag(std::move(Row));
      } catch (...) {
        // A row that cannot be added is dropped.
      }
    }
  } catch (const TWalkEnd& End) {
    if (FParent) FParent->FErrorText = MakerNoteErrorPrefix + End.Message;
  } catch (const std::exception& Error) {
    if (FParent) FParent->FErrorText = MakerNoteErrorPrefix + Error.what();
  }
}

void TImageInfo::AddMakerSubTag(const std::string& Name, const std::string& Text,
                                std::uint16_t ValueType, std::uint16_t Tag) {
  if (FParseMode != 4 && FParseMode != 255) return;
  TTagEntry Row;
  Row.Group = 1;
  Row.Tag = Tag;
  Row.Name = Name;
  Row.Description = Name;
  Row.Value = Text;
  Row.RawBytes = Text;
  Row.ByteSize = static_cast<std::int32_t>(Text.size());
  Row.ValuePos = 0;
  Row.ValueType = ValueType;
  try {
    AddTag(std::move(Row));
  } catch (...) {
    // A row that cannot be added is dropped.
  }
}
