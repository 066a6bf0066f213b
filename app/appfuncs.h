// Small helpers of the application.
#pragma once

#include <QString>

class QPropertyAnimation;
class QUrl;

// The readable image types as the image service lists them.
QString ImageFileTypes();
// A file whose extension, with its dot and lower-cased, occurs in the type
// list. A name without a dot never passes; ".jpe" or a lone "." do.
bool IsImageFile(const QString& FileName);
// Opens a web page in the user's browser. False when the address is
// malformed or no browser could be started.
bool OpenURL(const QString& Address);
// The call that hands a page to the browser (QDesktopServices::openUrl);
// tests put one that fails in its place.
using TOpenUrlCall = bool (*)(const QUrl& Url);
extern TOpenUrlCall OpenUrlCall;
// Starts Animation and runs the event loop until it has finished.
void RunAnimation(QPropertyAnimation* Animation);
