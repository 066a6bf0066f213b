// The Exif data of photos of other formats than JPEG and TIFF, and a
// photo's metadata in generated files of other formats than JPEG, made
// true for the output as in a JPEG output (see jpegwrite.h, xmppacket.h):
// a PNG file takes the XMP packet (iTXt "XML:com.adobe.xmp", uncompressed)
// and the Exif data (eXIf), a JPEG 2000 file the XMP packet in its "uuid"
// box, a GIF file the XMP packet as the "XMP DataXMP" application
// extension. IPTC data has no standard place in these formats and stays
// out; a BMP file holds none of it.
#pragma once

#include <string>

#include "jpegwrite.h"
#include "vg_outputformats.h"

class TStream;

// The Exif data (a TIFF structure, byte order mark first) of a PNG file
// (its eXIf chunk) or a Photoshop file (image resource 1058); empty for
// other files, when there is none, when it does not start with a TIFF
// header, or when it is larger than a JPEG's Exif segment can hold.
std::string ReadOtherFormatExif(TStream& Stream);

// The photo's main XMP packet made true for the output (XmpForOutput);
// empty when the photo has none or it cannot be kept. An extended packet
// (JPEG only) does not go along.
std::string XmpPacketForOutput(const TimgData& Data, const TJpegOutputInfo& Info);

// The photo's Exif data as a TIFF structure (byte order mark first, without
// the "Exif" header), patched as for a JPEG output (PatchExifForOutput)
// with the thumbnail left out; empty when the photo has none.
std::string ExifTiffForOutput(const TimgData& Data, const TJpegOutputInfo& Info);

// The file with Xmp and ExifTiff put right after its header chunk, each
// when not empty. Unchanged when Png is not a PNG file; an Xmp holding a
// NUL byte stays out.
std::string PngWithMetadata(const std::string& Png, const std::string& Xmp, const std::string& ExifTiff);

// The file with a "uuid" box of the XMP UUID holding Xmp right after its
// JP2 header box. Unchanged when Jp2 has no such box among well-formed
// boxes before it, or Xmp is empty.
std::string Jp2WithXmp(const std::string& Jp2, const std::string& Xmp);

// The file with Xmp as the "XMP DataXMP" application extension (the packet,
// then the 258-byte trailer that lets readers skip it as sub-blocks) right
// after its logical screen descriptor and global colour table; the version
// becomes "89a". Unchanged when Gif is not a GIF file, or Xmp is empty or
// holds a NUL byte.
std::string GifWithXmp(const std::string& Gif, const std::string& Xmp);

// The encoded output Bytes of the format Format with the metadata of Data
// that the format keeps (a PNG its Exif data and XMP packet, a JPEG 2000 or
// GIF its XMP packet; any other comes back unchanged).
std::string OutputWithMetadata(const TOutputFormat& Format, const std::string& Bytes, const TimgData& Data,
                               const TJpegOutputInfo& Info);
