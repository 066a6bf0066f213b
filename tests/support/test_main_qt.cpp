/*
 * Runs all Google Test tests inside one QApplication, on Qt's offscreen platform unless another is
 * chosen.
 */
#include <gtest/gtest.h>

#include <QApplication>

#include "platform_services.h"

int main(int argc, char** argv) {
  // Set before QApplication is constructed, since Qt picks its platform plugin then.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication App(argc, argv);
  InstallPlatformServices();
  return RUN_ALL_TESTS();
}
