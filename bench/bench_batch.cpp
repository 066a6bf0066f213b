// Batch generation as "Start" runs it, on the real main window without a
// screen: 20 generated 24-megapixel JPEG photos with EXIF data, the Shadow
// style at its defaults, JPEG output at quality 80 with the metadata kept.
//
// Reference measured in the same run (the floor): a bare TurboJPEG decode of
// every source plus a bare TurboJPEG encode of every output-sized picture,
// with the encoder settings of the image service. Reported: photos per
// second, the ratio of the batch's time to the floor, and the peak resident
// memory during the batch in units of one decoded source picture.
//
// Usage: bench_batch [photo count] (20 by default).
#include <turbojpeg.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QEventLoop>
#include <QPushButton>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "batch.h"
#include "effectstyles.h"
#include "mainfrm.h"
#include "platform_services.h"
#include "ui_generationoptions.h"
#include "ui_mainfrm.h"
#include "vg_checkbox.h"
#include "vg_listbox.h"
#include "wactions.h"

namespace {

constexpr int kW = 6000, kH = 4000;  // 24 megapixels
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point A, Clock::time_point B) { return std::chrono::duration<double>(B - A).count(); }

// Sky, hills, texture and sensor-like noise, shifted per photo.
std::vector<unsigned char> MakeScene(int Variant) {
  std::vector<unsigned char> Rgb(static_cast<std::size_t>(kW) * kH * 3);
  std::uint32_t Seed = 0x9E3779B9u + static_cast<std::uint32_t>(Variant) * 7919u;
  const double Phase = Variant * 0.37;
  for (int y = 0; y < kH; ++y) {
    unsigned char* Row = Rgb.data() + static_cast<std::size_t>(y) * kW * 3;
    const double Hill0 = kH * 0.55;
    for (int x = 0; x < kW; ++x) {
      Seed = Seed * 1664525u + 1013904223u;
      const int Noise = static_cast<int>((Seed >> 24) % 13) - 6;
      const double Hill = Hill0 + kH * (0.08 * std::sin(x * 0.0013 + Phase) + 0.03 * std::sin(x * 0.0071 + 1.0));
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
  Put16(T, 0xA002), Put16(T, 4), Put32(T, 1), Put32(T, kW);
  Put16(T, 0xA003), Put16(T, 4), Put32(T, 1), Put32(T, kH);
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

}  // namespace

int main(int argc, char** argv) {
  const int Count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication App(argc, argv);
  InstallPlatformServices();
  RegisterItemClasses();

  const QString Dir = QDir::tempPath() + "/lumirex_bench_batch_" + QString::number(getpid());
  const QString Src = Dir + "/in", Out = Dir + "/out";
  QDir().mkpath(Src);
  QDir().mkpath(Out);

  // Sources: 20 different scenes at quality 90 with an Exif segment.
  std::printf("making %d photos of %dx%d...\n", Count, kW, kH);
  std::fflush(stdout);
  std::vector<std::string> Files;
  {
    tjhandle Tj = tjInitCompress();
    const std::string Exif = ExifSegment();
    for (int i = 0; i < Count; ++i) {
      const std::vector<unsigned char> Rgb = MakeScene(i);
      unsigned char* Jpeg = nullptr;
      unsigned long Len = 0;
      if (tjCompress2(Tj, Rgb.data(), kW, kW * 3, kH, TJPF_RGB, &Jpeg, &Len, TJSAMP_420, 90, 0) != 0)
        throw std::runtime_error("encoding a scene failed");
      const std::string Path = (Src + QString("/photo%1.jpg").arg(i, 2, 10, QChar('0'))).toStdString();
      std::ofstream F(Path, std::ios::binary);
      F.write(reinterpret_cast<const char*>(Jpeg), 2);
      F.write(Exif.data(), static_cast<std::streamsize>(Exif.size()));
      F.write(reinterpret_cast<const char*>(Jpeg) + 2, static_cast<std::streamsize>(Len - 2));
      tjFree(Jpeg);
      Files.push_back(Path);
    }
    tjDestroy(Tj);
  }

  // The floor: bare decode of each source, bare encode of each output-sized
  // picture (the default shadow grows 6000x4000 by 12 pixels each way).
  double Floor = 0;
  {
    const int OW = kW + 12, OH = kH + 12;
    std::vector<unsigned char> Pixels(static_cast<std::size_t>(OW) * OH * 4, 0);
    tjhandle D = tjInitDecompress(), E = tjInitCompress();
    for (const std::string& Path : Files) {
      const std::vector<unsigned char> Jpeg = ReadFile(Path);
      const auto T0 = Clock::now();
      if (tjDecompress2(D, Jpeg.data(), Jpeg.size(), Pixels.data(), kW, OW * 4, kH, TJPF_RGBA, 0) != 0)
        throw std::runtime_error("bare decode failed");
      const auto T1 = Clock::now();
      unsigned char* Enc = nullptr;
      unsigned long Len = 0;
      if (tjCompress2(E, Pixels.data(), OW, OW * 4, OH, TJPF_RGBA, &Enc, &Len, TJSAMP_420, 80, TJFLAG_ACCURATEDCT) != 0)
        throw std::runtime_error("bare encode failed");
      const auto T2 = Clock::now();
      tjFree(Enc);
      Floor += Seconds(T0, T1) + Seconds(T1, T2);
    }
    tjDestroy(D);
    tjDestroy(E);
  }

  // The batch on the main window.
  TfrmWatermark W;
  W.resize(996, 632);
  Ui::TfrmWatermark* U = W.UI();
  for (int i = 0; i < U->actionList->Count(); ++i)
    if (auto* S = qobject_cast<TvgShadowItem*>(U->actionList->Item(i))) S->EyeCheckBox()->SetIsChecked(true);
  for (const std::string& F : Files) W.AddPhoto(QString::fromStdString(F));
  W.AfterAdding();
  // Let the preview render of the first photo finish before timing.
  while (W.Rendering()) {
    QEventLoop L;
    QTimer::singleShot(20, &L, &QEventLoop::quit);
    L.exec();
  }
  Ui::TGenerationOptions* O = U->layoutOptions->UI();
  U->btnGenerate->click();
  O->textDestFolder->setText(Out);

  const long BaselineKb = StatusKb("VmRSS");
  const bool PeakReset = ResetPeak();
  const auto T0 = Clock::now();
  O->btnStart->click();
  const double Batch = Seconds(T0, Clock::now());
  const long PeakKb = StatusKb("VmHWM");

  const auto* Gen = W.findChild<TBatchGenerator*>("batchGenerator");
  const int Written = static_cast<int>(QDir(Out).entryList(QDir::Files).size());
  const double PictureMb = kW * static_cast<double>(kH) * 4 / (1024.0 * 1024.0);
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
  // libvips doing the same job on the same photos, when its command line is
  // installed: decode, a blurred black shadow moved by (4, 4) on a canvas 12
  // pixels larger each way, the photo over it at (2, 2), JPEG at quality 80
  // with the EXIF kept (vips carries the source's metadata along). Each step
  // is one vips command with its picture in a temporary file (in /dev/shm
  // where it can be written).
  if (std::system("command -v vips >/dev/null 2>&1") == 0) {
    const QString Shm = QFileInfo("/dev/shm").isWritable() ? QString("/dev/shm") : QDir::tempPath();
    const QString Tmp = Shm + "/lumirex_bench_vips_" + QString::number(getpid());
    const QString VOut = Dir + "/vips";
    QDir().mkpath(Tmp);
    QDir().mkpath(VOut);
    const std::string T = Tmp.toStdString();
    double Vips = 0;
    bool Ok = true;
    for (int i = 0; i < Count && Ok; ++i) {
      const std::string In = Files[static_cast<std::size_t>(i)];
      const std::string Out = (VOut + QString("/photo%1.jpg").arg(i)).toStdString();
      const std::string Cmd =
          "vips linear '" + In + "' " + T + "/dark.v 0 0 && vips embed " + T + "/dark.v " + T + "/sh.v 6 6 " +
          std::to_string(kW + 12) + " " + std::to_string(kH + 12) + " --extend white && vips gaussblur " + T +
          "/sh.v " + T + "/shb.v 3 && vips insert " + T + "/shb.v '" + In + "' " + T + "/comp.v 2 2 && vips jpegsave " +
          T + "/comp.v '" + Out + "' --Q 80";
      const auto V0 = Clock::now();
      Ok = std::system(Cmd.c_str()) == 0;
      Vips += Seconds(V0, Clock::now());
    }
    QDir(Tmp).removeRecursively();
    if (Ok) {
      std::printf("libvips (vips command) %.2f s, %.3f photos/s\n", Vips, Count / Vips);
      std::printf("ratio loop/libvips    %.2f; whole Start/libvips %.2f (goal <= 1.0)\n", Loop / Vips, Batch / Vips);
    } else {
      std::printf("libvips: the vips commands failed; no comparison\n");
    }
  } else {
    std::printf("libvips: no vips command installed; no comparison\n");
  }
  QDir(Dir).removeRecursively();
  return Written == Count ? 0 : 1;
}
