// The output files of a batch: their names chosen in list order and held
// until they are written, a file that takes its name only once complete
// (unnamed until then where the file system has unnamed files, elsewhere
// under a hidden temporary name), and a batch killed at any moment leaving
// nothing half-made under an output name.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "batchfixtures.h"
#include "batchrun.h"
#include "filewrite.h"
#include "outputnaming.h"
#include "platform_services.h"
#include "unnamedfiles.h"
#include "vg_bitmap.h"
#include "wactions.h"

namespace {
QByteArray ReadFile(const QString& Path) {
  QFile F(Path);
  return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
}

void WriteFile(const QString& Path, const QByteArray& Bytes) {
  QFile F(Path);
  if (F.open(QIODevice::WriteOnly)) F.write(Bytes);
}

// Everything a folder holds, hidden entries included, by name.
QStringList Entries(const QString& Folder) {
  return QDir(Folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}
// The same without the outputs' hidden temporaries, and those alone.
QStringList Named(const QString& Folder) {
  QStringList L = Entries(Folder);
  L.removeIf(IsTemporaryName);
  return L;
}
QStringList Temporaries(const QString& Folder) {
  QStringList L = Entries(Folder);
  L.removeIf([](const QString& N) { return !IsTemporaryName(N); });
  return L;
}

// The ways an output can be made and named on this machine's temporary folder.
QList<TOutputWay> Ways(const QString& Folder) {
  QList<TOutputWay> L = {TOutputWay::Linked, TOutputWay::Renamed, TOutputWay::Checked};
  if (HasUnnamedFiles(Folder)) L.prepend(TOutputWay::Unnamed);
  return L;
}


void WriteWhole(TOutputFile& Output, const QByteArray& Bytes) {
  WriteAndSync(Output.Handle(), Bytes.constData(), static_cast<std::size_t>(Bytes.size()), Output.Name().toStdString());
}

// A photo with some detail, so that its JPEG takes some room.
QString MakePhoto(const QString& Path, int W, int H, int Seed) {
  TvgBitmap B(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const std::uint32_t R = static_cast<std::uint32_t>((x * 7 + Seed * 40) & 0xFF);
      const std::uint32_t G = static_cast<std::uint32_t>((y * 5 + x * y / 64 + Seed * 13) & 0xFF);
      const std::uint32_t Bl = static_cast<std::uint32_t>(((x ^ y) * (Seed + 3)) & 0xFF);
      B.Bits()[static_cast<std::size_t>(y) * W + x] = 0xFF000000u | (R << 16) | (G << 8) | Bl;
    }
  B.SaveToFile(Path.toStdString(), "");
  return Path;
}

// The batch run by a child process of this test: the photos into a folder
// as "P_" + name + ".jpg", killed by SIGKILL at the moment its Kill
// argument names:
//   "none"       never (the batch runs to its end);
//   "styles:K"   when the K-th photo (from 0) gets its copy of the styles,
//                before it renders;
//   "bytes:N"    once N bytes of output have been written in all, the
//                write that reaches N done (so mid-file, or between a file's
//                last byte and its name);
//   "written:K"  once the K-th photo's output is reported written.
namespace Child {
long long KillAfter = -1;
long long Written = 0;

// A style that draws nothing; its clone numbered KillAtClone (from 0) kills
// the batch.
long long KillAtClone = -1;
long long Clones = 0;
class TKillingStyle : public TvgActionSnapshot {
 public:
  TKillingStyle() : TvgActionSnapshot(false) {}
  void Apply(const TvgPhotoSnapshot*, TvgBitmap&, TvgRect&) override {}
  std::unique_ptr<TvgActionSnapshot> Clone() const override {
    if (Clones++ == KillAtClone) std::raise(SIGKILL);
    return std::make_unique<TKillingStyle>(*this);
  }
};

long KillingWrite(int Fd, const void* Data, std::size_t Size) {
  const long long Room = KillAfter - Written;
  if (Room <= 0) std::raise(SIGKILL);
  const long N = ::write(Fd, Data, std::min<std::size_t>(Size, static_cast<std::size_t>(Room)));
  if (N > 0) Written += N;
  if (Written >= KillAfter) std::raise(SIGKILL);
  return N;
}

int Run(int argc, char** argv) {
  QApplication App(argc, argv);
  InstallPlatformServices();
  RegisterItemClasses();
  const TOutputWayScope Way(static_cast<TOutputWay>(std::atoi(argv[2])));
  const QString Out = QString::fromLocal8Bit(argv[3]);
  const QStringList Kill = QString::fromLocal8Bit(argv[4]).split(':');
  const long long At = Kill.size() > 1 ? Kill[1].toLongLong() : -1;
  std::vector<TBatchPhoto> Photos;
  for (int i = 5; i < argc; ++i) {
    TBatchPhoto P;
    P.FileName = QString::fromLocal8Bit(argv[i]);
    P.Photo.FileName = argv[i];
    P.Photo.DisplayName = P.FileName;
    P.Index = i - 5;
    Photos.push_back(P);
  }
  TBatchOptions O;
  O.Dest = Out + "/";
  O.Ext = ".jpg";
  O.Prefix = "P_";
  O.Params = "Quality=92 ";
  if (Kill[0] == "bytes") {
    KillAfter = At;
    FileWriteCall = KillingWrite;
  }
  if (Kill[0] == "styles") KillAtClone = At;
  TvgStyleStack Styles;
  Styles.Styles.push_back(std::make_unique<TKillingStyle>());
  TBatchRun Batch(std::move(Photos), O, std::move(Styles));
  QObject::connect(&Batch, &TBatchRun::PhotoWritten, [&](int Index, const QString&) {
    if (Kill[0] == "written" && Index == At) std::raise(SIGKILL);
  });
  Batch.Run();
  if (!Batch.LastError().isEmpty()) std::fprintf(stderr, "%s\n", qPrintable(Batch.LastError()));
  return Batch.LastError().isEmpty() ? 0 : 1;
}
}  // namespace Child

// Runs the child batch of Photos into Out, its outputs made the Way given,
// killed as Kill says; with DelayMs >= 0 this process kills it after that
// many milliseconds instead (unless it has ended before). The child's wait
// status.
int RunChild(TOutputWay Way, const QString& Out, const QString& Kill, const QStringList& Photos, int DelayMs = -1) {
  std::vector<QByteArray> Args = {QFile::encodeName(QCoreApplication::applicationFilePath()), "--batch-child",
                                  QByteArray::number(static_cast<int>(Way)), QFile::encodeName(Out),
                                  Kill.toLocal8Bit()};
  for (const QString& P : Photos) Args.push_back(QFile::encodeName(P));
  std::vector<char*> Argv;
  for (QByteArray& A : Args) Argv.push_back(A.data());
  Argv.push_back(nullptr);
  const pid_t Pid = ::fork();
  if (Pid == 0) {
    ::execv(Argv[0], Argv.data());
    ::_exit(127);
  }
  int Status = 0;
  if (DelayMs >= 0) {
    QThread::msleep(static_cast<unsigned long>(DelayMs));
    ::kill(Pid, SIGKILL);
  }
  ::waitpid(Pid, &Status, 0);
  return Status;
}

bool KilledBySigkill(int Status) { return WIFSIGNALED(Status) && WTERMSIG(Status) == SIGKILL; }
}  // namespace

class TestOutputFile : public TBatchTestCase {
  Q_OBJECT

  // A folder where p.png, p-1.png and p-2.png are taken by a folder, a
  // dangling link and a file.
  QString TakenFolder() {
    const QString Out = tmp("taken");
    QDir().mkpath(Out + "/p.png");
    QFile::link(Out + "/nowhere", Out + "/p-1.png");
    WriteFile(Out + "/p-2.png", "keep");
    return Out;
  }

 private slots:
  void namesInOrderHeldUntilWritten_data() {
    QTest::addColumn<TOutputWay>("Way");
    for (TOutputWay W : {TOutputWay::Unnamed, TOutputWay::Linked, TOutputWay::Renamed, TOutputWay::Checked})
      QTest::newRow(OutputWayName(W)) << W;
  }

  // Names are chosen when the outputs are opened, in their order, past
  // everything that stands under a name and past the names that earlier
  // outputs hold; nothing appears under a name before the output is
  // complete (without unnamed files only hidden temporaries do). A name
  // given up is free for the next output, and an output removed or dropped
  // leaves nothing.
  void namesInOrderHeldUntilWritten() {
    QFETCH(TOutputWay, Way);
    const QString Out = TakenFolder();
    if (Way == TOutputWay::Unnamed && !HasUnnamedFiles(Out)) QSKIP("no unnamed files in the temporary folder");
    const TOutputWayScope Scope(Way);
    const bool Unnamed = Way == TOutputWay::Unnamed;
    const QStringList Before = Entries(Out);
    auto A = OpenOutputFile(Out + "/p.png");
    auto B = OpenOutputFile(Out + "/p.png");
    auto C = OpenOutputFile(Out + "/q.png");
    QCOMPARE(A->Name(), Out + "/p-3.png");
    QCOMPARE(B->Name(), Out + "/p-4.png");
    QCOMPARE(C->Name(), Out + "/q.png");
    QVERIFY(A->Unnamed());
    QCOMPARE(Named(Out), Before);
    QCOMPARE(Temporaries(Out).size(), Unnamed ? 0 : 3);
    QCOMPARE(A->OnDisk().isEmpty(), Unnamed);
    if (!Unnamed) QVERIFY(Temporaries(Out).contains(QFileInfo(A->OnDisk()).fileName()));
    // The plain creation keeps clear of the held names too.
    QCOMPARE(CreateOutputFile(Out + "/p.png"), Out + "/p-5.png");
    QVERIFY(QFile::remove(Out + "/p-5.png"));

    WriteWhole(*A, "picture A");
    A->Publish();
    QCOMPARE(A->Name(), Out + "/p-3.png");
    QVERIFY(!A->Unnamed());
    QVERIFY(A->StillOurs());
    QCOMPARE(A->OnDisk(), Out + "/p-3.png");
    QCOMPARE(ReadFile(Out + "/p-3.png"), QByteArray("picture A"));
    QCOMPARE(Temporaries(Out).size(), Unnamed ? 0 : 2);

    // B fails: it leaves nothing, and its name goes to the next output.
    WriteWhole(*B, "half");
    QVERIFY(B->Remove());
    B.reset();
    QVERIFY(!QFileInfo::exists(Out + "/p-4.png"));
    auto D = OpenOutputFile(Out + "/p.png");
    QCOMPARE(D->Name(), Out + "/p-4.png");
    // An output dropped unwritten leaves nothing either.
    C.reset();
    D.reset();
    QCOMPARE(Temporaries(Out), QStringList());
    QCOMPARE(OpenOutputFile(Out + "/q.png")->Name(), Out + "/q.png");
    QCOMPARE(Entries(Out), QStringList({"p-1.png", "p-2.png", "p-3.png", "p.png"}));

    QVERIFY(QFileInfo(Out + "/p.png").isDir());
    QVERIFY(QFileInfo(Out + "/p-1.png").isSymLink());
    QVERIFY(!QFileInfo::exists(Out + "/nowhere"));
    QCOMPARE(ReadFile(Out + "/p-2.png"), QByteArray("keep"));
  }

  // A file, folder or link that appears under the chosen name while the
  // output is written is never replaced nor followed: the output takes the
  // first free name, counted from its first name, past the names held.
  void aNameTakenMeanwhileGivesTheNextFree_data() {
    QTest::addColumn<QString>("Intruder");
    QTest::newRow("file") << "file";
    QTest::newRow("link") << "link";
    QTest::newRow("dangling link") << "dangling";
    QTest::newRow("folder") << "folder";
  }

  void aNameTakenMeanwhileGivesTheNextFree() {
    QFETCH(QString, Intruder);
    const QString Precious = tmp("precious.txt");
    WriteFile(Precious, "precious");
    QDir().mkpath(tmp("ways"));
    for (const TOutputWay Way : Ways(tmp("ways"))) {
      const TOutputWayScope Scope(Way);
      const QString Out = tmp(QString("out-") + OutputWayName(Way));
      QDir().mkpath(Out);
      auto A = OpenOutputFile(Out + "/img.jpg");
      auto B = OpenOutputFile(Out + "/img.jpg");
      QCOMPARE(B->Name(), Out + "/img-1.jpg");
      WriteWhole(*A, "picture A");
      const QString Name = Out + "/img.jpg";
      if (Intruder == "file") WriteFile(Name, "theirs");
      if (Intruder == "link") QVERIFY(QFile::link(Precious, Name));
      if (Intruder == "dangling") QVERIFY(QFile::link(tmp("nowhere"), Name));
      if (Intruder == "folder") QVERIFY(QDir().mkpath(Name));
      A->Publish();
      QCOMPARE(A->Name(), Out + "/img-2.jpg");
      QCOMPARE(ReadFile(Out + "/img-2.jpg"), QByteArray("picture A"));
      QCOMPARE(ReadFile(Precious), QByteArray("precious"));
      QVERIFY(!QFileInfo::exists(tmp("nowhere")));
      if (Intruder == "file") QCOMPARE(ReadFile(Name), QByteArray("theirs"));
      WriteWhole(*B, "picture B");
      B->Publish();
      QCOMPARE(B->Name(), Out + "/img-1.jpg");
      QCOMPARE(ReadFile(Out + "/img-1.jpg"), QByteArray("picture B"));
      QCOMPARE(Entries(Out), QStringList({"img-1.jpg", "img-2.jpg", "img.jpg"}));
    }
  }

  // What cannot be made is refused with the same message whichever way
  // outputs are made, and leaves nothing.
  void refusedOutputsNameTheFile_data() {
    QTest::addColumn<QString>("Name");
    QTest::addColumn<QString>("Cause");
    QTest::newRow("name too long") << QString("out/") + QString(300, 'n') + ".jpg" << "File name too long";
    QTest::newRow("no such folder") << QString("missing/a.jpg") << "No such file or directory";
    QTest::newRow("folder is a file") << QString("plain/a.jpg") << "Not a directory";
  }

  void refusedOutputsNameTheFile() {
    QFETCH(QString, Name);
    QFETCH(QString, Cause);
    QDir().mkpath(tmp("out"));
    WriteFile(tmp("plain"), "x");
    const QString Expected = "Could not create the file " + tmp(Name) + ": " + Cause + ".";
    for (const TOutputWay Way : Ways(tmp("out"))) {
      const TOutputWayScope Scope(Way);
      try {
        OpenOutputFile(tmp(Name));
        QFAIL("made");
      } catch (const EBatchError& E) {
        QCOMPARE(QString::fromStdString(E.what()), Expected);
      }
      try {
        CreateOutputFile(tmp(Name));
        QFAIL("made");
      } catch (const EBatchError& E) {
        QCOMPARE(QString::fromStdString(E.what()), Expected);
      }
    }
    QCOMPARE(Entries(tmp("out")), QStringList());
  }

  // A batch killed at any moment leaves under the output names only whole
  // files, each byte for byte what the uninterrupted batch writes, in list
  // order; nothing else is left in the folder but, where there are no
  // unnamed files, hidden temporaries. A later batch then gives the photos
  // not yet done their own names and removes those temporaries.
  void aKilledBatchLeavesNothingHalfMade_data() {
    QTest::addColumn<TOutputWay>("Way");
    for (TOutputWay W : {TOutputWay::Unnamed, TOutputWay::Linked, TOutputWay::Renamed, TOutputWay::Checked})
      QTest::newRow(OutputWayName(W)) << W;
  }

  void aKilledBatchLeavesNothingHalfMade() {
    QFETCH(TOutputWay, Way);
    QDir().mkpath(tmp("in"));
    QStringList Photos;
    for (int i = 0; i < 6; ++i) Photos << MakePhoto(tmp(QString("in/%1.png").arg(i)), 640 + 16 * i, 420, i);
    QDir().mkpath(tmp("ref"));
    if (Way == TOutputWay::Unnamed && !HasUnnamedFiles(tmp("ref"))) QSKIP("no unnamed files in the temporary folder");

    QElapsedTimer Clock;
    Clock.start();
    const int Done = RunChild(Way, tmp("ref"), "none", Photos);
    const qint64 Whole = Clock.elapsed();
    QVERIFY2(WIFEXITED(Done) && WEXITSTATUS(Done) == 0, qPrintable(QString::number(Done)));
    QStringList Names;
    QList<QByteArray> Reference;
    for (int i = 0; i < Photos.size(); ++i) {
      Names << QString("P_%1.jpg").arg(i);
      Reference << ReadFile(tmp("ref/") + Names.last());
      QVERIFY(Reference.last().size() > 1000);
    }
    QCOMPARE(Entries(tmp("ref")), Names);
    // Bytes written before each output begins.
    QList<long long> Start = {0};
    for (const QByteArray& R : Reference) Start << Start.last() + R.size();

    struct TKill {
      QString Kill;
      int DelayMs;
      int Whole;  // outputs that must be there; -1: any number
    };
    QList<TKill> Kills = {
        {"styles:0", -1, 0},
        {"styles:3", -1, -1},
        {"bytes:1", -1, 0},
        {QString("bytes:%1").arg(Start[0] + Reference[0].size() / 2), -1, 0},
        // The last byte of an output written, its name not yet given.
        {QString("bytes:%1").arg(Start[1]), -1, 0},
        {QString("bytes:%1").arg(Start[3]), -1, 2},
        {QString("bytes:%1").arg(Start[4] + 1), -1, 4},
        {QString("bytes:%1").arg(Start[6]), -1, 5},
        {"written:2", -1, 3},
    };
    // And from outside, at moments spread over the batch.
    for (int Part = 1; Part <= 4; ++Part) Kills.append({"none", static_cast<int>(Whole * Part / 5), -1});

    for (int k = 0; k < Kills.size(); ++k) {
      const TKill& K = Kills[k];
      const QString Case = K.Kill + (K.DelayMs >= 0 ? QString(" after %1 ms").arg(K.DelayMs) : QString());
      const QString Out = tmp(QString("out%1").arg(k));
      QDir().mkpath(Out);
      const int Status = RunChild(Way, Out, K.Kill, Photos, K.DelayMs);
      if (K.DelayMs < 0) QVERIFY2(KilledBySigkill(Status), qPrintable(Case));
      const QStringList Left = Named(Out);
      // The first outputs in list order, each whole.
      QCOMPARE(Left, Names.mid(0, Left.size()));
      for (int i = 0; i < Left.size(); ++i)
        QVERIFY2(ReadFile(Out + "/" + Left[i]) == Reference[i], qPrintable(Case + ": " + Left[i]));
      if (K.Whole >= 0) QVERIFY2(Left.size() == K.Whole, qPrintable(Case + ": " + Left.join(", ")));
      if (Way == TOutputWay::Unnamed) QCOMPARE(Temporaries(Out), QStringList());
      // Whatever the kill left hidden, a batch into the folder removes it
      // (out5 is kept for the next batch to find as it was left).
      if (k == 5) continue;
      RemoveLeftTemporaries(Out);
      QVERIFY2(Temporaries(Out).isEmpty(), qPrintable(Case + ": " + Temporaries(Out).join(", ")));
      QCOMPARE(Named(Out), Left);
    }

    // After the kill with two outputs done (and the third complete but not
    // named yet), the next batch writes the others under their own names,
    // and what the killed one left goes.
    const QString Again = tmp("out5");
    QCOMPARE(Named(Again), Names.mid(0, 2));
    if (Way != TOutputWay::Unnamed) QVERIFY(!Temporaries(Again).isEmpty());
    const int Status = RunChild(Way, Again, "none", Photos);
    QVERIFY(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
    for (int i = 2; i < Names.size(); ++i) QVERIFY(ReadFile(Again + "/" + Names[i]) == Reference[i]);
    QCOMPARE(Entries(Again), QStringList({"P_0-1.jpg", "P_0.jpg", "P_1-1.jpg", "P_1.jpg"}) + Names.mid(2));
  }

  // A batch removes from its folder only the hidden temporaries that
  // outputs of a killed batch left: plain files of this user under a name
  // this program gives them, made by a process no longer running and held
  // by no one. A temporary of a process still running (this one's included),
  // one held by a lock, anything else under such a name and every other
  // file stay.
  void onlyLeftTemporariesAreRemoved() {
    const QString Out = tmp("out");
    QDir().mkpath(Out);
    WriteFile(tmp("precious.txt"), "precious");
    // A process that has ended.
    const pid_t Gone = ::fork();
    if (Gone == 0) ::_exit(0);
    ::waitpid(Gone, nullptr, 0);
    const QString Dead = QString(".lumirex-%1-").arg(Gone);
    WriteFile(Out + "/" + Dead + "1.part", "left");
    WriteFile(Out + "/" + Dead + "2.part", "");
    QVERIFY(QFile::link(tmp("precious.txt"), Out + "/" + Dead + "3.part"));
    QVERIFY(QDir().mkpath(Out + "/" + Dead + "4.part"));
    WriteFile(Out + "/" + Dead + "5.part", "held");
    const int Holder = ::open(QFile::encodeName(Out + "/" + Dead + "5.part").constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(Holder >= 0 && ::flock(Holder, LOCK_EX) == 0);
    WriteFile(Out + QString("/.lumirex-%1-6.part").arg(::getppid()), "running");
    for (const QString& Mine : {QString(".lumirex-notes.part"), Dead + "7.part.txt", Dead.mid(1) + "8.part",
                                Dead + "x.part", QString(".lumirex--9.part"), QString("photo.jpg")})
      WriteFile(Out + "/" + Mine, "mine");
    if (::geteuid() == 0) {
      WriteFile(Out + "/" + Dead + "10.part", "another user's");
      QVERIFY(::chown(QFile::encodeName(Out + "/" + Dead + "10.part").constData(), 65534, 65534) == 0);
    }
    // An output of this process being written.
    const TOutputWayScope Scope(TOutputWay::Linked);
    auto Writing = OpenOutputFile(Out + "/photo.jpg");
    WriteWhole(*Writing, "half");
    const QStringList Before = Entries(Out);

    QCOMPARE(RemoveLeftTemporaries(Out), 2);
    QStringList Expected = Before;
    Expected.removeAll(Dead + "1.part");
    Expected.removeAll(Dead + "2.part");
    QCOMPARE(Entries(Out), Expected);
    QCOMPARE(ReadFile(tmp("precious.txt")), QByteArray("precious"));
    ::close(Holder);

    // Once the held one is let go it goes too; the output written meanwhile
    // takes its name.
    QCOMPARE(RemoveLeftTemporaries(Out), 1);
    Writing->Publish();
    QCOMPARE(Writing->Name(), Out + "/photo-1.jpg");
    QCOMPARE(ReadFile(Out + "/photo-1.jpg"), QByteArray("half"));
    QCOMPARE(RemoveLeftTemporaries(Out), 0);
  }
};

int main(int argc, char** argv) {
  if (argc > 4 && std::strcmp(argv[1], "--batch-child") == 0) return Child::Run(argc, argv);
  QApplication App(argc, argv);
  TestOutputFile Test;
  return QTest::qExec(&Test, argc, argv);
}

#include "test_outputfile.moc"
