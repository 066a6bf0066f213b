// The output files of a batch: their names chosen in list order and held
// until they are written, a file that takes its name only once complete
// (where the file system has unnamed files) and otherwise at once, and a
// batch killed at any moment leaving nothing half-made under an output name.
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
#include <cstring>
#include <fcntl.h>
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
//   "styles:K"   when the K-th photo (from 0) takes its styles, before it renders;
//   "bytes:N"    once N bytes of output have been written in all, the
//                write that reaches N done (so mid-file, or between a file's
//                last byte and its name);
//   "written:K"  once the K-th photo's output is reported written.
namespace Child {
long long KillAfter = -1;
long long Written = 0;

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
  const QString Out = QString::fromLocal8Bit(argv[2]);
  const QStringList Kill = QString::fromLocal8Bit(argv[3]).split(':');
  const long long At = Kill.size() > 1 ? Kill[1].toLongLong() : -1;
  std::vector<TBatchPhoto> Photos;
  for (int i = 4; i < argc; ++i) {
    TBatchPhoto P;
    P.FileName = QString::fromLocal8Bit(argv[i]);
    P.Photo.FileName = argv[i];
    P.Photo.DisplayName = P.FileName;
    P.Index = i - 4;
    Photos.push_back(P);
  }
  TBatchOptions O;
  O.Dest = Out + "/";
  O.Ext = ".jpg";
  O.Prefix = "P_";
  O.Params = "Quality=92 ";
  long long StyleTakes = 0;
  if (Kill[0] == "bytes") {
    KillAfter = At;
    FileWriteCall = KillingWrite;
  }
  TBatchRun Batch(std::move(Photos), O, [&](TRenderJob&) {
    if (Kill[0] == "styles" && StyleTakes++ == At) std::raise(SIGKILL);
  });
  QObject::connect(&Batch, &TBatchRun::PhotoWritten, [&](int Index, const QString&) {
    if (Kill[0] == "written" && Index == At) std::raise(SIGKILL);
  });
  Batch.Run();
  return Batch.LastError().isEmpty() ? 0 : 1;
}
}  // namespace Child

// Runs the child batch of Photos into Out, killed as Kill says; with
// DelayMs >= 0 this process kills it after that many milliseconds instead
// (unless it has ended before). The child's wait status.
int RunChild(const QString& Out, const QString& Kill, const QStringList& Photos, int DelayMs = -1) {
  std::vector<QByteArray> Args = {QFile::encodeName(QCoreApplication::applicationFilePath()), "--batch-child",
                                  QFile::encodeName(Out), Kill.toLocal8Bit()};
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
    QTest::addColumn<bool>("Unnamed");
    QTest::newRow("unnamed files") << true;
    QTest::newRow("no unnamed files") << false;
  }

  // Names are chosen when the outputs are opened, in their order, past
  // everything that stands under a name and past the names that earlier
  // outputs hold; with unnamed files nothing appears before the output is
  // complete, without them an empty file holds the name at once. A name
  // given up is free for the next output.
  void namesInOrderHeldUntilWritten() {
    QFETCH(bool, Unnamed);
    const QString Out = TakenFolder();
    if (Unnamed && !HasUnnamedFiles(Out)) QSKIP("no unnamed files in the temporary folder");
    const TWithoutUnnamedFiles Without(!Unnamed);
    const QStringList Before = Entries(Out);
    auto A = OpenOutputFile(Out + "/p.png");
    auto B = OpenOutputFile(Out + "/p.png");
    auto C = OpenOutputFile(Out + "/q.png");
    QCOMPARE(A->Name(), Out + "/p-3.png");
    QCOMPARE(B->Name(), Out + "/p-4.png");
    QCOMPARE(C->Name(), Out + "/q.png");
    QCOMPARE(A->Unnamed(), Unnamed);
    if (Unnamed) QCOMPARE(Entries(Out), Before);
    else {
      QStringList All = Before + QStringList({"p-3.png", "p-4.png", "q.png"});
      All.sort();
      QCOMPARE(Entries(Out), All);
    }
    // The plain creation keeps clear of the held names too.
    QCOMPARE(CreateOutputFile(Out + "/p.png"), Out + "/p-5.png");

    WriteWhole(*A, "picture A");
    A->Publish();
    QCOMPARE(A->Name(), Out + "/p-3.png");
    QVERIFY(!A->Unnamed());
    QVERIFY(A->StillOurs());
    QCOMPARE(ReadFile(Out + "/p-3.png"), QByteArray("picture A"));

    // B fails: it leaves nothing, and its name goes to the next output.
    WriteWhole(*B, "half");
    QVERIFY(B->Remove());
    B.reset();
    QVERIFY(!QFileInfo::exists(Out + "/p-4.png"));
    auto D = OpenOutputFile(Out + "/p.png");
    QCOMPARE(D->Name(), Out + "/p-4.png");
    // An unnamed output dropped unwritten leaves nothing; an empty file
    // stays until removed.
    C.reset();
    QCOMPARE(QFileInfo::exists(Out + "/q.png"), !Unnamed);
    QCOMPARE(OpenOutputFile(Out + "/q.png")->Name(), Out + (Unnamed ? "/q.png" : "/q-1.png"));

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
    const QString Out = tmp("out");
    QDir().mkpath(Out);
    if (!HasUnnamedFiles(Out)) QSKIP("no unnamed files in the temporary folder");
    const QString Precious = tmp("precious.txt");
    WriteFile(Precious, "precious");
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

  // What cannot be made is refused with the same message either way, and
  // leaves nothing.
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
    for (bool Unnamed : {true, false}) {
      const TWithoutUnnamedFiles Without(!Unnamed);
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
  // order; nothing else is left in the folder. A later batch then gives the
  // photos not yet done their own names.
  void aKilledBatchLeavesNothingHalfMade() {
    QDir().mkpath(tmp("in"));
    QStringList Photos;
    for (int i = 0; i < 6; ++i) Photos << MakePhoto(tmp(QString("in/%1.png").arg(i)), 640 + 16 * i, 420, i);
    QDir().mkpath(tmp("ref"));
    if (!HasUnnamedFiles(tmp("ref"))) QSKIP("no unnamed files in the temporary folder");

    QElapsedTimer Clock;
    Clock.start();
    const int Done = RunChild(tmp("ref"), "none", Photos);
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
      const int Status = RunChild(Out, K.Kill, Photos, K.DelayMs);
      if (K.DelayMs < 0) QVERIFY2(KilledBySigkill(Status), qPrintable(Case));
      const QStringList Left = Entries(Out);
      // The first outputs in list order, each whole.
      QCOMPARE(Left, Names.mid(0, Left.size()));
      for (int i = 0; i < Left.size(); ++i)
        QVERIFY2(ReadFile(Out + "/" + Left[i]) == Reference[i], qPrintable(Case + ": " + Left[i]));
      if (K.Whole >= 0) QVERIFY2(Left.size() == K.Whole, qPrintable(Case + ": " + Left.join(", ")));
    }

    // After the kill with two outputs done, the next batch writes the
    // others under their own names.
    const QString Again = tmp("out5");
    QCOMPARE(Entries(Again), Names.mid(0, 2));
    const int Status = RunChild(Again, "none", Photos);
    QVERIFY(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
    for (int i = 2; i < Names.size(); ++i) QVERIFY(ReadFile(Again + "/" + Names[i]) == Reference[i]);
    QCOMPARE(Entries(Again), QStringList({"P_0-1.jpg", "P_0.jpg", "P_1-1.jpg", "P_1.jpg"}) + Names.mid(2));
  }
};

int main(int argc, char** argv) {
  if (argc > 3 && std::strcmp(argv[1], "--batch-child") == 0) return Child::Run(argc, argv);
  QApplication App(argc, argv);
  TestOutputFile Test;
  return QTest::qExec(&Test, argc, argv);
}

#include "test_outputfile.moc"
