// The text watermark: a block of text, with an optional rounded box behind
// it, drawn onto every photo at an anchor (optionally turned), as a grid of
// tiles or scaled into the middle of the picture. Its text may hold macros
// that are expanded for each photo (textmacros.h).
#pragma once

#include <QFont>
#include <QString>
#include <functional>
#include <memory>

#include "wactions.h"

class QComboBox;
class QPlainTextEdit;
class QPushButton;
class TvgBrush;
class TvgCheckBox;
class TvgColorSwatch;
class TvgNumberBox;
class TvgPlacementControls;
class TvgTrackBar;

// The font dialog the "Font:" button runs, replaceable so that tests can
// answer it: true with Font set to the chosen font when the user confirms.
using TFontChooser = std::function<bool(QWidget* Parent, QFont& Font)>;
void SetFontChooser(TFontChooser Chooser);
// The system font dialog.
bool ChooseFontWithDialog(QWidget* Parent, QFont& Font);

// The entries of the "Insert" choice, in their order.
inline constexpr const char* InsertEntries[9] = {"\u00a9",      "\u00ae",     "File Name",
                                                 "Short Date",  "Long Date",  "Image Size",
                                                 "Image Width", "Image Height", "EXIF,IPTC Tag"};

class TvgTextWatermark : public TvgActionItem {
  Q_OBJECT
 public:
  explicit TvgTextWatermark(QWidget* Parent = nullptr);
  std::string ClassName() const override { return "TvgTextWatermark"; }

  std::unique_ptr<TvgActionSnapshot> TakeSnapshot() const override;
  void SaveToWriter(TWriter& Writer) override;
  void LoadFromReader(TReader& Reader) override;

  // The settings, read from and written to their controls. Number boxes keep
  // a value within their range and report nothing; the text box, the check
  // boxes and the slider report a value that differs.
  QString textValue() const;
  void SettextValue(const QString& V);
  QString familyValue() const;
  void SetfamilyValue(const QString& V);
  float fontSizeValue() const;
  void SetfontSizeValue(float V);
  bool boldValue() const;
  void SetboldValue(bool V);
  bool italicValue() const;
  void SetitalicValue(bool V);
  TvgBrush& colorValue() const;
  TvgBrush& backValue() const;
  bool backVisibleValue() const;
  void SetbackVisibleValue(bool V);
  float marginsValue() const;
  void SetmarginsValue(float V);
  float radiusValue() const;
  void SetradiusValue(float V);
  float opacValue() const;
  void SetopacValue(float V);

  // Handlers of the panel.
  void FontClick();
  void InsertClick();

  QPushButton* InsertButton = nullptr;
  QComboBox* InsertChoice = nullptr;
  QPlainTextEdit* TextBox = nullptr;
  TvgPlacementControls* Placement = nullptr;
  QPushButton* FontButton = nullptr;
  TvgNumberBox* SizeBox = nullptr;
  TvgCheckBox* BoldBox = nullptr;
  TvgCheckBox* ItalicBox = nullptr;
  TvgColorSwatch* ColorSwatch = nullptr;
  TvgColorSwatch* BackSwatch = nullptr;
  TvgCheckBox* VisibleBox = nullptr;
  TvgNumberBox* MarginsBox = nullptr;
  TvgNumberBox* RadiusBox = nullptr;
  TvgTrackBar* OpacTrack = nullptr;

 private:
  QWidget* AddRow(int Height);
  // The text in the editor after the user's edit.
  QString EditedText() const;

  // The text, exactly as it was set or edited (the editor would not keep
  // every character of it).
  QString FText = QStringLiteral("Watermark");
  // The line break of the text as last set: the editor's paragraph ends
  // become this.
  QString FLineBreak = QStringLiteral("\n");
  bool FSettingText = false;
};

// The font a text watermark draws with: the family (a family the system
// lacks falls back to its closest sans face), the pixel size and the style.
QFont TextWatermarkFont(const QString& Family, float Size, bool Bold, bool Italic);

// Whether a block at the picture's own scale is drawn once and stamped at
// every placed rectangle (the default), or drawn at each one; drawing at each
// one serves comparisons.
void SetTextBlockStamping(bool On);

// Enters the text watermark into the class registry (item category).
void RegisterTextWatermark();
