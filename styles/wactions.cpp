/*
 * Builds the base panel of every style and watermark item and carries its settings to a render.
 * The constructor makes an empty header; a subclass then calls one of the two header builders and
 * adds its setting rows below it. Each change goes through DoChange, which bumps a process-wide
 * counter and tells OnChange. Snapshots are what a render thread applies; HandBack queues a call
 * on the main thread that is dropped once the item is gone. A class-registry factory, one
 * installable render stopper and a NaN-refusing float reader complete the file.
 */
#include "wactions.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>


#include "vg_checkbox.h"
#include "vg_label.h"
#include "vg_typedstream.h"

// ---------------------------------------------------------------------------
// Snapshots

TvgActionSnapshot::TvgActionSnapshot(const TvgActionItem& Item)
    : FOwner(const_cast<TvgActionItem*>(&Item)), FIsBackground(Item.IsBackground) {}

// The QPointer is copied into the queued call so that the check happens when the event loop runs
// it, not now: an item deleted in between is skipped instead of dereferenced.
void TvgActionSnapshot::HandBack(std::function<void(TvgActionItem&)> F) const {
  QPointer<TvgActionItem> Owner = FOwner;
  QMetaObject::invokeMethod(
      qApp, [Owner, F = std::move(F)] {
        if (Owner) F(*Owner);
      },
      Qt::QueuedConnection);
}

namespace {
// The base item has no drawing of its own: applying it is an error, which
// ends the render like any other failure of an item.
class TAbstractActionSnapshot : public TvgActionSnapshot {
 public:
  using TvgActionSnapshot::TvgActionSnapshot;
  void Apply(const TvgPhotoSnapshot*, TvgBitmap&, TvgRect&) override {
    throw std::logic_error("Abstract error: TvgActionItem.Apply");
  }
  std::unique_ptr<TvgActionSnapshot> Clone() const override {
    return std::make_unique<TAbstractActionSnapshot>(*this);
  }
};
}  // namespace

// ---------------------------------------------------------------------------
// TvgActionItem

TvgActionItem::TvgActionItem(QWidget* Parent) : TvgListBoxItem(Parent) {
  setProperty("vgstyle", "panelstyle");
  FLayout = new QVBoxLayout(this);
  FLayout->setContentsMargins(2, 2, 2, 2);
  FLayout->setSpacing(2);
  // Added before any setting row, so the header is always the layout's first widget.
  Header = new QFrame(this);
  Header->setObjectName("Header");
  Header->setFixedHeight(18);
  Header->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  FLayout->addWidget(Header);
}

TvgActionItem::~TvgActionItem() = default;

// Relies on Header from the constructor. EyeChange flips Active rather than reading the box, so
// Active and the box must start in agreement (both off here).
void TvgActionItem::BuildStyleHeader(const QString& ATitle, int PanelHeight) {
  auto* L = new QHBoxLayout(Header);
  L->setContentsMargins(5, 1, 0, 0);
  auto* Box = new TvgCheckBox(ATitle, Header);
  Box->setObjectName("Eye");
  Box->setProperty("vgstyle", "eyecheckboxstyle");
  L->addWidget(Box);
  Eye = Box;
  connect(Box, &TvgCheckBox::Change, this, [this, Box] { EyeChange(Box); });
  setFixedHeight(PanelHeight);
}

void TvgActionItem::BuildWatermarkHeader(const QString& ATitle, int PanelHeight) {
  setProperty("vgstyle", "eyelistboxitemstyle");
  auto* L = new QHBoxLayout(Header);
  L->setContentsMargins(5, 1, 0, 0);
  auto* Label = new QLabel(ATitle, Header);
  Label->setObjectName("Eye");
  Label->setAttribute(Qt::WA_TransparentForMouseEvents);
  L->addWidget(Label, 1);
  Eye = Label;
  FCloseButton = new QPushButton(QString::fromUtf8("\u00d7"), Header);
  FCloseButton->setObjectName("CloseButton");
  FCloseButton->setFixedSize(18, 18);
  FCloseButton->setToolTip("Remove this watermark");
  L->addWidget(FCloseButton, 0, Qt::AlignRight | Qt::AlignTop);
  // FCloseButton is passed only as a sender; Delete ignores it.
  connect(FCloseButton, &QPushButton::clicked, this, [this] { Delete(FCloseButton); });
  // A watermark has no eye to switch it, so it is active from the start.
  Active = true;
  setFixedHeight(PanelHeight);
}

QWidget* TvgActionItem::AddSettingRow(const QString& Caption, QWidget* Control, int CaptionWidth) {
  auto* Row = new QWidget(this);
  Row->setFixedHeight(20);
  auto* L = new QHBoxLayout(Row);
  L->setContentsMargins(5, 0, 5, 0);
  L->setSpacing(5);
  auto* Label = new QLabel(Caption, Row);
  Label->setFixedWidth(CaptionWidth);
  Label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  Label->setProperty("vgstyle", "captionstyle");
  L->addWidget(Label);
  // The control is reparented into the row, which then owns and frees it.
  Control->setParent(Row);
  L->addWidget(Control, 1);
  FLayout->addWidget(Row);
  return Row;
}

TvgCheckBox* TvgActionItem::EyeCheckBox() const { return qobject_cast<TvgCheckBox*>(Eye); }

QString TvgActionItem::Title() const {
  if (auto* B = qobject_cast<QAbstractButton*>(Eye)) return B->text();
  if (auto* L = qobject_cast<QLabel*>(Eye)) return L->text();
  return QString();
}

namespace {
std::uint64_t ChangeCount = 0;
}  // namespace

std::uint64_t ActionItemChanges() { return ChangeCount; }

// The counter moves even while Updating, so ActionItemChanges sees silent updates that OnChange
// does not.
void TvgActionItem::DoChange(QObject*) {
  ++ChangeCount;
  if (!Updating && OnChange) OnChange(this);
}

// The item leaves its list before DoChange, so an OnChange handler already sees the list without
// it.
void TvgActionItem::Delete(QObject*) {
  if (TvgListBox* List = ListBox()) List->RemoveItem(this);
  hide();
  DoChange(this);
  // The close button that called us is still on the stack.
  deleteLater();
}

void TvgActionItem::EyeChange(QObject*) {
  Active = !Active;
  UpdateEnabled();
  DoChange(this);
}

// Only direct children are switched; Header and Eye stay enabled so the eye can turn the style
// back on. A watermark has no check box and returns at once.
void TvgActionItem::UpdateEnabled() {
  TvgCheckBox* Box = EyeCheckBox();
  if (!Box) return;
  const bool On = Box->IsChecked();
  for (QObject* C : children()) {
    auto* W = qobject_cast<QWidget*>(C);
    if (!W || W == Header || W == Eye) continue;
    W->setEnabled(On);
  }
}

void TvgActionItem::SaveToWriter(TWriter& Writer) {
  if (TvgCheckBox* Box = EyeCheckBox()) Writer.WriteBoolean(Box->IsChecked());
}

void TvgActionItem::LoadFromReader(TReader& Reader) {
  // Setting the eye through the check box runs EyeChange when the state differs.
  if (TvgCheckBox* Box = EyeCheckBox()) Box->SetIsChecked(Reader.ReadBoolean());
}

// The base snapshot throws when applied; every item that draws must override this.
std::unique_ptr<TvgActionSnapshot> TvgActionItem::TakeSnapshot() const {
  return std::make_unique<TAbstractActionSnapshot>(*this);
}

// A registered class outside KItemCategory, such as the photo item, gives nullptr. The pointer is
// released only after the cast succeeds; otherwise P frees the object.
std::unique_ptr<TvgActionItem> CreateActionItem(const std::string& ClassName) {
  const TRegisteredClass* C = FindClass(ClassName);
  if (!C || C->Category != KItemCategory) return nullptr;
  std::unique_ptr<TPersistent> P = C->Create();
  auto* Item = dynamic_cast<TvgActionItem*>(P.get());
  if (!Item) return nullptr;
  P.release();
  return std::unique_ptr<TvgActionItem>(Item);
}

namespace {
// A function-local static, so it exists before any caller uses it, whatever the order of static
// initialisation.
std::function<void()>& RenderStopper() {
  static std::function<void()> Stopper;
  return Stopper;
}
}  // namespace

void SetRenderStopper(std::function<void()> Stopper) { RenderStopper() = std::move(Stopper); }

// The stopper runs on the calling thread; with none installed this does nothing.
void StopRunningRender() {
  if (RenderStopper()) RenderStopper()();
}

float ReadFloatSetting(TReader& Reader) {
  // The value is narrowed to float before the NaN check, so the check sees what the control will
  // hold.
  const float V = static_cast<float>(Reader.ReadFloat());
  if (std::isnan(V)) throw EReadError("Invalid property value");
  return V;
}

