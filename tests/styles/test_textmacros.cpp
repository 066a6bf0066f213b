// Text macros: the replacement rule, the name splitting, the expansion of
// every macro for a photo, the clean-up of missing tags, and the end of the
// expansion for values that hold their own macro.
#include <gtest/gtest.h>

#include <QApplication>

#include "platform_services.h"
#include "test_paths.h"
#include "textmacros.h"
#include "vg_datetime.h"
#include "wactions.h"

namespace {

TvgPoint FixedSize(const std::string&) { return {3872, 2592}; }
int Probes = 0;
TvgPoint CountingSize(const std::string&) {
  ++Probes;
  return {3872.9f, 2592.2f};
}

TvgPhotoSnapshot Photo(const QString& Path = "/photos/IMG_0042.JPG") {
  TvgPhotoSnapshot P;
  P.DisplayName = Path;
  P.FileName = Path.toStdString();
  P.ImageDate = EncodeDate(2010, 3, 5);
  return P;
}

QString Expand(const QString& Text, const TvgPhotoSnapshot& P) { return ExpandMacros(Text, &P, FixedSize); }

}  // namespace

TEST(TextMacros, ReplaceMacroTable) {
  struct {
    const char16_t* Text;
    const char16_t* Name;
    const char16_t* Value;
    const char16_t* Expected;
  } Cases[] = {
      {u"Photo: %FILENAME%", u"filename", u"a.jpg", u"Photo: a.jpg"},
      {u"Photo: %FileName%", u"filename", u"a.jpg", u"Photo: a.jpg"},
      {u"%filename", u"filename", u"a.jpg", u"%filename"},
      {u"\u00a9 %filename%", u"filename", u"a.jpg", u"\u00a9 a.jpg"},
      {u"%filename% and %filename%", u"filename", u"a.jpg", u"a.jpg and a.jpg"},
      {u"no macro at all", u"filename", u"a.jpg", u"no macro at all"},
      {u"%EXIF_\u00c9t\u00e9%", u"EXIF_\u00e9t\u00e9", u"x", u"%EXIF_\u00c9t\u00e9%"},  // only A to Z fold
      {u"%exif_exposure time%", u"EXIF_Exposure Time", u"1/60", u"1/60"},
      // Text that a value forms with the text around it is found again.
      {u"%file%filename%", u"filename", u"name%", u"name%"},
      // A value that holds its own macro is put in once per occurrence.
      {u"%filename%", u"filename", u"%FileName%.jpg", u"%FileName%.jpg"},
      {u"[%filename%|%FILENAME%]", u"filename", u"%filename%", u"[%filename%|%filename%]"},
      {u"%filename%", u"filename", u"x%filename%%filename%y", u"x%filename%%filename%y"},
      {u"%filename%", u"filename", u"", u""},
  };
  for (const auto& C : Cases) {
    QString Text = QString::fromUtf16(C.Text);
    ReplaceMacro(Text, QString::fromUtf16(C.Name), QString::fromUtf16(C.Value));
    EXPECT_EQ(Text, QString::fromUtf16(C.Expected)) << QString::fromUtf16(C.Text).toStdString();
  }
}

TEST(TextMacros, SplitCamelCase) {
  struct {
    const char* Name;
    const char* Expected;
  } Cases[] = {
      {"ExposureTime", "Exposure Time"},   {"ISOSpeedRatings", "ISOSpeed Ratings"},
      {"GPSLatitudeRef", "GPSLatitude Ref"}, {"SubIFDs", "Sub IFDs"},
      {"FNumber", "FNumber"},              {"IPTC/NAA", "IPTC/ NAA"},
      {"", ""},                            {"aB", "aB"},
      {"abC", "ab C"},                     {"FocalLengthin35mmFilm", "Focal Lengthin35mm Film"},
      {"TIFF/EPStandardID", "TIFF/ EPStandard ID"},
  };
  for (const auto& C : Cases) EXPECT_EQ(SplitCamelCase(C.Name), C.Expected) << C.Name;
}

TEST(TextMacros, FileNameDatesAndSize) {
  const TvgPhotoSnapshot P = Photo();
  EXPECT_EQ(Expand("Photo: %FILENAME%", P), "Photo: IMG_0042.JPG");
  EXPECT_EQ(Expand("%shortdate% / %longdate%", P), "5-3-10 / 05 March 2010");
  EXPECT_EQ(Expand("%imagesize% %imagewidth% %imageheight%", P), "3872x2592 3872 2592");
  EXPECT_EQ(Expand("%filename", P), "%filename");
  EXPECT_EQ(Expand("plain text, 100% sure", P), "plain text, 100% sure");

  TvgPhotoSnapshot Zero = P;
  Zero.ImageDate = 0;
  EXPECT_EQ(Expand("%shortdate%|%longdate%", Zero), "30-12-99|30 December 1899");

  // The size is asked once, only when wanted, and truncated.
  Probes = 0;
  EXPECT_EQ(ExpandMacros("%imagesize%, %imagewidth%, %imageheight%", &P, CountingSize), "3872x2592, 3872, 2592");
  EXPECT_EQ(Probes, 1);
  EXPECT_EQ(ExpandMacros("%filename%", &P, CountingSize), "IMG_0042.JPG");
  EXPECT_EQ(Probes, 1);

  // Without a photo nothing is expanded.
  EXPECT_EQ(ExpandMacros("%filename% %EXIF_Exposure Time%", nullptr, FixedSize), "%filename% %EXIF_Exposure Time%");
}

TEST(TextMacros, TagLinesAndTheCleanUp) {
  TvgPhotoSnapshot P = Photo();
  P.Tags = {"Exposure Time=1/60", "Exposure Time=1/125", "Caption=a=b", "City=Paris"};
  EXPECT_EQ(Expand("%EXIF_Exposure Time%", P), "1/60") << "the first of equal descriptions wins";
  EXPECT_EQ(Expand("%EXIF_Caption%", P), "a=b") << "the value is all after the first '='";
  EXPECT_EQ(Expand("%EXIF_city%", P), "Paris");

  P.Tags = {"Make=Canon"};
  EXPECT_EQ(Expand("[%EXIF_Exposure Time%]", P), "[]") << "a missing EXIF tag is removed";
  EXPECT_EQ(Expand("[%EXIF_GPSLatitude Ref%]", P), "[]") << "so is a missing GPS tag";
  EXPECT_EQ(Expand("[%EXIF_Nonsense%]", P), "[%EXIF_Nonsense%]");

  // A dataset of the IPTC table that the photo lacks goes as a missing EXIF
  // tag does, under the description its tag line would give it; one the
  // table lacks names nothing known and stays.
  P.Tags = {"Make=Canon", "Keywords=sea,sky", "Custom_200=x"};
  struct Case {
    const char16_t* Text;
    const char16_t* Expanded;
  };
  const Case Cases[] = {
      {u"[%EXIF_City%]", u"[]"},
      {u"[%EXIF_city%]", u"[]"},
      {u"%EXIF_Keywords% in %EXIF_City%, %EXIF_Province/State%", u"sea,sky in , "},
      {u"[%EXIF_Country/Primary Location Name%][%EXIF_Image caption%][%EXIF_Subfile%]", u"[][][]"},
      {u"[%EXIF_Copyright Notice%][%EXIF_Image Orientation%]", u"[][]"},
      {u"[%EXIF_Custom_200%][%EXIF_Custom_201%]", u"[x][%EXIF_Custom_201%]"},
      {u"[%EXIF_Cities%][%EXIF_ObjectName%]", u"[%EXIF_Cities%][%EXIF_ObjectName%]"},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(Expand(QString::fromUtf16(C.Text), P), QString::fromUtf16(C.Expanded)) << QString::fromUtf16(C.Text).toStdString();

  // The three rows whose listed description differs from the split name:
  // a picked macro of them stays, the split form goes.
  EXPECT_EQ(Expand("%EXIF_IPTC/NAA%|%EXIF_IPTC/ NAA%", P), "%EXIF_IPTC/NAA%|");
  EXPECT_EQ(Expand("%EXIF_TIFF/EPStandardID%|%EXIF_TIFF/ EPStandard ID%", P), "%EXIF_TIFF/EPStandardID%|");
  EXPECT_EQ(Expand("%EXIF_Focal Length in 35mm Film%|%EXIF_Focal Lengthin35mm Film%", P),
            "%EXIF_Focal Length in 35mm Film%|");

  // A photo without EXIF data loses every EXIF and GPS macro.
  P.Tags.clear();
  EXPECT_EQ(Expand("%EXIF_Make%%EXIF_Model% %EXIF_GPSAltitude%", P), " ");
}

TEST(TextMacros, SelfContainingValuesEnd) {
  // A file named %FileName%.jpg: each occurrence becomes the name once.
  const TvgPhotoSnapshot P = Photo("/photos/%FileName%.jpg");
  EXPECT_EQ(Expand("Photo: %filename% (%FILENAME%)", P), "Photo: %FileName%.jpg (%FileName%.jpg)");
  // A value holding a later macro is expanded by that later step.
  EXPECT_EQ(Expand("%filename%", Photo("/photos/%longdate%.jpg")), "05 March 2010.jpg");
  // A tag value holding its own macro.
  TvgPhotoSnapshot T = Photo();
  T.Tags = {"Custom_200=%EXIF_Custom_200% and %EXIF_custom_200%"};
  EXPECT_EQ(Expand("%EXIF_Custom_200%", T), "%EXIF_Custom_200% and %EXIF_custom_200%");
  // An EXIF tag's or IPTC dataset's own macro left in its value goes with
  // the clean-up.
  T.Tags = {"Artist=%EXIF_Artist% and me"};
  EXPECT_EQ(Expand("%EXIF_Artist%", T), " and me");
  T.Tags = {"City=%EXIF_City% and %EXIF_city%"};
  EXPECT_EQ(Expand("%EXIF_City%", T), " and ");
}

TEST(TextMacros, PhotoOfTheCorpusTurnedBy90) {
  InstallPlatformServices();
  TvgWatermarkItem Item(QString::fromStdString(CorpusPath("Canon_EOS-5D-MkIII_K6A7946.jpg")));
  ASSERT_EQ(Item.Rotation, 90);
  ASSERT_FALSE(Item.Tags.isEmpty());
  const TvgPhotoSnapshot P = Item.TakeSnapshot();
  EXPECT_EQ(ExpandMacros("%imagesize%", &P), "720x480") << "the size as stored, whatever the rotation";
  EXPECT_EQ(ExpandMacros("%filename%", &P), "Canon_EOS-5D-MkIII_K6A7946.jpg");
  const QString Exposure = ExpandMacros("%EXIF_Exposure Time%", &P);
  EXPECT_FALSE(Exposure.isEmpty());
  EXPECT_FALSE(Exposure.contains('%'));
}

TEST(TextMacros, IptcDatasetsOfCorpusPhotos) {
  InstallPlatformServices();
  // With Exif data: the dataset it has is printed, one it lacks goes.
  TvgWatermarkItem Square(QString::fromStdString(CorpusPath("BlueSquare_iptc_xmp.jpg")));
  const TvgPhotoSnapshot S = Square.TakeSnapshot();
  EXPECT_EQ(ExpandMacros("%EXIF_Object name%|%EXIF_City%|%EXIF_Nothing%", &S),
            "Blue Square Test File - .jpg||%EXIF_Nothing%");
  // Without Exif data the datasets are listed all the same.
  TvgWatermarkItem Gimp(QString::fromStdString(CorpusPath("GIMP_iptc_latin1_com_noexif.jpg")));
  const TvgPhotoSnapshot G = Gimp.TakeSnapshot();
  const QString Headline = ExpandMacros("%EXIF_Image headline%", &G);
  EXPECT_TRUE(Headline.startsWith("l'Affiche")) << Headline.toStdString();
  EXPECT_EQ(ExpandMacros("[%EXIF_City%][%EXIF_Make%]", &G), "[][]");
}
