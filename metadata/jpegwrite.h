// Putting a photo's metadata back into a JPEG file that the image encoder
// has written: the kept APP1 Exif (or APP0), APP13 and comment segments go
// out byte for byte as the scanner kept them, changed only by fixed-length
// patches made in place (the Software text, the picture size); the picture
// data is the encoder's.
//
// Positions are 1-based into the Data of the kept Exif segment (which starts
// with the segment's two length bytes). Every position comes from the source
// file and is checked against the data before a byte is read or written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "exiftags.h"
#include "vg_streams.h"

// The APP0 segment written when a photo has neither an Exif nor an APP0
// segment: marker, length 16, "JFIF", version 1.02, 300 dots per inch, no
// thumbnail (18 bytes).
extern const std::string DefaultJfifSegment;

// --- operations on a photo's metadata object ---------------------------------

// Overwrites the value bytes of the first found tag named Name (ignoring
// case) in the kept Exif segment: at most ByteSize - 1 characters of Text,
// then NUL bytes up to and including the field's last byte. The tag's type,
// count and the segment's length stay. False (nothing written) when the
// photo has no such tag or its value field does not lie inside the segment.
bool OverwriteStringTag(TImageInfo& Info, const std::string& Name, const std::string& Text);

// Writes Width and Height into the stored width and height tags (the last
// ones the walk met) in their own type (SHORT or LONG, one value) and in the
// Exif data's byte order. Nothing is written when a stored size is absent or
// not positive, or when both already equal the new size. A field that cannot
// take the value (another type, several values, a SHORT above 65535, a new
// size that is not positive) is left alone. Info's FWidth and FHeight keep the
// values read from the file.
void PatchImageSize(TImageInfo& Info, std::int32_t Width, std::int32_t Height);

// The head of the output file: FF D8; the Exif segment, else the APP0
// segment, else DefaultJfifSegment; the APP13 segment; the comment segment.
// A kept segment whose stored length does not match its bytes is left out.
// For data read from a TIFF or NEF file the Exif segment is built around the
// TIFF data (see ExifSegmentFromTiff).
std::string MetadataHead(const TimgData& Data);
void WriteMetadataSegments(const TimgData& Data, TStream& Stream);

// Writes FileName anew as MetadataHead followed by the encoder's JPEG in
// Source (its whole content, from position 0) after its SOI and its own
// leading APP0, APP1, APP13 and COM segments. With PatchSize the stored
// picture size is patched first (PatchImageSize). The new file is written
// under a temporary name in the same folder and renamed over FileName only
// when complete, so a failure leaves the encoder's file as it was. Source is
// neither kept nor freed; its position ends at its end. Failures throw
// (EStreamError).
void WriteJpegWithMetadata(TimgData& Data, TStream& Source, const std::string& FileName,
                           std::int32_t Width, std::int32_t Height, bool PatchSize);

// --- byte-level pieces --------------------------------------------------------

// The string overwrite on one field of Size bytes at Pos in Segment. False,
// with nothing written, when the field is empty or not wholly inside.
bool OverwriteStringField(std::string& Segment, std::int64_t Pos, std::int64_t Size,
                          const std::string& Text);

// Writes Value into the 4-byte value field at FieldPos of a directory entry
// whose type lies six bytes before it and whose count four bytes before it.
// True when written (SHORT or LONG, count 1, the value fits, all inside).
bool PatchSizeField(std::string& Segment, std::int64_t FieldPos, std::int64_t Value,
                    bool BigEndian);

// The offset in an encoder's JPEG after its SOI and the APP0, APP1, APP13 and
// COM segments that stand where the four tests, made once each in that order,
// look. A segment whose length is below 2 or runs past the end is not
// skipped.
std::size_t EncoderSegmentsEnd(const std::string& Jpeg);

// True when Section's Data begins with a big-endian length that counts
// exactly its bytes.
bool IsWholeSegment(const tSection& Section);

// A complete APP1 Exif segment (FF E1, length, "Exif" NUL NUL, TIFF header)
// holding the first directory of TiffData (the bytes of a TIFF file from
// offset 8 on, whose first directory starts there) and the Exif, GPS and
// interoperability directories it points to, repacked with new offsets. Tags
// that describe the TIFF's own image data (strips, tiles, compression,
// samples, sub-images, its JPEG thumbnail) are left out. The maker note goes
// along only when it carries its own TIFF header ("Nikon" NUL 02: its
// offsets survive the move) and the segment fits with it. Empty when the
// first directory cannot be read or the segment cannot be made to fit.
std::string ExifSegmentFromTiff(const std::string& TiffData, bool BigEndian);
