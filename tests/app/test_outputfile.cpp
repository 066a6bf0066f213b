// The output files of a batch killed at any moment: nothing half-made is left
// under an output name, whichever way the file system lets outputs be made.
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
#include "outputwrite.h"
#include "platform_services.h"
#include "unnamedfiles.h"
#include "vg_bitmap.h"
#include "vg_filesafety.h"
#include "wactions.h"

namespace {
QByteArray ReadFile(const QString& Path) {
  QFile F(Path);
  return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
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

 private slots:
  // A batch killed at any moment leaves under the output names only whole
  // files, each byte for byte what the uninterrupted batch writes, in list
  // order; nothing else is left in the folder but, where there are no
  // unnamed files, hidden temporaries. A later batch then gives the photos
  // not yet done their own names and removes those temporaries.
  void aKilledBatchLeavesNothingHalfMade_data() {
    AddOutputWayRows();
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

};

int main(int argc, char** argv) {
  if (argc > 4 && std::strcmp(argv[1], "--batch-child") == 0) return Child::Run(argc, argv);
  QApplication App(argc, argv);
  TestOutputFile Test;
  return QTest::qExec(&Test, argc, argv);
}

#include "test_outputfile.moc"
