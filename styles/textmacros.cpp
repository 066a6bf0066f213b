#include "textmacros.h"

#include <QFileInfo>
#include <cmath>
#include <vector>

#include "exiftags_tables.h"
#include "iptctags.h"
#include "vg_datetime.h"
#include "vg_filter.h"
#include "wactions.h"

namespace {

char16_t FoldAscii(char16_t C) { return (C >= u'A' && C <= u'Z') ? static_cast<char16_t>(C - u'A' + u'a') : C; }

bool MatchesAt(const QString& Text, qsizetype At, const QString& Pattern) {
  for (qsizetype k = 0; k < Pattern.size(); ++k)
    if (FoldAscii(Text[At + k].unicode()) != FoldAscii(Pattern[k].unicode())) return false;
  return true;
}

// The first occurrence of Pattern at or after From that holds at least one
// character not produced by a replacement; -1 when there is none.
qsizetype FindMacro(const QString& Text, const QString& Pattern, const std::vector<bool>* Produced,
                    qsizetype From = 0) {
  const qsizetype Last = Text.size() - Pattern.size();
  for (qsizetype i = From; i <= Last; ++i) {
    if (!MatchesAt(Text, i, Pattern)) continue;
    if (!Produced) return i;
    for (qsizetype k = 0; k < Pattern.size(); ++k)
      if (!(*Produced)[static_cast<std::size_t>(i + k)]) return i;
  }
  return -1;
}

bool HasMacro(const QString& Text, const QString& Name) {
  return FindMacro(Text, "%" + Name + "%", nullptr) >= 0;
}

TvgPoint ServiceImageSize(const std::string& FileName) { return CreateDefaultFilter()->GetImageSize(FileName); }

QString WholeNumber(float V) {
  const double T = std::trunc(static_cast<double>(V));
  if (!std::isfinite(T)) return QString::number(0);
  return QString::number(static_cast<long long>(T));
}

// The names the clean-up removes: "EXIF_" and the split name of every row of
// the EXIF table, then of the GPS table, in table order; then "EXIF_" and the
// description of every dataset of the IPTC table, the name its tag line
// gives it.
const std::vector<QString>& CleanupNames() {
  static const std::vector<QString> Names = [] {
    std::vector<QString> N;
    N.reserve(ExifTagTableSize + GpsTagTableSize + IptcTagTableSize);
    for (const TTagEntry& Row : ExifTagTable) N.push_back("EXIF_" + QString::fromLatin1(SplitCamelCase(Row.Name)));
    for (const TTagEntry& Row : GpsTagTable) N.push_back("EXIF_" + QString::fromLatin1(SplitCamelCase(Row.Name)));
    for (const TTagEntry& Row : IptcTagTable) N.push_back("EXIF_" + QString::fromLatin1(Row.Description));
    return N;
  }();
  return Names;
}

}  // namespace

void ReplaceMacro(QString& Text, const QString& Name, const QString& Value) {
  const QString Pattern = "%" + Name + "%";
  // Which characters came from a replacement. Every replacement removes at
  // least one character that did not, so the loop ends.
  std::vector<bool> Produced;
  for (;;) {
    const qsizetype At = FindMacro(Text, Pattern, Produced.empty() ? nullptr : &Produced);
    if (At < 0) return;
    if (Produced.empty()) Produced.assign(static_cast<std::size_t>(Text.size()), false);
    Text.replace(At, Pattern.size(), Value);
    const auto Pos = Produced.begin() + At;
    const auto Rest = Produced.erase(Pos, Pos + Pattern.size());
    Produced.insert(Rest, static_cast<std::size_t>(Value.size()), true);
  }
}

std::string SplitCamelCase(const std::string& Name) {
  std::string R;
  if (Name.empty()) return R;
  R.reserve(Name.size() + Name.size() / 2);
  R += Name[0];
  auto Capital = [](char C) { return C >= 'A' && C <= 'Z'; };
  for (std::size_t i = 1; i < Name.size(); ++i) {
    if (i > 1 && Capital(Name[i]) && !Capital(Name[i - 1])) R += ' ';
    R += Name[i];
  }
  return R;
}

QString ExpandMacros(const QString& Text, const TvgPhotoSnapshot* Photo, TImageSizeProbe Probe) {
  if (!Photo) return Text;
  QString S = Text;
  const TDateFormatSettings& Settings = DefaultFormatSettings();
  ReplaceMacro(S, "filename", QFileInfo(Photo->DisplayName).fileName());
  if (HasMacro(S, "shortdate"))
    ReplaceMacro(S, "shortdate", QString::fromLatin1(FormatDateTime(Settings.ShortDateFormat, Photo->ImageDate)));
  if (HasMacro(S, "longdate"))
    ReplaceMacro(S, "longdate", QString::fromLatin1(FormatDateTime(Settings.LongDateFormat, Photo->ImageDate)));

  // The size as the file stores it, asked once for the three size macros.
  bool Probed = false;
  TvgPoint Size;
  auto SizeOf = [&] {
    if (!Probed) Size = (Probe ? Probe : ServiceImageSize)(Photo->FileName);
    Probed = true;
    return Size;
  };
  if (HasMacro(S, "imagesize")) {
    const TvgPoint P = SizeOf();
    ReplaceMacro(S, "imagesize", WholeNumber(P.X) + "x" + WholeNumber(P.Y));
  }
  if (HasMacro(S, "imagewidth")) ReplaceMacro(S, "imagewidth", WholeNumber(SizeOf().X));
  if (HasMacro(S, "imageheight")) ReplaceMacro(S, "imageheight", WholeNumber(SizeOf().Y));

  if (!S.contains('%')) return S;
  for (const QString& Line : Photo->Tags) {
    const qsizetype Eq = Line.indexOf('=');
    const QString Description = Eq < 0 ? Line : Line.left(Eq);
    const QString Value = Eq < 0 ? QString() : Line.mid(Eq + 1);
    ReplaceMacro(S, "EXIF_" + Description, Value);
  }
  for (const QString& Name : CleanupNames()) {
    if (!S.contains('%')) break;
    ReplaceMacro(S, Name, QString());
  }
  return S;
}
