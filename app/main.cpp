#include <QApplication>
#include <QLabel>

#include "platform_services.h"

int main(int argc, char** argv) {
  QApplication App(argc, argv);
  QApplication::setApplicationName("Lumirex");
  InstallPlatformServices();
  QLabel Window("Lumirex decorates many photos at once.");
  Window.setWindowTitle("Lumirex");
  Window.setAlignment(Qt::AlignCenter);
  Window.resize(480, 240);
  Window.show();
  return App.exec();
}
