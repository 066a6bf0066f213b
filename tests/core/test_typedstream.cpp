/*
 * Unit tests for a typed binary value stream and the component streaming built on it. Each value
 * is written as a one-byte type tag followed by any payload, and the writer tests compare exact
 * bytes, usually built with the Written, Concat and Str helpers. The reader tests check which tags
 * each read accepts, conversions between string forms, length limits, truncation and nesting
 * refusals. The component tests define a small tree of persistent classes with property lists.
 * They write it with WriteComponentToStream, compare the framing, and read it back through
 * ReadComponentFromStream or the class registry that the fixture fills once per suite.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "vg_typedstream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs Write against a writer bound to a fresh memory stream and returns every byte the stream
// then holds. A test can then compare one write, or a short run of writes, with an exact expected
// byte vector.
template <class F>
Bytes Written(F Write) {
  TMemoryStream S;
  TWriter W(S);
  Write(W);
  return S.Data();
}

// Returns a copy of A with the bytes of Text appended. A is taken by value, so calls can be nested
// as in Concat(Concat(...), ...).
Bytes Concat(Bytes A, const std::string& Text) {
  A.insert(A.end(), Text.begin(), Text.end());
  return A;
}

Bytes Concat(Bytes A, const Bytes& B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

// Frames a short string the way names and short text are stored: one length byte, then the
// characters, so "ab" gives {2, 'a', 'b'}. The length is cast to a byte, so this only holds for
// text under 256 bytes.
Bytes Str(const std::string& Text) {
  Bytes B{static_cast<std::uint8_t>(Text.size())};
  return Concat(B, Text);
}

// ---------------------------------------------------------------------------
// Values

TEST(TypedStreamWriter, IntegersTakeTheSmallestType) {
  // Each case pairs a value with its full encoding: a tag byte, then the value in little-endian
  // order in one, two or four bytes, the fewest that hold it as a signed number. For example, 200
  // does not fit in a signed byte, so it takes tag 0x03 and bytes 0xC8 0x00. -129 is 0xFF7F as 16
  // bits and is stored as 0x7F 0xFF.
  struct Case {
    std::int32_t Value;
    Bytes Expected;
  } Cases[] = {
      {0, {0x02, 0x00}},
      {8, {0x02, 0x08}},
      {-1, {0x02, 0xFF}},
      {127, {0x02, 0x7F}},
      {-128, {0x02, 0x80}},
      {128, {0x03, 0x80, 0x00}},
      {200, {0x03, 0xC8, 0x00}},
      {-129, {0x03, 0x7F, 0xFF}},
      {32767, {0x03, 0xFF, 0x7F}},
      {-32768, {0x03, 0x00, 0x80}},
      {32768, {0x04, 0x00, 0x80, 0x00, 0x00}},
      {100000, {0x04, 0xA0, 0x86, 0x01, 0x00}},
      {-2147483647 - 1, {0x04, 0x00, 0x00, 0x00, 0x80}},
  };
  // Each case is checked both ways: the writer must produce Expected exactly, and the reader must
  // turn Expected back into the same value.
  for (const auto& C : Cases) {
    EXPECT_EQ(Written([&](TWriter& W) { W.WriteInteger(C.Value); }), C.Expected) << C.Value;
    TMemoryStream S(C.Expected);
    TReader R(S);
    EXPECT_EQ(R.ReadInteger(), C.Value);
  }
  // A 64-bit write gets its own tag and eight little-endian bytes whatever the value. 5000000000
  // is 0x12A05F200, stored as 00 F2 05 2A 01 00 00 00.
  EXPECT_EQ(Written([](TWriter& W) { W.WriteInt64(5000000000LL); }),
            (Bytes{0x13, 0x00, 0xF2, 0x05, 0x2A, 0x01, 0x00, 0x00, 0x00}));
}

TEST(TypedStreamWriter, StringsBooleansAndWideStrings) {
  // Short strings use tag 0x06 with a single length byte, so an empty string is just the tag and a
  // zero length.
  EXPECT_EQ(Written([](TWriter& W) { W.WriteString("abc"); }), (Bytes{0x06, 0x03, 'a', 'b', 'c'}));
  EXPECT_EQ(Written([](TWriter& W) { W.WriteString(""); }), (Bytes{0x06, 0x00}));
  const std::string S255(255, 'x');
  // 255 is the longest length a single byte holds, so this string still takes the short form.
  EXPECT_EQ(Written([&](TWriter& W) { W.WriteString(S255); }), Concat(Bytes{0x06, 0xFF}, S255));
  const std::string S300(300, 'y');
  // At 300 characters the length no longer fits in a byte, so the long form 0x0C is used, with a
  // four-byte little-endian length of 0x012C.
  EXPECT_EQ(Written([&](TWriter& W) { W.WriteString(S300); }), Concat(Bytes{0x0C, 0x2C, 0x01, 0x00, 0x00}, S300));
  // Wide strings carry a four-byte count of UTF-16 units, not bytes, followed by two little-endian
  // bytes per unit.
  EXPECT_EQ(Written([](TWriter& W) { W.WriteWideString(u"Ab"); }),
            (Bytes{0x12, 0x02, 0x00, 0x00, 0x00, 0x41, 0x00, 0x62, 0x00}));
  // Booleans have no payload: the tag alone carries the value, 0x09 for true and 0x08 for false.
  EXPECT_EQ(Written([](TWriter& W) {
              W.WriteBoolean(true);
              W.WriteBoolean(false);
            }),
            (Bytes{0x09, 0x08}));
  EXPECT_EQ(Written([](TWriter& W) { W.WriteIdent("vgBrushNone"); }), Concat(Bytes{0x07}, Str("vgBrushNone")));
  // A set is its tag, then each name as a length-prefixed string, ended by a zero length byte.
  EXPECT_EQ(Written([](TWriter& W) { W.WriteSet({"A", "Bc"}); }), (Bytes{0x0B, 1, 'A', 2, 'B', 'c', 0}));
}

TEST(TypedStreamWriter, FloatsAreTenByteExtended) {
  // Extended values are ten bytes after tag 0x05: an eight-byte significand with an explicit
  // leading bit, then two bytes holding the sign and a 15-bit exponent biased by 0x3FFF. So 1.0 is
  // significand 0x8000000000000000 with exponent 0x3FFF. -2.5 is binary 1.01 times 2, so its
  // significand is 0xA000000000000000 and its exponent 0x4000 plus the sign bit gives 0xC000.
  struct Case {
    long double Value;
    Bytes Expected;
  } Cases[] = {
      {1.0L, {0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0xFF, 0x3F}},
      {-2.5L, {0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA0, 0x00, 0xC0}},
      {0.0L, {0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {-0.0L, {0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}},
      // 0.1f widened exactly: 0x3DCCCCCD -> significand 0xCCCCCD << 40.
      {static_cast<long double>(0.1f), {0x05, 0, 0, 0, 0, 0, 0xCD, 0xCC, 0xCC, 0xFB, 0x3F}},
      // The smallest single denormal, 2^-149, is a normal extended.
      {static_cast<long double>(std::numeric_limits<float>::denorm_min()),
       {0x05, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x6A, 0x3F}},
      {std::numeric_limits<long double>::infinity(), {0x05, 0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x7F}},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(Written([&](TWriter& W) { W.WriteFloat(C.Value); }), C.Expected) << static_cast<double>(C.Value);
    TMemoryStream S(C.Expected);
    TReader R(S);
    const long double V = R.ReadFloat();
    EXPECT_EQ(V, C.Value);
    // Zero and negative zero compare equal, so only this check proves the sign byte 0x80 of -0.0
    // was honoured on reading.
    EXPECT_EQ(std::signbit(V), std::signbit(C.Value));
  }
}

// Converts each value to ten bytes and back without a stream. The values cover the largest and
// smallest normals, the smallest denormal, negative infinity, and values that use the full
// significand.
TEST(TypedStreamFloat, ExtendedBytesRoundTripEverySpecialValue) {
  const long double Values[] = {
      std::numeric_limits<long double>::max(),       std::numeric_limits<long double>::min(),
      std::numeric_limits<long double>::denorm_min(), -std::numeric_limits<long double>::infinity(),
      1.0L / 3.0L,                                    static_cast<long double>(std::numeric_limits<float>::max()),
      -123456.789f,
  };
  for (long double V : Values) {
    std::uint8_t B[10];
    ExtendedToBytes(V, B);
    EXPECT_EQ(BytesToExtended(B), V);
  }
  std::uint8_t B[10];
  // NaN never compares equal to itself, so the round trip is only required to give some NaN.
  ExtendedToBytes(std::numeric_limits<long double>::quiet_NaN(), B);
  EXPECT_TRUE(std::isnan(BytesToExtended(B)));
  // The smallest extended denormal: significand 1, exponent field 0.
  const std::uint8_t Tiny[10] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // The check runs only where long double has a 64-bit significand. With a narrower long double,
  // the smallest extended denormal lies below its range and cannot come back unchanged.
  if (std::numeric_limits<long double>::digits == 64) {
    EXPECT_EQ(BytesToExtended(Tiny), std::numeric_limits<long double>::denorm_min());
  }
}

// ---------------------------------------------------------------------------
// What each read accepts

enum class ReadKind { Integer, Float, Boolean, String, WideString };

// Returns whether a read of the given kind takes Data as a whole value. An EReadError counts as
// refusal, and any other exception leaves this function uncaught.
bool Accepts(const Bytes& Data, ReadKind Kind) {
  TMemoryStream S(Data);
  TReader R(S);
  try {
    switch (Kind) {
      case ReadKind::Integer:
        R.ReadInteger();
        break;
      case ReadKind::Float:
        R.ReadFloat();
        break;
      case ReadKind::Boolean:
        R.ReadBoolean();
        break;
      case ReadKind::String:
        R.ReadString();
        break;
      case ReadKind::WideString:
        R.ReadWideString();
        break;
    }
  } catch (const EReadError&) {
    return false;
  }
  // A read that accepts a value takes all of it.
  EXPECT_EQ(S.Position(), S.Size());
  return true;
}

TEST(TypedStreamReader, AcceptsOnlyItsOwnTypes) {
  const Bytes Int8{0x02, 0x05}, Int16{0x03, 0x00, 0x01}, Int32{0x04, 1, 0, 0, 0};
  const Bytes Ext{0x05, 0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F};
  const Bytes True{0x09}, False{0x08}, Nil{0x0D}, Null{0x00};
  const Bytes S8{0x06, 1, 'a'}, LStr{0x0C, 1, 0, 0, 0, 'a'}, Utf8{0x14, 1, 0, 0, 0, 'a'};
  const Bytes WStr{0x12, 1, 0, 0, 0, 'a', 0}, UStr{0x15, 1, 0, 0, 0, 'a', 0};
  const Bytes Single{0x0F, 0, 0, 0x80, 0x3F}, Int64{0x13, 1, 0, 0, 0, 0, 0, 0, 0}, Ident{0x07, 1, 'a'};
  const Bytes Unknown{0x17}, High{0xFF};
  // Each row names a sample and says whether the integer, float, boolean, string and wide-string
  // reads accept it. Integer tags of up to 32 bits are taken as floats too. The 64-bit, single,
  // identifier, nil, null and unknown tags are refused by all five reads. Every string form, 8-bit
  // or wide, is taken by both string reads.
  struct Case {
    const char* Name;
    const Bytes& Data;
    bool Integer, Float, Boolean, String, Wide;
  } Cases[] = {
      {"int8", Int8, true, true, false, false, false},
      {"int16", Int16, true, true, false, false, false},
      {"int32", Int32, true, true, false, false, false},
      {"int64", Int64, false, false, false, false, false},
      {"extended", Ext, false, true, false, false, false},
      {"single", Single, false, false, false, false, false},
      {"true", True, false, false, true, false, false},
      {"false", False, false, false, true, false, false},
      {"nil", Nil, false, false, false, false, false},
      {"null", Null, false, false, false, false, false},
      {"string", S8, false, false, false, true, true},
      {"lstring", LStr, false, false, false, true, true},
      {"utf8", Utf8, false, false, false, true, true},
      {"wstring", WStr, false, false, false, true, true},
      {"ustring", UStr, false, false, false, true, true},
      {"ident", Ident, false, false, false, false, false},
      {"type 23", Unknown, false, false, false, false, false},
      {"type 255", High, false, false, false, false, false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(Accepts(C.Data, ReadKind::Integer), C.Integer);
    EXPECT_EQ(Accepts(C.Data, ReadKind::Float), C.Float);
    EXPECT_EQ(Accepts(C.Data, ReadKind::Boolean), C.Boolean);
    EXPECT_EQ(Accepts(C.Data, ReadKind::String), C.String);
    EXPECT_EQ(Accepts(C.Data, ReadKind::WideString), C.Wide);
  }
}

// An 8-bit integer read as a float gives 5.0. The stream is then rewound, and the same reader,
// taking up from the stream's position, must refuse the value as a boolean.
TEST(TypedStreamReader, IntegerReadAsFloatAndRefusedAsBoolean) {
  TMemoryStream S(Bytes{0x02, 0x05});
  TReader R(S);
  EXPECT_EQ(R.ReadFloat(), 5.0L);
  S.SetPosition(0);
  EXPECT_THROW(R.ReadBoolean(), EReadError);
  // 0x18 0xFC is the little-endian 16-bit value 0xFC18, which is -1000, so a negative 16-bit
  // integer must also widen to a float with its sign.
  TMemoryStream Neg(Bytes{0x03, 0x18, 0xFC});
  TReader RN(Neg);
  EXPECT_EQ(RN.ReadFloat(), -1000.0L);
}

TEST(TypedStreamReader, StringConversions) {
  // A byte string widens byte by byte, so picture bytes survive as code units.
  {
    TMemoryStream S(Bytes{0x06, 3, 0xB0, 0x00, 0xFF});
    TReader R(S);
    EXPECT_EQ(R.ReadWideString(), (std::u16string{0xB0, 0x00, 0xFF}));
  }
  // Wide and UTF-8 values come back as 8-bit (UTF-8) text.
  {
    // Two wide units, U+00E9 and U+20AC, must come back as their UTF-8 bytes: two bytes for the
    // first and three for the second.
    TMemoryStream S(Bytes{0x12, 2, 0, 0, 0, 0xE9, 0x00, 0xAC, 0x20});
    TReader R(S);
    EXPECT_EQ(R.ReadString(), "\xC3\xA9\xE2\x82\xAC");
  }
  {
    // Tag 0x14 holds UTF-8 bytes with a byte count, so 'a' and the pair 0xC3 0xA9 decode to two
    // units.
    TMemoryStream S(Bytes{0x14, 3, 0, 0, 0, 'a', 0xC3, 0xA9});
    TReader R(S);
    EXPECT_EQ(R.ReadWideString(), (std::u16string{u'a', 0xE9}));
  }
  // Text that is not UTF-8 and lone surrogates read as "?".
  EXPECT_EQ(TextToWide("a\xB0" "b"), u"a?b");
  EXPECT_EQ(WideToText(std::u16string{u'x', 0xD800}), "x?");
  // A four-byte UTF-8 sequence becomes a surrogate pair in UTF-16 and must convert back to the
  // same four bytes.
  EXPECT_EQ(WideToText(TextToWide("\xF0\x9F\x98\x80")), "\xF0\x9F\x98\x80");
  // Round trip through the writer.
  TMemoryStream S;
  TWriter W(S);
  W.WriteWideString(u"\u00e9t\u00e9");
  W.WriteUTF8String("caf\xC3\xA9");
  W.WriteString(std::string(1000, 'z'));
  S.SetPosition(0);
  TReader R(S);
  EXPECT_EQ(R.ReadWideString(), u"\u00e9t\u00e9");
  EXPECT_EQ(R.ReadString(), "caf\xC3\xA9");
  EXPECT_EQ(R.ReadString(), std::string(1000, 'z'));
}

// Writes one value of each remaining type and reads them back in the same order. The final
// position check shows every read consumed its whole value and nothing more.
TEST(TypedStreamReader, OtherValueTypesRoundTrip) {
  TMemoryStream S;
  TWriter W(S);
  W.WriteSingle(1.5f);
  W.WriteDate(45000.25);
  W.WriteCurrency(123450000);
  W.WriteQWord(0xFFFFFFFFFFFFFFFFull);
  W.WriteInt64(-5000000000LL);
  const std::uint8_t Data[] = {1, 2, 3};
  W.WriteBinary(Data, 3);
  W.WriteSet({"One", "Two"});
  W.WriteIdent("Name");
  W.WriteNil();
  S.SetPosition(0);
  TReader R(S);
  EXPECT_EQ(R.ReadSingle(), 1.5f);
  EXPECT_EQ(R.ReadDate(), 45000.25);
  EXPECT_EQ(R.ReadCurrency(), 123450000);
  EXPECT_EQ(R.ReadQWord(), 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(R.ReadInt64(), -5000000000LL);
  EXPECT_EQ(R.ReadBinary(), (Bytes{1, 2, 3}));
  EXPECT_EQ(R.ReadSet(), (std::vector<std::string>{"One", "Two"}));
  EXPECT_EQ(R.ReadIdent(), "Name");
  // A nil written by WriteNil reads back as the identifier "nil".
  EXPECT_EQ(R.ReadIdent(), "nil");
  EXPECT_EQ(S.Position(), S.Size());
}

TEST(TypedStreamReader, TruncatedValuesRaise) {
  TMemoryStream Full;
  TWriter W(Full);
  // Eight top-level values are written here, the last a list holding one integer, so skipping
  // eight values consumes the whole stream.
  W.WriteInteger(100000);
  W.WriteFloat(2.0L);
  W.WriteString("hello");
  W.WriteString(std::string(300, 'q'));
  W.WriteWideString(u"wide");
  const std::uint8_t Data[] = {9, 8, 7};
  W.WriteBinary(Data, 3);
  W.WriteSet({"A"});
  W.WriteListBegin();
  W.WriteInteger(1);
  W.WriteListEnd();
  const Bytes All = Full.Data();
  // Every prefix that ends inside a value raises while skipping.
  for (std::size_t Cut = 0; Cut < All.size(); ++Cut) {
    TMemoryStream S(Bytes(All.begin(), All.begin() + static_cast<std::ptrdiff_t>(Cut)));
    TReader R(S);
    bool Raised = false;
    try {
      // Eight skips match the eight top-level values, and Cut never reaches the full length, so no
      // prefix can hold them all and some skip must raise.
      for (int i = 0; i < 8; ++i) R.SkipValue();
    } catch (const EReadError&) {
      Raised = true;
    }
    EXPECT_TRUE(Raised) << "cut at " << Cut;
  }
  // The uncut stream must skip cleanly and end exactly at its last byte.
  TMemoryStream S(All);
  TReader R(S);
  for (int i = 0; i < 8; ++i) R.SkipValue();
  EXPECT_EQ(S.Position(), S.Size());
}

TEST(TypedStreamReader, LengthsBeyondTheStreamAreRefusedBeforeAllocating) {
  // Each value declares a length larger than the bytes that follow it, and SkipValue must raise
  // EReadError on the declared length alone.
  const Bytes Cases[] = {
      {0x0C, 0xFF, 0xFF, 0xFF, 0xFF, 'a'},        // long string of 4 GiB
      {0x12, 0xFF, 0xFF, 0xFF, 0x7F, 'a', 0},     // 2^31 wide units
      {0x0A, 0x00, 0x00, 0x00, 0x40},             // 1 GiB of binary data
      {0x14, 0x02, 0x00, 0x00, 0x00, 'a'},        // one byte short
  };
  for (const auto& Data : Cases) {
    TMemoryStream S(Data);
    TReader R(S);
    EXPECT_THROW(R.SkipValue(), EReadError);
  }
}

// A read with a limit refuses a longer value by its stored length, whatever
// the stream holds after it, and keeps a value at the limit; every string
// type that a wide read takes is limited alike.
TEST(TypedStreamReader, LimitedReadsRefuseLongerValues) {
  // Refused says whether a read limited to three units must raise ELimitError for Data.
  struct Case {
    Bytes Data;
    bool Refused;
  };
  // With a limit of 3, a UTF-8 value of more than 9 bytes can be refused from its byte count
  // alone. A value of 4 bytes is only refused after it decodes to four units.
  const Case Cases[] = {
      {{0x12, 0x03, 0x00, 0x00, 0x00, 'a', 0, 'b', 0, 'c', 0}, false},  // 3 units
      {{0x12, 0x04, 0x00, 0x00, 0x00, 'a', 0, 'b', 0, 'c', 0}, true},   // claims 4
      {{0x12, 0xFF, 0xFF, 0xFF, 0x7F}, true},                           // claims 2^31
      {{0x06, 0x04, 'a', 'b', 'c', 'd'}, true},
      {{0x0C, 0x04, 0x00, 0x00, 0x00, 'a', 'b', 'c', 'd'}, true},
      {{0x14, 0x03, 0x00, 0x00, 0x00, 'a', 'b', 'c'}, false},
      {{0x14, 0x0A, 0x00, 0x00, 0x00}, true},                            // more than 3 bytes per unit
      {{0x14, 0x04, 0x00, 0x00, 0x00, 'a', 'b', 'c', 'd'}, true},        // four units decoded
  };
  // Each case runs through both limited reads, ReadByteUnits and ReadWideString. Both must agree
  // on refusal and pass the given message through as what().
  for (const auto& C : Cases) {
    for (bool Units : {false, true}) {
      TMemoryStream S(C.Data);
      TReader R(S);
      const auto Read = [&] {
        if (Units)
          R.ReadByteUnits(3, "at most three");
        else
          R.ReadWideString(3, "at most three");
      };
      if (C.Refused) {
        try {
          Read();
          ADD_FAILURE() << "read past the limit";
        } catch (const ELimitError& E) {
          EXPECT_STREQ(E.what(), "at most three");
        }
      } else {
        EXPECT_NO_THROW(Read());
      }
    }
  }
}

// Wide units that are all bytes come back as those bytes, an 8-bit string
// as its own bytes; a unit above 255 gives nothing. The reader tells where
// the value it read last begins.
TEST(TypedStreamReader, ByteUnits) {
  // Data holds, at the offsets ValueStart reports, an integer at 0, a three-unit wide string at 2,
  // a two-byte short string at 13, a two-unit wide string at 17 and an integer at 26, for 28 bytes
  // in all.
  const Bytes Data = {0x02, 0x07,                                   // an integer first
                      0x12, 0x03, 0x00, 0x00, 0x00, 0x89, 0x00, 'P', 0x00, 0xFF, 0x00,
                      0x06, 0x02, 0x00, 0xFE,
                      0x12, 0x02, 0x00, 0x00, 0x00, 'a', 0x00, 0x00, 0x01,
                      0x02, 0x01};
  TMemoryStream S(Data);
  TReader R(S);
  EXPECT_EQ(R.ReadInteger(), 7);
  EXPECT_EQ(R.ValueStart(), 0);
  EXPECT_EQ(R.ReadByteUnits(100, ""), (Bytes{0x89, 'P', 0xFF}));
  EXPECT_EQ(R.ValueStart(), 2);
  EXPECT_EQ(R.ReadByteUnits(100, ""), (Bytes{0x00, 0xFE}));
  // The second unit of this wide string is 0x0100, above 255, so the whole value yields an empty
  // vector even though its first unit is 'a'.
  EXPECT_EQ(R.ReadByteUnits(100, ""), Bytes{});
  EXPECT_EQ(R.ValueStart(), 17);
  EXPECT_EQ(R.ReadInteger(), 1);
  // Nothing remains after the last integer, so the boolean read fails. ValueStart still moves to
  // where that read began, the end of the data.
  EXPECT_THROW(R.ReadBoolean(), EReadError);
  EXPECT_EQ(R.ValueStart(), static_cast<std::int64_t>(Data.size()));
}

TEST(TypedStreamReader, DeepNestingIsRefused) {
  // A run of list tags, each opening a list inside the last, nested 100000 deep. Skipping must
  // raise EReadError instead of descending through all of them.
  Bytes Data(100000, vaList);
  TMemoryStream S(Data);
  TReader R(S);
  EXPECT_THROW(R.SkipValue(), EReadError);
}

// ---------------------------------------------------------------------------
// Component streams

enum TTestMode { tmOff, tmOn, tmAuto };

// A collection item with one string and one integer property. Its static property list is built on
// first use and shared by every instance. The stream tests show an empty Caption is left out while
// Value is written even when zero.
class TTestItem : public TPersistent {
 public:
  std::string ClassName() const override { return "TTestItem"; }
  const TPropertyList* StreamProperties() const override {
    static const TPropertyList L{{
        props::String<TTestItem>("Caption", &TTestItem::Caption, &TTestItem::SetCaption),
        props::Integer<TTestItem>("Value", &TTestItem::Value, &TTestItem::SetValue),
    }};
    return &L;
  }
  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& V) { FCaption = V; }
  int Value() const { return FValue; }
  void SetValue(int V) { FValue = V; }

 private:
  std::string FCaption;
  int FValue = 0;
};

class TTestItems : public TCollection {
 public:
  std::string ClassName() const override { return "TTestItems"; }
  int Count() const override { return static_cast<int>(FItems.size()); }
  TTestItem& Item(int I) override { return *FItems[static_cast<std::size_t>(I)]; }
  TPersistent& AddItem() override { return *FItems.emplace_back(std::make_unique<TTestItem>()); }
  void Clear() override { FItems.clear(); }

 private:
  std::vector<std::unique_ptr<TTestItem>> FItems;
};

// An object held by value inside TTestComponent, so its properties are written under paths such as
// "Inner.Ratio". Data is stored only when non-empty, which is why an empty component's stream has
// Inner.Ratio but no Inner.Data.
class TTestInner : public TPersistent {
 public:
  std::string ClassName() const override { return "TTestInner"; }
  const TPropertyList* StreamProperties() const override {
    static const TPropertyList L{{
        props::Float<TTestInner>("Ratio", &TTestInner::Ratio, &TTestInner::SetRatio),
        props::Stored<TTestInner>(props::Binary<TTestInner>("Data", &TTestInner::Data, &TTestInner::SetData),
                                  [](const TTestInner& I) { return !I.Data().empty(); }),
    }};
    return &L;
  }
  float Ratio() const { return FRatio; }
  void SetRatio(float V) { FRatio = V; }
  const Bytes& Data() const { return FData; }
  void SetData(const Bytes& V) { FData = V; }

 private:
  float FRatio = 0;
  Bytes FData;
};

// The component under test, with one property of each streamed kind. Count is stored only when
// non-zero. Hidden shares Count's getter and setter but is never written, yet a stream that names
// it still sets Count.
class TTestComponent : public TComponent {
 public:
  std::string ClassName() const override { return "TTestComponent"; }
  const TPropertyList* StreamProperties() const override {
    static const TPropertyList L{{
        props::Stored<TTestComponent>(
            props::Integer<TTestComponent>("Count", &TTestComponent::Count, &TTestComponent::SetCount),
            [](const TTestComponent& C) { return C.Count() != 0; }),
        props::Boolean<TTestComponent>("Enabled", &TTestComponent::Enabled, &TTestComponent::SetEnabled),
        props::WideString<TTestComponent>("Title", &TTestComponent::Title, &TTestComponent::SetTitle),
        props::Enumeration<TTestComponent, TTestMode>("Mode", {"tmOff", "tmOn", "tmAuto"}, &TTestComponent::Mode,
                                                       &TTestComponent::SetMode),
        props::Object<TTestComponent>("Inner", &TTestComponent::Inner),
        props::Collection<TTestComponent>("Items", &TTestComponent::Items),
        props::NeverStored(props::Integer<TTestComponent>("Hidden", &TTestComponent::Count,
                                                          &TTestComponent::SetCount)),
    }};
    return &L;
  }
  // Returns raw pointers to the owned children, valid only while FChildren keeps them.
  std::vector<const TComponent*> Children() const override {
    std::vector<const TComponent*> R;
    for (const auto& C : FChildren) R.push_back(C.get());
    return R;
  }
  // Accepts only TTestComponent children. Otherwise it returns false and Child is destroyed on
  // return. On success, ownership moves into FChildren.
  bool AddChild(std::unique_ptr<TComponent> Child) override {
    if (!dynamic_cast<TTestComponent*>(Child.get())) return false;
    FChildren.emplace_back(static_cast<TTestComponent*>(Child.release()));
    return true;
  }

  int Count() const { return FCount; }
  void SetCount(int V) { FCount = V; }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool V) { FEnabled = V; }
  const std::u16string& Title() const { return FTitle; }
  void SetTitle(const std::u16string& V) { FTitle = V; }
  TTestMode Mode() const { return FMode; }
  void SetMode(TTestMode V) { FMode = V; }
  TTestInner& Inner() { return FInner; }
  TTestItems& Items() { return FItems; }
  // Public so the tests can check the children a read created.
  std::vector<std::unique_ptr<TTestComponent>> FChildren;

 private:
  int FCount = 0;
  bool FEnabled = false;
  std::u16string FTitle;
  TTestMode FMode = tmOff;
  TTestInner FInner;
  TTestItems FItems;
};

struct ComponentStreamTest : ::testing::Test {
  // Registers TTestComponent once for the suite, so reads that create components by class name,
  // such as children and ReadRootComponent, can find it.
  static void SetUpTestSuite() { RegisterClassOf<TTestComponent>("TTestComponent", "Tests"); }

  // Writes C with WriteComponentToStream into a fresh memory stream and returns its bytes.
  static Bytes Stream(const TComponent& C) {
    TMemoryStream S;
    WriteComponentToStream(S, C);
    return S.Data();
  }
  // The stream header: the four signature bytes "TPF0", then the class name and the component name
  // as length-prefixed strings.
  static Bytes Header(const std::string& Name = "") {
    return Concat(Concat(Concat(Bytes{}, std::string("TPF0")), Str("TTestComponent")), Str(Name));
  }
  // The framing of an empty component: header, no properties, no children.
  static Bytes Empty() {
    Bytes B = Header();
    // Enabled, Mode and Ratio are always written; the empty collection too.
    B = Concat(B, Concat(Str("Enabled"), Bytes{vaFalse}));
    B = Concat(B, Concat(Concat(Str("Mode"), Bytes{vaIdent}), Str("tmOff")));
    B = Concat(B, Concat(Str("Inner.Ratio"), Bytes{0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // An empty collection is its tag followed at once by the zero that ends its items.
    B = Concat(B, Concat(Str("Items"), Bytes{vaCollection, 0}));
    // The first zero ends the property list and the second ends the list of children.
    return Concat(B, Bytes{0, 0});
  }
};

// First checks the default component against Empty(), then sets values so that each conditional
// property appears.
TEST_F(ComponentStreamTest, WritesTheFramingAndOnlyStoredProperties) {
  TTestComponent C;
  EXPECT_EQ(Stream(C), Empty());

  C.SetName("First");
  C.SetCount(200);
  C.SetTitle(u"Ab");
  C.SetMode(tmAuto);
  C.Inner().SetData({7});
  auto& Item = static_cast<TTestItem&>(C.Items().AddItem());
  Item.SetCaption("x");
  Item.SetValue(-1);
  C.Items().AddItem();
  Bytes E = Header("First");
  // Count 200 is non-zero, so it is now stored, and it needs the 16-bit form 0x03 0xC8 0x00.
  E = Concat(E, Concat(Str("Count"), Bytes{0x03, 0xC8, 0x00}));
  E = Concat(E, Concat(Str("Enabled"), Bytes{vaFalse}));
  E = Concat(E, Concat(Str("Title"), Bytes{0x12, 0x02, 0x00, 0x00, 0x00, 0x41, 0x00, 0x62, 0x00}));
  E = Concat(E, Concat(Concat(Str("Mode"), Bytes{vaIdent}), Str("tmAuto")));
  E = Concat(E, Concat(Str("Inner.Ratio"), Bytes{0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  E = Concat(E, Concat(Str("Inner.Data"), Bytes{vaBinary, 1, 0, 0, 0, 7}));
  // The collection tag is followed by one vaList per item, and each item ends with a zero byte.
  E = Concat(E, Concat(Str("Items"), Bytes{vaCollection, vaList}));
  // The first item's Caption is non-empty, so it is written with tag vaString as a short string.
  E = Concat(E, Concat(Concat(Str("Caption"), Bytes{vaString}), Str("x")));
  E = Concat(E, Concat(Str("Value"), Bytes{0x02, 0xFF}));
  E = Concat(E, Bytes{0});
  // The second item: only its always-written integer.
  E = Concat(E, Concat(Concat(Bytes{vaList}, Str("Value")), Bytes{0x02, 0x00, 0}));
  // These three zeros end the collection, the component's properties and its children.
  E = Concat(E, Bytes{0, 0, 0});
  EXPECT_EQ(Stream(C), E);
}

// Writes a component with every property set, three items and one child, then reads it into
// another component that already holds four items.
TEST_F(ComponentStreamTest, ReadsBackPropertiesCollectionsAndChildren) {
  TTestComponent C;
  C.SetName("Root");
  // -70000 lies outside 16 bits, so Count is written in the 32-bit integer form.
  C.SetCount(-70000);
  C.SetEnabled(true);
  C.SetTitle(u"T\u00eftle");
  C.SetMode(tmOn);
  C.Inner().SetRatio(0.1f);
  C.Inner().SetData({1, 2, 3});
  for (int i = 0; i < 3; ++i) {
    auto& It = static_cast<TTestItem&>(C.Items().AddItem());
    It.SetCaption("item" + std::to_string(i));
    It.SetValue(i * 1000);
  }
  auto Child = std::make_unique<TTestComponent>();
  Child->SetName("Child");
  Child->SetCount(3);
  C.AddChild(std::move(Child));

  const Bytes Data = Stream(C);
  TTestComponent D;
  // Stale items are replaced by the stored ones.
  D.Items().AddItem();
  D.Items().AddItem();
  D.Items().AddItem();
  D.Items().AddItem();
  TMemoryStream S(Data);
  ReadComponentFromStream(S, D);
  EXPECT_EQ(D.Name(), "Root");
  EXPECT_EQ(D.Count(), -70000);
  EXPECT_TRUE(D.Enabled());
  EXPECT_EQ(D.Title(), u"T\u00eftle");
  EXPECT_EQ(D.Mode(), tmOn);
  // Ratio is written as an extended value from 0.1f. That float widens exactly, so narrowing it
  // back must give the same float.
  EXPECT_EQ(D.Inner().Ratio(), 0.1f);
  EXPECT_EQ(D.Inner().Data(), (Bytes{1, 2, 3}));
  ASSERT_EQ(D.Items().Count(), 3);
  EXPECT_EQ(D.Items().Item(2).Caption(), "item2");
  EXPECT_EQ(D.Items().Item(2).Value(), 2000);
  ASSERT_EQ(D.FChildren.size(), 1u);
  EXPECT_EQ(D.FChildren[0]->Name(), "Child");
  EXPECT_EQ(D.FChildren[0]->Count(), 3);
  // The read consumed the whole stream, the child included.
  EXPECT_EQ(S.Position(), S.Size());

  // An empty stored collection empties the target too.
  TTestComponent Empty;
  // D still holds the three items read above, so this read must clear them.
  TMemoryStream ES(Stream(Empty));
  ReadComponentFromStream(ES, D);
  EXPECT_EQ(D.Items().Count(), 0);

  // Read through the class registry.
  TMemoryStream S2(Data);
  TReader R(S2);
  // ReadRootComponent creates the component from the class name in the stream, through the
  // registry filled in SetUpTestSuite.
  std::unique_ptr<TComponent> Created = R.ReadRootComponent();
  ASSERT_TRUE(Created);
  EXPECT_EQ(static_cast<TTestComponent&>(*Created).Count(), -70000);
}

// Builds a stream by hand to show what the reader tolerates. It has a flag byte before the class
// name, a class name, property names and enumeration names in other letter case, a never-stored
// property, and an integer given for a float property.
TEST_F(ComponentStreamTest, AcceptsFlagsAndNamesAnyCaseAndNotStoredProperties) {
  Bytes B = Concat(Bytes{}, std::string("TPF0"));
  B = Concat(B, Bytes{0xF2, 0x02, 0x05});  // child-position flag with its position
  B = Concat(B, Concat(Str("ttestcomponent"), Str("")));
  B = Concat(B, Concat(Str("HIDDEN"), Bytes{0x02, 0x09}));
  B = Concat(B, Concat(Concat(Str("mode"), Bytes{vaIdent}), Str("TMAUTO")));
  // Ratio is a float property, yet the 8-bit integer 2 is accepted and converted.
  B = Concat(B, Concat(Str("inner.ratio"), Bytes{0x02, 0x02}));
  B = Concat(B, Bytes{0, 0});
  TTestComponent C;
  TMemoryStream S(B);
  ReadComponentFromStream(S, C);
  // Count is 9 because HIDDEN sets it through the never-stored property.
  EXPECT_EQ(C.Count(), 9);
  EXPECT_EQ(C.Mode(), tmAuto);
  EXPECT_EQ(C.Inner().Ratio(), 2.0f);
}

TEST_F(ComponentStreamTest, BadStreamsRaiseReadErrors) {
  // Wraps one property between an empty-named header and the two closing zeros, so each case
  // differs from a valid stream only in that property.
  auto WithProperty = [](const Bytes& Property) { return Concat(Concat(Header(), Property), Bytes{0, 0}); };
  const Bytes Good = Stream(TTestComponent());
  // Each case must make ReadComponentFromStream raise EReadError. The cases are a missing or wrong
  // signature, a class other than the target's, a child whose class is not registered, and unknown
  // names or paths. They also cover a path through a plain value, a value of the wrong kind, and
  // an enumeration name not in the list or given as an integer. The rest are a collection not made
  // of lists, a missing final zero, and an unknown tag.
  struct Case {
    const char* Name;
    Bytes Data;
  } Cases[] = {
      {"empty", {}},
      {"no signature", Concat(Bytes{}, std::string("TPF1"))},
      {"other class", Concat(Concat(Concat(Bytes{}, std::string("TPF0")), Str("TOther")), Bytes{0, 0, 0})},
      {"unregistered child",
       Concat(Concat(Header(), Bytes{0}), Concat(Concat(Str("TNoSuchClass"), Str("")), Bytes{0, 0, 0}))},
      {"unknown property", WithProperty(Concat(Str("Colour"), Bytes{0x02, 0x01}))},
      {"unknown path", WithProperty(Concat(Str("Inner.Nope"), Bytes{0x02, 0x01}))},
      {"path through a value", WithProperty(Concat(Str("Count.X"), Bytes{0x02, 0x01}))},
      {"value for an object", WithProperty(Concat(Str("Inner"), Bytes{0x02, 0x01}))},
      {"wrong type", WithProperty(Concat(Str("Count"), Bytes{0x06, 0x01, 'a'}))},
      {"unknown enum name", WithProperty(Concat(Concat(Str("Mode"), Bytes{vaIdent}), Str("tmNever")))},
      {"enum as integer", WithProperty(Concat(Str("Mode"), Bytes{0x02, 0x01}))},
      {"collection not a list", WithProperty(Concat(Str("Items"), Bytes{vaCollection, 0x02, 0x01}))},
      {"no end of children", Bytes(Good.begin(), Good.end() - 1)},
      {"unknown type byte", WithProperty(Concat(Str("Count"), Bytes{0x20}))},
  };
  for (const auto& C : Cases) {
    TTestComponent T;
    TMemoryStream S(C.Data);
    EXPECT_THROW(ReadComponentFromStream(S, T), EReadError) << C.Name;
  }
  // Every cut of a valid stream raises.
  for (std::size_t Cut = 0; Cut < Good.size(); ++Cut) {
    TTestComponent T;
    // Cut stops one byte short of the whole, so at least the final zero that ends the children is
    // always missing.
    TMemoryStream S(Bytes(Good.begin(), Good.begin() + static_cast<std::ptrdiff_t>(Cut)));
    EXPECT_THROW(ReadComponentFromStream(S, T), EReadError) << "cut at " << Cut;
  }
}

TEST_F(ComponentStreamTest, DeeplyNestedChildrenAreRefused) {
  Bytes B = Concat(Bytes{}, std::string("TPF0"));
  // Each repeat opens a child with an empty name and no properties, and nothing closes them, so
  // the children nest 5000 deep.
  const Bytes One = Concat(Concat(Str("TTestComponent"), Str("")), Bytes{0});
  for (int i = 0; i < 5000; ++i) B.insert(B.end(), One.begin(), One.end());
  TTestComponent T;
  TMemoryStream S(B);
  EXPECT_THROW(ReadComponentFromStream(S, T), EReadError);
}

}  // namespace
