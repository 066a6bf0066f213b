/*
 * Builds the tag table of the information dialog. ShowImageInfo splits each of a photo's tag lines
 * at its first "=" into a TInfoRow and hands all rows to the list in one call. The same dialog
 * runs modally either as a viewer with Select hidden or as a tag picker with Select shown. In the
 * picker, Select or a double click accepts, and FindBinding reads the chosen row's name label.
 * InstallInfoTagPicker registers the picker and checks that the dialog still exists on each use.
 */
#include "infofrm.h"

#include <QHBoxLayout>
#include <algorithm>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>

#include "exiftags.h"
#include "hudwindow.h"
#include "tagpicker.h"
#include "ui_infofrm.h"
#include "vg_label.h"
#include "wactions.h"

namespace {
// Property that FindBinding matches against; a row's name label carries "exiftag".
constexpr const char* KBindingProperty = "bindingName";
constexpr int KRowHeight = 20;
constexpr int KNameWidth = 150;

QLabel* InfoLabel(const QString& Text, QWidget* Parent, const char* Name) {
  auto* L = new TvgElidedLabel(Text, Parent);
  L->setObjectName(Name);
  // The labels let mouse events through, so presses reach the row and its OnMouseDown.
  L->setAttribute(Qt::WA_TransparentForMouseEvents);
  QFont F = L->font();
  F.setPointSize(10);
  L->setFont(F);
  return L;
}
}  // namespace

TInfoRow::TInfoRow(const QString& Name, const QString& Value, QWidget* Parent) : TvgListBoxItem(Parent) {
  setFixedHeight(KRowHeight);
  NameLabel = InfoLabel(Name, this, "nameLabel");
  NameLabel->setFixedWidth(KNameWidth);
  NameLabel->setProperty(KBindingProperty, "exiftag");
  NameLabel->setContentsMargins(4, 0, 0, 0);
  ValueLabel = InfoLabel(Value, this, "valueLabel");
  ValueLabel->setMargin(2);
  // The tooltip repeats the value; an empty value gets none.
  if (!Value.isEmpty()) ValueLabel->setToolTip(Value);
}

void TInfoRow::resizeEvent(QResizeEvent*) {
  // The name on the left, the value over the rest of the row.
  NameLabel->setGeometry(0, 0, KNameWidth, height());
  // The width is clamped at 0, so a row narrower than 150 gets an empty value area rather than a
  // negative width.
  ValueLabel->setGeometry(KNameWidth, 0, std::max(0, width() - KNameWidth), height());
}

void TInfoRow::mousePressEvent(QMouseEvent* E) {
  // Base handling runs before the callback, which gets Double = false.
  TvgListBoxItem::mousePressEvent(E);
  if (OnMouseDown) OnMouseDown(E->button(), false);
}

void TInfoRow::mouseDoubleClickEvent(QMouseEvent* E) {
  // Only the callback runs here, with Double = true.
  if (OnMouseDown) OnMouseDown(E->button(), true);
}

QLabel* FindBinding(QWidget* Row, const QString& Name) {
  if (!Row) return nullptr;
  // The first label with a matching binding wins; a null row gives nullptr.
  for (QLabel* L : Row->findChildren<QLabel*>())
    if (L->property(KBindingProperty).toString() == Name) return L;
  return nullptr;
}

TfrmInfo::TfrmInfo(std::function<TvgWatermarkItem*()> SelectedPhoto, QWidget* Parent)
    : QDialog(Parent), ui(new Ui::TfrmInfo), FSelectedPhoto(std::move(SelectedPhoto)) {
  ui->setupUi(this);
  THudWindow::MakeHudWindow(this);
  ui->bottomLayout->setAlignment(ui->btnSelect, Qt::AlignCenter);
  ui->btnSelect->hide();
  ui->btnSelect->setAutoDefault(false);
  connect(ui->btnSelect, &QPushButton::clicked, this, &TfrmInfo::btnSelectClick);
  // A photo may have a thousand tag lines: the list places its rows itself
  // and shows only those in view, so filling and clearing it cost the same
  // for every row.
  ui->InfoList->SetRowsOnDemand(true);
}

TfrmInfo::~TfrmInfo() = default;

TvgListBox* TfrmInfo::InfoList() const { return ui->InfoList; }
QPushButton* TfrmInfo::btnSelect() const { return ui->btnSelect; }

void TfrmInfo::ShowImageInfo(TvgWatermarkItem* Photo) {
  ui->InfoList->Clear();
  // The list is cleared first, so a null photo or one without metadata leaves an empty table.
  if (!Photo || !Photo->ReadMetadata()->HasMetadata()) return;
  QVector<TvgListBoxItem*> Rows;
  Rows.reserve(Photo->Tags.size());
  for (const QString& Line : Photo->Tags) {
    // Name before the first "=", value after it.
    const qsizetype Eq = Line.indexOf('=');
    // "Width=640" gives name "Width" and value "640"; "a=b=c" gives "a" and "b=c". A line without
    // "=" gets an empty name and the whole line as its value.
    Rows.append(NewInfoRow(Eq < 0 ? QString() : Line.left(Eq), Eq < 0 ? Line : Line.mid(Eq + 1)));
  }
  ui->InfoList->AddItems(Rows);
}

TInfoRow* TfrmInfo::NewInfoRow(const QString& Name, const QString& Value) {
  auto* Row = new TInfoRow(Name, Value);
  Row->OnMouseDown = [this](Qt::MouseButton Button, bool Double) { InfoListMouseDown(Button, Double); };
  return Row;
}

void TfrmInfo::AddInfoRow(const QString& Name, const QString& Value) { ui->InfoList->AddItem(NewInfoRow(Name, Value)); }

void TfrmInfo::ShowModalInfo(TvgWatermarkItem* Photo) {
  ShowImageInfo(Photo);
  ui->btnSelect->hide();
  exec();
}

bool TfrmInfo::PickTag(TvgWatermarkItem* Photo, QString& TagName) {
  ShowImageInfo(Photo);
  ui->btnSelect->show();
  const int Result = exec();
  bool Picked = false;
  // TagName changes only when the dialog was accepted with a selected row that has a name label.
  if (Result == QDialog::Accepted)
    if (QLabel* Name = FindBinding(ui->InfoList->Selected(), "exiftag")) {
      TagName = Name->text();
      Picked = true;
    }
  // Hiding Select leaves the dialog in viewer state for later calls.
  ui->btnSelect->hide();
  return Picked;
}

void TfrmInfo::InfoListMouseDown(Qt::MouseButton, bool Double) {
  // A double click accepts only in picker mode, which is told by Select being visible.
  if (Double && ui->btnSelect->isVisible()) accept();
}

void TfrmInfo::btnSelectClick() { accept(); }

void InstallInfoTagPicker(TfrmInfo& Info) {
  // The QPointer turns null when the dialog is destroyed, so the picker then returns false instead
  // of using the destroyed window.
  const QPointer<TfrmInfo> Window = &Info;
  SetTagPicker([Window](QWidget*, QString& TagName) {
    if (!Window) return false;
    return Window->PickTag(Window->SelectedPhoto(), TagName);
  });
}
