// New files made safely: names taken past everything that stands under a
// name and past the names other new files hold, a file that takes its name
// only once complete (unnamed until then where the file system has unnamed
// files, elsewhere under a hidden temporary name), refusals that name the
// file, and the removal of only those temporaries a killed process left.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "unnamedfiles.h"
#include "vg_filesafety.h"

namespace {
QByteArray ReadFile(const QString& Path) {
  QFile F(Path);
  return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
}

void WriteFile(const QString& Path, const QByteArray& Bytes) {
  QFile F(Path);
  if (F.open(QIODevice::WriteOnly)) F.write(Bytes);
}

// The ways an output can be made and named on this machine's temporary folder.
QList<TOutputWay> Ways(const QString& Folder) {
  QList<TOutputWay> L = {TOutputWay::Linked, TOutputWay::Renamed, TOutputWay::Checked};
  if (HasUnnamedFiles(Folder)) L.prepend(TOutputWay::Unnamed);
  return L;
}


// The names of a new file as these tests give them: First, then First with
// "-n" before its extension.
TNameSequence Numbered(const QString& First) {
  return [First](long long n) {
    QString Name = First;
    if (n > 0) {
      const int Dot = First.lastIndexOf('.');
      const QString Base = Dot > First.lastIndexOf('/') ? First.left(Dot) : First;
      Name = Base + "-" + QString::number(n) + First.mid(Base.size());
    }
    return QFile::encodeName(Name).toStdString();
  };
}

QString FromSystem(const std::string& Name) { return QFile::decodeName(QByteArray::fromStdString(Name)); }

// A new file for First (or the next free of its numbered names), its name and
// where it stands; the same for a plain file made at once and for the removal
// of left temporaries.
std::unique_ptr<TNewFile> OpenNewFile(const QString& First) { return std::make_unique<TNewFile>(Numbered(First)); }
QString NameOf(const TNewFile& File) { return FromSystem(File.FileName()); }
QString OnDiskOf(const TNewFile& File) { return FromSystem(File.PathOnDisk()); }
QString CreateFree(const QString& First) { return FromSystem(CreateFreeFile(Numbered(First))); }
int RemoveLeft(const QString& Folder) { return RemoveLeftTemporaries(QFile::encodeName(Folder).toStdString()); }

void WriteWhole(TNewFile& File, const QByteArray& Bytes) {
  WriteAndSync(File.Handle(), Bytes.constData(), static_cast<std::size_t>(Bytes.size()), File.FileName());
}
}  // namespace

class TestFileSafety : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> Temp;
  // Sub inside this test's temporary folder.
  QString tmp(const QString& Sub) const { return Temp->path() + "/" + Sub; }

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
  void init() { Temp = std::make_unique<QTemporaryDir>(); }
  void cleanup() { Temp.reset(); }

  // A plain file made at once takes the first name nothing stands under: a
  // folder, a dangling link or a file of that name is passed over, never
  // followed nor replaced.
  void existingNamesAreNeverTaken() {
    const QString Out = tmp("taken");
    QDir().mkpath(Out + "/p.png");  // a folder of that name
    QFile::link(Out + "/nowhere", Out + "/p-1.png");  // a dangling link
    QFile Plain(Out + "/p-2.png");
    QVERIFY(Plain.open(QIODevice::WriteOnly));
    Plain.write("keep");
    Plain.close();
    QCOMPARE(CreateFree(Out + "/p.png"), Out + "/p-3.png");
    QVERIFY(QFileInfo(Out + "/p.png").isDir());
    QVERIFY(!QFileInfo::exists(Out + "/nowhere"));
    QVERIFY(Plain.open(QIODevice::ReadOnly));
    QCOMPARE(Plain.readAll(), QByteArray("keep"));
    QFile(Out + "/noext").open(QIODevice::WriteOnly);
    QCOMPARE(CreateFree(Out + "/noext"), Out + "/noext-1");
  }

  void namesInOrderHeldUntilWritten_data() {
    AddOutputWayRows();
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
    auto A = OpenNewFile(Out + "/p.png");
    auto B = OpenNewFile(Out + "/p.png");
    auto C = OpenNewFile(Out + "/q.png");
    QCOMPARE(NameOf(*A), Out + "/p-3.png");
    QCOMPARE(NameOf(*B), Out + "/p-4.png");
    QCOMPARE(NameOf(*C), Out + "/q.png");
    QVERIFY(A->Unnamed());
    QCOMPARE(Named(Out), Before);
    QCOMPARE(Temporaries(Out).size(), Unnamed ? 0 : 3);
    QCOMPARE(OnDiskOf(*A).isEmpty(), Unnamed);
    if (!Unnamed) QVERIFY(Temporaries(Out).contains(QFileInfo(OnDiskOf(*A)).fileName()));
    // The plain creation keeps clear of the held names too.
    QCOMPARE(CreateFree(Out + "/p.png"), Out + "/p-5.png");
    QVERIFY(QFile::remove(Out + "/p-5.png"));

    WriteWhole(*A, "picture A");
    A->Publish();
    QCOMPARE(NameOf(*A), Out + "/p-3.png");
    QVERIFY(!A->Unnamed());
    QVERIFY(A->StillOurs());
    QCOMPARE(OnDiskOf(*A), Out + "/p-3.png");
    QCOMPARE(ReadFile(Out + "/p-3.png"), QByteArray("picture A"));
    QCOMPARE(Temporaries(Out).size(), Unnamed ? 0 : 2);

    // B fails: it leaves nothing, and its name goes to the next output.
    WriteWhole(*B, "half");
    QVERIFY(B->Remove());
    B.reset();
    QVERIFY(!QFileInfo::exists(Out + "/p-4.png"));
    auto D = OpenNewFile(Out + "/p.png");
    QCOMPARE(NameOf(*D), Out + "/p-4.png");
    // An output dropped unwritten leaves nothing either.
    C.reset();
    D.reset();
    QCOMPARE(Temporaries(Out), QStringList());
    QCOMPARE(NameOf(*OpenNewFile(Out + "/q.png")), Out + "/q.png");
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
    for (const char* Intruder : {"file", "link", "dangling link", "folder"}) QTest::newRow(Intruder) << QString(Intruder);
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
      auto A = OpenNewFile(Out + "/img.jpg");
      auto B = OpenNewFile(Out + "/img.jpg");
      QCOMPARE(NameOf(*B), Out + "/img-1.jpg");
      WriteWhole(*A, "picture A");
      const QString Name = Out + "/img.jpg";
      if (Intruder == "file") WriteFile(Name, "theirs");
      if (Intruder == "link") QVERIFY(QFile::link(Precious, Name));
      if (Intruder == "dangling link") QVERIFY(QFile::link(tmp("nowhere"), Name));
      if (Intruder == "folder") QVERIFY(QDir().mkpath(Name));
      A->Publish();
      QCOMPARE(NameOf(*A), Out + "/img-2.jpg");
      QCOMPARE(ReadFile(Out + "/img-2.jpg"), QByteArray("picture A"));
      QCOMPARE(ReadFile(Precious), QByteArray("precious"));
      QVERIFY(!QFileInfo::exists(tmp("nowhere")));
      if (Intruder == "file") QCOMPARE(ReadFile(Name), QByteArray("theirs"));
      WriteWhole(*B, "picture B");
      B->Publish();
      QCOMPARE(NameOf(*B), Out + "/img-1.jpg");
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
        OpenNewFile(tmp(Name));
        QFAIL("made");
      } catch (const EFileWriteError& E) {
        QCOMPARE(QString::fromStdString(E.what()), Expected);
      }
      try {
        CreateFree(tmp(Name));
        QFAIL("made");
      } catch (const EFileWriteError& E) {
        QCOMPARE(QString::fromStdString(E.what()), Expected);
      }
    }
    QCOMPARE(Entries(tmp("out")), QStringList());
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
    auto Writing = OpenNewFile(Out + "/photo.jpg");
    WriteWhole(*Writing, "half");
    const QStringList Before = Entries(Out);

    QCOMPARE(RemoveLeft(Out), 2);
    QStringList Expected = Before;
    Expected.removeAll(Dead + "1.part");
    Expected.removeAll(Dead + "2.part");
    QCOMPARE(Entries(Out), Expected);
    QCOMPARE(ReadFile(tmp("precious.txt")), QByteArray("precious"));
    ::close(Holder);

    // Once the held one is let go it goes too; the output written meanwhile
    // takes its name.
    QCOMPARE(RemoveLeft(Out), 1);
    Writing->Publish();
    QCOMPARE(NameOf(*Writing), Out + "/photo-1.jpg");
    QCOMPARE(ReadFile(Out + "/photo-1.jpg"), QByteArray("half"));
    QCOMPARE(RemoveLeft(Out), 0);
  }
};

QTEST_GUILESS_MAIN(TestFileSafety)

#include "test_filesafety.moc"
