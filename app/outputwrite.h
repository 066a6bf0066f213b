// The writing of one output file: the file made under the output's name (a
// new file that takes it once complete), the picture encoded in the output's
// format, a JPEG with the photo's metadata or colour profile, written and
// brought to the disk through the output's own handle.
#pragma once

#include <QString>
#include <memory>
#include <stdexcept>
#include <string>

#include "outputnaming.h"
#include "vg_filesafety.h"

class TimgData;
class TvgBitmap;

// A failure of a batch; the message names the file and the cause.
class EBatchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An output file: made under FirstName or, when that is taken, under the
// first free one of its numbered names (NumberedName), which it takes only
// once complete (see TNewFile).
class TOutputFile : public TNewFile {
 public:
  // EFileWriteError when it cannot be made.
  explicit TOutputFile(const QString& FirstName);
  // The name the file has, or will have once published.
  QString Name() const;
  // The path of the file on the disk as it stands (see TNewFile::PathOnDisk).
  QString OnDisk() const;
};

std::unique_ptr<TOutputFile> OpenOutputFile(const QString& FirstName);
// Removes from the output folder what outputs of a killed batch left
// (see the function of the same name on the system's names).
int RemoveLeftTemporaries(const QString& Folder);
// Makes the output folder with every folder missing on its way: an empty
// text, or the reason it cannot (see the function of the same name on the
// system's names).
QString CreateFolders(const QString& Folder);

// The parameter text of the image service for an output format: for "JPEG"
// "Quality=" and Round(100 x Quality), at least 1, and a blank, otherwise empty.
std::string SaveParameters(const QString& FormatText, float Quality);

// The bytes of the output file Name: Bitmap in the format of the name's
// extension, with the image service's parameter text. For a JPEG output with
// Meta (a photo with EXIF data whose metadata is kept) the file gets the
// photo's metadata segments with the program's name as "Software", the new
// width and height, Orientation 1 and a thumbnail of the output (in the Exif
// data, and in the Photoshop segment when that had one); PNG, JPEG
// 2000 and GIF outputs keep what they can hold of it (the XMP packet, and in
// a PNG the Exif data), made true the same way. Icc (APP2 segments of the
// source's colour profile) goes into every JPEG output, as its colour profile
// chunk into a PNG output and into the colour box of a JPEG 2000 output; BMP
// and GIF outputs get their pixels converted from it to sRGB; a profile that
// is damaged or cannot be read goes into none of them. EBatchError
// when the picture cannot be encoded. Safe on any thread.
std::string EncodeOutput(const TvgBitmap& Bitmap, const QString& Name, const std::string& Params, const TimgData* Meta,
                         const std::string& Icc);
// Writes Bytes through the output's handle and makes them reach the disk,
// and only then gives an unnamed output its name (TNewFile::WriteAndPublish);
// EFileWriteError naming the output and the cause, the output left as it is.
void WriteEncoded(TOutputFile& Output, const std::string& Bytes);
// The message of a failed output after removing what it left: Message, or,
// when the file cannot be removed, Message naming the file left behind.
QString FailedOutputMessage(const QString& Message, TOutputFile& Output);

// The text that the "Software" tag takes in a generated JPEG.
inline constexpr const char* KSoftwareName = "Quorvel Lumirex";
