// The batch engine on its own, without a window: what it writes, in which
// order it reports the photos, an unreadable photo and a failed write.
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QThread>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <mutex>
#include <new>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "backgroundresize.h"
#include "batchfixtures.h"
#include "corpus_longwalks.h"
#include "batchrun.h"
#include "vg_system.h"
#include "nonewthreads.h"
#include "vg_filesafety.h"
#include "outputwrite.h"
#include "platform_services.h"
#include "test_paths.h"
#include "textwatermark.h"
#include "vg_bitmap.h"
#include "vg_checkbox.h"
#include "vg_filter.h"
#include "vg_pixelpool.h"
#include "vg_streams.h"
#include "wactions.h"

namespace {

QByteArray ReadFile(const QString& Path) {
  QFile F(Path);
  return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
}

// The bytes a PNG output of Picture holds.
QByteArray PngOf(const TvgBitmap& Picture) {
  TMemoryStream S;
  if (!CreateDefaultFilter()->SaveToStream(S, Picture, "png", "")) return QByteArray();
  return QByteArray(reinterpret_cast<const char*>(S.Memory()), static_cast<qsizetype>(S.Data().size()));
}

QByteArray PngOfFile(const QString& Path) {
  TvgBitmap B(0, 0);
  if (!CreateDefaultFilter()->LoadFromFile(Path.toStdString(), 0, B)) return QByteArray();
  return PngOf(B);
}

// Writes of a PNG whose picture is FailingWidth pixels wide fail as a full
// disk does.
namespace FailOne {
TWriteCall Real = FileWriteCall;
std::uint32_t FailingWidth = 0;
long Write(int Fd, const void* Data, std::size_t Size) {
  // The width stands in the header chunk, after the signature and the
  // chunk's length and type.
  const auto* B = static_cast<const unsigned char*>(Data);
  if (Size >= 20 && std::memcmp(B + 12, "IHDR", 4) == 0 &&
      ((std::uint32_t{B[16]} << 24) | (std::uint32_t{B[17]} << 16) | (std::uint32_t{B[18]} << 8) | B[19]) ==
          FailingWidth) {
    errno = ENOSPC;
    return -1;
  }
  return Real(Fd, Data, Size);
}
}  // namespace FailOne

// Every signal of a run, in order, as one line each.
QStringList Reports(TBatchRun& Run, const std::function<void()>& During = {}) {
  QStringList L;
  QObject::connect(&Run, &TBatchRun::PhotoStarted, [&](int I, const QString& N) {
    L << QString("started %1 %2").arg(I).arg(QFileInfo(N).fileName());
  });
  QObject::connect(&Run, &TBatchRun::PhotoWritten, [&](int I, const QString& N) {
    L << QString("written %1 %2").arg(I).arg(QFileInfo(N).fileName());
  });
  QObject::connect(&Run, &TBatchRun::PhotoSkipped, [&](int I, const QString& N) {
    L << QString("skipped %1 %2").arg(I).arg(QFileInfo(N).fileName());
  });
  QObject::connect(&Run, &TBatchRun::PhotoFailed, [&](int I, const QString& M) { L << QString("failed %1 %2").arg(I).arg(M); });
  QObject::connect(&Run, &TBatchRun::Finished, [&](const QString& E) { L << "finished " + E; });
  if (During) During();
  Run.Run();
  return L;
}

// The reports of one kind ("started", or "written" and "skipped"), in the
// order they came; each photo's end comes after its start and the end of
// the batch last.
QStringList Of(const QStringList& Reports, const QStringList& Kinds) {
  QStringList L;
  for (const QString& R : Reports)
    if (Kinds.contains(R.section(' ', 0, 0))) L << R;
  return L;
}
bool StartsBeforeEnds(const QStringList& Reports) {
  for (int i = 0; i < Reports.size(); ++i) {
    const QString Kind = Reports[i].section(' ', 0, 0), Photo = Reports[i].section(' ', 1, 1);
    if (Kind == "written" || Kind == "skipped" || Kind == "failed")
      if (Reports.indexOf(QRegularExpression("^started " + Photo + " .*")) > i) return false;
  }
  return Reports.last().startsWith("finished");
}

// Picture memory refused on purpose (the pixel pool's test hook).
namespace Fault {
// Counts every picture asked for; refuses the one numbered FailAt (from 0).
std::atomic<long> Seen{0};
std::atomic<long> FailAt{-1};
bool Nth(std::size_t) { return Seen.fetch_add(1) == FailAt.load(); }
// Refuses pictures of at least MinPixels, Left more times.
std::atomic<std::size_t> MinPixels{0};
std::atomic<int> Left{0};
std::atomic<int> Refused{0};
bool Large(std::size_t Pixels) {
  if (Pixels < MinPixels.load()) return false;
  int L = Left.load();
  while (L > 0 && !Left.compare_exchange_weak(L, L - 1)) {
  }
  if (L <= 0) return false;
  ++Refused;
  return true;
}
// Refuses every picture that would take the pictures in use beyond Wall
// bytes: a machine with that much memory for pictures.
std::atomic<std::size_t> Wall{0};
bool BeyondWall(std::size_t Pixels) {
  if (PixelBuffersInUse() + PixelBufferBytes(Pixels) <= Wall.load()) return false;
  ++Refused;
  return true;
}
// Puts a hook in place for as long as it lives.
struct TScope {
  TPixelAllocationFault Before;
  explicit TScope(TPixelAllocationFault F) : Before(SetPixelAllocationFault(F)) {}
  ~TScope() { SetPixelAllocationFault(Before); }
};
}  // namespace Fault

// Switches a new item of ClassName on.
std::unique_ptr<TvgActionItem> ActiveItem(const char* ClassName) {
  std::unique_ptr<TvgActionItem> Item = CreateActionItem(ClassName);
  if (Item && Item->EyeCheckBox()) Item->EyeCheckBox()->setChecked(true);
  return Item && Item->Active ? std::move(Item) : nullptr;
}

// The snapshots of Items in their order: the watermarks (items without an
// eye box) among the watermarks, the others among the styles.
TvgStyleStack StackOf(const std::vector<const TvgActionItem*>& Items) {
  TvgStyleStack Stack;
  for (const TvgActionItem* Item : Items)
    (Item->EyeCheckBox() ? Stack.Styles : Stack.Watermarks).push_back(Item->TakeSnapshot());
  return Stack;
}

// Turns Brush into a gradient from a colour of its own to white, and Item's
// brushes, where it has any, into such gradients (the text watermark's
// background shown).
void GradientBrush(TvgBrush& Brush) {
  Brush.SetStyle(vgBrushGradient);
  Brush.Gradient().Points().GetPoint(0).SetIntColor(0xFFC03060u);
}
void GradientBrushes(TvgActionItem& Item) {
  if (auto* Back = dynamic_cast<TvgBackgroundItem*>(&Item)) GradientBrush(Back->colorValue());
  if (auto* Text = dynamic_cast<TvgTextWatermark*>(&Item)) {
    GradientBrush(Text->backValue());
    Text->SetbackVisibleValue(true);
  }
}

// A style that draws nothing and tells what a batch made of it: how many
// clones it made (numbered from 1; the one numbered FailAt finds no memory)
// and the numbers of those applied, the snapshot given being 0.
struct TProbeLog {
  std::mutex Lock;
  int Clones = 0;
  int FailAt = -1;
  QList<int> Applied;
};
class TProbeSnapshot : public TvgActionSnapshot {
 public:
  explicit TProbeSnapshot(std::shared_ptr<TProbeLog> Log) : TvgActionSnapshot(false), FLog(std::move(Log)) {}
  void Apply(const TvgPhotoSnapshot*, TvgBitmap&, TvgRect&) override {
    const std::lock_guard<std::mutex> Locked(FLog->Lock);
    FLog->Applied << FNumber;
  }
  std::unique_ptr<TvgActionSnapshot> Clone() const override {
    const std::lock_guard<std::mutex> Locked(FLog->Lock);
    if (++FLog->Clones == FLog->FailAt) throw std::bad_alloc();
    auto Copy = std::make_unique<TProbeSnapshot>(*this);
    Copy->FNumber = FLog->Clones;
    return Copy;
  }

 private:
  std::shared_ptr<TProbeLog> FLog;
  int FNumber = 0;
};
TvgStyleStack ProbeStack(const std::shared_ptr<TProbeLog>& Log) {
  TvgStyleStack Stack;
  Stack.Styles.push_back(std::make_unique<TProbeSnapshot>(Log));
  return Stack;
}

// Photos of some size, each of its own colour, so that a mixed-up output shows.
QStringList SomePhotos(const QString& Folder, int Count, int W = 600, int H = 400) {
  QDir().mkpath(Folder);
  QStringList L;
  for (int i = 0; i < Count; ++i)
    L << MakePhoto(Folder + QString("/p%1.png").arg(i), W + 8 * i, H, 0xFF000000u | (0x2040C0u + 0x1F0B03u * i));
  return L;
}

// The photos as the list has them, their sizes known.
std::vector<TBatchPhoto> SizedPhotos(const QStringList& Files) {
  std::vector<TBatchPhoto> Photos;
  for (int i = 0; i < Files.size(); ++i) {
    Photos.push_back(Photo(Files[i], i));
    const QSize Size = QImageReader(Files[i]).size();
    Photos.back().Photo.ImageWidth = static_cast<float>(Size.width());
    Photos.back().Photo.ImageHeight = static_cast<float>(Size.height());
  }
  return Photos;
}
}  // namespace

class TestBatchRun : public TBatchTestCase {
  Q_OBJECT

  TBatchOptions PngInto(const QString& Folder) {
    QDir().mkpath(Folder);
    TBatchOptions O;
    O.Dest = Folder + "/";
    O.Ext = ".png";
    O.Prefix = "p_";
    return O;
  }

 private slots:
  // Names in list order, an existing name never taken, each output its own
  // photo's picture, the picture given for the first photo used as it is,
  // and each photo rendered from a copy of the styles of its own.
  void anOrdinaryBatch() {
    QDir().mkpath(tmp("in"));
    const QString A = MakePhoto(tmp("in/a.png"), 40, 30, 0xFF2060C0u);
    const QString B = MakePhoto(tmp("in/b.png"), 30, 50, 0xFFC06020u);
    const QString C = MakePhoto(tmp("in/c.png"), 20, 20, 0x80404040u);
    const TBatchOptions O = PngInto(tmp("out"));
    QFile Taken(tmp("out/p_b.png"));
    QVERIFY(Taken.open(QIODevice::WriteOnly));
    Taken.write("keep");
    Taken.close();

    // The first photo's picture as the preview had it: its file has changed since.
    auto First = std::make_unique<TvgBitmap>(40, 30);
    std::fill_n(First->Bits(), First->PixelCount(), 0xFF00FF00u);
    const QByteArray FirstPng = PngOf(*First);
    const auto Probe = std::make_shared<TProbeLog>();
    TBatchRun Run({Photo(A, 0), Photo(B, 1), Photo(C, 2)}, O, ProbeStack(Probe));
    Run.SetFirstPicture(std::move(First), std::make_shared<TPhotoFileData>());
    const QStringList L = Reports(Run);
    QCOMPARE(Of(L, {"started"}), QStringList({"started 0 p_a.png", "started 1 p_b-1.png", "started 2 p_c.png"}));
    QCOMPARE(Of(L, {"written", "skipped", "failed"}),
             QStringList({"written 0 p_a.png", "written 1 p_b-1.png", "written 2 p_c.png"}));
    QVERIFY2(StartsBeforeEnds(L), qPrintable(L.join(" | ")));
    QCOMPARE(L.last(), QString("finished "));
    QCOMPARE(Probe->Clones, 3);
    std::sort(Probe->Applied.begin(), Probe->Applied.end());
    QCOMPARE(Probe->Applied, QList<int>({1, 2, 3}));
    QVERIFY(Run.LastError().isEmpty());
    QVERIFY(Run.EndMessage().isEmpty());
    QCOMPARE(ReadFile(tmp("out/p_a.png")), FirstPng);
    QCOMPARE(ReadFile(tmp("out/p_b-1.png")), PngOfFile(B));
    QCOMPARE(ReadFile(tmp("out/p_c.png")), PngOfFile(C));
    QCOMPARE(ReadFile(tmp("out/p_b.png")), QByteArray("keep"));
    QCOMPARE(QDir(tmp("out")).entryList(QDir::Files).size(), 4);
  }

  // A stop asked for ends the batch as a failure does, without naming a
  // photo as failed: the files written stay, the photos under way leave
  // nothing. Asked before the run, nothing is started.
  void aStopAskedFor_data() {
    QTest::addColumn<int>("AtPhoto");  // -1: before the run
    QTest::addColumn<QStringList>("Left");
    QTest::newRow("before the run") << -1 << QStringList();
    QTest::newRow("while the second photo is waited for") << 1 << QStringList({"p_p0.png"});
  }

  void aStopAskedFor() {
    QFETCH(int, AtPhoto);
    QFETCH(QStringList, Left);
    const QStringList In = SomePhotos(tmp("in"), 4, 300, 200);
    TBatchRun Run({Photo(In[0], 0), Photo(In[1], 1), Photo(In[2], 2), Photo(In[3], 3)}, PngInto(tmp("out")), {});
    QStringList Awaited;
    connect(&Run, &TBatchRun::PhotoAwaited, this, [&](int Index, const QString& Name) {
      Awaited << QString("%1 %2").arg(Index).arg(QFileInfo(Name).fileName());
      if (Index == AtPhoto) Run.Stop("Stopped.");
    });
    if (AtPhoto < 0) Run.Stop("Stopped.");
    const QStringList L = Reports(Run);
    QCOMPARE(L.last(), QString("finished Stopped."));
    QVERIFY(Of(L, {"failed", "skipped"}).isEmpty());
    QCOMPARE(Run.LastError(), QString("Stopped."));
    QCOMPARE(QDir(tmp("out")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), Left);
    if (AtPhoto < 0) {
      QVERIFY(Of(L, {"started"}).isEmpty());
    } else {
      QCOMPARE(Awaited, QStringList({"0 p_p0.png", "1 p_p1.png"}));
      QCOMPARE(Of(L, {"written"}), QStringList({"written 0 p_p0.png"}));
      QCOMPARE(PngOfFile(tmp("out/p_p0.png")), PngOfFile(In[0]));
    }
  }

  // An unreadable photo between readable ones gets no file and is named at
  // the end; the batch goes on.
  void anUnreadablePhoto() {
    QDir().mkpath(tmp("in"));
    const QString A = MakePhoto(tmp("in/a.png"), 40, 30, 0xFF2060C0u);
    QFile Broken(tmp("in/broken.png"));
    QVERIFY(Broken.open(QIODevice::WriteOnly));
    Broken.write("not a picture");
    Broken.close();
    const QString C = MakePhoto(tmp("in/c.png"), 20, 20, 0xFF20C060u);
    TBatchOptions O = PngInto(tmp("out"));
    O.Naming = TBatchNaming::ImageIndex;
    O.Prefix.clear();
    TBatchRun Run({Photo(A, 0), Photo(tmp("in/broken.png"), 1), Photo(C, 2)}, O, {});
    const QStringList L = Reports(Run);
    QCOMPARE(Of(L, {"started"}), QStringList({"started 0 0.png", "started 1 1.png", "started 2 2.png"}));
    QCOMPARE(Of(L, {"written", "skipped", "failed"}),
             QStringList({"written 0 0.png", "skipped 1 broken.png", "written 2 2.png"}));
    QVERIFY2(StartsBeforeEnds(L), qPrintable(L.join(" | ")));
    QVERIFY(Run.LastError().isEmpty());
    QCOMPARE(Run.Skipped(), QStringList({tmp("in/broken.png")}));
    QCOMPARE(Run.EndMessage(), QString("1 photo could not be read: broken.png."));
    QCOMPARE(QDir(tmp("out")).entryList(QDir::Files), QStringList({"0.png", "2.png"}));
    QCOMPARE(ReadFile(tmp("out/2.png")), PngOfFile(C));
  }

  // A write that fails stops the batch at that photo, exactly as if the
  // photos ran one after the other: the files before it are whole, the
  // failed one is removed, no later photo is written and the files taken
  // for the photos under way are removed, and the message names the file
  // and the cause.
  void aWriteFailure_data() {
    QTest::addColumn<double>("Budget");
    QTest::newRow("photos in flight") << 0.0;
    QTest::newRow("one at a time") << 1.0;
  }

  void aWriteFailure() {
    QFETCH(double, Budget);
    const QStringList In = SomePhotos(tmp("in"), 8);
    const TBatchOptions O = PngInto(tmp("out"));
    std::vector<TBatchPhoto> Photos;
    for (int i = 0; i < In.size(); ++i) Photos.push_back(Photo(In[i], i));
    TBatchRun Run(std::move(Photos), O, {});
    Run.SetPictureBudget(Budget);
    FailOne::FailingWidth = 616;  // p2.png
    FileWriteCall = FailOne::Write;
    const QStringList L = Reports(Run);
    FileWriteCall = FailOne::Real;
    const QString Error = "Could not write " + tmp("out/p_p2.png") + ": No space left on device";
    QCOMPARE(Run.LastError(), Error);
    QCOMPARE(Run.EndMessage(), Error);
    QCOMPARE(Of(L, {"written", "skipped", "failed"}),
             QStringList({"written 0 p_p0.png", "written 1 p_p1.png", "failed 2 " + Error}));
    QCOMPARE(L.last(), "finished " + Error);
    QVERIFY2(StartsBeforeEnds(L), qPrintable(L.join(" | ")));
    QCOMPARE(QDir(tmp("out")).entryList(QDir::Files), QStringList({"p_p0.png", "p_p1.png"}));
    QCOMPARE(ReadFile(tmp("out/p_p1.png")), PngOfFile(In[1]));
  }

  // Running out of memory while a photo's work is being set up (here: while
  // its styles are cloned, which may happen in a slot) stops the batch at
  // that photo like any failure, whether photos run together or one at a
  // time.
  void outOfMemoryWhenAPhotoStarts_data() { aWriteFailure_data(); }

  void outOfMemoryWhenAPhotoStarts() {
    QFETCH(double, Budget);
    const QStringList In = SomePhotos(tmp("in"), 6);
    std::vector<TBatchPhoto> Photos;
    for (int i = 0; i < In.size(); ++i) Photos.push_back(Photo(In[i], i));
    const auto Probe = std::make_shared<TProbeLog>();
    Probe->FailAt = 4;
    TBatchRun Run(std::move(Photos), PngInto(tmp("out")), ProbeStack(Probe));
    Run.SetPictureBudget(Budget);
    const QStringList L = Reports(Run);
    const QString Error = "There is not enough memory to work on " + In[3] + ".";
    QCOMPARE(Run.LastError(), Error);
    QCOMPARE(Of(L, {"written", "skipped", "failed"}),
             QStringList({"written 0 p_p0.png", "written 1 p_p1.png", "written 2 p_p2.png", "failed 3 " + Error}));
    QCOMPARE(QDir(tmp("out")).entryList(QDir::Files), QStringList({"p_p0.png", "p_p1.png", "p_p2.png"}));
  }

  // A clone of each kind of style and watermark draws what the snapshot it
  // was made from draws, byte for byte, and still does once that snapshot
  // and its item are gone: it holds copies of their settings and brushes
  // (a watermark's picture, which nothing changes, is shared). The brushes
  // are gradients of a colour of their own, and the photo is half clear, so
  // that a background shows.
  void aCloneDrawsWhatItsSnapshotDraws_data() {
    QTest::addColumn<QString>("ClassName");
    for (const char* Name : {"TvgBackgroundItem", "TvgResizeItem", "TvgShadowItem", "TvgGlowItem",
                             "TvgReflectionItem", "TvgBevelItem", "TvgMaskItem", "TvgShapeItem", "TvgTextWatermark",
                             "TvgImageWatermark"})
      QTest::newRow(Name) << QString(Name);
  }

  void aCloneDrawsWhatItsSnapshotDraws() {
    QFETCH(QString, ClassName);
    QDir().mkpath(tmp("in"));
    const QString File = MakePhoto(tmp("in/photo.png"), 160, 100, 0x80306090u);
    std::unique_ptr<TvgActionItem> Item = ActiveItem(qPrintable(ClassName));
    QVERIFY(Item);
    GradientBrushes(*Item);
    const bool Watermark = !Item->EyeCheckBox();
    const auto Render = [&](std::unique_ptr<TvgActionSnapshot> Snapshot) {
      TRenderJob Job;
      Job.Photo = Photo(File, 0).Photo;
      Job.NewImage = true;
      (Watermark ? Job.Watermarks : Job.Styles).push_back(std::move(Snapshot));
      const TRenderOutcome Out = RenderPhoto(Job, [] { return false; });
      return Out.Result ? PngOf(*Out.Result) : QByteArray();
    };
    std::unique_ptr<TvgActionSnapshot> Snapshot = Item->TakeSnapshot();
    std::unique_ptr<TvgActionSnapshot> Copy = Snapshot->Clone();
    const QByteArray Drawn = Render(std::move(Snapshot));
    QVERIFY(!Drawn.isEmpty());
    Item.reset();
    QCOMPARE(Render(std::move(Copy)), Drawn);
  }

  // A render that runs out of memory at any of its steps (loading the photo,
  // each style of the stack, the background under it, the watermark) gives
  // no picture at all, and the reason names the photo; without the fault
  // the same render gives its whole picture again.
  void aRenderShortOfMemoryGivesNoPicture() {
    QDir().mkpath(tmp("in"));
    const QString File = MakePhoto(tmp("in/photo.jpg"), 160, 100, 0xFF3080C0u);
    std::vector<std::unique_ptr<TvgActionItem>> Items;
    for (const char* Name : {"TvgBackgroundItem", "TvgBevelItem", "TvgShadowItem", "TvgGlowItem",
                             "TvgReflectionItem", "TvgTextWatermark"}) {
      Items.push_back(ActiveItem(Name));
      QVERIFY2(Items.back(), Name);
    }
    // Counts the pictures of the render alone, refusing the k-th of them.
    const auto Render = [&](long k) {
      TRenderJob Job;
      Job.Photo = Photo(File, 0).Photo;
      Job.NewImage = true;
      Fault::FailAt = -1;
      for (const auto& Item : Items)
        (Item->ClassName() == "TvgTextWatermark" ? Job.Watermarks : Job.Styles).push_back(Item->TakeSnapshot());
      Fault::Seen = 0;
      Fault::FailAt = k;
      TRenderOutcome Out = RenderPhoto(Job, [] { return false; });
      Fault::FailAt = -1;
      return Out;
    };
    const Fault::TScope Hook(Fault::Nth);
    TRenderOutcome Whole = Render(-1);
    QVERIFY(Whole.Result && !Whole.Failed);
    const QByteArray Reference = PngOf(*Whole.Result);
    // The photo, and the pictures of every step.
    const long Steps = Fault::Seen;
    QVERIFY2(Steps >= 7, qPrintable(QString::number(Steps)));
    for (long k = 0; k < Steps; ++k) {
      const TRenderOutcome Out = Render(k);
      const QString Case = QString("picture %1 refused").arg(k);
      QVERIFY2(Out.Failed && Out.OutOfMemory && !Out.Result && !Out.Stopped, qPrintable(Case));
      // Not taken for an unreadable file when it was the photo's own picture.
      QVERIFY2(!Out.LoadFailed, qPrintable(Case));
      QCOMPARE(RenderFailureText(Out, File), "There is not enough memory to work on " + File + ".");
    }
    Whole = Render(-1);
    QVERIFY(Whole.Result);
    QCOMPARE(PngOf(*Whole.Result), Reference);
  }

  // In a process that can make no new thread, a batch with a caption ends:
  // its first photo cannot be worked on, for want of memory, and nothing is
  // written. A batch that waits for ever fails the test.
  void aBatchThatCanMakeNoThreadEnds() {
    constexpr const char* Child = "LUMIREX_TEST_NO_NEW_THREADS";
    if (qEnvironmentVariableIsSet(Child)) {
      const QStringList In = SomePhotos(tmp("in"), 3, 1200, 800);
      std::unique_ptr<TvgActionItem> Shadow = ActiveItem("TvgShadowItem");
      std::unique_ptr<TvgActionItem> Text = ActiveItem("TvgTextWatermark");
      std::vector<TBatchPhoto> Photos;
      for (int i = 0; i < In.size(); ++i) Photos.push_back(Photo(In[i], i));
      TBatchRun Run(std::move(Photos), PngInto(tmp("out")), StackOf({Shadow.get(), Text.get()}));
      if (!RefuseNewThreads()) std::_Exit(KThreadsNotRefused);
      alarm(60);
      Run.Run();
      const bool Right = Run.LastError() == "There is not enough memory to work on " + In[0] + "." &&
                         QDir(tmp("out")).entryList(QDir::Files).isEmpty();
      // A pool that lost a thread would hold the program's end up.
      Temp.reset();
      std::_Exit(Right ? 0 : 4);
    }
    const int Code = ExitCodeOf(RunThisProgramWith({QTest::currentTestFunction()}, Child));
    QVERIFY2(Code != -1, "the batch did not end");
    if (Code == KThreadsNotRefused) QSKIP("threads cannot be refused on this system");
    QCOMPARE(Code, 0);
  }

  // A photo that finds no memory (for its picture, or in its render) while
  // other photos are in flight is tried again with fewer photos in flight,
  // down to one at a time. Once it succeeds, every output is byte for byte
  // what a batch without the fault writes; when it still cannot alone, the
  // batch stops there with the memory message, as at any failure: nothing of
  // that photo or of a later one is written, and the photo is not said to be
  // unreadable.
  void aPhotoShortOfMemory_data() {
    QTest::addColumn<bool>("InFlight");
    QTest::addColumn<std::size_t>("MinPixels");
    QTest::addColumn<int>("Times");
    QTest::addColumn<bool>("Completes");
    // Photo 3 alone is 1000 x 1000; its shadow makes it larger still.
    const std::size_t Photo = 1000 * 1000, Grown = Photo + 1;
    QTest::newRow("its picture, once, in flight") << true << Photo << 1 << true;
    QTest::newRow("its render, once, in flight") << true << Grown << 1 << true;
    QTest::newRow("its picture, always, in flight") << true << Photo << 1000 << false;
    QTest::newRow("its render, always, in flight") << true << Grown << 1000 << false;
    QTest::newRow("its picture, once, one at a time") << false << Photo << 1 << false;
    QTest::newRow("its render, once, one at a time") << false << Grown << 1 << false;
  }

  void aPhotoShortOfMemory() {
    QFETCH(bool, InFlight);
    QFETCH(std::size_t, MinPixels);
    QFETCH(int, Times);
    QFETCH(bool, Completes);
    if (InFlight && QThread::idealThreadCount() < 2) QSKIP("one core: no photos in flight");
    QStringList In = SomePhotos(tmp("in"), 8);
    In[3] = MakePhoto(tmp("in/big.png"), 1000, 1000, 0xFF806040u);
    std::unique_ptr<TvgActionItem> Shadow = ActiveItem("TvgShadowItem");
    std::unique_ptr<TvgActionItem> Text = ActiveItem("TvgTextWatermark");
    QVERIFY(Shadow && Text);
    const auto Batch = [&](const QString& Out, double Budget, QStringList* L) {
      std::vector<TBatchPhoto> Photos;
      for (int i = 0; i < In.size(); ++i) Photos.push_back(Photo(In[i], i));
      auto Run = std::make_unique<TBatchRun>(std::move(Photos), PngInto(Out), StackOf({Shadow.get(), Text.get()}));
      Run->SetPictureBudget(Budget);
      *L = Reports(*Run);
      return Run;
    };
    QStringList L;
    Batch(tmp("ref"), 1.0, &L);
    const QStringList Names = QDir(tmp("ref")).entryList(QDir::Files);
    QCOMPARE(Names.size(), In.size());

    const Fault::TScope Hook(Fault::Large);
    Fault::MinPixels = MinPixels;
    Fault::Left = Times;
    Fault::Refused = 0;
    const auto Run = Batch(tmp("out"), InFlight ? 0.0 : 1.0, &L);
    const int Refused = Fault::Refused;
    Fault::Left = 0;
    QVERIFY(Refused >= 1);
    const QStringList Written = QDir(tmp("out")).entryList(QDir::Files);
    if (Completes) {
      QVERIFY2(Run->LastError().isEmpty(), qPrintable(Run->LastError()));
      QVERIFY(Run->Skipped().isEmpty());
      QVERIFY(Run->MostInFlight() > 1);
      QCOMPARE(Written, Names);
      QCOMPARE(Of(L, {"written", "skipped", "failed"}).size(), In.size());
    } else {
      const QString Error = "There is not enough memory to work on " + In[3] + ".";
      QCOMPARE(Run->LastError(), Error);
      QCOMPARE(Run->EndMessage(), Error);
      QCOMPARE(Of(L, {"written", "skipped", "failed"}),
               QStringList({"written 0 p_p0.png", "written 1 p_p1.png", "written 2 p_p2.png", "failed 3 " + Error}));
      QCOMPARE(Written, QStringList({"p_p0.png", "p_p1.png", "p_p2.png"}));
      // In flight it was tried again, down to alone; one at a time, once.
      if (InFlight) QVERIFY(Refused >= 2);
      else QCOMPARE(Refused, 1);
    }
    QVERIFY2(StartsBeforeEnds(L), qPrintable(L.join(" | ")));
    for (const QString& Name : Written) QVERIFY2(ReadFile(tmp("out/") + Name) == ReadFile(tmp("ref/") + Name), qPrintable(Name));
  }

  // A JPEG 2000 photo counts with its decoder's memory (OpenJPEG's planes
  // beside the picture, and a margin): where the budget lets several PNG
  // photos of a size run together, JPEG 2000 photos of that size run one at
  // a time.
  void jpeg2000DecodeMemoryCountsInTheBudget() {
    if (QThread::idealThreadCount() < 2) QSKIP("one core: photos run one at a time anyway");
    for (const QString Ext : {"png", "jp2"}) {
      const QString Folder = tmp("in_" + Ext);
      QDir().mkpath(Folder);
      std::vector<TBatchPhoto> Photos;
      for (int i = 0; i < 6; ++i) {
        const QString Name = Folder + QString("/p%1.%2").arg(i).arg(Ext);
        QVERIFY(QFile::exists(MakePhoto(Name, 600, 400, 0xFF2040C0u + 0x0A0B03u * i)));
        Photos.push_back(Photo(Name, i));
        Photos.back().Photo.ImageWidth = 600;
        Photos.back().Photo.ImageHeight = 400;
      }
      TBatchRun Run(std::move(Photos), PngInto(tmp("out_" + Ext)), {});
      Run.SetPictureBudget(100 << 20);
      const QStringList L = Reports(Run);
      QVERIFY2(Run.LastError().isEmpty(), qPrintable(Run.LastError()));
      QCOMPARE(Of(L, {"written"}).size(), 6);
      if (Ext == "jp2") QCOMPARE(Run.MostInFlight(), 1);
      else QVERIFY(Run.MostInFlight() > 1);
    }
  }

  // The picture memory a render of the first photo took before the batch
  // (the preview's) starts the first photos together: the budget holds
  // twenty pictures of a photo, which without a figure means two photos (a
  // photo counts with ten until one is measured), and with one of about one
  // picture as many as the cores. A figure of a picture of another size says
  // nothing of this photo, and none is taken from it.
  void aMeasuredFirstPhotoStartsTheFirstPhotosTogether() {
    const int Cores = UsableCores();
    if (Cores < 4) QSKIP("fewer than four cores: too few photos in flight to tell");
    QDir().mkpath(tmp("in"));
    QStringList In;
    for (int i = 0; i < 10; ++i) In << MakePhoto(tmp(QString("in/p%1.png").arg(i)), 600, 400, 0xFF2040C0u + 0x0A0B03u * i);
    std::unique_ptr<TvgActionItem> Shadow = ActiveItem("TvgShadowItem");
    QVERIFY(Shadow);
    const struct {
      const char* Case;
      double Pictures;
      std::int64_t PixelsOff;
      int FirstWave;
    } Cases[] = {{"no figure", 0.0, 0, 2},
                 {"the first photo's figure", 1.1, 0, std::min(Cores, 10)},
                 {"a figure of another picture", 1.1, 1, 2}};
    for (const auto& C : Cases) {
      auto First = std::make_unique<TvgBitmap>(0, 0);
      auto Data = std::make_shared<TPhotoFileData>();
      QVERIFY(LoadPhotoPicture(In[0].toStdString(), 0, false, *First, Data.get()));
      const QString Out = tmp(QString("out_") + C.Case);
      TBatchRun Run(SizedPhotos(In), PngInto(Out), StackOf({Shadow.get()}));
      Run.SetFirstPicture(std::move(First), Data);
      Run.SetFirstPhotoNeed(TRenderMemory{C.Pictures, 600 * 400 + C.PixelsOff});
      Run.SetPictureBudget(20.0 * static_cast<double>(PixelBufferBytes(600 * 400)));
      const QStringList L = Reports(Run);
      QVERIFY2(Run.LastError().isEmpty(), qPrintable(Run.LastError()));
      QCOMPARE(Of(L, {"written"}).size(), In.size());
      QVERIFY2(Run.FirstWave() == C.FirstWave, C.Case);
    }
  }

  // A figure far too small (a hundredth of a picture for a stack that holds
  // more than one) starts more photos than the memory holds: on a machine
  // whose picture memory is three photos' worth, the photos refused memory
  // are tried again with fewer in flight, and every file comes out as one
  // photo at a time writes it.
  void aFigureFarTooSmallStillGivesEveryFile() {
    if (QThread::idealThreadCount() < 2) QSKIP("one core: no photos in flight");
    const QStringList In = SomePhotos(tmp("in"), 8, 1000, 700);
    std::unique_ptr<TvgActionItem> Shadow = ActiveItem("TvgShadowItem");
    std::unique_ptr<TvgActionItem> Bevel = ActiveItem("TvgBevelItem");
    QVERIFY(Shadow && Bevel);
    const auto Batch = [&](const QString& Out, double Budget, double Pictures, std::size_t* Peak) {
      std::vector<TBatchPhoto> Photos = SizedPhotos(In);
      TrimPixelPool();
      const std::size_t Before = PixelBuffersInUse();
      ResetPixelBufferPeak();
      // The first photo's picture as the preview had it loaded.
      auto First = std::make_unique<TvgBitmap>(0, 0);
      auto Data = std::make_shared<TPhotoFileData>();
      std::unique_ptr<TBatchRun> Run;
      if (!LoadPhotoPicture(Photos[0].Photo.FileName, 0, false, *First, Data.get())) return Run;
      const std::int64_t Pixels = First->PixelCount();
      Run = std::make_unique<TBatchRun>(std::move(Photos), PngInto(Out), StackOf({Shadow.get(), Bevel.get()}));
      Run->SetFirstPicture(std::move(First), Data);
      Run->SetFirstPhotoNeed(TRenderMemory{Pictures, Pixels});
      Run->SetPictureBudget(Budget);
      Reports(*Run);
      if (Peak) *Peak = PixelBuffersPeak() - Before;
      return Run;
    };
    std::size_t One = 0;
    const auto Alone = Batch(tmp("ref"), 1.0, 0, &One);
    QVERIFY(Alone);
    QVERIFY2(Alone->LastError().isEmpty(), qPrintable(Alone->LastError()));
    QCOMPARE(QDir(tmp("ref")).entryList(QDir::Files).size(), In.size());
    QVERIFY(One > 0);

    const double Budget = 3.0 * static_cast<double>(One);
    const Fault::TScope Hook(Fault::BeyondWall);
    Fault::Refused = 0;
    Fault::Wall = PixelBuffersInUse() + static_cast<std::size_t>(Budget);
    const auto Run = Batch(tmp("out"), Budget, 0.01, nullptr);
    Fault::Wall = 0;
    QVERIFY(Run);
    QVERIFY2(Run->LastError().isEmpty(), qPrintable(Run->LastError()));
    QVERIFY2(Run->FirstWave() > 3, qPrintable(QString::number(Run->FirstWave())));
    const QStringList Written = QDir(tmp("out")).entryList(QDir::Files);
    QCOMPARE(Written, QDir(tmp("ref")).entryList(QDir::Files));
    for (const QString& Name : Written)
      QVERIFY2(ReadFile(tmp("out/") + Name) == ReadFile(tmp("ref/") + Name), qPrintable(Name));
  }

  // The pictures of the photos in flight stay within the budget whatever
  // the order of the photos: a small photo measured first (its pictures all
  // below the size the pool keeps) does not make the large ones after it
  // look almost free. The budget holds three and a half large photos at
  // once (photos in flight hold their most at different moments).
  void theBudgetHoldsWithASmallPhotoFirst_data() {
    QTest::addColumn<bool>("SmallFirst");
    QTest::newRow("small photo first") << true;
    QTest::newRow("small photo last") << false;
  }

  void theBudgetHoldsWithASmallPhotoFirst() {
    QFETCH(bool, SmallFirst);
    if (QThread::idealThreadCount() < 4) QSKIP("fewer than four cores: too few photos in flight to tell");
    QDir().mkpath(tmp("in"));
    QStringList In = {MakePhoto(tmp("in/small.png"), 160, 120, 0xFF3070A0u)};
    In << SomePhotos(tmp("in"), 7, 1400, 1000);
    std::vector<std::unique_ptr<TvgActionItem>> Items;
    for (const char* Name : {"TvgShadowItem", "TvgBevelItem", "TvgTextWatermark"}) {
      Items.push_back(ActiveItem(Name));
      QVERIFY2(Items.back(), Name);
    }
    // The pictures held at most at once while the photos run.
    const auto Batch = [&](const QStringList& Files, const QString& Out, double Budget, int* MostInFlight) {
      std::vector<TBatchPhoto> Photos = SizedPhotos(Files);
      TBatchRun Run(std::move(Photos), PngInto(Out), StackOf({Items[0].get(), Items[1].get(), Items[2].get()}));
      Run.SetPictureBudget(Budget);
      TrimPixelPool();
      const std::size_t Before = PixelBuffersInUse();
      ResetPixelBufferPeak();
      Run.Run();
      const std::size_t Peak = PixelBuffersPeak() - Before;
      if (MostInFlight) *MostInFlight = Run.MostInFlight();
      return Run.LastError().isEmpty() ? Peak : 0;
    };
    // One large photo alone.
    const std::size_t One = Batch({In[1]}, tmp("one"), 1.0, nullptr);
    QVERIFY(One > 0);
    const double Budget = 3.5 * static_cast<double>(One);
    const QStringList Order = SmallFirst ? In : In.mid(1) + In.mid(0, 1);
    int Together = 0;
    const std::size_t Peak = Batch(Order, tmp("out"), Budget, &Together);
    QVERIFY(Peak > 0);
    QCOMPARE(QDir(tmp("out")).entryList(QDir::Files).size(), In.size());
    const QString Seen = QString("%1 in flight: %2 pictures of one photo, the budget 3.5")
                             .arg(Together)
                             .arg(static_cast<double>(Peak) / static_cast<double>(One), 0, 'f', 2);
    QVERIFY2(static_cast<double>(Peak) <= Budget, qPrintable(Seen));
    QVERIFY2(Together >= 2, qPrintable(Seen));
  }

  // Photos in flight write the same files, byte for byte, as one photo at a
  // time, with a style whose effect runs workers of its own, a background
  // and a text watermark drawn on each worker's thread from clones of their
  // own (each with a gradient brush that every clone copies); camera photos
  // keep their metadata, read on each worker's thread while the others read
  // theirs, and fixed up for the output's size where their walks found the
  // fields.
  void inFlightOutputsAreThoseOfOneAtATime_data() {
    QTest::addColumn<bool>("Camera");
    QTest::newRow("made photos") << false;
    QTest::newRow("camera photos with long metadata walks") << true;
  }

  void inFlightOutputsAreThoseOfOneAtATime() {
    QFETCH(bool, Camera);
    QStringList In;
    if (Camera) {
      for (const std::string& Name : LongWalkCorpusPhotos()) {
        const QString File = QString::fromStdString(CorpusPath(Name));
        if (!QFile::exists(File)) QSKIP(qPrintable("corpus file missing: " + File));
        In << File;
      }
    } else {
      In = SomePhotos(tmp("in"), 7, 900, 700);
    }
    std::unique_ptr<TvgActionItem> Shadow = ActiveItem("TvgShadowItem");
    std::unique_ptr<TvgActionItem> Back = ActiveItem("TvgBackgroundItem");
    std::unique_ptr<TvgActionItem> Text = ActiveItem("TvgTextWatermark");
    QVERIFY(Shadow && Back && Text);
    GradientBrushes(*Back);
    GradientBrushes(*Text);
    QMap<QString, QByteArray> First;
    for (const double Budget : {1.0, 0.0}) {
      const QString Out = tmp(Budget > 0 ? "one" : "many");
      TBatchOptions O = PngInto(Out);
      O.Ext = ".jpg";
      O.Params = SaveParameters("JPEG", 0.8f);
      O.SaveExif = true;
      std::vector<TBatchPhoto> Photos;
      for (int i = 0; i < In.size(); ++i) Photos.push_back(Photo(In[i], i));
      TBatchRun Run(std::move(Photos), O, StackOf({Shadow.get(), Back.get(), Text.get()}));
      Run.SetPictureBudget(Budget);
      const QStringList L = Reports(Run);
      QVERIFY2(Run.LastError().isEmpty(), qPrintable(Run.LastError()));
      QCOMPARE(Of(L, {"written"}).size(), In.size());
      if (Budget > 0) QCOMPARE(Run.MostInFlight(), 1);
      else if (QThread::idealThreadCount() > 1) QVERIFY(Run.MostInFlight() > 1);
      for (const QString& Name : QDir(Out).entryList(QDir::Files)) {
        const QByteArray Bytes = ReadFile(Out + "/" + Name);
        if (Budget > 0) First[Name] = Bytes;
        else QVERIFY2(First.value(Name) == Bytes, qPrintable(Name));
      }
      QCOMPARE(QDir(Out).entryList(QDir::Files).size(), In.size());
    }
  }
};

QTEST_MAIN(TestBatchRun)
#include "test_batchrun.moc"
