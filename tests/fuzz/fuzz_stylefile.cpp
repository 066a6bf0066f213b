// Loads arbitrary bytes as a style file into a main window on the offscreen
// platform, through the program's own load. A fresh window for every input,
// since a load appends its watermarks.
#include <QApplication>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mainfrm.h"
#include "platform_services.h"
#include "stylefile.h"
#include "vg_streams.h"
#include "wactions.h"

extern "C" int LLVMFuzzerInitialize(int* Argc, char*** Argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static QApplication App(*Argc, *Argv);
  InstallPlatformServices();
  RegisterItemClasses();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Bytes, std::size_t Size) {
  static const std::string Name = [] {
    char T[] = "/tmp/lumirex_fuzz_style_XXXXXX";
    const int Fd = mkstemp(T);
    if (Fd >= 0) close(Fd);
    return std::string(T);
  }();
  FILE* F = std::fopen(Name.c_str(), "wb");
  if (!F) std::abort();
  if (Size && std::fwrite(Bytes, 1, Size, F) != Size) std::abort();
  std::fclose(F);
  TfrmWatermark Window;
  try {
    LoadStyleFile(Window, QString::fromStdString(Name));
  } catch (const EStreamError&) {
  }
  return 0;
}
