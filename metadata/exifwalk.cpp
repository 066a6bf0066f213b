// The EXIF part: the directory walker, the value decoding, the tag queries,
// the photo's date and the derived 35 mm focal length.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "bytes.h"
#include "exiftags.h"
#include "vg_errors.h"

// Joins the several values of one entry in FormatTagValue; a SHORT entry with a count of 3 gives
// text such as "1, 2, 3".
const std::string ValueSeparator = ", ";
const std::string ItemSeparator = ",";
// When false, the code lists and the row formatters are skipped. Values then keep their plain
// numbers, and every text goes through MakePrintable.
extern const bool DecodeValues = true;

namespace {

// What one image's walk may spend. A real photo walks a handful of
// directories a few levels deep, with a few hundred entries whose values
// fill the data once; a file that asks for far more is broken or hostile,
// and its walk ends there.
constexpr int MaxDirDepth = 16;
// FDirsWalked, FEntriesWalked and FValueBytes count across every directory of one image, not per
// directory. Each cap therefore bounds the whole walk.
constexpr int MaxDirsPerImage = 64;
constexpr std::int64_t MaxEntriesPerImage = 8192;
// The value budget in WalkDirectory is twice the data size plus these 64 KiB. A 100 000-byte
// buffer allows 265 536 value bytes in all.
constexpr std::int64_t ValueBytesSlack = 1 << 16;

// Bytes per item for each TIFF field type. 1 BYTE, 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL, 6 SBYTE,
// 7 UNDEFINED, 8 SSHORT, 9 SLONG, 10 SRATIONAL, 11 FLOAT, 12 DOUBLE. Index 0 stands for no type.
constexpr int FormatSizes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

bool IsIntegerType(std::int32_t T) {
  return T == 1 || T == 3 || T == 4 || T == 6 || T == 8 || T == 9;
}

// Unsigned accumulation of Count bytes in the byte order; the low 32 bits
// as a signed number.
std::int32_t BytesToInt(const char* P, std::size_t Count, bool BigEndian) {
  // Four bytes FF FF FF FF give 4294967295 unsigned, which this cast turns into -1.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(UnsignedAt(P, Count, BigEndian)));
}

// Gives "[Base:Start]", so Base 12 and Start 8 give "[12:8]". The brackets keep a search for
// "[1:23]" from matching inside "[11:23]".
std::string DirToken(std::int32_t Start, std::int32_t Base) {
  // Appended piece by piece: GCC 12 at -O3 takes the chain of + for an
  // overlapping copy and warns.
  std::string Token = "[";
  Token += std::to_string(Base);
  Token += ':';
  Token += std::to_string(Start);
  Token += ']';
  return Token;
}

// A decimal integer with optional leading blanks and sign, nothing after.
bool TryParseInt(const std::string& S, int& Value) {
  std::size_t I = 0;
  while (I < S.size() && S[I] == ' ') ++I;
  bool Negative = false;
  // Only the first character after the blanks may be a sign. "  -07" gives -7. A text of blanks or
  // of a sign alone fails at the next check.
  if (I < S.size() && (S[I] == '+' || S[I] == '-')) Negative = S[I++] == '-';
  if (I >= S.size()) return false;
  long V = 0;
  for (; I < S.size(); ++I) {
    if (S[I] < '0' || S[I] > '9') return false;
    V = V * 10 + (S[I] - '0');
    // Stopping above 10^9 keeps V and its later cast to int from overflowing. Any longer run of
    // digits fails rather than wraps.
    if (V > 1000000000L) return false;
  }
  Value = static_cast<int>(Negative ? -V : V);
  return true;
}

// One conversion of a format pattern: flags, width, precision, letter.
struct TConversion {
  std::size_t Begin = 0, End = 0;  // the conversion's text in the pattern
  bool LeftAlign = false;
  int Width = 0;
  int Precision = -1;
  char Letter = 0;
};

// The conversions of Pattern ("%%" excluded).
std::vector<TConversion> ParsePattern(const std::string& Pattern) {
  std::vector<TConversion> List;
  std::size_t I = 0;
  while (I < Pattern.size()) {
    if (Pattern[I] != '%') {
      ++I;
      continue;
    }
    if (I + 1 < Pattern.size() && Pattern[I + 1] == '%') {
      I += 2;
      continue;
    }
    TConversion C;
    C.Begin = I++;
    if (I < Pattern.size() && Pattern[I] == '-') {
      C.LeftAlign = true;
      ++I;
    }
    // The width takes digits only while it is below 1000, so it stays below 10000. A fifth digit
    // is read as the letter instead.
    while (I < Pattern.size() && Pattern[I] >= '0' && Pattern[I] <= '9' && C.Width < 1000)
      C.Width = C.Width * 10 + (Pattern[I++] - '0');
    if (I < Pattern.size() && Pattern[I] == '.') {
      ++I;
      C.Precision = 0;
      while (I < Pattern.size() && Pattern[I] >= '0' && Pattern[I] <= '9' && C.Precision < 1000)
        C.Precision = C.Precision * 10 + (Pattern[I++] - '0');
    }
    // A pattern that ends after "%", the flag or the digits has no letter.
    if (I >= Pattern.size()) throw EConvertError("Invalid format pattern");
    C.Letter = Pattern[I++];
    C.End = I;
    List.push_back(C);
  }
  return List;
}

// Fills with blanks up to the width, on the left unless "-" was given. Text already as long as the
// width is left unchanged.
std::string Pad(std::string Text, const TConversion& C) {
  if (static_cast<int>(Text.size()) < C.Width) {
    const std::string Fill(static_cast<std::size_t>(C.Width) - Text.size(), ' ');
    Text = C.LeftAlign ? Text + Fill : Fill + Text;
  }
  return Text;
}

std::string ApplyPattern(const std::string& Pattern, const TConversion& C,
                         const std::string& Piece) {
  std::string Out;
  // Copies the literal text around the conversion, turning each "%%" into one "%". "%s %%" with
  // "abc" gives "abc %".
  auto AppendLiteral = [&Out](const std::string& S, std::size_t From, std::size_t To) {
    for (std::size_t I = From; I < To; ++I) {
      Out += S[I];
      if (S[I] == '%' && I + 1 < To && S[I + 1] == '%') ++I;
    }
  };
  AppendLiteral(Pattern, 0, C.Begin);
  Out += Pad(Piece, C);
  AppendLiteral(Pattern, C.End, Pattern.size());
  return Out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Small helpers

int BytesPerFormat(int ValueType) {
  // Unknown types give 0, which FormatTagValue and WalkDirectory treat as a value with no bytes.
  return (ValueType >= 0 && ValueType <= 12) ? FormatSizes[ValueType] : 0;
}

std::string IntToText(std::int32_t Value) { return std::to_string(Value); }

std::string FractionText(std::int32_t Numerator, std::int32_t Denominator) {
  return std::to_string(Numerator) + "/" + std::to_string(Denominator);
}

std::string DecodeCodeList(const std::string& CodeList, const std::string& Value) {
  // CodeList has the form "0:Off,1:On". With Value " 1" the key ",1:" is found and "On" comes
  // back. The surrounding commas keep "1:" from matching inside "11:". A number missing from the
  // list gives an empty text.
  const std::string Key = "," + TrimBlanks(Value) + ":";
  const std::string List = "," + CodeList + ",";
  const std::size_t At = List.find(Key);
  if (At == std::string::npos) return {};
  const std::size_t From = At + Key.size();
  const std::size_t To = List.find(',', From);
  return List.substr(From, To - From);
}

std::string MakePrintable(const std::string& Text) {
  // Cuts the text to PrintableLimit characters. Only bytes below 0x20 become "."; bytes from 0x80
  // up stay as they are.
  std::string Out = Text.substr(0, PrintableLimit);
  for (char& C : Out)
    if (static_cast<unsigned char>(C) < 0x20) C = '.';
  return Out;
}

std::string FormatNumber(const std::string& Pattern, long double Value) {
  const std::vector<TConversion> List = ParsePattern(Pattern);
  // The pattern must hold exactly one conversion, with f or F as its letter.
  if (List.size() != 1) throw EConvertError("Format pattern needs one number: " + Pattern);
  const TConversion& C = List[0];
  if (C.Letter != 'f' && C.Letter != 'F')
    throw EConvertError("Format pattern cannot take a number: " + Pattern);
  // The width is applied by Pad, not by FormatFixed, and a missing precision means 2. "%6.1f" with
  // 3.14159 gives "   3.1".
  const std::string Piece = FormatFixed(Value, 0, C.Precision < 0 ? 2 : C.Precision);
  return ApplyPattern(Pattern, C, Piece);
}

std::string FormatText(const std::string& Pattern, const std::string& Text) {
  const std::vector<TConversion> List = ParsePattern(Pattern);
  if (List.size() != 1) throw EConvertError("Format pattern needs one text: " + Pattern);
  const TConversion& C = List[0];
  if (C.Letter != 's' && C.Letter != 'S')
    throw EConvertError("Format pattern cannot take a text: " + Pattern);
  std::string Piece = Text;
  // A precision cuts the text, so "%.3s" with "abcdef" gives "abc".
  if (C.Precision >= 0 && static_cast<std::size_t>(C.Precision) < Piece.size())
    Piece.resize(static_cast<std::size_t>(C.Precision));
  return ApplyPattern(Pattern, C, Piece);
}

std::int32_t RoundToInt32(long double Value) {
  // Non-finite values and those outside the long long range give 0.
  if (!std::isfinite(Value) || std::fabs(Value) >= 9.2233720368547758e18L) return 0;
  const long long R = std::llrint(Value);  // the default rounding: halves to even
  // Only the low 32 bits are kept, so 4294967297 gives 1.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<unsigned long long>(R)));
}

// ---------------------------------------------------------------------------
// TImageInfo: life and the visited-directory trace

TImageInfo::TImageInfo(TimgData* AParent, std::int32_t AParseMode)
    : FParent(AParent), FParseMode(AParseMode) {
  // The descriptions must exist before any row is fetched. Only the first call in a run does work,
  // so each further image costs nothing here.
  InitTagTables(true);
}

TImageInfo::~TImageInfo() = default;

void TImageInfo::ClearVisitedDirs() { FVisitedDirs.clear(); }

void TImageInfo::MarkDirVisited(std::int32_t Start, std::int32_t Base) {
  // The trace is one string of tokens, and DirVisited searches it as a substring. It grows until
  // ClearVisitedDirs.
  FVisitedDirs += DirToken(Start, Base);
}

bool TImageInfo::DirVisited(std::int32_t Start, std::int32_t Base) const {
  return FVisitedDirs.find(DirToken(Start, Base)) != std::string::npos;
}

// ---------------------------------------------------------------------------
// Value decoding

std::int32_t TImageInfo::RawToInt(const std::string& Raw) const {
  return BytesToInt(Raw.data(), Raw.size(), FBigEndian);
}

double TImageInfo::RawToFloat(const std::string& Raw, std::int32_t ValueType) const {
  // Integer types read all of Raw as one number through BytesToInt.
  if (IsIntegerType(ValueType)) return RawToInt(Raw);
  switch (ValueType) {
    case 5:
    case 10: {
      if (Raw.size() < 8) return 0;
      const long double N = BytesToInt(Raw.data(), 4, FBigEndian);
      const long double D = BytesToInt(Raw.data() + 4, 4, FBigEndian);
      // A zero denominator gives an infinity or a NaN, not an error.
      return static_cast<double>(N / D);
    }
    case 11: {
      if (Raw.size() < 4) return 0;
      const auto Bits = static_cast<std::uint32_t>(UnsignedAt(Raw.data(), 4, FBigEndian));
      float F;
      // The four bytes, put into host order, are the bit pattern of an IEEE single. Raw shorter
      // than the type needs gives 0.
      std::memcpy(&F, &Bits, 4);
      return F;
    }
    case 12: {
      if (Raw.size() < 8) return 0;
      const std::uint64_t Bits = UnsignedAt(Raw.data(), 8, FBigEndian);
      double D;
      std::memcpy(&D, &Bits, 8);
      return D;
    }
    default:
      return 0;
  }
}

std::string TImageInfo::FormatTagValue(const std::string& Raw, std::int32_t ValueType,
                                       const std::string& FmtStr,
                                       const std::string& CodeList) const {
  const int W = BytesPerFormat(ValueType);
  if (W == 0) return "0";
  // At most ValueLimit items are shown. Trailing bytes too few for one more item are ignored.
  const std::size_t K = std::min<std::size_t>(Raw.size() / static_cast<std::size_t>(W), ValueLimit);
  const bool UseCodes = DecodeValues && !CodeList.empty();
  std::string Text;
  for (std::size_t J = 0; J < K; ++J) {
    if (J > 0) Text += ValueSeparator;
    const char* P = Raw.data() + J * static_cast<std::size_t>(W);
    if (IsIntegerType(ValueType)) {
      const std::string Number = IntToText(BytesToInt(P, static_cast<std::size_t>(W), FBigEndian));
      Text += UseCodes ? DecodeCodeList(CodeList, Number) : Number;
    } else if (ValueType == 5 || ValueType == 10) {
      Text += FractionText(BytesToInt(P, 4, FBigEndian), BytesToInt(P + 4, 4, FBigEndian));
      if (UseCodes) Text += DecodeCodeList(CodeList, Text);
    } else if (ValueType == 11 || ValueType == 12) {
      Text += "-9999.99";
    } else {
      Text += "?";
    }
  }
  // A pattern with "%s" formats the whole joined text. Any other pattern formats one number from
  // RawToFloat, which reads only the first item. A RATIONAL of 28/10 with "%.1f" gives "2.8".
  if (!FmtStr.empty()) {
    if (FmtStr.find("%s") != std::string::npos)
      Text = FormatText(FmtStr, Text);
    else
      Text = FormatNumber(FmtStr, RawToFloat(Raw, ValueType));
  }
  return Text;
}

std::int32_t TImageInfo::AddTag(const TTagEntry& Row) { return AddTag(TTagEntry(Row)); }

std::int32_t TImageInfo::AddTag(TTagEntry&& Row) {
  // Rows with Tag 0 are not stored. The index of the last stored row comes back, or -1 on an empty
  // list.
  if (Row.Tag == 0) return FTagCount - 1;
  // Growing by TagListStep while fewer than two slots are free always leaves one spare slot past
  // FTagCount.
  if (FTagCount >= FTagCapacity - 1) {
    FTagCapacity += TagListStep;
    FTags.resize(static_cast<std::size_t>(FTagCapacity));
  }
  FTags[static_cast<std::size_t>(FTagCount)] = std::move(Row);
  ++FTagCount;
  return FTagCount - 1;
}

// ---------------------------------------------------------------------------
// The directory walk

void TImageInfo::ParseDirectory(std::int32_t Start, std::int32_t Base, std::int32_t Length,
                                std::int32_t Kind) {
  WalkDirectory(Start, Base, Length, Kind, 0);
}

void TImageInfo::FollowPointer(std::int32_t ValuePos, std::int32_t Base, std::int32_t Length,
                               std::int32_t Kind, int Depth) {
  // ValuePos is a 1-based position of the 4-byte offset field. S is the directory's 1-based
  // position, which must lie within 1..buffer size.
  if (!InBuffer(ValuePos, 4)) return;
  const std::int64_t S = static_cast<std::int64_t>(Base) + ReadLongAt(ValuePos);
  if (S < 1 || S > static_cast<std::int64_t>(FBuffer.size())) {
    // A pointer outside the data: the walk there would read nothing.
    if (FParent) FParent->FErrorText = IllegalDirectoryText;
    return;
  }
  const auto Start = static_cast<std::int32_t>(S);
  // Skipping a directory already on the trace stops pointer loops, such as a directory that points
  // to itself. The depth and count caps bound everything else.
  if (DirVisited(Start, Base)) return;
  if (Depth + 1 > MaxDirDepth || FDirsWalked >= MaxDirsPerImage) return;
  try {
    WalkDirectory(Start, Base, Length, Kind, Depth + 1);
  } catch (...) {
    // A failure inside a sub-directory ends that directory only.
  }
}

void TImageInfo::WalkDirectory(std::int32_t Start, std::int32_t Base, std::int32_t Length,
                               std::int32_t Kind, int Depth) {
  // Marking before the entries are read also catches a pointer back to this same directory from
  // its own entries.
  MarkDirVisited(Start, Base);
  ++FDirsWalked;
  const std::int64_t DataSize = static_cast<std::int64_t>(FBuffer.size());
  const std::int64_t N = InBuffer(Start, 2) ? ReadWordAt(Start) : -1;
  // The count, the 2-byte count word and 12 bytes for each entry must fit both the given length
  // bound and the buffer. With N of 10 that means 122 bytes.
  if (N < 0 ||
      static_cast<std::int64_t>(Start) + 2 + 12 * N >
          static_cast<std::int64_t>(Start) + Base + Length ||
      !InBuffer(Start, 2 + 12 * N)) {
    if (FParent) FParent->FErrorText = IllegalDirectoryText;
    return;
  }
  const std::int64_t ValueBudget = 2 * DataSize + ValueBytesSlack;

  for (std::int64_t I = 0; I < N; ++I) {
    if (++FEntriesWalked > MaxEntriesPerImage) return;
    const std::int64_t E = Start + 2 + 12 * I;
    const std::uint16_t Tag = ReadWordAt(E);
    const std::uint16_t Type = ReadWordAt(E + 2);
    const std::uint32_t Count = ReadCardinalAt(E + 4);
    // The size is kept as 64 bits, because a count near 2^32 times 8 bytes would overflow 32 bits.
    // A zero count or an unknown type gives 0 and skips the entry.
    const std::int64_t Size = static_cast<std::int64_t>(BytesPerFormat(Type)) * Count;
    if (Size == 0) continue;
    // Values of 4 bytes or less sit in the entry's own value field at E+8. Larger ones start at
    // Base plus the offset stored there. A SHORT with a count of 2 stays inline; one RATIONAL does
    // not.
    const std::int64_t Pos = Size <= 4 ? E + 8 : static_cast<std::int64_t>(Base) + ReadLongAt(E + 8);
    // A value that does not start inside the data gives no row.
    if (Pos < 1 || Pos > DataSize) continue;
    // The value is cut at the end of the data, and positions are 1-based. DataSize 100, Pos 95 and
    // Size 8 give 6 bytes.
    const std::int64_t Avail = std::min(Size, DataSize - Pos + 1);
    FValueBytes += Avail;
    if (FValueBytes > ValueBudget) return;
    std::string Raw = FBuffer.substr(static_cast<std::size_t>(Pos - 1),
                                     static_cast<std::size_t>(Avail));

    // Unknown tags come back as the Tag 0 row. They still reach the switch below, but are not
    // stored.
    TTagEntry Row = FetchTagDefinition(Tag, Kind);
    const bool Formatted = Row.Tag != 0 && Row.Formatter != nullptr && DecodeValues;

    // Without a formatter only the first PrintableLimit characters of a text
    // are kept, so only those are made.
    const std::size_t Keep = Formatted ? std::string::npos : PrintableLimit;
    std::string Text;
    if (Type == 2) {
      // ASCII drops a single trailing NUL. UNDEFINED below is cut at its first NUL and quoted. The
      // closing quote is added only when Keep did not cut it.
      const std::size_t Len = Raw.size() - ((!Raw.empty() && Raw.back() == '\0') ? 1 : 0);
      Text.assign(Raw, 0, std::min(Len, Keep));
    } else if (Type == 7) {
      const std::size_t Len = std::min(Raw.find('\0'), Raw.size());
      Text = "\"";
      Text.append(Raw, 0, std::min(Len, Keep));
      if (Len < Keep) Text += '"';
    } else {
      Text = FormatTagValue(Raw, Type, Row.FormatStr, Row.CodeList);
    }
    if (Formatted)
      Text = Row.Formatter(Text);
    else
      Text = MakePrintable(Text);
    // This replaces the formatter's text. It uses the raw bytes, skipping the 8-byte
    // character-code prefix and the last byte, so 20 bytes give bytes 8..18 trimmed.
    if (Tag == 0x9286)  // UserComment: without its character-code prefix and last byte
      Text = Raw.size() > 9 ? TrimBlanks(Raw.substr(8, Raw.size() - 9)) : std::string();

    const auto ValuePos32 = static_cast<std::int32_t>(Pos);
    const auto Field32 = static_cast<std::int32_t>(E + 8);
    switch (Tag) {
      case 0x010F: FMake = Text.substr(0, 32); break;
      case 0x0110: FModel = Text.substr(0, 40); break;
      case 0x9000: FExifVersion = Raw.substr(0, 6); break;
      // Both tags set the same fields, so the entry walked last wins. The Pos fields hold the
      // entry's value field, not the value itself.
      case 0x0100:
      case 0xA002:
        FWidth = RoundToInt32(RawToFloat(Raw, Type));
        FWidthPos = Field32;
        break;
      case 0x0101:
      case 0xA003:
        FHeight = RoundToInt32(RawToFloat(Raw, Type));
        FHeightPos = Field32;
        break;
      case 0x0132: FDateTimePos = ValuePos32; break;
      case 0x9003: FDateTimeOriginalPos = ValuePos32; break;
      case 0x9004: FDateTimeDigitizedPos = ValuePos32; break;
      // Exif, SubIFD and interoperability pointers are walked with the main table, and the GPS
      // pointer with the GPS table. A pointer entry is itself stored too, when its tag has a row.
      case 0x8769:
      case 0x014A:
      case 0xA005:
        FollowPointer(ValuePos32, Base, Length, MainDirectoryKind, Depth);
        break;
      case 0x8825:
        FollowPointer(ValuePos32, Base, Length, GpsDirectoryKind, Depth);
        break;
      case 0x927C:
        FMakerNoteData = Raw;
        FMakerNotePos = ValuePos32;
        // The hook runs while the walk is still going on. Rows after this entry, and those of
        // directories not yet walked, are not in the list when it runs.
        if (MakerNoteDecoder) MakerNoteDecoder(*this);
        break;
      default:
        break;
    }

    if (Row.Tag == 0) continue;
    Row.Value = std::move(Text);
    // ByteSize counts the bytes actually read, which can be fewer than the entry declares when the
    // data ends early.
    Row.ByteSize = static_cast<std::int32_t>(Raw.size());
    Row.RawBytes = std::move(Raw);
    Row.ValuePos = ValuePos32;
    Row.ValueType = Type;
    try {
      AddTag(std::move(Row));
    } catch (...) {
      // A row that cannot be added is dropped.
    }
  }
}

// ---------------------------------------------------------------------------
// Queries

std::int32_t TImageInfo::IndexOfTag(const std::string& Name) const {
  for (std::int32_t I = 0; I < FTagCount; ++I)
    if (SameText(FTags[static_cast<std::size_t>(I)].Name, Name)) return I;
  return -1;
}

std::string TImageInfo::TagValueByName(const std::string& Name) const {
  const std::int32_t I = IndexOfTag(Name);
  return I < 0 ? std::string() : FTags[static_cast<std::size_t>(I)].Value;
}

TTagEntry TImageInfo::GetTagByName(const std::string& Name) const {
  const std::int32_t I = IndexOfTag(Name);
  return I < 0 ? EmptyTagEntry : FTags[static_cast<std::size_t>(I)];
}

bool TImageInfo::NextTagOfGroup(std::int32_t Group, TTagEntry& Row) {
  // Row is reset first, so a false result leaves it as EmptyTagEntry.
  Row = EmptyTagEntry;
  // FIterPos carries over between calls. A scan for another group goes on from where the last one
  // stopped and skips the rows before it.
  while (FIterPos < FTagCount && FTags[static_cast<std::size_t>(FIterPos)].Group != Group)
    ++FIterPos;
  if (FIterPos >= FTagCount) return false;
  Row = FTags[static_cast<std::size_t>(FIterPos)];
  ++FIterPos;
  return true;
}

double TImageInfo::GetTagNumber(const std::string& Name) const {
  const std::int32_t I = IndexOfTag(Name);
  if (I < 0) return 0;
  const TTagEntry& Row = FTags[static_cast<std::size_t>(I)];
  // The number comes from the raw bytes, not from the formatted text. A row with no raw bytes,
  // such as the derived 35 mm one, gives 0.
  return RawToFloat(Row.RawBytes, Row.ValueType);
}

std::int32_t TImageInfo::GetTagInteger(const std::string& Name) const {
  // Halves go to even, so 2.5 gives 2 and 3.5 gives 4.
  return RoundToInt32(GetTagNumber(Name));
}

// ---------------------------------------------------------------------------
// Dates

TDateTime TImageInfo::ParseExifDate(const std::string& Text) {
  // The text is read as "YYYY:MM:DD HH:MM:SS". The separator characters are not checked. An
  // impossible date, such as month 13, also gives 0, which callers take to mean no date.
  if (Text.size() < 19) return 0;
  int Year, Month, Day, Hour, Minute, Second;
  if (!TryParseInt(Text.substr(0, 4), Year) || !TryParseInt(Text.substr(5, 2), Month) ||
      !TryParseInt(Text.substr(8, 2), Day) || !TryParseInt(Text.substr(11, 2), Hour) ||
      !TryParseInt(Text.substr(14, 2), Minute) || !TryParseInt(Text.substr(17, 2), Second))
    return 0;
  TDateTime Value = 0;
  if (!TryEncodeDateTime(Year, Month, Day, Hour, Minute, Second, 0, Value)) return 0;
  return Value;
}

TDateTime TImageInfo::ReadDateAt(std::int32_t Pos) const {
  if (FParent == nullptr || FParent->FExifSection == nullptr || Pos < 1) return 0;
  const std::string& Data = FParent->FExifSection->Data;
  if (static_cast<std::size_t>(Pos) > Data.size()) return 0;
  // Positions are 1-based. Fewer than 19 characters left makes ParseExifDate return 0.
  return ParseExifDate(Data.substr(static_cast<std::size_t>(Pos - 1), 19));
}

TDateTime TImageInfo::GetImageDate() const {
  // Only the first recorded position is tried. If its text cannot be parsed, the result is 0 with
  // no fallback to the other two.
  if (FDateTimePos > 0) return ReadDateAt(FDateTimePos);
  if (FDateTimeOriginalPos > 0) return ReadDateAt(FDateTimeOriginalPos);
  if (FDateTimeDigitizedPos > 0) return ReadDateAt(FDateTimeDigitizedPos);
  return 0;
}

// ---------------------------------------------------------------------------
// The derived 35 mm focal length

void TImageInfo::AddFocalLength35() {
  // A 35 mm value already in the list, read from the file or added before, is left alone. This
  // stops a second row.
  if (IndexOfTag("FocalLengthin35mmFilm") >= 0) return;
  std::int32_t Unit = GetTagInteger("FocalPlaneResolutionUnit");
  // GetTagInteger gives 0 for a missing tag, so this also covers a FocalPlaneResolutionUnit that
  // is absent.
  if (Unit <= 0) Unit = GetTagInteger("ResolutionUnit");
  long double MmPerUnit;
  // Unit 2 is inches and unit 3 is centimetres, giving millimetres per unit.
  if (Unit == 2)
    MmPerUnit = 25.4L;
  else if (Unit == 3)
    MmPerUnit = 10.0L;
  else
    return;
  const long double F = GetTagNumber("FocalLength");
  // A focal length of 0/0 is no focal length either.
  if (F == 0 || !std::isfinite(F)) return;
  const std::int32_t X = GetTagInteger("FocalPlaneXResolution");
  const std::int32_t Y = GetTagInteger("FocalPlaneYResolution");
  // The sensor side in mm is pixels times mm per unit divided by pixels per unit. A missing
  // resolution gives 0, and the check below then ends the method.
  const long double W = X > 0 ? FWidth * MmPerUnit / X : 0.0L;
  const long double H = Y > 0 ? FHeight * MmPerUnit / Y : 0.0L;
  if (W * H <= 0) return;
  // 43.2666 is the diagonal of a 36 x 24 mm frame. A 24 x 16 mm sensor, from 3600 x 2400 px at
  // 1500 px/cm, has a 28.84 mm diagonal. That is a factor of 1.5, so 50 mm gives "75.00".
  const long double Factor = 43.26661531L / std::sqrt(W * W + H * H);
  const long double Focal35 = Factor * F;

  const std::int32_t Index = FindExifTableRow("FocalLengthIn35mmFilm");
  if (Index < 0) return;
  // The row is copied from the table and given the text value alone. RawBytes stays empty, so
  // GetTagNumber of it gives 0.
  TTagEntry Row = ExifTagTable[static_cast<std::size_t>(Index)];
  Row.Value = FormatFixed(Focal35, 5, 2);
  Row.RawBytes.clear();
  Row.FormatStr = "%s mm";
  Row.ValueType = 10;
  Row.Group = 0;
  Row.ValuePos = 0;
  AddTag(Row);
}
