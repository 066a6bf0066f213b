/*
 * Writes and reads the tagged binary format of component streams: a signature, then per component
 * its class name, its name, its properties up to a vaNull, and its children up to another vaNull.
 * Each value is a one-byte TValueType tag followed by little-endian payload. TWriter walks an
 * object's stream property lists, flattening owned objects into dotted paths (Outer.Inner) and
 * collections into nested lists. TReader resolves those paths through the same lists, checks each
 * 32-bit length against MaxLength and the bytes left, and limits nesting depth. Text crosses
 * between UTF-16 and UTF-8 with '?' for ill-formed input.
 */
#include "vg_typedstream.h"
#include "vg_text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Nesting of lists, collections and child components that a reader follows
// before it gives up on the bytes.
constexpr int MaxDepth = 200;

// Written and compared as exactly four bytes, never with its terminating zero.
const char* const Signature = "TPF0";

// Stores the low Bytes bytes of V, least significant first; higher bytes are dropped, so PutLE(P,
// 0x1234, 1) writes only 0x34.
void PutLE(std::uint8_t* P, std::uint64_t V, int Bytes) {
  for (int i = 0; i < Bytes; ++i) P[i] = static_cast<std::uint8_t>(V >> (8 * i));
}

// The result is zero-extended, so callers cast to a signed type of the same width to recover the
// sign (0xFF as int8_t is -1).
std::uint64_t GetLE(const std::uint8_t* P, int Bytes) {
  std::uint64_t V = 0;
  for (int i = 0; i < Bytes; ++i) V |= static_cast<std::uint64_t>(P[i]) << (8 * i);
  return V;
}

// vaInt64 is left out because only these three tags fit the 32-bit ReadInteger. Readers that also
// take vaInt64 test for it themselves.
bool IsIntegerType(TValueType T) { return T == vaInt8 || T == vaInt16 || T == vaInt32; }

// One code point becomes one to four UTF-8 bytes. For example, U+00E9 takes the second branch:
// 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
void AppendUtf8(std::string& S, char32_t C) {
  if (C < 0x80) {
    S += static_cast<char>(C);
  } else if (C < 0x800) {
    S += static_cast<char>(0xC0 | (C >> 6));
    S += static_cast<char>(0x80 | (C & 0x3F));
  } else if (C < 0x10000) {
    S += static_cast<char>(0xE0 | (C >> 12));
    S += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    S += static_cast<char>(0x80 | (C & 0x3F));
  } else {
    S += static_cast<char>(0xF0 | (C >> 18));
    S += static_cast<char>(0x80 | ((C >> 12) & 0x3F));
    S += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    S += static_cast<char>(0x80 | (C & 0x3F));
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// 80-bit extended

void ExtendedToBytes(long double V, std::uint8_t (&B)[10]) {
  // Builds the 80-bit extended layout: a 64-bit significand with an explicit integer bit, a 15-bit
  // exponent biased by 16383, and the sign in the top bit. Zero leaves both fields 0 and keeps
  // only the sign, so -0.0 survives.
  std::uint64_t Significand = 0;
  unsigned Exponent = 0;
  const bool Negative = std::signbit(V);
  if (std::isnan(V)) {
    Exponent = 0x7FFF;
    Significand = 0xC000000000000000ull;  // quiet NaN
  } else if (std::isinf(V)) {
    Exponent = 0x7FFF;
    Significand = 0x8000000000000000ull;
  } else if (V != 0) {
    const long double A = std::fabs(V);
    int E = 0;
    const long double M = std::frexp(A, &E);  // A = M * 2^E, 0.5 <= M < 1
    // frexp gives 0.5 <= M < 1, but the format counts from 1 <= significand < 2, hence E - 1. For
    // V = 1, frexp gives M = 0.5 and E = 1, so Biased = 16383 and Significand = 2^63.
    const int Biased = E - 1 + 16383;
    // Magnitudes beyond the largest exponent the field holds are stored as infinity with their
    // sign.
    if (Biased >= 0x7FFF) {
      Exponent = 0x7FFF;
      Significand = 0x8000000000000000ull;
    } else if (Biased >= 1) {
      Exponent = static_cast<unsigned>(Biased);
      // ldexp(M, 64) lies in [2^63, 2^64), so it fits the 64 bits and its top bit, the explicit
      // integer bit, is set.
      Significand = static_cast<std::uint64_t>(std::ldexp(M, 64));
    } else {
      // Denormal: A = Significand * 2^(1 - 16383 - 63).
      Significand = static_cast<std::uint64_t>(std::ldexp(A, 16382 + 63));
    }
  }
  // Bytes 0..7 hold the significand little-endian; bytes 8..9 hold the exponent with the sign in
  // bit 15.
  PutLE(B, Significand, 8);
  const unsigned SignExp = Exponent | (Negative ? 0x8000u : 0u);
  B[8] = static_cast<std::uint8_t>(SignExp);
  B[9] = static_cast<std::uint8_t>(SignExp >> 8);
}

// Reverses ExtendedToBytes by the same field layout.
long double BytesToExtended(const std::uint8_t (&B)[10]) {
  const std::uint64_t Significand = GetLE(B, 8);
  const unsigned SignExp = B[8] | (static_cast<unsigned>(B[9]) << 8);
  const bool Negative = (SignExp & 0x8000u) != 0;
  const int Exponent = static_cast<int>(SignExp & 0x7FFFu);
  long double R;
  // With exponent 0x7FFF, shifting out the integer bit leaves any fraction bits: none means
  // infinity, any means NaN. Exponent 0 is a denormal scaled by 2^(1 - 16383 - 63). Otherwise the
  // significand is an integer times 2^(E - 16383 - 63), so 2^63 with E = 16383 gives 1.
  if (Exponent == 0x7FFF)
    R = (Significand << 1) == 0 ? std::numeric_limits<long double>::infinity()
                                : std::numeric_limits<long double>::quiet_NaN();
  else if (Exponent == 0)
    R = std::ldexp(static_cast<long double>(Significand), -16382 - 63);
  else
    R = std::ldexp(static_cast<long double>(Significand), Exponent - 16383 - 63);
  // The sign is applied last, so a stored negative zero returns as -0.0.
  return Negative ? -R : R;
}

// ---------------------------------------------------------------------------
// Text conversions

std::string WideToText(const std::u16string& S) {
  std::string R;
  R.reserve(S.size());
  for (std::size_t i = 0; i < S.size(); ++i) {
    const char16_t U = S[i];
    // A high surrogate followed by a low one joins into one code point. D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600, written as four bytes. A surrogate without its partner
    // becomes '?'.
    if (U >= 0xD800 && U <= 0xDBFF && i + 1 < S.size() && S[i + 1] >= 0xDC00 && S[i + 1] <= 0xDFFF) {
      const char32_t C = 0x10000 + ((static_cast<char32_t>(U) - 0xD800) << 10) + (S[i + 1] - 0xDC00);
      AppendUtf8(R, C);
      ++i;
    } else if (U >= 0xD800 && U <= 0xDFFF) {
      R += '?';
    } else {
      AppendUtf8(R, U);
    }
  }
  return R;
}

std::u16string TextToWide(const std::string& S) {
  std::u16string R;
  R.reserve(S.size());
  const auto* P = reinterpret_cast<const unsigned char*>(S.data());
  const std::size_t N = S.size();
  std::size_t i = 0;
  while (i < N) {
    const unsigned char B = P[i];
    int Len;
    char32_t C, Min;
    // The lead byte fixes the sequence length and the smallest code point it may carry (Min), so
    // overlong forms are caught below. For example, C0 80 decodes to 0, which is below Min 0x80.
    if (B < 0x80) {
      R += static_cast<char16_t>(B);
      ++i;
      continue;
    } else if ((B & 0xE0) == 0xC0) {
      Len = 2, C = B & 0x1F, Min = 0x80;
    } else if ((B & 0xF0) == 0xE0) {
      Len = 3, C = B & 0x0F, Min = 0x800;
    } else if ((B & 0xF8) == 0xF0) {
      Len = 4, C = B & 0x07, Min = 0x10000;
    } else {
      // A stray continuation byte, or F8..FF, cannot start a sequence, so it gives one '?' and
      // scanning moves on by one byte.
      R += u'?';
      ++i;
      continue;
    }
    // A truncated sequence, or a following byte that is not 10xxxxxx, fails. A failed sequence
    // yields one '?' and scanning resumes at its second byte, so E2 82 41 gives '?', '?', 'A'.
    bool Ok = i + Len <= N;
    for (int k = 1; Ok && k < Len; ++k) {
      if ((P[i + k] & 0xC0) != 0x80) Ok = false;
      else C = (C << 6) | (P[i + k] & 0x3F);
    }
    // Also rejected: overlong forms (C < Min), values past U+10FFFF, and encoded surrogates.
    if (!Ok || C < Min || C > 0x10FFFF || (C >= 0xD800 && C <= 0xDFFF)) {
      R += u'?';
      ++i;
      continue;
    }
    // Code points above U+FFFF become a surrogate pair: 0x1F600 - 0x10000 = 0xF600 splits into
    // D800 + 0x3D and DC00 + 0x200.
    if (C >= 0x10000) {
      C -= 0x10000;
      R += static_cast<char16_t>(0xD800 + (C >> 10));
      R += static_cast<char16_t>(0xDC00 + (C & 0x3FF));
    } else {
      R += static_cast<char16_t>(C);
    }
    i += static_cast<std::size_t>(Len);
  }
  return R;
}

// Linear search ignoring ASCII case. With duplicate names the first entry wins; nullptr when none
// matches.
const TPropertyInfo* TPropertyList::Find(const std::string& Name) const {
  for (const auto& P : Items)
    if (SameText(P.Name, Name)) return &P;
  return nullptr;
}

// ---------------------------------------------------------------------------
// TWriter

void TWriter::WriteBytes(const void* Data, std::int64_t Count) {
  // Zero or negative counts write nothing, so empty values need no special case. A short write
  // throws from WriteBuffer.
  if (Count > 0) FStream.WriteBuffer(Data, Count);
}

// Four-byte little-endian length; a value above 0xFFFFFFFF throws EWriteError before the length
// bytes go out.
void TWriter::WriteLength32(std::uint64_t Length) {
  if (Length > 0xFFFFFFFFull) throw EWriteError("Value too long for a stream");
  std::uint8_t B[4];
  PutLE(B, Length, 4);
  WriteBytes(B, 4);
}

void TWriter::WriteValue(TValueType Value) {
  const std::uint8_t B = Value;
  WriteBytes(&B, 1);
}

// Picks the smallest tag that holds Value: 100 takes vaInt8 and one byte, 1000 takes vaInt16 and
// E8 03, and 100000 takes vaInt32 and four bytes. Negative values go out two's complement through
// the int64 cast, so -1 is vaInt8 FF.
void TWriter::WriteInteger(std::int32_t Value) {
  std::uint8_t B[5];
  int Bytes;
  if (Value >= -128 && Value <= 127) {
    B[0] = vaInt8, Bytes = 1;
  } else if (Value >= -32768 && Value <= 32767) {
    B[0] = vaInt16, Bytes = 2;
  } else {
    B[0] = vaInt32, Bytes = 4;
  }
  PutLE(B + 1, static_cast<std::uint64_t>(static_cast<std::int64_t>(Value)), Bytes);
  WriteBytes(B, 1 + Bytes);
}

// Values in the int32 range go through WriteInteger, so vaInt64 appears only for values that need
// eight bytes.
void TWriter::WriteInt64(std::int64_t Value) {
  if (Value >= std::numeric_limits<std::int32_t>::min() && Value <= std::numeric_limits<std::int32_t>::max()) {
    WriteInteger(static_cast<std::int32_t>(Value));
    return;
  }
  std::uint8_t B[9];
  B[0] = vaInt64;
  PutLE(B + 1, static_cast<std::uint64_t>(Value), 8);
  WriteBytes(B, 9);
}

void TWriter::WriteQWord(std::uint64_t Value) {
  std::uint8_t B[9];
  B[0] = vaQWord;
  PutLE(B + 1, Value, 8);
  WriteBytes(B, 9);
}

// Always vaExtended with the 10-byte layout of ExtendedToBytes, whatever the width of long double
// here.
void TWriter::WriteFloat(long double Value) {
  std::uint8_t B[11];
  B[0] = vaExtended;
  std::uint8_t X[10];
  ExtendedToBytes(Value, X);
  std::memcpy(B + 1, X, 10);
  WriteBytes(B, 11);
}

// The float's bits are copied unchanged, NaN payloads included.
void TWriter::WriteSingle(float Value) {
  std::uint32_t Bits;
  std::memcpy(&Bits, &Value, 4);
  std::uint8_t B[5];
  B[0] = vaSingle;
  PutLE(B + 1, Bits, 4);
  WriteBytes(B, 5);
}

void TWriter::WriteCurrency(std::int64_t Value) {
  std::uint8_t B[9];
  B[0] = vaCurrency;
  PutLE(B + 1, static_cast<std::uint64_t>(Value), 8);
  WriteBytes(B, 9);
}

void TWriter::WriteDate(double Value) {
  std::uint64_t Bits;
  std::memcpy(&Bits, &Value, 8);
  std::uint8_t B[9];
  B[0] = vaDate;
  PutLE(B + 1, Bits, 8);
  WriteBytes(B, 9);
}

void TWriter::WriteBoolean(bool Value) { WriteValue(Value ? vaTrue : vaFalse); }

// Up to 255 bytes fit vaString with a one-byte length; longer values take vaLString with a
// four-byte length, so 300 bytes cost 1 + 4 + 300. The bytes are written as they are, with no text
// conversion.
void TWriter::WriteString(const std::string& Value) {
  if (Value.size() <= 255) {
    WriteValue(vaString);
    const std::uint8_t L = static_cast<std::uint8_t>(Value.size());
    WriteBytes(&L, 1);
  } else {
    WriteValue(vaLString);
    WriteLength32(Value.size());
  }
  WriteBytes(Value.data(), static_cast<std::int64_t>(Value.size()));
}

// Always a four-byte length, even for short text. The bytes are not checked here; ReadString
// replaces ill-formed sequences with '?'.
void TWriter::WriteUTF8String(const std::string& Value) {
  WriteValue(vaUTF8String);
  WriteLength32(Value.size());
  WriteBytes(Value.data(), static_cast<std::int64_t>(Value.size()));
}

// The length counts UTF-16 units, not bytes. Each unit goes out as two little-endian bytes, so
// u"ab" follows the tag as 02 00 00 00 61 00 62 00.
void TWriter::WriteUnits(TValueType Type, const std::u16string& Value) {
  WriteValue(Type);
  WriteLength32(Value.size());
  std::vector<std::uint8_t> B(Value.size() * 2);
  for (std::size_t i = 0; i < Value.size(); ++i) PutLE(B.data() + 2 * i, Value[i], 2);
  WriteBytes(B.data(), static_cast<std::int64_t>(B.size()));
}

void TWriter::WriteWideString(const std::u16string& Value) { WriteUnits(vaWString, Value); }

void TWriter::WriteUString(const std::u16string& Value) { WriteUnits(vaUString, Value); }

// The name uses WriteStr's one-byte length, so only its first 255 bytes are stored.
void TWriter::WriteIdent(const std::string& Value) {
  WriteValue(vaIdent);
  WriteStr(Value);
}

// A negative Count casts to a length above 0xFFFFFFFF, and WriteLength32 throws.
void TWriter::WriteBinary(const void* Data, std::int64_t Count) {
  WriteValue(vaBinary);
  WriteLength32(static_cast<std::uint64_t>(Count));
  WriteBytes(Data, Count);
}

void TWriter::WriteSet(const std::vector<std::string>& Elements) {
  WriteValue(vaSet);
  // An empty name would read as the end of the set.
  for (const auto& E : Elements)
    if (!E.empty()) WriteStr(E);
  // The empty name closes the set, and ReadSet stops at it.
  WriteStr("");
}

// A short string with a one-byte length and no tag. Only the first 255 bytes are written, so a
// 300-byte name is stored as its first 255.
void TWriter::WriteStr(const std::string& Value) {
  const std::size_t N = Value.size() < 255 ? Value.size() : 255;
  const std::uint8_t L = static_cast<std::uint8_t>(N);
  WriteBytes(&L, 1);
  WriteBytes(Value.data(), static_cast<std::int64_t>(N));
}

void TWriter::WriteSignature() { WriteBytes(Signature, 4); }

// The layout that ReadComponent and ReadComponentBody expect: class name, name, properties up to a
// vaNull, each non-null child in the same layout, then a vaNull. Writing applies no depth limit.
void TWriter::WriteComponent(const TComponent& Component) {
  WriteStr(Component.ClassName());
  WriteStr(Component.Name());
  WriteProperties(Component);
  WriteListEnd();
  for (const TComponent* Child : Component.Children())
    if (Child) WriteComponent(*Child);
  WriteListEnd();
}

// The signature comes once, before the root; children carry none.
void TWriter::WriteRootComponent(const TComponent& Component) {
  WriteSignature();
  WriteComponent(Component);
}

// A property whose Stored callback returns false is skipped; a property with no callback is always
// written. An object without a property list writes nothing.
void TWriter::WriteProperties(const TPersistent& Instance, const std::string& Prefix) {
  const TPropertyList* List = Instance.StreamProperties();
  if (!List) return;
  for (const TPropertyInfo& P : List->Items) {
    if (P.Stored && !P.Stored(Instance)) continue;
    WriteProperty(Instance, P, Prefix);
  }
}

void TWriter::WriteProperty(const TPersistent& Instance, const TPropertyInfo& P, const std::string& Prefix) {
  // Prefix is empty at the top level and ends in a dot inside owned objects, so property B of
  // owned object A is written as A.B, which ReadProperty splits on the dots.
  const std::string Path = Prefix + P.Name;
  // Owned objects are reached through their owner; writing never changes them.
  auto ObjectOf = [&]() { return P.Object(const_cast<TPersistent&>(Instance)); };
  switch (P.Kind) {
    // An owned object writes no name or value of its own; its properties appear flattened under
    // the dotted prefix. A null object writes nothing.
    case TPropertyKind::Object: {
      if (TPersistent* O = ObjectOf()) WriteProperties(*O, Path + ".");
      return;
    }
    // Written as the path, vaCollection, then one list per item holding its properties (paths
    // relative to the item), then a closing vaNull. No item index is written, though readers
    // accept one.
    case TPropertyKind::Collection: {
      auto* C = dynamic_cast<TCollection*>(ObjectOf());
      if (!C) return;
      WriteStr(Path);
      WriteValue(vaCollection);
      for (int i = 0; i < C->Count(); ++i) {
        WriteListBegin();
        WriteProperties(C->Item(i));
        WriteListEnd();
      }
      WriteListEnd();
      return;
    }
    default:
      break;
  }
  // Only value kinds reach here. Get must return the variant alternative the kind names, or
  // std::get throws std::bad_variant_access.
  const TPropertyValue V = P.Get(Instance);
  switch (P.Kind) {
    case TPropertyKind::Integer:
      WriteStr(Path);
      WriteInt64(std::get<std::int64_t>(V));
      break;
    case TPropertyKind::Float:
      WriteStr(Path);
      WriteFloat(std::get<long double>(V));
      break;
    case TPropertyKind::Boolean:
      WriteStr(Path);
      WriteBoolean(std::get<bool>(V));
      break;
    // An empty string is not written at all, so reading leaves such a property at whatever value
    // the object already had.
    case TPropertyKind::String:
      if (std::get<std::string>(V).empty()) break;
      WriteStr(Path);
      WriteString(std::get<std::string>(V));
      break;
    case TPropertyKind::WideString:
      if (std::get<std::u16string>(V).empty()) break;
      WriteStr(Path);
      WriteWideString(std::get<std::u16string>(V));
      break;
    case TPropertyKind::Enumeration: {
      // Stored by name, not number, so the ordinal must index EnumNames: ordinal 2 with names {A,
      // B, C} writes the identifier C.
      const std::int64_t Ord = std::get<std::int64_t>(V);
      if (Ord < 0 || Ord >= static_cast<std::int64_t>(P.EnumNames.size()))
        throw EWriteError("Enumeration value out of range for " + Path);
      WriteStr(Path);
      WriteIdent(P.EnumNames[static_cast<std::size_t>(Ord)]);
      break;
    }
    case TPropertyKind::Binary: {
      const auto& B = std::get<std::vector<std::uint8_t>>(V);
      WriteStr(Path);
      WriteBinary(B.data(), static_cast<std::int64_t>(B.size()));
      break;
    }
    // As with strings, an empty reference is left out rather than written as vaNil.
    case TPropertyKind::Reference:
      if (std::get<std::string>(V).empty()) break;
      WriteStr(Path);
      WriteIdent(std::get<std::string>(V));
      break;
    default:
      break;
  }
}

void WriteComponentToStream(TStream& Stream, const TComponent& Component) {
  TWriter W(Stream);
  W.WriteRootComponent(Component);
}

// ---------------------------------------------------------------------------
// TReader

void TReader::ReadBytes(void* Data, std::int64_t Count) {
  // A zero or negative count reads nothing. A short read means the stream ended inside a value and
  // throws EReadError.
  if (Count <= 0) return;
  if (FStream.Read(Data, Count) != Count) throw EReadError("Stream ends inside a value");
}

std::uint8_t TReader::ReadByte() {
  std::uint8_t B;
  ReadBytes(&B, 1);
  return B;
}

// Checks the four-byte length before anything is allocated. Above MaxLength it throws ELimitError
// with Limit's text or a default message. When Length * UnitSize exceeds the bytes left it throws
// EReadError, so with UnitSize 2 and 10 bytes left a length of 6 is refused.
std::uint32_t TReader::ReadLength(std::int64_t UnitSize, std::uint32_t MaxLength, const std::string* Limit) {
  std::uint8_t B[4];
  ReadBytes(B, 4);
  const auto Length = static_cast<std::uint32_t>(GetLE(B, 4));
  if (Length > MaxLength) throw ELimitError(Limit ? *Limit : "Value longer than allowed");
  const std::int64_t Left = FStream.Size() - FStream.Position();
  if (static_cast<std::int64_t>(Length) * UnitSize > Left)
    throw EReadError("Value length beyond the end of the stream");
  return Length;
}

TValueType TReader::ReadValue() {
  FValueStart = FStream.Position();
  return static_cast<TValueType>(ReadByte());
}

// Peeks by reading the tag and seeking back one byte, so the stream must support SetPosition. Like
// ReadValue, it also records FValueStart.
TValueType TReader::NextValue() {
  const TValueType T = ReadValue();
  FStream.SetPosition(FStream.Position() - 1);
  return T;
}

// Always throws, with the tag's number in the message: "type 7 where an integer was expected".
void TReader::InvalidValue(TValueType T, const char* Wanted) {
  throw EReadError("Invalid property value: type " + std::to_string(static_cast<int>(T)) + " where " + Wanted +
                   " was expected");
}

void TReader::ReadListBegin() {
  const TValueType T = ReadValue();
  if (T != vaList) InvalidValue(T, "a list");
}

void TReader::ReadListEnd() {
  const TValueType T = ReadValue();
  if (T != vaNull) InvalidValue(T, "the end of a list");
}

// The tag is already consumed. The payload is sign-extended from its width, so vaInt16 bytes FE FF
// read as -2. Any other tag throws.
std::int64_t TReader::ReadIntegerOfType(TValueType T) {
  std::uint8_t B[8];
  switch (T) {
    case vaInt8:
      ReadBytes(B, 1);
      return static_cast<std::int8_t>(B[0]);
    case vaInt16:
      ReadBytes(B, 2);
      return static_cast<std::int16_t>(GetLE(B, 2));
    case vaInt32:
      ReadBytes(B, 4);
      return static_cast<std::int32_t>(GetLE(B, 4));
    case vaInt64:
      ReadBytes(B, 8);
      return static_cast<std::int64_t>(GetLE(B, 8));
    default:
      InvalidValue(T, "an integer");
  }
}

// Accepts only the 8-, 16- and 32-bit tags, so the value always fits the 32-bit result.
std::int32_t TReader::ReadInteger() {
  const TValueType T = ReadValue();
  if (!IsIntegerType(T)) InvalidValue(T, "an integer");
  return static_cast<std::int32_t>(ReadIntegerOfType(T));
}

std::int64_t TReader::ReadInt64() {
  const TValueType T = ReadValue();
  if (!IsIntegerType(T) && T != vaInt64) InvalidValue(T, "an integer");
  return ReadIntegerOfType(T);
}

std::uint64_t TReader::ReadQWord() {
  const TValueType T = ReadValue();
  if (T != vaQWord) InvalidValue(T, "an unsigned 64-bit integer");
  std::uint8_t B[8];
  ReadBytes(B, 8);
  return GetLE(B, 8);
}

// Integer tags are accepted and converted, so a stored 3 reads as 3.0. vaSingle, vaCurrency and
// vaDate are refused.
long double TReader::ReadFloat() {
  const TValueType T = ReadValue();
  if (IsIntegerType(T)) return static_cast<long double>(ReadIntegerOfType(T));
  if (T != vaExtended) InvalidValue(T, "a float");
  std::uint8_t B[10];
  ReadBytes(B, 10);
  return BytesToExtended(B);
}

// Integer tags are converted here too, but vaExtended is refused.
float TReader::ReadSingle() {
  const TValueType T = ReadValue();
  if (IsIntegerType(T)) return static_cast<float>(ReadIntegerOfType(T));
  if (T != vaSingle) InvalidValue(T, "a single");
  std::uint8_t B[4];
  ReadBytes(B, 4);
  const auto Bits = static_cast<std::uint32_t>(GetLE(B, 4));
  float V;
  std::memcpy(&V, &Bits, 4);
  return V;
}

std::int64_t TReader::ReadCurrency() {
  const TValueType T = ReadValue();
  if (T != vaCurrency) InvalidValue(T, "a currency value");
  std::uint8_t B[8];
  ReadBytes(B, 8);
  return static_cast<std::int64_t>(GetLE(B, 8));
}

double TReader::ReadDate() {
  const TValueType T = ReadValue();
  if (T != vaDate) InvalidValue(T, "a date");
  std::uint8_t B[8];
  ReadBytes(B, 8);
  const std::uint64_t Bits = GetLE(B, 8);
  double V;
  std::memcpy(&V, &Bits, 8);
  return V;
}

bool TReader::ReadBoolean() {
  const TValueType T = ReadValue();
  if (T == vaTrue) return true;
  if (T == vaFalse) return false;
  InvalidValue(T, "a Boolean");
}

// The tag is already consumed. ReadLength checks two bytes per unit against the bytes left, with
// no MaxLength limit.
std::u16string TReader::ReadUnits() {
  const std::uint32_t L = ReadLength(2);
  std::vector<std::uint8_t> B(static_cast<std::size_t>(L) * 2);
  ReadBytes(B.data(), static_cast<std::int64_t>(B.size()));
  std::u16string W(L, u'\0');
  for (std::uint32_t i = 0; i < L; ++i) W[i] = static_cast<char16_t>(GetLE(B.data() + 2 * i, 2));
  return W;
}

// Accepts every string tag. vaString and vaLString bytes are returned unchanged; wide strings are
// converted to UTF-8.
std::string TReader::ReadString() {
  const TValueType T = ReadValue();
  std::uint32_t L;
  switch (T) {
    case vaString:
      L = ReadByte();
      break;
    case vaLString:
    case vaUTF8String:
      L = ReadLength(1);
      break;
    case vaWString:
    case vaUString:
      return WideToText(ReadUnits());
    default:
      InvalidValue(T, "a string");
  }
  std::string S(L, '\0');
  ReadBytes(S.data(), L);
  // Converting to UTF-16 and back replaces each ill-formed byte sequence with '?', so the result
  // is well-formed UTF-8.
  if (T == vaUTF8String) return WideToText(TextToWide(S));
  return S;
}

// With no length cap, the empty Limit text is never used.
std::u16string TReader::ReadWideString() { return ReadWideString(UINT32_MAX, std::string()); }

// Every form is capped at MaxLength UTF-16 units, with ELimitError(Limit) past it. Narrow strings
// widen byte by byte (byte E9 becomes U+00E9), not as UTF-8.
std::u16string TReader::ReadWideString(std::uint32_t MaxLength, const std::string& Limit) {
  const TValueType T = ReadValue();
  switch (T) {
    case vaWString:
    case vaUString: {
      const std::uint32_t L = ReadLength(2, MaxLength, &Limit);
      std::vector<std::uint8_t> B(static_cast<std::size_t>(L) * 2);
      ReadBytes(B.data(), static_cast<std::int64_t>(B.size()));
      std::u16string W(L, u'\0');
      for (std::uint32_t i = 0; i < L; ++i) W[i] = static_cast<char16_t>(GetLE(B.data() + 2 * i, 2));
      return W;
    }
    case vaUTF8String: {
      // Each code unit takes one to three bytes of UTF-8.
      const std::uint32_t MaxBytes =
          MaxLength >= UINT32_MAX / 3 ? UINT32_MAX : static_cast<std::uint32_t>(MaxLength * 3);
      const std::uint32_t L = ReadLength(1, MaxBytes, &Limit);
      std::string S(L, '\0');
      ReadBytes(S.data(), L);
      std::u16string W = TextToWide(S);
      // A byte count within 3 * MaxLength can still decode to too many units, hence this second
      // check. MaxLength 4 lets 12 ASCII bytes through ReadLength; they decode to 12 units and
      // throw.
      if (W.size() > MaxLength) throw ELimitError(Limit);
      return W;
    }
    case vaString:
    case vaLString: {
      // vaString's one-byte length bypasses ReadLength, so MaxLength is checked again below:
      // MaxLength 100 refuses a 200-byte vaString.
      const std::uint32_t L = T == vaString ? ReadByte() : ReadLength(1, MaxLength, &Limit);
      if (L > MaxLength) throw ELimitError(Limit);
      std::string S(L, '\0');
      ReadBytes(S.data(), L);
      std::u16string W(L, u'\0');
      for (std::uint32_t i = 0; i < L; ++i) W[i] = static_cast<unsigned char>(S[i]);
      return W;
    }
    default:
      InvalidValue(T, "a wide string");
  }
}

// Reads a string value as raw bytes, one per unit, capped at MaxLength. A wide or UTF-8 value with
// any unit above 0xFF gives an empty vector instead of an error, and the whole value is still
// consumed.
std::vector<std::uint8_t> TReader::ReadByteUnits(std::uint32_t MaxLength, const std::string& Limit) {
  // Peeks rather than reads, since the UTF-8 case hands the value to ReadWideString with its tag
  // still unread.
  const TValueType T = NextValue();
  if (T == vaUTF8String) {
    // Rare for bytes; decoded as text, then taken unit by unit.
    const std::u16string W = ReadWideString(MaxLength, Limit);
    std::vector<std::uint8_t> Out;
    Out.reserve(W.size());
    for (char16_t U : W) {
      if (U > 0xFF) return {};
      Out.push_back(static_cast<std::uint8_t>(U));
    }
    return Out;
  }
  // Consumes the tag for the remaining cases.
  ReadValue();
  if (T == vaString || T == vaLString) {
    const std::uint32_t L = T == vaString ? ReadByte() : ReadLength(1, MaxLength, &Limit);
    if (L > MaxLength) throw ELimitError(Limit);
    std::vector<std::uint8_t> Out(L);
    ReadBytes(Out.data(), L);
    return Out;
  }
  if (T != vaWString && T != vaUString) InvalidValue(T, "a wide string");
  const std::uint32_t L = ReadLength(2, MaxLength, &Limit);
  std::vector<std::uint8_t> Out(L);
  // Read in pieces, so that the units never sit in memory beside the bytes.
  bool AllBytes = true;
  std::uint8_t Piece[8192];
  // Works in pieces of 4096 units (8192 bytes). Each unit keeps its low byte, and any nonzero high
  // byte marks the result unusable. Reading continues so the stream ends up after the value.
  for (std::uint32_t Done = 0; Done < L;) {
    const std::uint32_t N = std::min<std::uint32_t>(L - Done, sizeof(Piece) / 2);
    ReadBytes(Piece, static_cast<std::int64_t>(N) * 2);
    for (std::uint32_t i = 0; i < N; ++i) {
      if (Piece[2 * i + 1] != 0) AllBytes = false;
      Out[Done + i] = Piece[2 * i];
    }
    Done += N;
  }
  if (!AllBytes) return {};
  return Out;
}

// A short string with no tag: one length byte, then 0..255 bytes.
std::string TReader::ReadStr() {
  const std::uint8_t L = ReadByte();
  std::string S(L, '\0');
  ReadBytes(S.data(), L);
  return S;
}

// Besides vaIdent, the bare tags vaFalse, vaTrue, vaNil and vaNull come back as the words False,
// True, nil and Null.
std::string TReader::ReadIdent() {
  const TValueType T = ReadValue();
  switch (T) {
    case vaIdent:
      return ReadStr();
    case vaFalse:
      return "False";
    case vaTrue:
      return "True";
    case vaNil:
      return "nil";
    case vaNull:
      return "Null";
    default:
      InvalidValue(T, "an identifier");
  }
}

// The length is limited only by the bytes left in the stream.
std::vector<std::uint8_t> TReader::ReadBinary() {
  const TValueType T = ReadValue();
  if (T != vaBinary) InvalidValue(T, "binary data");
  const std::uint32_t L = ReadLength(1);
  std::vector<std::uint8_t> B(L);
  ReadBytes(B.data(), L);
  return B;
}

// Names are read until the empty one; a set with no elements is just the tag and one zero byte.
std::vector<std::string> TReader::ReadSet() {
  const TValueType T = ReadValue();
  if (T != vaSet) InvalidValue(T, "a set");
  std::vector<std::string> Elements;
  for (;;) {
    std::string E = ReadStr();
    if (E.empty()) break;
    Elements.push_back(std::move(E));
  }
  return Elements;
}

// A stream shorter than four bytes gives the same "Invalid stream format" error as wrong bytes.
void TReader::ReadSignature() {
  char S[4];
  if (FStream.Read(S, 4) != 4 || std::memcmp(S, Signature, 4) != 0) throw EReadError("Invalid stream format");
}

namespace {
// Counts one level of nesting for as long as it lives.
class TDepthGuard {
 public:
  // Undoes its own increment before throwing, because a constructor that throws never runs its
  // destructor; otherwise the count would stay raised for later reads.
  explicit TDepthGuard(int& Depth) : FDepth(Depth) {
    if (++FDepth > MaxDepth) {
      --FDepth;
      throw EReadError("Stream nested too deeply");
    }
  }
  ~TDepthGuard() { --FDepth; }
  TDepthGuard(const TDepthGuard&) = delete;
  TDepthGuard& operator=(const TDepthGuard&) = delete;

 private:
  int& FDepth;
};
}  // namespace

// Reads past one value of any type without storing it: it peeks at the tag and calls the matching
// reader. Lists and collections recurse, each level counted by the guard, so nesting deeper than
// MaxDepth throws.
void TReader::SkipValue() {
  TDepthGuard Guard(FDepth);
  const TValueType T = NextValue();
  switch (T) {
    case vaNull:
    case vaFalse:
    case vaTrue:
    case vaNil:
      ReadValue();
      break;
    case vaList:
      ReadValue();
      while (!EndOfList()) SkipValue();
      ReadListEnd();
      break;
    case vaInt8:
    case vaInt16:
    case vaInt32:
    case vaInt64:
      ReadInt64();
      break;
    case vaExtended:
      ReadFloat();
      break;
    case vaString:
    case vaLString:
    case vaUTF8String:
    case vaWString:
    case vaUString:
      ReadString();
      break;
    case vaIdent:
      ReadIdent();
      break;
    case vaBinary:
      ReadBinary();
      break;
    case vaSet:
      ReadSet();
      break;
    // The layout ReadCollection expects: an optional integer index, then per item a list of pairs,
    // each a tag-less short name followed by a value.
    case vaCollection:
      ReadValue();
      while (!EndOfList()) {
        if (IsIntegerType(NextValue())) ReadInteger();
        ReadListBegin();
        while (!EndOfList()) {
          ReadStr();
          SkipValue();
        }
        ReadListEnd();
      }
      ReadListEnd();
      break;
    case vaSingle:
      ReadSingle();
      break;
    case vaCurrency:
      ReadCurrency();
      break;
    case vaDate:
      ReadDate();
      break;
    case vaQWord:
      ReadQWord();
      break;
    default:
      // The unknown tag is consumed first, so the stream stands after it when the error is thrown.
      ReadValue();
      InvalidValue(T, "a value");
  }
}

// A first byte whose high nibble is all ones is a flags byte before the class name. When its bit 1
// (value 2) is set, a child position follows and is read but not used. Any other first byte is the
// class name's length and stays unread.
void TReader::ReadPrefix() {
  if ((NextValue() & 0xF0) != 0xF0) return;
  const std::uint8_t Flags = ReadByte() & 0x0F;
  if (Flags & 2) ReadInteger();  // the child position; children are kept in stream order
}

// Fills an existing component. The stored class name must match Instance's, ignoring ASCII case. A
// non-empty stored name replaces the current one; an empty name keeps it.
void TReader::ReadComponent(TComponent& Instance) {
  ReadPrefix();
  const std::string ClassName = ReadStr();
  if (!SameText(ClassName, Instance.ClassName()))
    throw EReadError("Stream holds a " + ClassName + " where a " + Instance.ClassName() + " was expected");
  const std::string Name = ReadStr();
  if (!Name.empty() && Name != Instance.Name()) Instance.SetName(Name);
  ReadComponentBody(Instance);
}

// Creates the component through its registered class; only a factory result that is a TComponent
// is accepted.
std::unique_ptr<TComponent> TReader::ReadComponent() {
  ReadPrefix();
  const std::string ClassName = ReadStr();
  const TRegisteredClass* Class = FindClass(ClassName);
  if (!Class || !Class->Create) throw EReadError("Class " + ClassName + " not found");
  std::unique_ptr<TPersistent> Object = Class->Create();
  auto* C = dynamic_cast<TComponent*>(Object.get());
  if (!C) throw EReadError("Class " + ClassName + " is not a component");
  // Moves ownership to a TComponent pointer: release first, then adopt the same object, so it is
  // deleted exactly once.
  Object.release();
  std::unique_ptr<TComponent> Component(C);
  const std::string Name = ReadStr();
  if (!Name.empty()) Component->SetName(Name);
  ReadComponentBody(*Component);
  return Component;
}

// Reads properties up to the first vaNull, then children up to the second. Each child is built
// fresh by class name and must be accepted by AddChild, or EReadError stops the read. The guard
// counts this level, so deeply nested children throw instead of exhausting the call stack.
void TReader::ReadComponentBody(TComponent& Instance) {
  TDepthGuard Guard(FDepth);
  while (!EndOfList()) ReadProperty(Instance);
  ReadListEnd();
  while (!EndOfList()) {
    std::unique_ptr<TComponent> Child = ReadComponent();
    // The class name is taken before the move, since Child is empty afterwards.
    const std::string ChildClass = Child->ClassName();
    if (!Instance.AddChild(std::move(Child)))
      throw EReadError("A " + Instance.ClassName() + " cannot hold a " + ChildClass);
  }
  ReadListEnd();
}

void TReader::ReadRootComponent(TComponent& Instance) {
  ReadSignature();
  ReadComponent(Instance);
}

std::unique_ptr<TComponent> TReader::ReadRootComponent() {
  ReadSignature();
  return ReadComponent();
}

// Walks a dotted path one name at a time, looking each name up in the current object's property
// list. Every name but the last must be an Object property with a non-null object; the last one
// receives the value, so A.B sets B on the object that A yields. Any failure throws "does not
// exist" with the whole path.
void TReader::ReadProperty(TPersistent& Instance) {
  const std::string Path = ReadStr();
  TPersistent* Current = &Instance;
  std::size_t Start = 0;
  for (;;) {
    const std::size_t Dot = Path.find('.', Start);
    const std::string Name = Path.substr(Start, Dot == std::string::npos ? std::string::npos : Dot - Start);
    const TPropertyList* List = Current->StreamProperties();
    const TPropertyInfo* P = List ? List->Find(Name) : nullptr;
    if (!P) throw EReadError("Property " + Path + " does not exist");
    if (Dot == std::string::npos) {
      ReadPropertyValue(*Current, *P);
      return;
    }
    if (P->Kind != TPropertyKind::Object) throw EReadError("Property " + Path + " does not exist");
    Current = P->Object(*Current);
    if (!Current) throw EReadError("Property " + Path + " does not exist");
    Start = Dot + 1;
  }
}

// Collections are handled before the Set check because they are filled through their object, not
// set. Object properties and properties without Set cannot take a value.
void TReader::ReadPropertyValue(TPersistent& Instance, const TPropertyInfo& P) {
  if (P.Kind == TPropertyKind::Collection) {
    const TValueType T = ReadValue();
    if (T != vaCollection) InvalidValue(T, "a collection");
    auto* C = dynamic_cast<TCollection*>(P.Object(Instance));
    if (!C) throw EReadError("Property " + P.Name + " is not a collection");
    ReadCollection(*C);
    return;
  }
  if (P.Kind == TPropertyKind::Object || !P.Set)
    throw EReadError("Property " + P.Name + " cannot be given a value");
  switch (P.Kind) {
    case TPropertyKind::Integer:
      // Uses ReadInteger, so only the 8-, 16- and 32-bit tags are accepted.
      P.Set(Instance, static_cast<std::int64_t>(ReadInteger()));
      break;
    case TPropertyKind::Float:
      P.Set(Instance, ReadFloat());
      break;
    case TPropertyKind::Boolean:
      P.Set(Instance, ReadBoolean());
      break;
    case TPropertyKind::String:
      P.Set(Instance, ReadString());
      break;
    case TPropertyKind::WideString:
      P.Set(Instance, ReadWideString());
      break;
    case TPropertyKind::Enumeration: {
      // Only a real vaIdent is taken; ReadIdent alone would also turn vaTrue or vaNull into a
      // name.
      const TValueType T = NextValue();
      if (T != vaIdent) {
        ReadValue();
        InvalidValue(T, "an identifier");
      }
      const std::string Ident = ReadIdent();
      // The identifier is matched against EnumNames ignoring ASCII case and stored as its index;
      // an unknown name throws.
      for (std::size_t i = 0; i < P.EnumNames.size(); ++i)
        if (SameText(P.EnumNames[i], Ident)) {
          P.Set(Instance, static_cast<std::int64_t>(i));
          return;
        }
      throw EReadError("Invalid property value " + Ident + " for " + P.Name);
    }
    case TPropertyKind::Binary:
      P.Set(Instance, ReadBinary());
      break;
    case TPropertyKind::Reference: {
      const TValueType T = ReadValue();
      // vaNil gives an empty name, the same state the writer leaves out.
      if (T == vaNil) {
        P.Set(Instance, std::string());
      } else if (T == vaIdent) {
        P.Set(Instance, ReadStr());
      } else {
        InvalidValue(T, "an object reference");
      }
      break;
    }
    default:
      break;
  }
}

// Reads what WriteProperty wrote after the vaCollection tag: one list of properties per item, with
// paths relative to the item, counted as one nesting level.
void TReader::ReadCollection(TCollection& C) {
  TDepthGuard Guard(FDepth);
  // The stored items replace the current ones, also when there are none.
  C.Clear();
  while (!EndOfList()) {
    if (IsIntegerType(NextValue())) ReadInteger();  // an item index, not needed
    ReadListBegin();
    TPersistent& Item = C.AddItem();
    while (!EndOfList()) ReadProperty(Item);
    ReadListEnd();
  }
  ReadListEnd();
}

void ReadComponentFromStream(TStream& Stream, TComponent& Instance) {
  TReader R(Stream);
  R.ReadRootComponent(Instance);
}
