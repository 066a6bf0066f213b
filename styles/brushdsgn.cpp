/*
 * Edits one brush in place through tabs that each stand for a brush style: none, solid, gradient,
 * picture and resource. In the solid and gradient panels, the colour strip, the colour square, the
 * number boxes and the hex box are wired so that any change is written into the brush and shown in
 * all the others. The gradient panel edits the gradient editor's own copy and copies it into the
 * brush after each stop change. The picture tab takes its picture from the bitmap editor or from a
 * file. SetComponent lists a component's brush properties for switching between them.
 * TvgBrushDialog runs the window on its own copy of a brush, and ShowBrushDialog copies the result
 * back only when the user presses OK.
 */
#include "brushdsgn.h"

#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QListWidget>
#include <QMessageBox>
#include <QPalette>
#include <QPixmap>
#include <QSignalBlocker>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "bmpdsgn.h"
#include "ui_brushdesign.h"
#include "vg_bitmap_image.h"

namespace {

// The tabs in their order in the window; the index is the style's value.
constexpr TvgBrushStyle KTabStyles[] = {vgBrushNone, vgBrushSolid, vgBrushGradient, vgBrushBitmap,
                                        vgBrushResource};
constexpr int KTabCount = 5;

// Static and shared by all designers. When it is empty, DefaultPictureFilePicker is used, or the
// bitmap editor if one exists.
TglintBrushDesign::TPictureFilePicker& PictureFilePicker() {
  static TglintBrushDesign::TPictureFilePicker Picker;
  return Picker;
}

QString DefaultPictureFilePicker(QWidget* Parent) {
  return QFileDialog::getOpenFileName(
      Parent, QObject::tr("Open Picture"), QString(),
      QObject::tr("Pictures (*.png *.jpg *.jpeg *.bmp *.gif *.tif *.tiff *.tga *.psd *.jp2 *.j2k);;"
                  "All files (*)"));
}

std::uint8_t BoxByte(const TvgNumberBox* Box) {
  // The boxes keep 0..255; the value is cut to a whole byte.
  const double V = std::trunc(Box->value());
  // For example 200.7 gives 200, and -3 is truncated and then clamped to 0.
  return static_cast<std::uint8_t>(std::clamp(V, 0.0, 255.0));
}

QPalette DarkPalette(QPalette Pal) {
  const QColor Window(0x2A, 0x2A, 0x2D), Base(0x1F, 0x1F, 0x21), Text(0xEC, 0xEC, 0xF0),
      Button(0x3A, 0x3A, 0x3F), Accent(0x3D, 0x8E, 0xF0);
  // Active and Inactive get the same colours, so the window looks the same whether or not it has
  // focus.
  for (auto Group : {QPalette::Active, QPalette::Inactive}) {
    Pal.setColor(Group, QPalette::Window, Window);
    Pal.setColor(Group, QPalette::WindowText, Text);
    Pal.setColor(Group, QPalette::Base, Base);
    Pal.setColor(Group, QPalette::AlternateBase, Window);
    Pal.setColor(Group, QPalette::Text, Text);
    Pal.setColor(Group, QPalette::Button, Button);
    Pal.setColor(Group, QPalette::ButtonText, Text);
    Pal.setColor(Group, QPalette::Highlight, Accent);
    Pal.setColor(Group, QPalette::HighlightedText, Qt::white);
    Pal.setColor(Group, QPalette::ToolTipBase, Base);
    Pal.setColor(Group, QPalette::ToolTipText, Text);
    Pal.setColor(Group, QPalette::PlaceholderText, QColor(0x8A, 0x8A, 0x90));
    Pal.setColor(Group, QPalette::Light, QColor(0x55, 0x55, 0x5B));
    Pal.setColor(Group, QPalette::Midlight, QColor(0x46, 0x46, 0x4B));
    Pal.setColor(Group, QPalette::Mid, QColor(0x33, 0x33, 0x37));
    Pal.setColor(Group, QPalette::Dark, QColor(0x1A, 0x1A, 0x1C));
    Pal.setColor(Group, QPalette::Shadow, QColor(0x10, 0x10, 0x12));
  }
  const QColor Disabled(0x70, 0x70, 0x76);
  Pal.setColor(QPalette::Disabled, QPalette::WindowText, Disabled);
  Pal.setColor(QPalette::Disabled, QPalette::Text, Disabled);
  Pal.setColor(QPalette::Disabled, QPalette::ButtonText, Disabled);
  // Disabled fields take the window colour, so they blend into the background instead of showing
  // as input areas.
  Pal.setColor(QPalette::Disabled, QPalette::Window, Window);
  Pal.setColor(QPalette::Disabled, QPalette::Base, Window);
  Pal.setColor(QPalette::Disabled, QPalette::Button, Window);
  return Pal;
}

}  // namespace

// ------------------------------------------------------------------ designer

TglintBrushDesign::TglintBrushDesign(QWidget* Parent)
    : QDialog(Parent), ui(std::make_unique<Ui::TglintBrushDesign>()),
      FPicture(std::make_unique<TvgBitmap>(1, 1)) {
  ui->setupUi(this);
  // The palette is set before the style sheet, and a sheet that cannot be opened leaves just the
  // dark palette.
  setPalette(DarkPalette(palette()));
  setAutoFillBackground(true);
  QFile Sheet(QStringLiteral(":/forms/brushdesign.qss"));
  if (Sheet.open(QIODevice::ReadOnly)) setStyleSheet(QString::fromUtf8(Sheet.readAll()));

  // The colour controls of both panels are linked: strip -> square -> box,
  // and the stop bar hands its current stop to the gradient panel's strip.
  ui->solidQuad->SetColorBox(ui->solidColorRect);
  ui->solidPicker->SetColorQuad(ui->solidQuad);
  ui->gradQuad->SetColorBox(ui->gradColorRect);
  ui->gradPicker->SetColorQuad(ui->gradQuad);
  ui->gradEditor->SetColorPicker(ui->gradPicker);

  ui->gradAngle->SetFrequency(5);
  // Starts at -90, which AngleToPositions turns into a line from top to bottom.
  ui->gradAngle->SetValue(-90);
  ui->gradAngleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
  ui->gradAngleLabel->setText(QStringLiteral("-90°"));

  for (TvgNumberBox* Box : {ui->textSolidR, ui->textSolidG, ui->textSolidB, ui->textSolidA, ui->textGradR,
                            ui->textGradG, ui->textGradB, ui->textGradA}) {
    Box->SetDecimalDigits(0);
    Box->SetRange(0, 255);
    Box->setButtonSymbols(QAbstractSpinBox::NoButtons);
    Box->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Box->setFixedWidth(56);
  }
  ui->textSolidHex->setFixedWidth(92);
  ui->textGradHex->setFixedWidth(92);
  ui->solidColorRect->setFixedHeight(22);
  ui->gradColorRect->setFixedHeight(22);
  // The picture preview is rescaled whenever its label is resized.
  ui->bitmapImage->installEventFilter(this);

  connect(ui->solidQuad, &TvgColorQuad::Change, this, &TglintBrushDesign::solidQuadChange);
  // All four boxes share one handler, which reads all of them, so changing any channel rebuilds
  // the whole colour.
  for (TvgNumberBox* Box : {ui->textSolidR, ui->textSolidG, ui->textSolidB, ui->textSolidA})
    connect(Box, &TvgNumberBox::Change, this, &TglintBrushDesign::textSolidRChange);
  connect(ui->textSolidHex, &QLineEdit::editingFinished, this, &TglintBrushDesign::textSolidHexChange);
  connect(ui->gradQuad, &TvgColorQuad::Change, this, &TglintBrushDesign::gradQuadChange);
  for (TvgNumberBox* Box : {ui->textGradR, ui->textGradG, ui->textGradB, ui->textGradA})
    connect(Box, &TvgNumberBox::Change, this, &TglintBrushDesign::textGradRChange);
  connect(ui->textGradHex, &QLineEdit::editingFinished, this, &TglintBrushDesign::textGradHexChange);
  connect(ui->gradEditor, &TvgGradientEdit::Change, this, &TglintBrushDesign::gradEditorChange);
  connect(ui->gradKind, &QComboBox::currentIndexChanged, this, &TglintBrushDesign::gradKindChange);
  connect(ui->gradAngle, &TvgAngleButton::Change, this, &TglintBrushDesign::gradAngleChange);
  connect(ui->brushTabControl, &QTabWidget::currentChanged, this, &TglintBrushDesign::brushTabControlChange);
  connect(ui->btnSelectBitmap, &QPushButton::clicked, this, &TglintBrushDesign::btnSelectBitmapClick);
  connect(ui->tileModeList, &QComboBox::currentIndexChanged, this, &TglintBrushDesign::tileModeListChange);
  connect(ui->brushList, &QListWidget::currentRowChanged, this, &TglintBrushDesign::brushListChange);
  connect(ui->resList, &QListWidget::currentRowChanged, this, &TglintBrushDesign::resListChange);
  connect(ui->btnMakeRes, &QPushButton::clicked, this, &TglintBrushDesign::btnMakeResClick);
  connect(ui->btnOK, &QPushButton::clicked, this, &TglintBrushDesign::btnOKClick);
  connect(ui->btnCancel, &QPushButton::clicked, this, &TglintBrushDesign::btnCancelClick);
}

TglintBrushDesign::~TglintBrushDesign() = default;

int TglintBrushDesign::TabOfStyle(TvgBrushStyle S) {
  for (int I = 0; I < KTabCount; ++I)
    if (KTabStyles[I] == S) return I;
  return -1;
}

void TglintBrushDesign::SetPictureFilePicker(TPictureFilePicker Picker) {
  PictureFilePicker() = std::move(Picker);
}

void TglintBrushDesign::SetBrush(TvgBrush* ABrush) {
  // A null brush is stored as well, and every handler then does nothing until a brush is set.
  FBrush = ABrush;
  if (!FBrush) return;

  auto FillSolid = [this] {
    // The strip hands the colour on to the square, whose handler takes it
    // into the brush and fills the boxes.
    ui->solidPicker->SetColor(FBrush->GetSolidColor());
    solidQuadChange();
    // The gradient editor gets the brush's gradient even for a solid brush, so switching to the
    // gradient tab shows it.
    ui->gradEditor->SetGradient(FBrush->Gradient());
  };

  const TvgBrushStyle Style = FBrush->Style();
  switch (Style) {
    case vgBrushNone:
      break;
    case vgBrushSolid:
      FillSolid();
      break;
    case vgBrushGradient: {
      FillSolid();
      const TvgGradient& G = FBrush->Gradient();
      ui->gradKind->setCurrentIndex(G.Style() == vgRadialGradient ? 1 : 0);
      float Angle;
      // When the line is vertical or undefined the angle cannot be derived, and the button keeps
      // its previous value.
      if (PositionsToAngle(G.StartPosition().GetPoint(), G.StopPosition().GetPoint(), Angle))
        ui->gradAngle->SetValue(Angle);
      ui->gradAngle->setVisible(FBrush->Gradient().Style() == vgLinearGradient);
      // Copies the editor's gradient back into the brush and refreshes the stop's colour boxes.
      gradQuadChange();
      break;
    }
    case vgBrushBitmap:
      FPicture->Assign(FBrush->Bitmap().Bitmap());
      ShowPicture();
      // The combo box index is the wrap mode's value, the same mapping that tileModeListChange
      // uses in reverse.
      ui->tileModeList->setCurrentIndex(static_cast<int>(FBrush->Bitmap().WrapMode()));
      break;
    case vgBrushResource:
      FillResList();
      break;
    case vgBrushVisual:
      break;
  }

  const int Tab = TabOfStyle(Style);
  if (Tab >= 0) {
    if (ui->brushTabControl->isTabVisible(Tab)) {
      ui->brushTabControl->setCurrentIndex(Tab);
    } else {
      // The brush's style is not offered here: the window edits it as the
      // style of the tab it shows, so that what is seen is what OK returns.
      brushTabControlChange();
    }
  }

  for (int I = 0; I < static_cast<int>(FListBrushes.size()); ++I)
    if (FListBrushes[static_cast<std::size_t>(I)] == FBrush) ui->brushList->setCurrentRow(I);
}

void TglintBrushDesign::SetComponent(TComponent* AComponent) {
  if (!AComponent) return;
  FComp = AComponent;
  FBrush = nullptr;
  {
    // Signals are blocked so that brushListChange does not run against the list being rebuilt.
    const QSignalBlocker Block(ui->brushList);
    ui->brushList->clear();
  }
  FListBrushes.clear();
  int ListHeight = 4;
  // The list starts 4 pixels high and grows by 23 per brush, so it shows exactly its entries.
  ui->brushList->setFixedHeight(ListHeight);
  if (const TPropertyList* Props = FComp->StreamProperties()) {
    for (const TPropertyInfo& Prop : Props->Items) {
      if (Prop.Kind != TPropertyKind::Object || !Prop.Object) continue;
      TPersistent* Value = Prop.Object(*FComp);
      // Only object properties whose value's class is TvgBrush are listed. The list row and the
      // FListBrushes entry are added together, so their indexes match.
      if (!Value || Value->ClassName() != "TvgBrush") continue;
      auto* Item = new QListWidgetItem(QString::fromStdString(Prop.Name));
      Item->setSizeHint(QSize(0, 23));
      {
        const QSignalBlocker Block(ui->brushList);
        ui->brushList->addItem(Item);
      }
      FListBrushes.push_back(static_cast<TvgBrush*>(Value));
      ListHeight += 23;
      ui->brushList->setFixedHeight(ListHeight);
      // The first brush found becomes the edited one. With none found, FBrush stays null.
      if (!FBrush) SetBrush(FListBrushes.back());
    }
  }
  if (ui->brushList->count() > 0) ui->brushList->setCurrentRow(0);
}

void TglintBrushDesign::FillResList() {
  // Brush resources live in a scene, and this program builds none: the list
  // stays empty.
}

// -------------------------------------------------------------- solid panel

void TglintBrushDesign::ShowSolidColor() {
  const TvgColor C = FBrush->GetSolidColor();
  // The colour is packed as alpha in the top byte, then red, green and blue. For example
  // 0x80FF0000 gives R 255, G 0, B 0 and A 128.
  ui->textSolidR->SetValue((C >> 16) & 0xFF);
  ui->textSolidG->SetValue((C >> 8) & 0xFF);
  ui->textSolidB->SetValue(C & 0xFF);
  ui->textSolidA->SetValue(C >> 24);
  ui->textSolidHex->setText(QString::fromStdString(ColorToText(C)));
}

void TglintBrushDesign::solidQuadChange() {
  if (!FBrush) return;
  const TvgColor Alpha = FBrush->GetSolidColor() & 0xFF000000u;
  // Takes red, green and blue from the square and keeps the brush's alpha. For example, brush
  // 0x80112233 with square 0xFFAABBCC gives 0x80AABBCC.
  FBrush->SetSolidColor((ui->solidQuad->Color() & 0x00FFFFFFu) | Alpha);
  ShowSolidColor();
}

void TglintBrushDesign::textSolidRChange() {
  if (!FBrush) return;
  const TvgColor C = MakeColor(BoxByte(ui->textSolidR), BoxByte(ui->textSolidG), BoxByte(ui->textSolidB),
                               BoxByte(ui->textSolidA));
  FBrush->SetSolidColor(C);
  // The strip is updated so it follows the typed colour, and the boxes are refilled from the brush
  // so they show the stored value.
  ui->solidPicker->SetColor(C);
  ShowSolidColor();
}

void TglintBrushDesign::textSolidHexChange() {
  if (!FBrush) return;
  // Runs when editing of the hex box finishes, not on every keystroke.
  const TvgColor C = TextToColor(ui->textSolidHex->text().toStdString());
  FBrush->SetSolidColor(C);
  ui->solidPicker->SetColor(C);
  ShowSolidColor();
}

// ----------------------------------------------------------- gradient panel

void TglintBrushDesign::CopyGradientToBrush() { FBrush->Gradient().Assign(ui->gradEditor->Gradient()); }

void TglintBrushDesign::ShowGradColor() {
  const TvgGradient& G = ui->gradEditor->Gradient();
  const int I = ui->gradEditor->CurrentPoint();
  // With no current stop, the boxes keep whatever they showed before.
  if (I < 0 || I >= G.Points().Count()) return;
  const TvgColor C = G.Points().GetPoint(I).IntColor();
  ui->textGradR->SetValue((C >> 16) & 0xFF);
  ui->textGradG->SetValue((C >> 8) & 0xFF);
  ui->textGradB->SetValue(C & 0xFF);
  ui->textGradA->SetValue(C >> 24);
  ui->textGradHex->setText(QString::fromStdString(ColorToText(C)));
}

void TglintBrushDesign::gradQuadChange() {
  if (!FBrush) return;
  TvgGradient& G = ui->gradEditor->Gradient();
  const int I = ui->gradEditor->CurrentPoint();
  if (I >= 0 && I < G.Points().Count()) {
    TvgGradientPoint& P = G.Points().GetPoint(I);
    // Like the solid panel, this keeps the stop's own alpha and takes only red, green and blue
    // from the square.
    P.SetIntColor((ui->gradQuad->Color() & 0x00FFFFFFu) | (P.IntColor() & 0xFF000000u));
  }
  CopyGradientToBrush();
  ShowGradColor();
  ui->gradEditor->update();
}

// Unlike the square, the boxes and the hex box set the whole colour, alpha included, and also move
// the strip to it.
void TglintBrushDesign::SetGradPointColor(TvgColor C) {
  TvgGradient& G = ui->gradEditor->Gradient();
  const int I = ui->gradEditor->CurrentPoint();
  if (I < 0 || I >= G.Points().Count()) return;
  G.Points().GetPoint(I).SetIntColor(C);
  ui->gradPicker->SetColor(C);
  CopyGradientToBrush();
  ShowGradColor();
  ui->gradEditor->update();
}

void TglintBrushDesign::textGradRChange() {
  if (!FBrush) return;
  SetGradPointColor(MakeColor(BoxByte(ui->textGradR), BoxByte(ui->textGradG), BoxByte(ui->textGradB),
                              BoxByte(ui->textGradA)));
}

void TglintBrushDesign::textGradHexChange() {
  if (!FBrush) return;
  SetGradPointColor(TextToColor(ui->textGradHex->text().toStdString()));
}

void TglintBrushDesign::gradEditorChange() {
  if (!FBrush) return;
  CopyGradientToBrush();
  const TvgGradient& G = ui->gradEditor->Gradient();
  const int I = ui->gradEditor->CurrentPoint();
  // The strip follows the stop that has just become current in the editor.
  if (I >= 0 && I < G.Points().Count()) ui->gradPicker->SetColor(G.Points().GetPoint(I).IntColor());
  ShowGradColor();
}

void TglintBrushDesign::gradKindChange() {
  if (!FBrush) return;
  const int Index = ui->gradKind->currentIndex();
  // Index 1 means radial, and every other index means linear. The angle button is shown only for
  // linear gradients.
  ui->gradEditor->Gradient().SetStyle(Index == 1 ? vgRadialGradient : vgLinearGradient);
  ui->gradAngle->setVisible(Index == 0);
}

// Builds a line through the centre of the unit square. At 0° it runs from (0,0.5) to (1,0.5). At
// -90° it runs from (0.5,0) to (0.5,1). At 45°, where both cosine and sine are about 0.707, K is
// about 0.707 and the line runs from corner (0,1) to corner (1,0).
void TglintBrushDesign::AngleToPositions(float Angle, TvgPoint& Start, TvgPoint& Stop) {
  const long double A = static_cast<long double>(Angle) * std::numbers::pi_v<long double> / 180;
  const long double C = std::cos(A), S = std::sin(A);
  // How far the line reaches beyond the unit circle towards the corners:
  // 1 for the axes, up to about 1.41 for the diagonals.
  auto Reach = [](long double V) -> long double {
    if (V == 0) return 1;
    const long double R = std::fabs(1 / V);
    // Near an axis, 1/V is huge and falls outside 1 to 1.42, so the reach stays 1.
    return (R >= 1 && R <= 1.42L) ? R : 1;
  };
  const long double K = 0.5L * std::max(Reach(C), Reach(S));
  Start = TvgPoint{static_cast<float>(0.5L - K * C), static_cast<float>(0.5L + K * S)};
  Stop = TvgPoint{static_cast<float>(0.5L + K * C), static_cast<float>(0.5L - K * S)};
}

// The inverse of AngleToPositions. (0,1) to (1,0) gives -atan(-1) = 45°. When DX is negative, 180
// is taken off, so (1,0.5) to (0,0.5) gives -180°. A vertical line cannot be converted, and the
// function returns false.
bool TglintBrushDesign::PositionsToAngle(const TvgPoint& Start, const TvgPoint& Stop, float& Angle) {
  const long double DX = static_cast<long double>(Stop.X) - Start.X;
  const long double DY = static_cast<long double>(Stop.Y) - Start.Y;
  if (DX == 0 || std::isnan(DX) || std::isnan(DY)) return false;
  const long double Deg = -std::atan(DY / DX) * 180 / std::numbers::pi_v<long double>;
  Angle = static_cast<float>(DX > 0 ? Deg : Deg - 180);
  return true;
}

void TglintBrushDesign::gradAngleChange() {
  const float Value = ui->gradAngle->Value();
  // The label is updated even when there is no brush. The value is truncated, so 12.7 shows as
  // "12°".
  ui->gradAngleLabel->setText(QString::number(static_cast<long long>(std::trunc(Value))) + QStringLiteral("°"));
  if (!FBrush) return;
  TvgPoint Start, Stop;
  AngleToPositions(Value, Start, Stop);
  TvgGradient& G = ui->gradEditor->Gradient();
  // The positions go into the gradient editor's gradient.
  G.StartPosition().SetPoint(Start);
  G.StopPosition().SetPoint(Stop);
}

// ------------------------------------------------------- tabs, picture, lists

void TglintBrushDesign::brushTabControlChange() {
  if (!FBrush) return;
  const int Tab = ui->brushTabControl->currentIndex();
  if (Tab < 0 || Tab >= KTabCount) return;
  const TvgBrushStyle Style = KTabStyles[Tab];
  FBrush->SetStyle(Style);
  // The gradient tab first copies the editor's gradient into the brush, so the brush shows the
  // gradient on display.
  if (Style == vgBrushGradient) gradQuadChange();
  ui->btnMakeRes->setVisible(Style != vgBrushResource && Style != vgBrushNone);
  if (Style == vgBrushResource || Style == vgBrushNone) FillResList();
}

void TglintBrushDesign::ShowPicture() {
  const int W = FPicture->Width(), H = FPicture->Height();
  if (W <= 0 || H <= 0) {
    ui->bitmapImage->clear();
    return;
  }
  const QImage Image = BitmapImage(*FPicture);
  const QSize Room = ui->bitmapImage->size();
  QPixmap Pix = QPixmap::fromImage(Image);
  // Before the label has a size, the picture is shown at full size. After that it is scaled to fit
  // the label while keeping its proportions.
  if (Room.width() > 0 && Room.height() > 0)
    Pix = Pix.scaled(Room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  ui->bitmapImage->setPixmap(Pix);
}

bool TglintBrushDesign::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == ui->bitmapImage && Event->type() == QEvent::Resize) ShowPicture();
  // Nothing is filtered out, so the label still handles its own resize.
  return QDialog::eventFilter(Watched, Event);
}

void TglintBrushDesign::btnSelectBitmapClick() {
  if (!FBrush) return;
  const TPictureFilePicker& Picker = PictureFilePicker();
  // The program's bitmap editor chooses (and may crop) the picture, starting
  // from the one shown; its result on OK becomes the shown picture and the
  // brush's. Without the editor a file is chosen.
  if (!Picker && glintBitmapEditor) {
    glintBitmapEditor->SetSourceBitmap(FPicture.get());
    // Any result other than OK leaves the picture and the brush unchanged.
    if (glintBitmapEditor->exec() != TglintBitmapEditor::mrOk) return;
    TvgBitmap Result(1, 1);
    glintBitmapEditor->GetResultBitmap(&Result);
    FPicture->Assign(Result);
    FBrush->Bitmap().SetBitmap(*FPicture);
    ShowPicture();
    return;
  }
  const QString FileName = Picker ? Picker(this) : DefaultPictureFilePicker(this);
  if (FileName.isEmpty()) return;
  // The picture is loaded into a copy, which becomes the shown picture and the
  // brush's only when it was read.
  TvgBitmap Copy(1, 1);
  Copy.Assign(*FPicture);
  bool Loaded = false;
  // The load counts as read only when it changed the copy, as in the bitmap editor.
  Copy.OnChange = [&Loaded](TvgBitmap*) { Loaded = true; };
  QString Error;
  try {
    Copy.LoadFromFile(FileName.toStdString());
  } catch (const std::exception& E) {
    Loaded = false;
    Error = QString::fromUtf8(E.what());
  }
  Copy.OnChange = nullptr;
  if (!Loaded) {
    QMessageBox::warning(this, windowTitle(),
                         tr("The picture \"%1\" could not be opened.").arg(FileName) +
                             (Error.isEmpty() ? QString() : QStringLiteral("\n") + Error));
    return;
  }
  FPicture->Assign(Copy);
  FBrush->Bitmap().SetBitmap(*FPicture);
  ShowPicture();
}

void TglintBrushDesign::tileModeListChange() {
  if (!FBrush) return;
  const int Index = ui->tileModeList->currentIndex();
  // Ignores -1, which the combo box reports when it has no selection, and any index past the last
  // wrap mode.
  if (Index < 0 || Index > vgWrapTileStretch) return;
  FBrush->Bitmap().SetWrapMode(static_cast<TvgWrapMode>(Index));
}

void TglintBrushDesign::brushListChange() {
  if (!FComp) return;
  const int Row = ui->brushList->currentRow();
  if (Row < 0 || Row >= static_cast<int>(FListBrushes.size())) return;
  TvgBrush* B = FListBrushes[static_cast<std::size_t>(Row)];
  // The comparison stops SetBrush from running again when SetBrush or SetComponent selects the row
  // themselves.
  if (B != FBrush) SetBrush(B);
}

void TglintBrushDesign::resListChange() {
  // The entries would be brush objects of a scene; without a scene the list
  // is empty and there is nothing to take.
}

void TglintBrushDesign::btnMakeResClick() {
  // A new brush resource is placed in the scene; without a scene there is
  // nowhere to put it.
}

void TglintBrushDesign::btnOKClick() { accept(); }

void TglintBrushDesign::btnCancelClick() { reject(); }

// ------------------------------------------------------------ dialog object

TvgBrushDialog::TvgBrushDialog(QObject* AOwner)
    : QObject(AOwner), FBrush(std::make_unique<TvgBrush>(vgBrushSolid, 0xFF808080u)) {}

TvgBrushDialog::~TvgBrushDialog() = default;

void TvgBrushDialog::SetBrush(const TvgBrush& ABrush) { FBrush->Assign(ABrush); }

bool TvgBrushDialog::Execute() {
  // The window lives on the stack, so FDesigner points to it only while Execute runs.
  TglintBrushDesign Window;
  FDesigner = &Window;
  Ui::TglintBrushDesign& Form = *Window.ui;

  Form.brushList->setVisible(ShowBrushList);
  if (Component)
    Window.SetComponent(Component);
  else
    Form.brushList->setVisible(false);

  for (int Tab = 0; Tab < KTabCount; ++Tab)
    Form.brushTabControl->setTabVisible(Tab, ShowStyles.count(KTabStyles[Tab]) > 0);

  Form.btnOK->setVisible(true);
  Form.btnCancel->setVisible(true);
  // The designer edits the dialog's own copy of the brush, not the caller's.
  Window.SetBrush(FBrush.get());
  Form.makeResLayout->setVisible(ShowMakeResource);

  // The height follows what is shown: the brush list and the button row come
  // and go.
  Window.layout()->activate();
  // The layout is activated first so the size hint reflects which parts are now shown.
  Window.resize(Window.width(), std::max(Window.minimumHeight(), Window.sizeHint().height()));

  const bool Ok = Window.exec() == QDialog::Accepted;
  FDesigner = nullptr;
  return Ok;
}

void ShowBrushDialog(TvgBrush& Brush, const TvgBrushStyles& ShowStyles, bool ShowBrushList) {
  TvgBrushDialog Dialog;
  Dialog.SetBrush(Brush);
  Dialog.ShowStyles = ShowStyles;
  Dialog.ShowBrushList = ShowBrushList;
  // The caller's brush changes only when the user pressed OK.
  if (Dialog.Execute()) Brush.Assign(Dialog.Brush());
}
