// Typed value streams: every stored value is one type byte followed by its
// data (little-endian). TWriter and TReader write and read single values and
// whole component streams ("TPF0", class and object name, property path and
// value pairs, children). Style files, brush values and the picture data of
// the items all go through them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "vg_registry.h"
#include "vg_streams.h"

class EFilerError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

// Bytes that cannot be read as the value asked for: a type byte the read does
// not accept, a stream that ends inside a value, a length beyond the bytes
// that are left, or bytes that are not a component stream.
class EReadError : public EFilerError {
 public:
  using EFilerError::EFilerError;
};

// A value longer than its reader allows (a limit that keeps outside input
// from asking for more than any real content needs); the text says which
// limit. Raised before anything of the value is allocated.
class ELimitError : public EReadError {
 public:
  using EReadError::EReadError;
};

// A value that the byte format cannot hold (a length past 32 bits).
class EWriteError : public EFilerError {
 public:
  using EFilerError::EFilerError;
};

enum TValueType : std::uint8_t {
  vaNull = 0,
  vaList = 1,
  vaInt8 = 2,
  vaInt16 = 3,
  vaInt32 = 4,
  vaExtended = 5,
  vaString = 6,
  vaIdent = 7,
  vaFalse = 8,
  vaTrue = 9,
  vaBinary = 10,
  vaSet = 11,
  vaLString = 12,
  vaNil = 13,
  vaCollection = 14,
  vaSingle = 15,
  vaCurrency = 16,
  vaDate = 17,
  vaWString = 18,
  vaInt64 = 19,
  vaUTF8String = 20,
  vaUString = 21,
  vaQWord = 22,
};
constexpr int ValueTypeCount = 23;

// The 10 stored bytes of an 80-bit extended value: the 64-bit significand
// with its explicit integer bit, then the 15-bit exponent biased by 16383 and
// the sign bit. Built and taken apart arithmetically, so the bytes do not
// depend on how the compiler lays out long double.
void ExtendedToBytes(long double V, std::uint8_t (&B)[10]);
long double BytesToExtended(const std::uint8_t (&B)[10]);

// UTF-16 <-> 8-bit text (the program's 8-bit text is UTF-8). Units or bytes
// that do not form a character give "?".
std::string WideToText(const std::u16string& S);
std::u16string TextToWide(const std::string& S);

// ---------------------------------------------------------------------------
// Property descriptions: what a class's component stream holds, instead of
// general reflection. Each class lists its published properties in
// declaration order, then its extra stored properties ("Rect", "Point",
// "PNG"), each with the condition under which it is written.

enum class TPropertyKind {
  Integer,      // vaInt8/16/32
  Float,        // vaExtended
  Boolean,      // vaFalse/vaTrue
  String,       // vaString/vaLString; written only when not empty
  WideString,   // vaWString; written only when not empty
  Enumeration,  // vaIdent with the value's name
  Binary,       // vaBinary
  Reference,    // vaIdent with the referenced object's name; vaNil for none
  Object,       // an owned object: its own properties under "Name."
  Collection,   // vaCollection of items, each a list of the item's properties
};

using TPropertyValue =
    std::variant<std::int64_t, long double, bool, std::string, std::u16string, std::vector<std::uint8_t>>;

struct TPropertyInfo {
  std::string Name;
  TPropertyKind Kind = TPropertyKind::Integer;
  std::vector<std::string> EnumNames;              // Enumeration: names by ordinal
  std::function<bool(const TPersistent&)> Stored;  // empty: always
  // Value kinds: Integer and Enumeration as std::int64_t, Float as long
  // double, Boolean as bool, String and Reference as std::string, WideString
  // as std::u16string, Binary as bytes.
  std::function<TPropertyValue(const TPersistent&)> Get;
  std::function<void(TPersistent&, const TPropertyValue&)> Set;
  // Object and Collection: the owned object (a TCollection for Collection).
  std::function<TPersistent*(TPersistent&)> Object;
};

struct TPropertyList {
  std::vector<TPropertyInfo> Items;
  // By name, ignoring ASCII case; nullptr when there is none.
  const TPropertyInfo* Find(const std::string& Name) const;
};

// A list of owned items that streams as vaCollection.
class TCollection : public TPersistent {
 public:
  virtual int Count() const = 0;
  virtual TPersistent& Item(int Index) = 0;
  virtual TPersistent& AddItem() = 0;
  virtual void Clear() = 0;
};

// A persistent object with a name that component streams write as a whole,
// with its children after its properties.
class TComponent : public TPersistent {
 public:
  const std::string& Name() const { return FName; }
  virtual void SetName(const std::string& Value) { FName = Value; }
  // Children written after the properties, in this order.
  virtual std::vector<const TComponent*> Children() const { return {}; }
  // Takes a child read from a stream; false when this class has no children
  // of that kind (the stream is then refused).
  virtual bool AddChild(std::unique_ptr<TComponent> Child) {
    (void)Child;
    return false;
  }

 private:
  std::string FName;
};

// Builders for property descriptions of class C. Get/Set/Stored are member
// function pointers or callables taking C.
namespace props {

template <class C, class F>
std::function<bool(const TPersistent&)> StoredOf(F Stored) {
  return [Stored](const TPersistent& I) { return static_cast<bool>(std::invoke(Stored, static_cast<const C&>(I))); };
}

template <class C, class G, class S>
TPropertyInfo Integer(std::string Name, G Get, S Set) {
  TPropertyInfo P;
  P.Name = std::move(Name);
  P.Kind = TPropertyKind::Integer;
  P.Get = [Get](const TPersistent& I) -> TPropertyValue {
    return static_cast<std::int64_t>(std::invoke(Get, static_cast<const C&>(I)));
  };
  P.Set = [Set](TPersistent& I, const TPropertyValue& V) {
    std::invoke(Set, static_cast<C&>(I), static_cast<std::int32_t>(std::get<std::int64_t>(V)));
  };
  return P;
}

template <class C, class G, class S>
TPropertyInfo Float(std::string Name, G Get, S Set) {
  TPropertyInfo P;
  P.Name = std::move(Name);
  P.Kind = TPropertyKind::Float;
  P.Get = [Get](const TPersistent& I) -> TPropertyValue {
    return static_cast<long double>(std::invoke(Get, static_cast<const C&>(I)));
  };
  // Settings are single precision: the stored value is rounded to a float.
  P.Set = [Set](TPersistent& I, const TPropertyValue& V) {
    std::invoke(Set, static_cast<C&>(I), static_cast<float>(std::get<long double>(V)));
  };
  return P;
}

template <class C, class G, class S>
TPropertyInfo Boolean(std::string Name, G Get, S Set) {
  TPropertyInfo P;
  P.Name = std::move(Name);
  P.Kind = TPropertyKind::Boolean;
  P.Get = [Get](const TPersistent& I) -> TPropertyValue {
    return static_cast<bool>(std::invoke(Get, static_cast<const C&>(I)));
  };
  P.Set = [Set](TPersistent& I, const TPropertyValue& V) { std::invoke(Set, static_cast<C&>(I), std::get<bool>(V)); };
  return P;
}

template <class C, class G, class S>
TPropertyInfo String(std::string Name, G Get, S Set) {
  TPropertyInfo P;
  P.Name = std::move(Name);
  P.Kind = TPropertyKind::String;
  P.Get = [Get](const TPersistent& I) -> TPropertyValue {
    return std::string(std::invoke(Get, static_cast<const C&>(I)));
  };
  P.Set = [Set](TPersistent& I, const TPropertyValue& V) {
    std::invoke(Set, static_cast<C&>(I), std::get<std::string>(V));
  };
  return P;
}

template <class C, class G, class S>
TPropertyInfo WideString(std::string Name, G Get, S Set) {
  TPropertyInfo P;
  P.Name = std::move(Name);
  P.Kind = TPropertyKind::WideString;
  P.Get = [Get](const TPersistent& I) -> TPropertyValue {
    return std::u16string(std::invoke(Get, static_cast<const C&>(I)));
  };
  P.Set = [Set](TPersistent& I, const TPropertyValue& V) {
    std::invoke(Set, static_cast<C&>(I), std::get<std::u16string>(V));
  };
  return P;
}

template <class C, class E, class G, class S>
TPropertyInfo Enumeration(std::string Name, std::vector<std::string> Names, G Get, S Set) {
  TPropertyInfo P;
  P.Name = std::move(Name);
  P.Kind = TPropertyKind::Enumeration;
  P.EnumNames = std::move(Names);
  P.Get = [Get](const TPersistent& I) -> TPropertyValue {
    return static_cast<std::int64_t>(std::invoke(Get, static_cast<const C&>(I)));
  };
  P.Set = [Set](TPersistent& I, const TPropertyValue& V) {
    std::invoke(Set, static_cast<C&>(I), static_cast<E>(std::get<std::int64_t>(V)));
  };
  return P;
}

template <class C, class G, class S>
TPropertyInfo Binary(std::string Name, G Get, S Set) {
  TPropertyInfo P;
  P.Name = std::move(Name);
  P.Kind = TPropertyKind::Binary;
  P.Get = [Get](const TPersistent& I) -> TPropertyValue {
    return std::vector<std::uint8_t>(std::invoke(Get, static_cast<const C&>(I)));
  };
  P.Set = [Set](TPersistent& I, const TPropertyValue& V) {
    std::invoke(Set, static_cast<C&>(I), std::get<std::vector<std::uint8_t>>(V));
  };
  return P;
}

// Get returns the referenced object's name ("" for none); Set receives the
// name read ("" for vaNil).
template <class C, class G, class S>
TPropertyInfo Reference(std::string Name, G Get, S Set) {
  TPropertyInfo P = String<C>(std::move(Name), Get, Set);
  P.Kind = TPropertyKind::Reference;
  return P;
}

template <class C, class G>
TPropertyInfo Object(std::string Name, G Get) {
  TPropertyInfo P;
  P.Name = std::move(Name);
  P.Kind = TPropertyKind::Object;
  P.Object = [Get](TPersistent& I) -> TPersistent* { return &std::invoke(Get, static_cast<C&>(I)); };
  return P;
}

template <class C, class G>
TPropertyInfo Collection(std::string Name, G Get) {
  TPropertyInfo P = Object<C>(std::move(Name), Get);
  P.Kind = TPropertyKind::Collection;
  return P;
}

template <class C, class F>
TPropertyInfo Stored(TPropertyInfo P, F Condition) {
  P.Stored = StoredOf<C>(Condition);
  return P;
}

inline TPropertyInfo NeverStored(TPropertyInfo P) {
  P.Stored = [](const TPersistent&) { return false; };
  return P;
}

}  // namespace props

// ---------------------------------------------------------------------------

class TWriter {
 public:
  explicit TWriter(TStream& AStream) : FStream(AStream) {}
  TStream& Stream() { return FStream; }

  void WriteValue(TValueType Value);
  // The smallest of vaInt8, vaInt16, vaInt32.
  void WriteInteger(std::int32_t Value);
  // As WriteInteger, vaInt64 beyond 32 bits.
  void WriteInt64(std::int64_t Value);
  void WriteQWord(std::uint64_t Value);
  // vaExtended; a float is widened exactly.
  void WriteFloat(long double Value);
  void WriteSingle(float Value);
  // Currency: the amount times 10000 as a 64-bit integer.
  void WriteCurrency(std::int64_t Value);
  void WriteDate(double Value);
  void WriteBoolean(bool Value);
  // vaString up to 255 bytes, else vaLString; the bytes unchanged.
  void WriteString(const std::string& Value);
  void WriteUTF8String(const std::string& Value);
  // vaWString: the count of UTF-16 units, then the units.
  void WriteWideString(const std::u16string& Value);
  void WriteUString(const std::u16string& Value);
  void WriteIdent(const std::string& Value);
  void WriteBinary(const void* Data, std::int64_t Count);
  void WriteSet(const std::vector<std::string>& Elements);
  void WriteNil() { WriteValue(vaNil); }
  void WriteListBegin() { WriteValue(vaList); }
  void WriteListEnd() { WriteValue(vaNull); }
  // A short string without type byte: 1-byte length (cut to 255), the bytes.
  void WriteStr(const std::string& Value);
  void WriteSignature();

  // The component without signature: class name, name, properties, 0,
  // children, 0.
  void WriteComponent(const TComponent& Component);
  // Signature, then the component.
  void WriteRootComponent(const TComponent& Component);
  // The stored properties of Instance, each path prefixed with Prefix.
  void WriteProperties(const TPersistent& Instance, const std::string& Prefix = "");

 private:
  void WriteBytes(const void* Data, std::int64_t Count);
  void WriteLength32(std::uint64_t Length);
  void WriteUnits(TValueType Type, const std::u16string& Value);
  void WriteProperty(const TPersistent& Instance, const TPropertyInfo& P, const std::string& Prefix);

  TStream& FStream;
};

class TReader {
 public:
  explicit TReader(TStream& AStream) : FStream(AStream) {}
  TStream& Stream() { return FStream; }

  // Where the value read last (or being read) starts: the position of its
  // type byte in the stream.
  std::int64_t ValueStart() const { return FValueStart; }

  // The next type byte, read / only looked at.
  TValueType ReadValue();
  TValueType NextValue();
  bool EndOfList() { return NextValue() == vaNull; }
  void ReadListBegin();
  void ReadListEnd();

  // vaInt8, vaInt16, vaInt32, sign-extended.
  std::int32_t ReadInteger();
  // The integer types and vaInt64.
  std::int64_t ReadInt64();
  std::uint64_t ReadQWord();
  // vaExtended, or any of the three integer types.
  long double ReadFloat();
  // vaSingle, or any of the three integer types.
  float ReadSingle();
  std::int64_t ReadCurrency();
  double ReadDate();
  // vaTrue or vaFalse only.
  bool ReadBoolean();
  // vaString, vaLString and vaUTF8String as bytes; vaWString and vaUString
  // converted to 8-bit text.
  std::string ReadString();
  // vaWString, vaUString, vaUTF8String decoded; vaString and vaLString widened
  // byte by byte.
  std::u16string ReadWideString();
  // The same, refused with ELimitError(Limit) when the value holds more than
  // MaxLength code units.
  std::u16string ReadWideString(std::uint32_t MaxLength, const std::string& Limit);
  // A wide-string value whose code units are bytes (an 8-bit string value
  // gives its bytes as they are), as those bytes, without a wide copy;
  // refused with ELimitError(Limit) beyond MaxLength units. Empty when a
  // unit is not a byte.
  std::vector<std::uint8_t> ReadByteUnits(std::uint32_t MaxLength, const std::string& Limit);
  // vaIdent; vaFalse, vaTrue, vaNil and vaNull give "False", "True", "nil" and
  // "Null".
  std::string ReadIdent();
  std::vector<std::uint8_t> ReadBinary();
  std::vector<std::string> ReadSet();
  std::string ReadStr();
  void ReadSignature();
  // Skips one value of any type.
  void SkipValue();

  // Reads a component (without signature) into Instance; the class name in
  // the stream must be Instance's.
  void ReadComponent(TComponent& Instance);
  // Reads a component whose class is looked up in the class registry.
  std::unique_ptr<TComponent> ReadComponent();
  void ReadRootComponent(TComponent& Instance);
  std::unique_ptr<TComponent> ReadRootComponent();
  // One property path and its value, set on Instance.
  void ReadProperty(TPersistent& Instance);

 private:
  void ReadBytes(void* Data, std::int64_t Count);
  // A 4-byte length of units of UnitSize bytes; refused when the stream has
  // fewer bytes left, or with ELimitError(Limit) when it is above MaxLength.
  std::uint32_t ReadLength(std::int64_t UnitSize, std::uint32_t MaxLength = UINT32_MAX,
                           const std::string* Limit = nullptr);
  std::u16string ReadUnits();
  std::uint8_t ReadByte();
  std::int64_t ReadIntegerOfType(TValueType T);
  [[noreturn]] void InvalidValue(TValueType T, const char* Wanted);
  void ReadPrefix();
  void ReadComponentBody(TComponent& Instance);
  void ReadPropertyValue(TPersistent& Instance, const TPropertyInfo& P);
  void ReadCollection(TCollection& C);

  TStream& FStream;
  int FDepth = 0;
  std::int64_t FValueStart = 0;
};

// The component stream of a component, written to / read from a stream of
// its own (signature included).
void WriteComponentToStream(TStream& Stream, const TComponent& Component);
void ReadComponentFromStream(TStream& Stream, TComponent& Instance);
