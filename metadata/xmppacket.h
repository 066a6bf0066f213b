// The XMP packet of a photo (keywords, ratings, captions, rights written by
// photo managers) as a JPEG file carries it: one APP1 segment that begins
// with XmpSignature and holds the packet, and, for a packet too large for
// one segment, extended APP1 segments that begin with XmpExtensionSignature,
// a 32-character GUID, the extended packet's full length and the chunk's
// offset (both 32-bit big-endian), then the chunk.
//
// A generated picture keeps the packet with the fields that describe the
// picture itself made true for it: the turn, and the pixel size where the
// packet states one. The packet's other bytes stay as they are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class TStream;

extern const std::string XmpSignature;           // "http://ns.adobe.com/xap/1.0/" NUL
extern const std::string XmpExtensionSignature;  // "http://ns.adobe.com/xmp/extension/" NUL

// Segment Data as the scanner keeps it (two length bytes, then the body).
bool IsXmpSegment(const std::string& Data);
bool IsExtendedXmpSegment(const std::string& Data);

// True when Text is a well-formed XML document in UTF-8 with its namespaces
// declared; a document type declaration is not taken.
bool IsWellFormedXml(const std::string& Text);

// What an output picture says of itself.
struct TXmpPicture {
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  bool Upright = true;  // tiff:Orientation becomes 1
};

// Packet with tiff:Orientation 1 (when upright), tiff:ImageWidth and
// exif:PixelXDimension the width, tiff:ImageLength and exif:PixelYDimension
// the height, wherever the packet holds them, as attributes or as elements
// (an element whose value is not plain text is taken out). A packet that is
// not well-formed is returned as it is when none of these names occurs in
// it, else nothing. The padding before the packet's end mark takes up a
// change of length where it can.
std::optional<std::string> XmpForOutput(const std::string& Packet, const TXmpPicture& Picture);

// The XMP segments of a generated JPEG (each FF E1, length, body) from the
// source's segments in file order (Data as kept): the main packet made true
// by XmpForOutput, then the extended segments that belong to it, in their
// order, byte for byte, or, when the extended packet changes for the
// output, that packet made true under a new GUID (its MD5 digest, also
// written where the main packet names it). Extended segments that do not add
// up to a complete extended packet are left out; so is everything when the
// source has no main packet or it cannot be kept. A main packet too large for one segment (from a photo of another
// format) becomes an extended packet, named by its MD5 digest from a small
// main packet. Empty when nothing is kept.
std::string XmpSegmentsForOutput(const std::vector<std::string>& Segments, const TXmpPicture& Picture);

// --- photos of other formats ---------------------------------------------------

// The most bytes of an XMP packet taken from a file.
constexpr std::int64_t MaxXmpPacketBytes = 16 << 20;

// The XMP packet of a PNG (iTXt "XML:com.adobe.xmp", compressed or not), GIF
// (application extension "XMP DataXMP"), Photoshop (image resource 1060) or
// JPEG 2000 file (the XMP "uuid" box, else an "xml " box holding an
// x:xmpmeta element), found by walking the file's structure from the start
// of Stream; empty when there is none, the file is none of these, or the
// packet is larger than MaxXmpPacketBytes. Never throws.
std::string ReadXmpPacket(TStream& Stream);

// The segment Data (length bytes, XmpSignature, packet) that carries Packet
// as the photo's main packet; empty when Packet is empty. A packet too large
// for one segment gets a length field of 0 here; XmpSegmentsForOutput splits
// it.
std::string XmpSegmentData(const std::string& Packet);
