// Batch generation as "Start" runs it, on the real main window without a
// screen: 20 generated 24-megapixel (or 48-megapixel) JPEG photos with EXIF data, the Shadow
// style at its defaults, JPEG output at quality 80 with the metadata kept.
//
// References measured in the same run:
// - the floor: a bare TurboJPEG decode of every source plus a bare TurboJPEG
//   encode of every output-sized picture, with the encoder settings of the
//   image service;
// - libvips doing the same job through its C interface (vips_batch, run as a
//   child process on the same photos), when it was built.
// Reported for each: photos per second, cores used (CPU time over wall
// time) and peak resident memory, in MiB and in units of one decoded source
// picture; then the ratios of the batch to the floor and to libvips.
//
// One photo, whole process: this program run again as a child that opens the
// main window, adds one photo, waits for its preview, presses "Generate" and
// "Start" and exits when the batch is done, timed from exec to exit against
// vips_batch on the same photo; and once more with every animation of the
// window cut to nothing (the panel's slide in and out, the progress box's
// fade in and out: 0.8 s of fixed length), to show what the rest costs.
//
// On equal terms: every photo, whole process, exec to exit for each side,
// the same photos, taken in turn, best of three: Lumirex as a user runs it
// (start, window, photos added, preview, "Generate", "Start", exit), libvips
// at its best on this job (as many photos in flight as cores, one libvips
// thread each) and the TurboJPEG floor with the same number in flight. The
// one-at-a-time figures above stay beside them, labelled as such.
//
// Usage: bench_batch [photo count] [megapixels] (20 photos of 24 megapixels
//          by default; 48 makes photos of 8000x6000).
//        bench_batch --one-photo <photo> <output folder> (the child above).
//        bench_batch --one-photo-still <photo> <output folder> (the same
//          without the animations).
//        bench_batch --batch <output folder> <photo>... (the whole batch).
//        bench_batch --floor <in flight> <photo>... (the floor in flight).
//        bench_batch --make-photos <folder> <count> [megapixels] (the
//          photos, kept).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QEventLoop>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

#include "batch.h"
#include "effectstyles.h"
#include "mainfrm.h"
#include "platform_services.h"
#include "ui_generationoptions.h"
#include "ui_mainfrm.h"
#include "vg_checkbox.h"
#include "vg_listbox.h"
#include "vg_pixelpool.h"
#include "vg_system.h"
#include "wactions.h"

namespace {

// The photos' size: 24 megapixels, or 48 with "48" after the photo count.
int gW = 6000, gH = 4000;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point A, Clock::time_point B) { return std::chrono::duration<double>(B - A).count(); }
// The steady clock is the same for every process of the machine.
double Now() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

// Sky, hills, texture and sensor-like noise, shifted per photo.
std::vector<unsigned char> MakeScene(int Variant) {
  std::vector<unsigned char> Rgb(static_cast<std::size_t>(gW) * gH * 3);
  std::uint32_t Seed = 0x9E3779B9u + static_cast<std::uint32_t>(Variant) * 7919u;
  const double Phase = Variant * 0.37;
  for (int y = 0; y < gH; ++y) {
    unsigned char* Row = Rgb.data() + static_cast<std::size_t>(y) * gW * 3;
    const double Hill0 = gH * 0.55;
    for (int x = 0; x < gW; ++x) {
      Seed = Seed * 1664525u + 1013904223u;
      const int Noise = static_cast<int>((Seed >> 24) % 13) - 6;
      const double Hill = Hill0 + gH * (0.08 * std::sin(x * 0.0013 + Phase) + 0.03 * std::sin(x * 0.0071 + 1.0));
      double R, G, B;
      if (y < Hill) {
        const double t = y / Hill;
        R = 90 + 110 * t;
        G = 140 + 80 * t;
        B = 230 - 20 * t;
      } else {
        const double Tex = 20 * std::sin(x * 0.05 + Phase) * std::sin(y * 0.043) + 12 * std::sin((x + y) * 0.011);
        R = 70 + Tex;
        G = 120 + Tex * 1.3;
        B = 50 + Tex * 0.5;
      }
      Row[3 * x + 0] = static_cast<unsigned char>(std::clamp(R + Noise, 0.0, 255.0));
      Row[3 * x + 1] = static_cast<unsigned char>(std::clamp(G + Noise, 0.0, 255.0));
      Row[3 * x + 2] = static_cast<unsigned char>(std::clamp(B + Noise, 0.0, 255.0));
    }
  }
  return Rgb;
}

void Put16(std::string& S, int V) {
  S += char(V & 0xFF);
  S += char((V >> 8) & 0xFF);
}
void Put32(std::string& S, std::uint32_t V) {
  for (int i = 0; i < 4; ++i) S += char((V >> (8 * i)) & 0xFF);
}

// An APP1 Exif segment (little-endian): IFD0 with Make, Software (a 32-byte
// field) and the Exif IFD, which holds the picture's width and height.
std::string ExifSegment() {
  const std::string Make = std::string("Lumirex Bench") + '\0';
  std::string Software = "Camera Firmware 1.0";
  Software.resize(32, '\0');
  // IFD0 at 8: 3 entries; Exif IFD right after it: 2 entries; then the texts.
  const std::uint32_t Ifd0 = 8, Ifd0Size = 2 + 3 * 12 + 4;
  const std::uint32_t ExifIfd = Ifd0 + Ifd0Size, ExifSize = 2 + 2 * 12 + 4;
  const std::uint32_t MakeAt = ExifIfd + ExifSize, SoftAt = MakeAt + static_cast<std::uint32_t>(Make.size());
  std::string T = "II";
  Put16(T, 42);
  Put32(T, Ifd0);
  Put16(T, 3);
  Put16(T, 0x010F), Put16(T, 2), Put32(T, static_cast<std::uint32_t>(Make.size())), Put32(T, MakeAt);
  Put16(T, 0x0131), Put16(T, 2), Put32(T, 32), Put32(T, SoftAt);
  Put16(T, 0x8769), Put16(T, 4), Put32(T, 1), Put32(T, ExifIfd);
  Put32(T, 0);
  Put16(T, 2);
  Put16(T, 0xA002), Put16(T, 4), Put32(T, 1), Put32(T, gW);
  Put16(T, 0xA003), Put16(T, 4), Put32(T, 1), Put32(T, gH);
  Put32(T, 0);
  T += Make;
  T += Software;
  std::string Seg = "\xFF\xE1";
  const int Len = 2 + 6 + static_cast<int>(T.size());
  Seg += char((Len >> 8) & 0xFF);
  Seg += char(Len & 0xFF);
  Seg += std::string("Exif\0\0", 6);
  return Seg + T;
}

std::vector<unsigned char> ReadFile(const std::string& Path) {
  std::ifstream F(Path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(F), {});
}

// Count different scenes of 24 megapixels at quality 90 with an Exif
// segment, as Folder/photo00.jpg and on.
std::vector<std::string> MakePhotos(const QString& Folder, int Count) {
  std::vector<std::string> Files;
  tjhandle Tj = tjInitCompress();
  const std::string Exif = ExifSegment();
  for (int i = 0; i < Count; ++i) {
    const std::vector<unsigned char> Rgb = MakeScene(i);
    unsigned char* Jpeg = nullptr;
    unsigned long Len = 0;
    if (tjCompress2(Tj, Rgb.data(), gW, gW * 3, gH, TJPF_RGB, &Jpeg, &Len, TJSAMP_420, 90, 0) != 0)
      throw std::runtime_error("encoding a scene failed");
    const std::string Path = (Folder + QString("/photo%1.jpg").arg(i, 2, 10, QChar('0'))).toStdString();
    std::ofstream F(Path, std::ios::binary);
    F.write(reinterpret_cast<const char*>(Jpeg), 2);
    F.write(Exif.data(), static_cast<std::streamsize>(Exif.size()));
    F.write(reinterpret_cast<const char*>(Jpeg) + 2, static_cast<std::streamsize>(Len - 2));
    tjFree(Jpeg);
    if (!F.flush()) throw std::runtime_error("writing a photo failed");
    Files.push_back(Path);
  }
  tjDestroy(Tj);
  return Files;
}

long StatusKb(const char* Field) {
  std::ifstream F("/proc/self/status");
  std::string Line;
  const std::size_t N = std::strlen(Field);
  while (std::getline(F, Line))
    if (Line.compare(0, N, Field) == 0) return std::atol(Line.c_str() + N + 1);
  return -1;
}

// Resets the peak resident size to the current one (Linux).
bool ResetPeak() {
  std::ofstream F("/proc/self/clear_refs");
  if (!F) return false;
  F << "5";
  return static_cast<bool>(F.flush());
}

double CpuOf(const rusage& U) {
  return U.ru_utime.tv_sec + U.ru_utime.tv_usec / 1e6 + U.ru_stime.tv_sec + U.ru_stime.tv_usec / 1e6;
}

// CPU time of this process so far, all threads, in seconds.
double CpuSeconds() {
  rusage U{};
  getrusage(RUSAGE_SELF, &U);
  return CpuOf(U);
}

// Starts Args[0] with Args, its output going to Log when that is not null;
// -1 when it cannot be started.
pid_t Spawn(const std::vector<std::string>& Args, const char* Log) {
  posix_spawn_file_actions_t Fa;
  posix_spawn_file_actions_init(&Fa);
  if (Log) {
    posix_spawn_file_actions_addopen(&Fa, 1, Log, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    posix_spawn_file_actions_adddup2(&Fa, 1, 2);
  }
  std::vector<char*> Argv;
  for (const std::string& A : Args) Argv.push_back(const_cast<char*>(A.c_str()));
  Argv.push_back(nullptr);
  pid_t Pid = -1;
  const int Err = posix_spawn(&Pid, Argv[0], &Fa, nullptr, Argv.data(), environ);
  posix_spawn_file_actions_destroy(&Fa);
  if (Err != 0) {
    std::fprintf(stderr, "cannot start %s: %s\n", Args[0].c_str(), std::strerror(Err));
    return -1;
  }
  return Pid;
}

// Waits for Pid; its exit status (or 128 + the signal that ended it, -1 when
// the wait fails), with its resource use in U.
int Reap(pid_t Pid, rusage& U) {
  int Status = 0;
  pid_t W;
  do W = wait4(Pid, &Status, 0, &U);
  while (W < 0 && errno == EINTR);
  if (W != Pid) return -1;
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
}

// A program's run from exec to exit: wall time, CPU time of all its threads
// and its peak resident size.
struct TChildRun {
  bool Ok = false;
  double Started = 0;  // Now() at the start
  double Wall = 0, Cpu = 0;
  long PeakKb = 0;
  std::string Output;  // what it printed
};

// "--measure <figures file> <program> <args>": runs the program and writes
// its wall time, CPU time and peak resident size into the figures file. A
// child started by a large process inherits that process's peak resident
// size in its own (Linux takes the peak of the memory it replaces at exec),
// so the parent runs the program through this small process instead of
// directly.
int MeasureMode(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::vector<std::string> Args(argv + 3, argv + argc);
  const double Started = Now();
  const auto T0 = Clock::now();
  const pid_t Pid = Spawn(Args, nullptr);
  if (Pid < 0) return 127;
  rusage U{};
  const int Status = Reap(Pid, U);
  const double Wall = Seconds(T0, Clock::now());
  std::FILE* F = std::fopen(argv[2], "w");
  if (!F) return 1;
  std::fprintf(F, "%.6f %.6f %ld %.6f\n", Wall, CpuOf(U), U.ru_maxrss, Started);
  if (std::fclose(F) != 0) return 1;
  return Status;
}

// Runs Args (the program first) as a child of a measuring process, with its
// output in Log; on a failure the output is printed.
TChildRun RunMeasured(const std::vector<std::string>& Args, const QString& Log) {
  TChildRun R;
  const std::string Figures = (Log + ".figures").toStdString();
  std::vector<std::string> All = {QCoreApplication::applicationFilePath().toStdString(), "--measure", Figures};
  All.insert(All.end(), Args.begin(), Args.end());
  const std::string LogName = Log.toStdString();
  const pid_t Pid = Spawn(All, LogName.c_str());
  if (Pid < 0) return R;
  rusage U{};
  const int Status = Reap(Pid, U);
  std::ifstream F(Figures);
  R.Ok = Status == 0 && static_cast<bool>(F >> R.Wall >> R.Cpu >> R.PeakKb >> R.Started);
  std::ifstream L(LogName);
  R.Output.assign(std::istreambuf_iterator<char>(L), {});
  if (!R.Ok) std::fprintf(stderr, "%s failed (exit status %d):\n%s\n", Args[0].c_str(), Status, R.Output.c_str());
  return R;
}

// Builds the main window with the Shadow style on and Files added, and
// waits, as a user would, until the preview of the first photo is shown.
void PrepareWindow(TfrmWatermark& W, const std::vector<std::string>& Files) {
  W.resize(996, 632);
  Ui::TfrmWatermark* U = W.UI();
  for (int i = 0; i < U->actionList->Count(); ++i)
    if (auto* S = qobject_cast<TvgShadowItem*>(U->actionList->Item(i))) S->EyeCheckBox()->SetIsChecked(true);
  for (const std::string& F : Files) W.AddPhoto(QString::fromStdString(F));
  W.AfterAdding();
  while (W.Preview().Rendering()) {
    QEventLoop L;
    QTimer::singleShot(5, &L, &QEventLoop::quit);
    L.exec();
  }
}

// The whole program doing the batch of Photos into Out, from start to exit
// (for "--one-photo <photo> <output folder>" and "--batch <output folder>
// <photo>..."), its animations cut to nothing unless Animated. Prints the times (Now()) at which its steps ended: "steps
// <main> <window> <preview> <panel> <Start> <loop s>", and the pixel buffers
// mapped anew (the rest reused kept buffers).
int WindowBatchMode(int argc, char** argv, const QString& Out, const std::vector<std::string>& Photos,
                    bool Animated = true) {
  const double AtMain = Now();
  QApplication App(argc, argv);
  InstallPlatformServices();
  RegisterItemClasses();
  TfrmWatermark W;
  if (!Animated)
    for (QPropertyAnimation* A : W.findChildren<QPropertyAnimation*>()) A->setDuration(0);
  W.resize(996, 632);
  W.show();
  QCoreApplication::processEvents();
  const double AtWindow = Now();
  PrepareWindow(W, Photos);
  const double AtPreview = Now();
  Ui::TGenerationOptions* O = W.UI()->layoutOptions->UI();
  W.UI()->btnGenerate->click();
  O->textDestFolder->setText(Out);
  const double AtPanel = Now();
  O->btnStart->click();
  const double AtStart = Now();
  const auto* Gen = W.findChild<TBatchGenerator*>("batchGenerator");
  if (!Gen || !Gen->LastError().isEmpty() || !Gen->Skipped().isEmpty()) {
    std::fprintf(stderr, "the batch failed: %s\n", Gen ? Gen->LastError().toUtf8().constData() : "no batch");
    return 1;
  }
  if (QDir(Out).entryList(QDir::Files).size() != static_cast<qsizetype>(Photos.size())) {
    std::fprintf(stderr, "the batch did not write every photo\n");
    return 1;
  }
  std::printf("steps %.6f %.6f %.6f %.6f %.6f %.6f\n", AtMain, AtWindow, AtPreview, AtPanel, AtStart, Gen->LoopSeconds());
  std::printf("pixel buffers mapped %zu\n", PixelBuffersMapped());
  std::printf("in flight %d\n", Gen->MostInFlight());
  std::printf("first wave %d\n", Gen->FirstWave());
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// The steps a child printed, as the time each took.
void PrintSteps(const TChildRun& L) {
  double T[6] = {};
  const std::size_t At = L.Output.find("steps ");
  if (At != std::string::npos &&
      std::sscanf(L.Output.c_str() + At, "steps %lf %lf %lf %lf %lf %lf", &T[0], &T[1], &T[2], &T[3], &T[4], &T[5]) == 6)
    std::printf("    exec to main %.2f, window shown %.2f, preview %.2f, Generate panel %.2f, Start %.2f (loop %.2f), "
                "to exit %.2f\n",
                T[0] - L.Started, T[1] - T[0], T[2] - T[1], T[3] - T[2], T[4] - T[3], T[5], L.Started + L.Wall - T[4]);
}

// "--floor <in flight> <photo>...": a bare TurboJPEG decode of each photo and
// encode of its output-sized picture (12 pixels larger each way), with the
// encoder settings of the image service, that many photos at a time.
int FloorMode(int argc, char** argv) {
  if (argc < 4) return 2;
  const int InFlight = std::max(1, std::atoi(argv[2]));
  const std::vector<std::string> Files(argv + 3, argv + argc);
  std::atomic<std::size_t> Next{0};
  std::atomic<bool> Failed{false};
  auto Work = [&] {
    tjhandle D = tjInitDecompress(), E = tjInitCompress();
    for (std::size_t i; (i = Next++) < Files.size() && !Failed;) {
      const std::vector<unsigned char> Jpeg = ReadFile(Files[i]);
      int W = 0, H = 0, Sub = 0, Space = 0;
      if (tjDecompressHeader3(D, Jpeg.data(), Jpeg.size(), &W, &H, &Sub, &Space) != 0) {
        Failed = true;
        break;
      }
      const int OW = W + 12, OH = H + 12;
      std::vector<unsigned char> Pixels(static_cast<std::size_t>(OW) * OH * 4, 0);
      unsigned char* Enc = nullptr;
      unsigned long Len = 0;
      if (tjDecompress2(D, Jpeg.data(), Jpeg.size(), Pixels.data(), W, OW * 4, H, TJPF_RGBA, 0) != 0 ||
          tjCompress2(E, Pixels.data(), OW, OW * 4, OH, TJPF_RGBA, &Enc, &Len, TJSAMP_420, 80, TJFLAG_ACCURATEDCT) != 0)
        Failed = true;
      tjFree(Enc);
    }
    tjDestroy(D);
    tjDestroy(E);
  };
  std::vector<std::thread> Threads;
  for (int t = 1; t < InFlight; ++t) Threads.emplace_back(Work);
  Work();
  for (std::thread& T : Threads) T.join();
  return Failed ? 1 : 0;
}

// One line of the figures table: the peak also in decoded sources, and in
// those per photo in flight (InFlight 0: not known).
void Row(const char* Name, double Wall, int Count, double Cores, double PeakMb, const char* PeakKind, double PictureMb,
         int InFlight) {
  std::printf("  %-32s %7.2f %9.3f %6.1f %8.0f%-2s %6.2f", Name, Wall, Count / Wall, Cores, PeakMb, PeakKind,
              PeakMb / PictureMb);
  if (InFlight > 0) std::printf(" %6d %8.2f\n", InFlight, PeakMb / PictureMb / InFlight);
  else std::printf("\n");
}

void TableHead() {
  std::printf("\n  %-32s %7s %9s %6s %10s %6s %6s %8s\n", "", "wall s", "photos/s", "cores", "peak MiB", "in pic",
              "flight", "pic/phot");
}

// "in flight N" as the --batch child prints it; 0 when it did not.
int InFlightOf(const std::string& Output) {
  int N = 0;
  const std::size_t At = Output.find("in flight ");
  if (At == std::string::npos || std::sscanf(Output.c_str() + At, "in flight %d", &N) != 1) return 0;
  return N;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--measure") == 0) return MeasureMode(argc, argv);
  if (argc > 3 && std::strcmp(argv[1], "--one-photo") == 0) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return WindowBatchMode(argc, argv, QString::fromLocal8Bit(argv[3]), {argv[2]});
  }
  if (argc > 3 && std::strcmp(argv[1], "--one-photo-still") == 0) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return WindowBatchMode(argc, argv, QString::fromLocal8Bit(argv[3]), {argv[2]}, false);
  }
  if (argc > 3 && std::strcmp(argv[1], "--batch") == 0) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return WindowBatchMode(argc, argv, QString::fromLocal8Bit(argv[2]), std::vector<std::string>(argv + 3, argv + argc));
  }
  if (argc > 1 && std::strcmp(argv[1], "--floor") == 0) return FloorMode(argc, argv);
  auto SetMegapixels = [](const char* Arg) {
    if (std::atoi(Arg) == 48) gW = 8000, gH = 6000;
  };
  if (argc > 3 && std::strcmp(argv[1], "--make-photos") == 0) {
    if (argc > 4) SetMegapixels(argv[4]);
    QDir().mkpath(QString::fromLocal8Bit(argv[2]));
    MakePhotos(QString::fromLocal8Bit(argv[2]), std::max(1, std::atoi(argv[3])));
    return 0;
  }
  const int Count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  if (argc > 2) SetMegapixels(argv[2]);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication App(argc, argv);
  InstallPlatformServices();
  RegisterItemClasses();

  const QString Dir = QDir::tempPath() + "/lumirex_bench_batch_" + QString::number(getpid());
  const QString Src = Dir + "/in", Out = Dir + "/out";
  QDir().mkpath(Src);
  QDir().mkpath(Out);

  // Sources: 20 different scenes at quality 90 with an Exif segment.
  std::printf("making %d photos of %dx%d...\n", Count, gW, gH);
  std::fflush(stdout);
  const std::vector<std::string> Files = MakePhotos(Src, Count);
  const double PictureMb = gW * static_cast<double>(gH) * 4 / (1024.0 * 1024.0);

  // The floor: bare decode of each source, bare encode of each output-sized
  // picture (the default shadow grows 6000x4000 by 12 pixels each way).
  double Floor = 0, FloorCpu = 0;
  const long FloorBaseKb = StatusKb("VmRSS");
  const bool FloorPeakReset = ResetPeak();
  {
    const int OW = gW + 12, OH = gH + 12;
    std::vector<unsigned char> Pixels(static_cast<std::size_t>(OW) * OH * 4, 0);
    tjhandle D = tjInitDecompress(), E = tjInitCompress();
    for (const std::string& Path : Files) {
      const std::vector<unsigned char> Jpeg = ReadFile(Path);
      const double C0 = CpuSeconds();
      const auto T0 = Clock::now();
      if (tjDecompress2(D, Jpeg.data(), Jpeg.size(), Pixels.data(), gW, OW * 4, gH, TJPF_RGBA, 0) != 0)
        throw std::runtime_error("bare decode failed");
      const auto T1 = Clock::now();
      unsigned char* Enc = nullptr;
      unsigned long Len = 0;
      if (tjCompress2(E, Pixels.data(), OW, OW * 4, OH, TJPF_RGBA, &Enc, &Len, TJSAMP_420, 80, TJFLAG_ACCURATEDCT) != 0)
        throw std::runtime_error("bare encode failed");
      const auto T2 = Clock::now();
      FloorCpu += CpuSeconds() - C0;
      tjFree(Enc);
      Floor += Seconds(T0, T1) + Seconds(T1, T2);
    }
    tjDestroy(D);
    tjDestroy(E);
  }
  const long FloorPeakKb = StatusKb("VmHWM") - FloorBaseKb;

  // The batch on the main window.
  TfrmWatermark W;
  PrepareWindow(W, Files);
  Ui::TfrmWatermark* U = W.UI();
  Ui::TGenerationOptions* O = U->layoutOptions->UI();
  U->btnGenerate->click();
  O->textDestFolder->setText(Out);
  const auto* Gen = W.findChild<TBatchGenerator*>("batchGenerator");

  // The process's CPU time, sampled whenever the main thread runs its event
  // loop during "Start"; the loop begins when the progress text first names
  // an output and ends LoopSeconds later.
  struct TSample {
    double At, Cpu;
    bool Generating;
  };
  std::vector<TSample> Samples;
  Samples.reserve(1 << 16);
  QTimer Sampler;
  Sampler.setTimerType(Qt::PreciseTimer);
  Sampler.setInterval(1);

  const long BaselineKb = StatusKb("VmRSS");
  const bool PeakReset = ResetPeak();
  const double StartCpu0 = CpuSeconds();
  const auto T0 = Clock::now();
  QObject::connect(&Sampler, &QTimer::timeout, [&] {
    if (Samples.size() == Samples.capacity()) return;
    const QLabel* Text = Gen ? Gen->LoadingText() : nullptr;
    Samples.push_back({Seconds(T0, Clock::now()), CpuSeconds(), Text && Text->text().startsWith("Generating file")});
  });
  Sampler.start();
  O->btnStart->click();
  const double Batch = Seconds(T0, Clock::now());
  const double StartCpu = CpuSeconds() - StartCpu0;
  Sampler.stop();
  const long PeakKb = StatusKb("VmHWM");

  const int Written = static_cast<int>(QDir(Out).entryList(QDir::Files).size());
  std::printf("photos written        %d of %d%s%s\n", Written, Count, Gen && !Gen->LastError().isEmpty() ? ", error: " : "",
              Gen ? Gen->LastError().toUtf8().constData() : "");
  const double Loop = Gen ? Gen->LoopSeconds() : Batch;
  std::printf("Start, whole          %.2f s, %.3f photos/s (with the panel and overlay animations)\n", Batch,
              Count / Batch);
  std::printf("render and save loop  %.2f s, %.3f photos/s\n", Loop, Count / Loop);
  std::printf("floor (bare codec)    %.2f s, %.3f photos/s\n", Floor, Count / Floor);
  std::printf("ratio loop/floor      %.2f (goal <= 1.3); whole Start/floor %.2f\n", Loop / Floor, Batch / Floor);
  if (PeakReset) {
    std::printf("peak resident memory  %.0f MiB, %.0f MiB above the %.0f MiB before the batch\n", PeakKb / 1024.0,
                (PeakKb - BaselineKb) / 1024.0, BaselineKb / 1024.0);
    std::printf("peak in pictures      %.2f (whole process) / %.2f (batch) of one decoded source (%.0f MiB; goal <= 4)\n",
                PeakKb / 1024.0 / PictureMb, (PeakKb - BaselineKb) / 1024.0 / PictureMb, PictureMb);
  } else {
    std::printf("peak resident memory  %.0f MiB (whole run; the peak could not be reset)\n", PeakKb / 1024.0);
  }

  // Cores used by the loop: CPU time from the first sample inside it to the
  // first sample at or after its end.
  double LoopCores = -1;
  {
    const auto First = std::find_if(Samples.begin(), Samples.end(), [](const TSample& S) { return S.Generating; });
    if (First != Samples.end()) {
      TSample Last = {Batch, StartCpu0 + StartCpu, true};
      for (auto I = First; I != Samples.end(); ++I)
        if (I->At >= First->At + Loop) {
          Last = *I;
          break;
        }
      if (Last.At > First->At) LoopCores = (Last.Cpu - First->Cpu) / (Last.At - First->At);
    }
  }

  // libvips on the same photos, through the measuring child.
#ifdef LUMIREX_VIPS_BATCH
  TChildRun Vips;
  {
    const QString VOut = Dir + "/vips";
    QDir().mkpath(VOut);
    std::vector<std::string> Args = {LUMIREX_VIPS_BATCH, VOut.toStdString()};
    Args.insert(Args.end(), Files.begin(), Files.end());
    Vips = RunMeasured(Args, Dir + "/vips.log");
    if (Vips.Ok && static_cast<int>(QDir(VOut).entryList(QDir::Files).size()) != Count) {
      std::fprintf(stderr, "vips_batch did not write all %d photos\n", Count);
      Vips.Ok = false;
    }
    QDir(VOut).removeRecursively();
  }
#endif

  // The table: peaks marked "+" are the growth over the resident size before
  // the step; the others are a whole process's peak.
  const int InFlight = Gen ? Gen->MostInFlight() : 0;
  TableHead();
  if (LoopCores >= 0)
    Row("Lumirex loop (in process)", Loop, Count, LoopCores, (PeakKb - BaselineKb) / 1024.0, " +", PictureMb,
        InFlight);
  else
    std::printf("  %-32s %7.2f %9.3f (no CPU samples inside the loop)\n", "Lumirex loop (in process)", Loop, Count / Loop);
  Row("Lumirex whole Start (in process)", Batch, Count, StartCpu / Batch, PeakKb / 1024.0, "", PictureMb, InFlight);
  if (FloorPeakReset)
    Row("floor, one at a time", Floor, Count, FloorCpu / Floor, FloorPeakKb / 1024.0, " +", PictureMb, 1);
  else
    std::printf("  %-32s %7.2f %9.3f %6.1f\n", "floor, one at a time", Floor, Count / Floor, FloorCpu / Floor);
#ifdef LUMIREX_VIPS_BATCH
  if (Vips.Ok)
    Row("libvips, one at a time", Vips.Wall, Count, Vips.Cpu / Vips.Wall, Vips.PeakKb / 1024.0, "", PictureMb, 1);
  std::printf("  (peak: \"+\" the growth during the step, otherwise the whole process; in pic: in decoded sources of %.0f "
              "MiB; flight: the most photos worked on at once; pic/phot: in pic per photo in flight)\n\n",
              PictureMb);
  if (Vips.Ok) {
    std::printf("ratio whole Start/libvips %.2f (goal <= 1.0); loop/libvips %.2f\n", Batch / Vips.Wall, Loop / Vips.Wall);
  } else {
    std::printf("libvips: vips_batch failed; no comparison\n");
  }

  // One photo, whole process, exec to exit: best of three runs each,
  // taken in turn; Lumirex also with its animations cut to nothing.
  {
    TChildRun BestL, BestS, BestV;
    bool Ok = true;
    for (int Run = 0; Run < 3 && Ok; ++Run) {
      const QString LOut = Dir + QString("/one_lumirex%1").arg(Run), SOut = Dir + QString("/one_still%1").arg(Run),
                    VOut = Dir + QString("/one_vips%1").arg(Run);
      QDir().mkpath(LOut);
      QDir().mkpath(SOut);
      QDir().mkpath(VOut);
      const TChildRun L = RunMeasured({QCoreApplication::applicationFilePath().toStdString(), "--one-photo", Files[0],
                                       LOut.toStdString()},
                                      Dir + "/one_lumirex.log");
      const TChildRun S = RunMeasured({QCoreApplication::applicationFilePath().toStdString(), "--one-photo-still",
                                       Files[0], SOut.toStdString()},
                                      Dir + "/one_still.log");
      const TChildRun V = RunMeasured({LUMIREX_VIPS_BATCH, VOut.toStdString(), Files[0]}, Dir + "/one_vips.log");
      Ok = L.Ok && S.Ok && V.Ok;
      if (Run == 0 || L.Wall < BestL.Wall) BestL = L;
      if (Run == 0 || S.Wall < BestS.Wall) BestS = S;
      if (Run == 0 || V.Wall < BestV.Wall) BestV = V;
    }
    if (Ok) {
      std::printf("one photo, whole process (exec to exit, best of 3):\n");
      std::printf("  Lumirex               %.2f s, %.1f cores, peak %.0f MiB (window, preview, Generate, Start)\n",
                  BestL.Wall, BestL.Cpu / BestL.Wall, BestL.PeakKb / 1024.0);
      PrintSteps(BestL);
      std::printf("  Lumirex, no animation %.2f s, %.1f cores, peak %.0f MiB (the same, animations cut to nothing)\n",
                  BestS.Wall, BestS.Cpu / BestS.Wall, BestS.PeakKb / 1024.0);
      PrintSteps(BestS);
      std::printf("  libvips (vips_batch)  %.2f s, %.1f cores, peak %.0f MiB\n", BestV.Wall, BestV.Cpu / BestV.Wall,
                  BestV.PeakKb / 1024.0);
      std::printf("ratio one photo Lumirex/libvips %.2f (goal <= 2.0); without the animations %.2f; the animations "
                  "took %.2f s of the run\n",
                  BestL.Wall / BestV.Wall, BestS.Wall / BestV.Wall, BestL.Wall - BestS.Wall);
    } else {
      std::printf("one photo: a run failed; no comparison\n");
    }
  }
#else
  std::printf("\nlibvips: vips_batch was not built (no libvips found); no comparison\n");
#endif

  // Every photo, whole process, exec to exit for each side, taken in turn,
  // best of three.
  {
    const int Cores = UsableCores();
    TChildRun BestL, BestV, BestF;
    bool Ok = true, HaveVips = false;
    for (int Run = 0; Run < 3 && Ok; ++Run) {
      const QString LOut = Dir + QString("/all_lumirex%1").arg(Run);
      QDir().mkpath(LOut);
      std::vector<std::string> LArgs = {QCoreApplication::applicationFilePath().toStdString(), "--batch",
                                        LOut.toStdString()};
      LArgs.insert(LArgs.end(), Files.begin(), Files.end());
      const TChildRun L = RunMeasured(LArgs, Dir + "/all_lumirex.log");
      QDir(LOut).removeRecursively();
      std::vector<std::string> FArgs = {QCoreApplication::applicationFilePath().toStdString(), "--floor",
                                        std::to_string(Cores)};
      FArgs.insert(FArgs.end(), Files.begin(), Files.end());
      const TChildRun F = RunMeasured(FArgs, Dir + "/all_floor.log");
      Ok = L.Ok && F.Ok;
      if (Run == 0 || L.Wall < BestL.Wall) BestL = L;
      if (Run == 0 || F.Wall < BestF.Wall) BestF = F;
#ifdef LUMIREX_VIPS_BATCH
      const QString VOut = Dir + QString("/all_vips%1").arg(Run);
      QDir().mkpath(VOut);
      std::vector<std::string> VArgs = {LUMIREX_VIPS_BATCH, "-j", std::to_string(Cores), VOut.toStdString()};
      VArgs.insert(VArgs.end(), Files.begin(), Files.end());
      const TChildRun V = RunMeasured(VArgs, Dir + "/all_vips.log");
      QDir(VOut).removeRecursively();
      HaveVips = V.Ok;
      Ok = Ok && V.Ok;
      if (Run == 0 || V.Wall < BestV.Wall) BestV = V;
#endif
    }
    if (Ok) {
      std::printf("\nall %d photos, whole process (exec to exit, best of 3, taken in turn), %d cores:\n", Count, Cores);
      const int LFlight = InFlightOf(BestL.Output);
      const int Flight = std::min(Cores, Count);  // libvips's and the floor's
      TableHead();
      Row("Lumirex (window to exit)", BestL.Wall, Count, BestL.Cpu / BestL.Wall, BestL.PeakKb / 1024.0, "", PictureMb,
          LFlight);
      PrintSteps(BestL);
      if (HaveVips)
        Row(("libvips, " + std::to_string(Cores) + " in flight").c_str(), BestV.Wall, Count, BestV.Cpu / BestV.Wall,
            BestV.PeakKb / 1024.0, "", PictureMb, Flight);
      Row(("TurboJPEG floor, " + std::to_string(Cores) + " in flight").c_str(), BestF.Wall, Count,
          BestF.Cpu / BestF.Wall, BestF.PeakKb / 1024.0, "", PictureMb, Flight);
      if (HaveVips)
        std::printf("ratio Lumirex/libvips in flight %.2f (goal <= %.1f)\n", BestL.Wall / BestV.Wall,
                    gW * gH > 30000000 ? 1.3 : 1.2);
      std::printf("ratio Lumirex/floor in flight   %.2f (goal <= 1.5)\n", BestL.Wall / BestF.Wall);
      // Memory, whole processes' peaks side by side.
      std::printf("peak resident memory in flight: Lumirex %.0f MiB", BestL.PeakKb / 1024.0);
      if (HaveVips)
        std::printf(", libvips %.0f MiB (Lumirex/libvips %.2f)", BestV.PeakKb / 1024.0,
                    static_cast<double>(BestL.PeakKb) / BestV.PeakKb);
      std::printf(", floor %.0f MiB (Lumirex/floor %.2f)\n", BestF.PeakKb / 1024.0,
                  static_cast<double>(BestL.PeakKb) / BestF.PeakKb);
      std::printf("pictures per photo in flight:  ");
      if (LFlight > 0) std::printf("Lumirex %.2f (%d in flight), ", BestL.PeakKb / 1024.0 / PictureMb / LFlight, LFlight);
      if (HaveVips) std::printf("libvips %.2f (%d), ", BestV.PeakKb / 1024.0 / PictureMb / Flight, Flight);
      std::printf("floor %.2f (%d)\n", BestF.PeakKb / 1024.0 / PictureMb / Flight, Flight);
      std::printf("(one at a time, above: libvips %s, floor %.2f s in-process)\n",
                  HaveVips ? "whole process" : "not built", Floor);
    } else {
      std::printf("all photos, whole process: a run failed; no comparison\n");
    }
  }
  QDir(Dir).removeRecursively();
  return Written == Count ? 0 : 1;
}
