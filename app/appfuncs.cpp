/*
 * Helpers that test a file's extension against the image service's type list, open web addresses
 * through a replaceable call, and block in a local event loop until an animation ends.
 */
#include "appfuncs.h"

#include <QDesktopServices>
#include <QEventLoop>
#include <QPropertyAnimation>
#include <QFileInfo>
#include <QUrl>

#include "vg_filter.h"

QString ImageFileTypes() { return QString::fromStdString(CreateDefaultFilter()->GetFileTypes()); }

bool IsImageFile(const QString& FileName) {
  const QString Name = QFileInfo(FileName).fileName();
  const int Dot = Name.lastIndexOf('.');
  if (Dot < 0) return false;
  // Substring match: the lower-cased extension, dot included, need only occur somewhere in the
  // type list.
  return ImageFileTypes().contains(Name.mid(Dot).toLower());
}

TOpenUrlCall OpenUrlCall = &QDesktopServices::openUrl;

bool OpenURL(const QString& Address) {
  const QUrl Url(Address, QUrl::StrictMode);
  // Relative addresses have no scheme and are refused here.
  if (!Url.isValid() || Url.scheme().isEmpty()) return false;
  return OpenUrlCall(Url);
}

void RunAnimation(QPropertyAnimation* Animation) {
  QEventLoop Loop;
  QObject::connect(Animation, &QAbstractAnimation::finished, &Loop, &QEventLoop::quit);
  Animation->start();
  // An animation that ended inside start() has already emitted finished, so exec() would never
  // return.
  if (Animation->state() == QAbstractAnimation::Running) Loop.exec();
}
