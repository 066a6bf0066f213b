// Typed value streams, component streams and brush values fed arbitrary bytes.
// Every input is read three ways: as a run of typed values, as the component
// stream of a brush object and as a brush value. Bad bytes must end in
// EReadError; anything else escaping, a crash, a hang or an unbounded
// allocation is a fault. What reads successfully must write back to bytes
// that read again; points and rectangles are stored as text with three
// decimals, so the first write may round them, and from then on writing and
// reading again must give the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "vg_brush.h"
#include "vg_brushvalue.h"
#include "vg_typedstream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void Check(bool Condition) {
  if (!Condition) std::abort();
}

void ReadValues(const Bytes& Data) {
  TMemoryStream S(Data);
  TReader R(S);
  try {
    while (S.Position() < S.Size()) {
      // Each kind of read where it applies, the rest skipped.
      const std::int64_t Start = S.Position();
      switch (R.NextValue()) {
        case vaString:
        case vaLString:
        case vaUTF8String:
          R.ReadString();
          S.SetPosition(Start);
          R.ReadWideString();
          break;
        case vaWString:
        case vaUString:
          R.ReadWideString();
          S.SetPosition(Start);
          R.ReadString();
          break;
        case vaInt8:
        case vaInt16:
        case vaInt32:
          R.ReadInteger();
          S.SetPosition(Start);
          R.ReadFloat();
          break;
        default:
          R.SkipValue();
      }
      Check(S.Position() > Start);
    }
  } catch (const EReadError&) {
  }
}

Bytes ComponentBytes(const TComponent& C) {
  TMemoryStream S;
  WriteComponentToStream(S, C);
  return S.Data();
}

void ReadComponentStream(const Bytes& Data) {
  TvgBrushObject First;
  try {
    TMemoryStream S(Data);
    ReadComponentFromStream(S, First);
  } catch (const EReadError&) {
    return;
  }
  const Bytes Written = ComponentBytes(First);
  TvgBrushObject Second;
  TMemoryStream S(Written);
  ReadComponentFromStream(S, Second);
  const Bytes Rewritten = ComponentBytes(Second);
  TvgBrushObject Third;
  TMemoryStream S3(Rewritten);
  ReadComponentFromStream(S3, Third);
  Check(ComponentBytes(Third) == Rewritten);

  // The same bytes through the class registry.
  try {
    TMemoryStream S2(Data);
    TReader R(S2);
    std::unique_ptr<TComponent> Created = R.ReadRootComponent();
    Check(Created != nullptr);
  } catch (const EReadError&) {
  }
}

Bytes BrushBytes(const TvgBrush& B) {
  TMemoryStream S;
  TWriter W(S);
  WriteBrush(W, B);
  return S.Data();
}

void ReadBrushValue(const Bytes& Data) {
  TvgBrush First(vgBrushSolid, vcBlack);
  try {
    TMemoryStream S(Data);
    TReader R(S);
    ReadBrush(R, First);
  } catch (const EReadError&) {
    return;
  }
  const Bytes Written = BrushBytes(First);
  TvgBrush Second(vgBrushSolid, vcBlack);
  TMemoryStream S(Written);
  TReader R(S);
  ReadBrush(R, Second);
  const Bytes Rewritten = BrushBytes(Second);
  TvgBrush Third(vgBrushSolid, vcBlack);
  TMemoryStream S3(Rewritten);
  TReader R3(S3);
  ReadBrush(R3, Third);
  Check(BrushBytes(Third) == Rewritten);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const Bytes Input(Data, Data + Size);
  ReadValues(Input);
  ReadComponentStream(Input);
  ReadBrushValue(Input);
  return 0;
}
