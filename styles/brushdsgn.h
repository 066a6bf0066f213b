// The brush designer: the modal window that edits a brush as no fill, a solid
// colour, a linear or radial gradient, a tiled picture or a reference to a
// named brush resource, and the small dialog object (and the one call) that
// every colour swatch uses to run it.
#pragma once

#include <QDialog>
#include <QObject>
#include <functional>
#include <memory>
#include <set>

#include "vg_brush.h"

namespace Ui {
class TglintBrushDesign;
}

using TvgBrushStyles = std::set<TvgBrushStyle>;

class TglintBrushDesign : public QDialog {
  Q_OBJECT
 public:
  explicit TglintBrushDesign(QWidget* Parent = nullptr);
  ~TglintBrushDesign() override;

  // The brush being edited in place (not owned); nullptr while none.
  TvgBrush* Brush() const { return FBrush; }
  // Makes ABrush the edited brush and fills the window from it.
  void SetBrush(TvgBrush* ABrush);
  // Lists the brush properties of AComponent in the brush list and edits the
  // first of them when no brush is being edited yet.
  void SetComponent(TComponent* AComponent);
  TComponent* Component() const { return FComp; }
  // Lists the brush resources of the scene. This program has no scene, so
  // there is nothing to list and the list stays empty.
  void FillResList();

  // The tab of each style, or -1 (vgBrushVisual has none).
  static int TabOfStyle(TvgBrushStyle S);

  // "Select..." opens the program's bitmap editor when it exists. A picker
  // installed here (tests) chooses a picture file instead; an empty name
  // means the user cancelled. Without either a file dialog asks.
  using TPictureFilePicker = std::function<QString(QWidget* Parent)>;
  static void SetPictureFilePicker(TPictureFilePicker Picker);

  // The picture shown on the "Bitmap" page (a copy; 1 x 1 transparent until
  // one is chosen or a picture brush is edited).
  const TvgBitmap& ShownPicture() const { return *FPicture; }

  // Handlers of the window's controls.
  void solidQuadChange();
  void textSolidRChange();
  void textSolidHexChange();
  void gradQuadChange();
  void textGradRChange();
  void textGradHexChange();
  void gradEditorChange();
  void gradKindChange();
  void gradAngleChange();
  void brushTabControlChange();
  void btnSelectBitmapClick();
  void tileModeListChange();
  void brushListChange();
  void resListChange();
  void btnMakeResClick();
  void btnOKClick();
  void btnCancelClick();

  // Start and stop positions of a linear gradient that runs at Angle degrees
  // (0 left to right, -90 top to bottom) across the unit square.
  static void AngleToPositions(float Angle, TvgPoint& Start, TvgPoint& Stop);
  // The angle of the gradient line from Start to Stop; false when the line is
  // vertical (or has no length), where the angle cannot be told from the
  // slope and the angle button keeps its value.
  static bool PositionsToAngle(const TvgPoint& Start, const TvgPoint& Stop, float& Angle);

 protected:
  friend class TvgBrushDialog;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void ShowSolidColor();
  void ShowGradColor();
  void SetGradPointColor(TvgColor C);
  void CopyGradientToBrush();
  void ShowPicture();

  std::unique_ptr<Ui::TglintBrushDesign> ui;
  TvgBrush* FBrush = nullptr;
  TComponent* FComp = nullptr;
  std::unique_ptr<TvgBitmap> FPicture;
  // Brushes of the brush list's entries, in list order.
  std::vector<TvgBrush*> FListBrushes;
};

// The non-visual dialog object around the designer: it owns the brush that
// the window edits.
class TvgBrushDialog : public QObject {
  Q_OBJECT
 public:
  explicit TvgBrushDialog(QObject* AOwner = nullptr);
  ~TvgBrushDialog() override;

  // Which style tabs the window shows.
  TvgBrushStyles ShowStyles{vgBrushNone, vgBrushSolid, vgBrushGradient, vgBrushBitmap, vgBrushResource};
  // Show the list of the component's brushes (needs Component as well).
  bool ShowBrushList = true;
  // Show the "Make a Resource" button.
  bool ShowMakeResource = false;
  // The component whose brush properties the brush list offers.
  TComponent* Component = nullptr;

  // Solid, "#FF808080" when created.
  TvgBrush& Brush() { return *FBrush; }
  // Copies ABrush into the dialog's brush.
  void SetBrush(const TvgBrush& ABrush);

  // Runs the designer modally on the dialog's brush; true when it was closed
  // with OK.
  bool Execute();

  // The window while Execute runs, nullptr otherwise (for tests).
  TglintBrushDesign* Designer() const { return FDesigner; }

 private:
  std::unique_ptr<TvgBrush> FBrush;
  TglintBrushDesign* FDesigner = nullptr;
};

// What every colour swatch calls: edits a copy of Brush limited to
// ShowStyles, and copies the result back into Brush only on OK.
void ShowBrushDialog(TvgBrush& Brush, const TvgBrushStyles& ShowStyles, bool ShowBrushList);
