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
#include <functional>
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
// not positive. Both fields are written whatever they hold now, so a second
// patch of the same data to another size is never skipped. A field that cannot
// take the value (another type, several values, a SHORT above 65535, a new
// size that is not positive) is left alone. Info's FWidth and FHeight keep the
// values read from the file.
void PatchImageSize(TImageInfo& Info, std::int32_t Width, std::int32_t Height);

// The Exif segment (FF E1, length, body) that every output of the photo
// starts from: for data read from a TIFF or NEF file the segment built
// around the TIFF data (ExifSegmentFromTiff), else the kept APP1 segment
// byte for byte when its stored length matches its bytes. Empty when the
// photo has no Exif data that can go along.
std::string KeptExifSegment(const TimgData& Data);

// The head of the output file: FF D8; the Exif segment, else the APP0
// segment, else DefaultJfifSegment; the APP13 segment; the comment segment.
// A kept segment whose stored length does not match its bytes is left out.
// For data read from a TIFF or NEF file the Exif segment is built around the
// TIFF data (see ExifSegmentFromTiff); Exif data read from a PNG or
// Photoshop file that lacks the tags a JPEG's Exif data must have (its
// resolution, YCbCrPositioning, versions, components, colour space and
// picture size) is repacked the same way, which adds them.
std::string MetadataHead(const TimgData& Data);
void WriteMetadataSegments(const TimgData& Data, TStream& Stream);

// Writes FileName anew as MetadataHead followed by the encoder's JPEG in
// Source (its whole content, from position 0) after its SOI and its own
// leading APP0, APP1, APP13 and COM segments. With PatchSize the stored
// picture size is patched first (PatchImageSize). The new file is written
// under a temporary name in the same folder and renamed over FileName only
// when complete (every write and the flush to the disk checked), so a failure
// leaves the encoder's file as it was. Source is neither kept nor freed; its
// position ends at its end. Failures throw EStreamError naming FileName and
// the cause.
void WriteJpegWithMetadata(TimgData& Data, TStream& Source, const std::string& FileName,
                           std::int32_t Width, std::int32_t Height, bool PatchSize);

// --- a generated file's own metadata ------------------------------------------

// What the metadata of one generated JPEG says of it.
struct TJpegOutputInfo {
  // Written into the Software tag as OverwriteStringField does; empty: left.
  std::string Software;
  // The output picture's size, written into every width and height tag of
  // the main picture that holds a positive size.
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  // The output is drawn upright: Orientation tags become 1.
  bool Upright = true;
  // A JPEG of the output (at most 160 x 160) that replaces the Exif
  // thumbnail: after the rest of the segment's data (the old picture and the
  // padding after it cut off), else in the old picture's place when it is
  // no larger; empty, or fitting neither way: the thumbnail is left out.
  std::string Thumbnail;
  // Makes the thumbnail when Thumbnail is empty: called only for an output
  // that has a place for one (an Exif thumbnail or a Photoshop one), once.
  std::function<std::string()> MakeThumbnail;
  // APP2 segments of the colour profile, written after the Exif or APP0 segment.
  std::string Icc;
};

// The whole file of a generated JPEG: FF D8, the photo's Exif segment (as
// MetadataHead takes it; else its APP0 segment, else DefaultJfifSegment)
// patched for this output, its XMP
// segments made true for this output (XmpSegmentsForOutput), the colour
// profile, the APP13 segment with a fresh thumbnail
// (PhotoshopSegmentForOutput) and the comment segment, then Jpeg (the encoder's
// file) after its SOI and leading APP0, APP1, APP13 and COM segments. Every
// patch is made on a fresh copy: Data is not changed, so each output starts
// from the segments as they were read. Throws EStreamError when Jpeg is not a
// JPEG file.
std::string JpegWithMetadata(const TimgData& Data, const std::string& Jpeg, const TJpegOutputInfo& Info);

// Applies Info's patches to a complete APP1 Exif segment (FF E1, length,
// "Exif" NUL NUL, TIFF data), in place; the length field follows a changed
// size. A segment that is not such a segment is left as it is.
void PatchExifForOutput(std::string& Segment, const TJpegOutputInfo& Info);

// The encoder's file with Icc put after its SOI and its leading APP0 segment.
std::string JpegWithIcc(const std::string& Jpeg, const std::string& Icc);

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

// The APP13 segment of a generated JPEG made from the photo's Segment (FF ED,
// length, "Photoshop 3.0" NUL, image resources): its Photoshop thumbnail
// (resource 1036, or the older 1033) would show the photo as it was, so the
// first one gives its place to Thumbnail (the JPEG that the Exif data gets)
// and the others go; without a Thumbnail whose size can be read, or room
// for it, every one goes. A segment without a thumbnail, or whose resources
// are not well formed, comes back as it is.
std::string PhotoshopSegmentForOutput(const std::string& Segment, const std::string& Thumbnail);

// The APP13 segment (FF ED, length, "Photoshop 3.0" NUL, image resources)
// that a JPEG holds of what a TIFF's first directory keeps in its IPTC/NAA
// tag (33723, made resource 1028) and its Photoshop image resources tag
// (34377, whose own IPTC resource the tag's data then replaces). TiffData
// and FirstDirectory as for ExifSegmentFromTiff. Resources that are not well
// formed, or do not fit beside the IPTC data, are left out; empty when there
// is nothing to hold or it cannot fit.
std::string PhotoshopSegmentFromTiff(const std::string& TiffData, bool BigEndian, std::int64_t FirstDirectory = 8);

// A complete APP1 Exif segment (FF E1, length, "Exif" NUL NUL, TIFF header)
// holding the first directory of TiffData (the bytes of a TIFF file from
// offset 8 on, whose first directory starts at file offset FirstDirectory) and the Exif, GPS and
// interoperability directories it points to, repacked with new offsets. Tags
// that describe the TIFF's own image data (strips, tiles, compression,
// samples, sub-images, its JPEG thumbnail) are left out, and so are those
// whose data has a place of its own: the XMP packet (a segment of its own),
// the IPTC data and image resources (PhotoshopSegmentFromTiff) and the
// colour profile (the output's profile place). The maker note goes
// along only when it carries its own TIFF header ("Nikon" NUL 02: its
// offsets survive the move) and the segment fits with it. Empty when the
// first directory cannot be read or the segment cannot be made to fit.
std::string ExifSegmentFromTiff(const std::string& TiffData, bool BigEndian,
                                std::int64_t FirstDirectory = 8);
