// The information window: a photo's tag lines as a table of names and
// values. It serves as a viewer (a photo row's "Info" button) and as the tag
// picker of the text watermark, with a "Select" button, on the photo that
// it is given a way to ask for when it is made.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>

#include "vg_listbox.h"

namespace Ui {
class TfrmInfo;
}
class QLabel;
class TvgListBox;
class TvgWatermarkItem;

// One row of the table: the name (150 wide, binding name "exiftag") and the
// value.
class TInfoRow : public TvgListBoxItem {
  Q_OBJECT
 public:
  TInfoRow(const QString& Name, const QString& Value, QWidget* Parent = nullptr);
  QLabel* NameLabel = nullptr;
  QLabel* ValueLabel = nullptr;
  // Mouse presses on the row, Double for the second press of a double click.
  std::function<void(Qt::MouseButton Button, bool Double)> OnMouseDown;

 protected:
  void mousePressEvent(QMouseEvent* E) override;
  void mouseDoubleClickEvent(QMouseEvent* E) override;
  void resizeEvent(QResizeEvent*) override;
};

// The label under Row whose binding name is Name, or nullptr.
QLabel* FindBinding(QWidget* Row, const QString& Name);

class TfrmInfo : public QDialog {
  Q_OBJECT
 public:
  // SelectedPhoto gives the photo that the tag picker opens on.
  explicit TfrmInfo(std::function<TvgWatermarkItem*()> SelectedPhoto, QWidget* Parent = nullptr);
  ~TfrmInfo() override;

  TvgListBox* InfoList() const;
  QPushButton* btnSelect() const;

  // Fills the table with the photo's tag lines (nothing when it has no
  // metadata); does not show the window.
  void ShowImageInfo(TvgWatermarkItem* Photo);
  void AddInfoRow(const QString& Name, const QString& Value);

  // The viewer: the photo's tags in the modal window, closed by its close button.
  void ShowModalInfo(TvgWatermarkItem* Photo);
  // The picker: the photo's tags in the modal window with "Select". True with
  // TagName set when a row was chosen by "Select" or a double click.
  bool PickTag(TvgWatermarkItem* Photo, QString& TagName);

  // The photo the tag picker opens on, or nullptr.
  TvgWatermarkItem* SelectedPhoto() const { return FSelectedPhoto ? FSelectedPhoto() : nullptr; }

  void InfoListMouseDown(Qt::MouseButton Button, bool Double);
  void btnSelectClick();

 private:
  TInfoRow* NewInfoRow(const QString& Name, const QString& Value);

  std::unique_ptr<Ui::TfrmInfo> ui;
  std::function<TvgWatermarkItem*()> FSelectedPhoto;
};

// Registers Info as the text watermark's tag picker: it opens on the
// selected photo.
void InstallInfoTagPicker(TfrmInfo& Info);
