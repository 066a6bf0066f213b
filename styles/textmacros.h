// Macros of a text watermark: "%name%" stands for a fact of the photo being
// drawn (its file name, date, pixel size or one of its metadata tags) and is
// replaced by that fact for each photo.
#pragma once

#include <QString>
#include <string>

#include "vg_geometry.h"

struct TvgPhotoSnapshot;

// Replaces every "%Name%" in Text by Value. Letters A to Z match whatever
// their case; every other character must match exactly. After each
// replacement the search starts again at the beginning of the text, so text
// formed by a value together with the text around it is found too; an
// occurrence made entirely of inserted value is left as it is, so a value
// that holds its own macro (a file named %FileName%.jpg) ends up in the text
// once instead of being replaced without end.
void ReplaceMacro(QString& Text, const QString& Name, const QString& Value);

// The name with a blank before each capital A to Z that follows a character
// other than a capital A to Z; the second character never gets one.
// "ExposureTime" gives "Exposure Time", "FNumber" stays "FNumber".
std::string SplitCamelCase(const std::string& Name);

// Asks the image service for a file's pixel size as stored.
using TImageSizeProbe = TvgPoint (*)(const std::string& FileName);

// The text expanded for the photo, in this order: file name, short and long
// date, image size, width and height, one macro per tag line (the first of
// equal descriptions wins), then every EXIF, GPS and IPTC macro that is
// still there (a tag or dataset the photo lacks) is removed; a macro that
// names nothing known stays as typed. Without a photo the text stays as it is. Probe defaults
// to the image service and is asked at most once, only when the text holds a
// size macro.
QString ExpandMacros(const QString& Text, const TvgPhotoSnapshot* Photo, TImageSizeProbe Probe = nullptr);
