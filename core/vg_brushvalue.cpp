/*
 * Brush settings travel as one string. WriteBrush copies a brush's solid colour, its style and the
 * part used by that style into a fresh brush object, then stores that object's component stream
 * bytes as the string. ReadBrush loads such a string into a fresh holder and assigns its brush to
 * the target.
 */
#include "vg_brushvalue.h"

void WriteBrush(TWriter& Writer, const TvgBrush& Brush) {
  TvgBrushObject Holder;
  TvgBrush& Copy = Holder.Brush();
  Copy.SetSolidColor(Brush.GetSolidColor());
  Copy.SetStyle(Brush.Style());
  // Parts for other styles stay at the holder's defaults.
  switch (Brush.Style()) {
    case vgBrushGradient:
      Copy.Gradient().Assign(Brush.Gradient());
      break;
    case vgBrushBitmap:
      Copy.Bitmap().Assign(Brush.Bitmap());
      break;
    case vgBrushResource:
      Copy.Resource().Assign(Brush.Resource());
      break;
    case vgBrushVisual:
      Copy.Visual().Assign(Brush.Visual());
      break;
    default:
      break;
  }
  TMemoryStream Stream;
  WriteComponentToStream(Stream, Holder);
  const auto& Bytes = Stream.Data();
  Writer.WriteString(std::string(Bytes.begin(), Bytes.end()));
}

void ReadBrush(TReader& Reader, TvgBrush& Brush) {
  const std::string Value = Reader.ReadString();
  TMemoryStream Stream(std::vector<std::uint8_t>(Value.begin(), Value.end()));
  TvgBrushObject Holder;
  ReadComponentFromStream(Stream, Holder);
  // Reached only if the stream was read, so a failed read leaves Brush untouched.
  Brush.Assign(Holder.Brush());
}
