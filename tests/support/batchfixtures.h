// What the tests of the batch engine share: photos made on disk, the batch's
// entry for a photo, and a test class base that installs the image service
// and the style classes once and gives each test a fresh temporary folder.
#pragma once

#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "batchrun.h"
#include "platform_services.h"
#include "vg_bitmap.h"
#include "wactions.h"

// A W x H picture of one colour saved under Path in the format of its extension.
inline QString MakePhoto(const QString& Path, int W, int H, std::uint32_t Pixel) {
  TvgBitmap B(W, H);
  std::fill_n(B.Bits(), B.PixelCount(), Pixel);
  B.SaveToFile(Path.toStdString(), "");
  return Path;
}

// The batch's entry for the photo FileName at position Index of the list.
inline TBatchPhoto Photo(const QString& FileName, int Index) {
  TBatchPhoto P;
  P.Photo.FileName = FileName.toStdString();
  P.Photo.DisplayName = FileName;
  P.FileName = FileName;
  P.Index = Index;
  return P;
}

class TBatchTestCase : public QObject {
  Q_OBJECT

 protected:
  std::unique_ptr<QTemporaryDir> Temp;
  // Sub inside this test's temporary folder.
  QString tmp(const QString& Sub) const { return Temp->path() + "/" + Sub; }

 private slots:
  void initTestCase() {
    InstallPlatformServices();
    RegisterItemClasses();
  }
  void init() { Temp = std::make_unique<QTemporaryDir>(); }
  void cleanup() { Temp.reset(); }
};
