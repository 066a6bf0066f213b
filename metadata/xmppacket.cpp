// The XMP packet of a JPEG file, kept for a generated picture.
#include "xmppacket.h"

#include "bytes.h"
#include "filestructure.h"
#include "vg_streams.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>

const std::string XmpSignature("http://ns.adobe.com/xap/1.0/\0", 29);
const std::string XmpExtensionSignature("http://ns.adobe.com/xmp/extension/\0", 35);

namespace {

constexpr std::size_t MaxSegmentLength = 65535;  // the length field counts itself
constexpr std::size_t GuidLength = 32;
// Extended segment body: signature, GUID, full length, offset, chunk.
constexpr std::size_t ExtendedHead = 35 + GuidLength + 4 + 4;

const std::string TiffNs = "http://ns.adobe.com/tiff/1.0/";
const std::string ExifNs = "http://ns.adobe.com/exif/1.0/";
const std::string XmlNs = "http://www.w3.org/XML/1998/namespace";

bool BodyStartsWith(const std::string& Data, const std::string& Signature) {
  return Data.size() >= 2 + Signature.size() && Data.compare(2, Signature.size(), Signature) == 0;
}

std::uint32_t BigEndian32(const std::string& S, std::size_t At) {
  return static_cast<std::uint32_t>(UnsignedAt(S.data() + At, 4, true));
}

std::string App1(const std::string& Body) {
  const std::size_t Length = Body.size() + 2;
  std::string S("\xFF\xE1", 2);
  S += static_cast<char>((Length >> 8) & 0xFF);
  S += static_cast<char>(Length & 0xFF);
  return S + Body;
}

// --- a well-formedness scan that keeps the places of tags and values ---------

const std::string RdfNs = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

// What a name stands for in a picture's packet.
enum class TField : std::uint8_t { None, Orientation, Width, Height };

TField FieldOf(const std::string& Uri, const std::string& Local) {
  if (Uri == TiffNs) {
    if (Local == "Orientation") return TField::Orientation;
    if (Local == "ImageWidth") return TField::Width;
    if (Local == "ImageLength") return TField::Height;
  } else if (Uri == ExifNs) {
    if (Local == "PixelXDimension") return TField::Width;
    if (Local == "PixelYDimension") return TField::Height;
  }
  return TField::None;
}

// An attribute as a start tag is read.
struct TAttribute {
  std::string QName;
  std::size_t ValueBegin = 0;  // the value between its quotes
  std::size_t ValueEnd = 0;
  std::string Uri, Local;
};

// A field's value between its quotes.
struct TFieldValue {
  std::size_t Begin = 0, End = 0;
  TField Field = TField::None;
};

// An element that is a field or carries one.
struct TElement {
  TField Field = TField::None;
  std::size_t Begin = 0;       // '<' of the start tag
  std::size_t TagEnd = 0;      // after the start tag's '>'
  std::size_t CloseBegin = 0;  // '<' of the end tag (TagEnd for an empty element)
  std::size_t End = 0;         // after the end tag
  bool HasChildElements = false;
  // Beside namespace declarations at most a language or a datatype: its
  // text is its value.
  bool Plain = true;
  std::vector<TFieldValue> Attributes;
};

// Elements open at once at most: far deeper than any packet, shallow enough
// that the scan's own stack stays small.
constexpr std::size_t MaxDepth = 100000;

class TXmlScan {
 public:
  // With KeepFields the places of the picture fields are kept (Elements).
  explicit TXmlScan(const std::string& Text, bool KeepFields = false)
      : S(Text), N(Text.size()), FKeepFields(KeepFields) {}

  // Reads the whole document; false at the first fault.
  bool Run() {
    if (!ValidUtf8()) return false;
    if (N >= 3 && S.compare(0, 3, "\xEF\xBB\xBF") == 0) P = 3;
    // Before the root: blanks, processing instructions and comments.
    for (;;) {
      SkipBlanks();
      if (Starts("<?")) { if (!Instruction()) return false; continue; }
      if (Starts("<!--")) { if (!Comment()) return false; continue; }
      break;
    }
    if (!Starts("<") || Starts("<!") || Starts("</")) return false;
    if (!Content()) return false;
    for (;;) {
      SkipBlanks();
      if (P == N) return true;
      if (Starts("<?")) { if (!Instruction()) return false; continue; }
      if (Starts("<!--")) { if (!Comment()) return false; continue; }
      return false;
    }
  }

  // The elements that are fields or carry a field attribute, in document
  // order of their start tags.
  std::vector<TElement> Elements;

 private:
  bool Starts(const char* T) const {
    const std::size_t L = std::char_traits<char>::length(T);
    return P + L <= N && S.compare(P, L, T) == 0;
  }
  static bool Blank(char C) { return C == ' ' || C == '\t' || C == '\n' || C == '\r'; }
  void SkipBlanks() {
    while (P < N && Blank(S[P])) ++P;
  }
  static bool NameStart(char C) {
    const auto U = static_cast<unsigned char>(C);
    return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_' || C == ':' || U >= 0x80;
  }
  static bool NameChar(char C) { return NameStart(C) || (C >= '0' && C <= '9') || C == '-' || C == '.'; }

  bool Name(std::string& Out) {
    if (P >= N || !NameStart(S[P])) return false;
    const std::size_t From = P;
    while (P < N && NameChar(S[P])) ++P;
    Out.assign(S, From, P - From);
    return true;
  }

  // Every byte sequence is UTF-8 of a character XML allows.
  bool ValidUtf8() const {
    for (std::size_t I = 0; I < N;) {
      const auto B = static_cast<unsigned char>(S[I]);
      if (B < 0x80) {
        if (B < 0x20 && B != '\t' && B != '\n' && B != '\r') return false;
        ++I;
        continue;
      }
      int More = 0;
      std::uint32_t C = 0;
      if ((B & 0xE0) == 0xC0) { More = 1; C = B & 0x1F; }
      else if ((B & 0xF0) == 0xE0) { More = 2; C = B & 0x0F; }
      else if ((B & 0xF8) == 0xF0) { More = 3; C = B & 0x07; }
      else return false;
      if (I + static_cast<std::size_t>(More) >= N) return false;
      for (int K = 1; K <= More; ++K) {
        const auto X = static_cast<unsigned char>(S[I + static_cast<std::size_t>(K)]);
        if ((X & 0xC0) != 0x80) return false;
        C = C << 6 | (X & 0x3F);
      }
      const std::uint32_t Least[] = {0, 0x80, 0x800, 0x10000};
      if (C < Least[More] || C > 0x10FFFF || (C >= 0xD800 && C <= 0xDFFF) || C == 0xFFFE || C == 0xFFFF)
        return false;
      I += static_cast<std::size_t>(More) + 1;
    }
    return true;
  }

  // "&...;" at P: one of the five named references or a character reference.
  bool Reference() {
    const std::size_t Semi = S.find(';', P);
    if (Semi == std::string::npos || Semi - P > 12) return false;
    const std::string Ref = S.substr(P + 1, Semi - P - 1);
    P = Semi + 1;
    if (Ref == "lt" || Ref == "gt" || Ref == "amp" || Ref == "quot" || Ref == "apos") return true;
    if (Ref.size() < 2 || Ref[0] != '#') return false;
    const bool Hex = Ref[1] == 'x';
    const std::size_t From = Hex ? 2 : 1;
    if (From >= Ref.size()) return false;
    std::uint32_t C = 0;
    for (std::size_t I = From; I < Ref.size(); ++I) {
      const char D = Ref[I];
      int V;
      if (D >= '0' && D <= '9') V = D - '0';
      else if (Hex && D >= 'a' && D <= 'f') V = D - 'a' + 10;
      else if (Hex && D >= 'A' && D <= 'F') V = D - 'A' + 10;
      else return false;
      C = C * (Hex ? 16 : 10) + static_cast<std::uint32_t>(V);
      if (C > 0x10FFFF) return false;
    }
    return C == 0x9 || C == 0xA || C == 0xD || (C >= 0x20 && C <= 0xD7FF) || (C >= 0xE000 && C <= 0xFFFD) ||
           C >= 0x10000;
  }

  bool Instruction() {
    P += 2;
    std::string Target;
    if (!Name(Target)) return false;
    const std::size_t Close = S.find("?>", P);
    if (Close == std::string::npos) return false;
    if (Close > P && !Blank(S[P])) return false;
    P = Close + 2;
    return true;
  }

  bool Comment() {
    P += 4;
    const std::size_t Close = S.find("--", P);
    if (Close == std::string::npos || Close + 2 >= N || S[Close + 2] != '>') return false;
    P = Close + 3;
    return true;
  }

  // The namespace bindings in scope: each prefix's URIs, innermost last
  // (the empty prefix is the default namespace), and the prefixes bound, in
  // order, so that an element's bindings go with it.
  std::unordered_map<std::string, std::vector<std::string>> FBindings;
  std::vector<std::string> FBound;

  void Bind(const std::string& Prefix, const std::string& Uri) {
    FBindings[Prefix].push_back(Uri);
    FBound.push_back(Prefix);
  }
  void Unbind(std::size_t Keep) {
    while (FBound.size() > Keep) {
      FBindings[FBound.back()].pop_back();
      FBound.pop_back();
    }
  }
  const std::string* Bound(const std::string& Prefix) const {
    const auto It = FBindings.find(Prefix);
    return It == FBindings.end() || It->second.empty() ? nullptr : &It->second.back();
  }

  bool Resolve(const std::string& QName, bool IsAttribute, std::string& Uri, std::string& Local) const {
    const std::size_t Colon = QName.find(':');
    if (Colon == std::string::npos) {
      Local = QName;
      Uri.clear();
      if (!IsAttribute)
        if (const std::string* Default = Bound(std::string())) Uri = *Default;
      return true;
    }
    if (Colon == 0 || Colon + 1 == QName.size() || QName.find(':', Colon + 1) != std::string::npos) return false;
    const std::string Prefix = QName.substr(0, Colon);
    Local = QName.substr(Colon + 1);
    if (Prefix == "xml") {
      Uri = XmlNs;
      return true;
    }
    const std::string* Found = Bound(Prefix);
    if (Found == nullptr) return false;
    Uri = *Found;
    return true;
  }

  // The root element and everything inside it.
  bool Content() {
    // The open elements: the place of the name, the kept element (or
    // npos) and FBound's size before the element's bindings.
    struct TOpen {
      std::size_t NameBegin, NameLength, Element, Scope;
    };
    std::vector<TOpen> Open;
    constexpr std::size_t None = std::string::npos;
    do {
      if (Starts("</")) {
        const std::size_t TagStart = P;
        P += 2;
        std::string QName;
        if (!Name(QName) || Open.empty()) return false;
        SkipBlanks();
        if (P >= N || S[P] != '>') return false;
        const TOpen& O = Open.back();
        if (S.compare(O.NameBegin, O.NameLength, QName) != 0) return false;
        ++P;
        if (O.Element != None) {
          Elements[O.Element].CloseBegin = TagStart;
          Elements[O.Element].End = P;
        }
        Unbind(O.Scope);
        Open.pop_back();
      } else if (Starts("<!--")) {
        if (!Comment()) return false;
      } else if (Starts("<![CDATA[")) {
        const std::size_t Close = S.find("]]>", P + 9);
        if (Close == std::string::npos) return false;
        P = Close + 3;
      } else if (Starts("<?")) {
        if (!Instruction()) return false;
      } else if (Starts("<!")) {
        return false;
      } else if (Starts("<")) {
        if (!Open.empty() && Open.back().Element != None) Elements[Open.back().Element].HasChildElements = true;
        const std::size_t Scope = FBound.size();
        const std::size_t NameBegin = P + 1;
        const std::size_t Kept = Elements.size();
        bool Empty = false;
        if (!StartTag(Empty)) return false;
        if (Empty) {
          Unbind(Scope);
        } else {
          if (Open.size() >= MaxDepth) return false;
          std::size_t NameEnd = NameBegin;
          while (NameEnd < N && NameChar(S[NameEnd])) ++NameEnd;
          Open.push_back({NameBegin, NameEnd - NameBegin, Elements.size() > Kept ? Kept : None, Scope});
        }
      } else {
        // Character data up to the next tag.
        while (P < N && S[P] != '<') {
          if (S[P] == '&') {
            if (!Reference()) return false;
          } else if (S[P] == ']' && Starts("]]>")) {
            return false;
          } else {
            ++P;
          }
        }
        if (P >= N) return false;
      }
    } while (!Open.empty() && P < N);
    return Open.empty();
  }

  bool StartTag(bool& Empty) {
    TElement E;
    std::vector<TAttribute> Attributes;
    std::string QName, Uri, Local;
    std::unordered_set<std::string> Names;
    E.Begin = P++;
    if (!Name(QName)) return false;
    for (;;) {
      const std::size_t Before = P;
      SkipBlanks();
      if (Starts("/>")) {
        P += 2;
        Empty = true;
        break;
      }
      if (Starts(">")) {
        ++P;
        break;
      }
      if (P == Before) return false;  // attributes are parted by blanks
      TAttribute A;
      if (!Name(A.QName)) return false;
      SkipBlanks();
      if (P >= N || S[P] != '=') return false;
      ++P;
      SkipBlanks();
      if (P >= N || (S[P] != '"' && S[P] != '\'')) return false;
      const char Quote = S[P++];
      A.ValueBegin = P;
      while (P < N && S[P] != Quote) {
        if (S[P] == '<') return false;
        if (S[P] == '&') {
          if (!Reference()) return false;
        } else {
          ++P;
        }
      }
      if (P >= N) return false;
      A.ValueEnd = P++;
      if (!Names.insert(A.QName).second) return false;
      Attributes.push_back(std::move(A));
    }
    E.TagEnd = P;
    if (Empty) E.CloseBegin = E.End = P;

    // Namespace declarations first, then the names they bind.
    for (const TAttribute& A : Attributes) {
      const std::string Value = S.substr(A.ValueBegin, A.ValueEnd - A.ValueBegin);
      if (A.QName == "xmlns") {
        Bind(std::string(), Value);
      } else if (A.QName.compare(0, 6, "xmlns:") == 0) {
        if (Value.empty() || A.QName.size() == 6) return false;
        Bind(A.QName.substr(6), Value);
      }
    }
    if (!Resolve(QName, false, Uri, Local)) return false;
    // No two attributes may name the same namespace and local name.
    std::unordered_set<std::string> Expanded;
    for (TAttribute& A : Attributes) {
      if (A.QName == "xmlns" || A.QName.compare(0, 6, "xmlns:") == 0) continue;
      if (!Resolve(A.QName, true, A.Uri, A.Local)) return false;
      if (!A.Uri.empty() && !Expanded.insert(A.Uri + '\n' + A.Local).second) return false;
      if (!FKeepFields) continue;
      if (const TField F = FieldOf(A.Uri, A.Local); F != TField::None) E.Attributes.push_back({A.ValueBegin, A.ValueEnd, F});
      if (!(A.Uri == XmlNs && A.Local == "lang") && !(A.Uri == RdfNs && A.Local == "datatype")) E.Plain = false;
    }
    if (FKeepFields) {
      E.Field = FieldOf(Uri, Local);
      if (E.Field != TField::None || !E.Attributes.empty()) Elements.push_back(std::move(E));
    }
    return true;
  }

  const std::string& S;
  const std::size_t N;
  const bool FKeepFields;
  std::size_t P = 0;
};

// The value a field of the output takes; nothing when it stays.
std::optional<std::string> FieldValue(TField Field, const TXmpPicture& Picture) {
  auto Number = [](std::int32_t V) -> std::optional<std::string> {
    if (V <= 0) return std::nullopt;
    return std::to_string(V);
  };
  switch (Field) {
    case TField::Orientation: return Picture.Upright ? std::optional<std::string>("1") : std::nullopt;
    case TField::Width: return Number(Picture.Width);
    case TField::Height: return Number(Picture.Height);
    default: return std::nullopt;
  }
}

bool NamesAPictureField(const std::string& Packet) {
  for (const char* Name : {"Orientation", "ImageWidth", "ImageLength", "PixelXDimension", "PixelYDimension"})
    if (Packet.find(Name) != std::string::npos) return true;
  return false;
}

struct TEdit {
  std::size_t Begin, End;
  std::string Text;
};

// Keeps a packet's length where its padding allows: the blanks before its
// end mark shrink or grow by the change.
void KeepLength(std::string& Packet, std::size_t OldSize) {
  const std::size_t Mark = Packet.rfind("<?xpacket end");
  if (Mark == std::string::npos || Packet.size() == OldSize) return;
  std::size_t Pad = Mark;
  while (Pad > 0 && (Packet[Pad - 1] == ' ' || Packet[Pad - 1] == '\n' || Packet[Pad - 1] == '\r' ||
                     Packet[Pad - 1] == '\t'))
    --Pad;
  const std::size_t Run = Mark - Pad;
  if (Packet.size() > OldSize) {
    const std::size_t Extra = Packet.size() - OldSize;
    if (Run >= Extra) Packet.erase(Mark - Extra, Extra);
  } else if (Run > 0) {
    Packet.insert(Mark, OldSize - Packet.size(), ' ');
  }
}

// The MD5 digest of Data (RFC 1321), as 32 upper-case hexadecimal digits:
// the GUID that names an extended packet.
std::string Md5Hex(const std::string& Data) {
  static constexpr std::array<std::uint32_t, 64> K = [] {
    std::array<std::uint32_t, 64> T{};
    const std::uint32_t V[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    for (int I = 0; I < 64; ++I) T[static_cast<std::size_t>(I)] = V[I];
    return T;
  }();
  static constexpr int R[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
  std::string M = Data;
  const std::uint64_t Bits = static_cast<std::uint64_t>(Data.size()) * 8;
  M += '\x80';
  while (M.size() % 64 != 56) M += '\0';
  for (int I = 0; I < 8; ++I) M += static_cast<char>((Bits >> (8 * I)) & 0xFF);
  std::uint32_t H[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  for (std::size_t Block = 0; Block < M.size(); Block += 64) {
    std::uint32_t W[16];
    for (int I = 0; I < 16; ++I) {
      W[I] = 0;
      for (int B = 3; B >= 0; --B) W[I] = W[I] << 8 | static_cast<std::uint8_t>(M[Block + 4 * I + B]);
    }
    std::uint32_t A = H[0], B = H[1], C = H[2], D = H[3];
    for (int I = 0; I < 64; ++I) {
      std::uint32_t F;
      int G;
      if (I < 16) { F = (B & C) | (~B & D); G = I; }
      else if (I < 32) { F = (D & B) | (~D & C); G = (5 * I + 1) % 16; }
      else if (I < 48) { F = B ^ C ^ D; G = (3 * I + 5) % 16; }
      else { F = C ^ (B | ~D); G = (7 * I) % 16; }
      const std::uint32_t T = D;
      D = C;
      C = B;
      const std::uint32_t X = A + F + K[static_cast<std::size_t>(I)] + W[G];
      B = B + (X << R[I] | X >> (32 - R[I]));
      A = T;
    }
    H[0] += A; H[1] += B; H[2] += C; H[3] += D;
  }
  static const char Hex[] = "0123456789ABCDEF";
  std::string Out;
  for (const std::uint32_t V : H)
    for (int I = 0; I < 4; ++I) {
      const auto Byte = static_cast<std::uint8_t>(V >> (8 * I));
      Out += Hex[Byte >> 4];
      Out += Hex[Byte & 15];
    }
  return Out;
}

// The extended segments (each FF E1, length, body) that carry Extended.
std::string ExtendedChunks(const std::string& Extended, const std::string& Guid) {
  std::string Out;
  constexpr std::size_t Chunk = MaxSegmentLength - 2 - ExtendedHead;
  for (std::size_t At = 0; At < Extended.size(); At += Chunk) {
    std::string Body = XmpExtensionSignature + Guid;
    for (const std::size_t V : {Extended.size(), At})
      for (int I = 3; I >= 0; --I) Body += static_cast<char>((V >> (8 * I)) & 0xFF);
    Body.append(Extended, At, Chunk);
    Out += App1(Body);
  }
  return Out;
}

// A packet too large for one segment: a main packet that names the
// extended one by its digest, then the extended packet (the whole packet
// without its wrapper) in chunks. Empty when the packet has no x:xmpmeta
// element to move or already names an extended packet.
std::string SplitIntoExtended(const std::string& Packet) {
  const std::size_t Begin = Packet.find("<x:xmpmeta");
  const std::string Close = "</x:xmpmeta>";
  const std::size_t End = Packet.rfind(Close);
  if (Begin == std::string::npos || End == std::string::npos || End < Begin ||
      Packet.find("HasExtendedXMP") != std::string::npos)
    return {};
  const std::string Extended = Packet.substr(Begin, End + Close.size() - Begin);
  const std::string Guid = Md5Hex(Extended);
  const std::string Main =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\" xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\" xmpNote:HasExtendedXMP=\"" +
      Guid + "\"/></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
  return App1(XmpSignature + Main) + ExtendedChunks(Extended, Guid);
}

}  // namespace

bool IsXmpSegment(const std::string& Data) { return BodyStartsWith(Data, XmpSignature); }

bool IsExtendedXmpSegment(const std::string& Data) {
  return BodyStartsWith(Data, XmpExtensionSignature) && Data.size() >= 2 + ExtendedHead;
}

bool IsWellFormedXml(const std::string& Text) { return TXmlScan(Text).Run(); }

std::optional<std::string> XmpForOutput(const std::string& Packet, const TXmpPicture& Picture) {
  TXmlScan Scan(Packet, true);
  if (!Scan.Run()) {
    if (NamesAPictureField(Packet)) return std::nullopt;
    return Packet;
  }
  std::vector<TEdit> Edits;
  std::size_t Skip = 0;  // the end of an element taken out or replaced
  for (const TElement& E : Scan.Elements) {
    if (E.Begin < Skip) continue;
    if (const auto Value = FieldValue(E.Field, Picture)) {
      if (E.TagEnd < E.End && !E.HasChildElements && E.Plain) {
        Edits.push_back({E.TagEnd, E.CloseBegin, *Value});
      } else {
        Edits.push_back({E.Begin, E.End, std::string()});
      }
      Skip = E.End;
      continue;
    }
    for (const TFieldValue& A : E.Attributes)
      if (const auto Value = FieldValue(A.Field, Picture)) Edits.push_back({A.Begin, A.End, *Value});
  }
  if (Edits.empty()) return Packet;
  std::sort(Edits.begin(), Edits.end(), [](const TEdit& A, const TEdit& B) { return A.Begin < B.Begin; });
  std::string Out;
  Out.reserve(Packet.size() + 16);
  std::size_t At = 0;
  for (const TEdit& Edit : Edits) {
    Out.append(Packet, At, Edit.Begin - At);
    Out += Edit.Text;
    At = Edit.End;
  }
  Out.append(Packet, At, std::string::npos);
  KeepLength(Out, Packet.size());
  if (!IsWellFormedXml(Out)) return std::nullopt;
  return Out;
}

std::string XmpSegmentsForOutput(const std::vector<std::string>& Segments, const TXmpPicture& Picture) {
  const std::string* Main = nullptr;
  for (const std::string& Data : Segments)
    if (IsXmpSegment(Data)) {
      Main = &Data;
      break;
    }
  if (Main == nullptr) return {};
  const std::optional<std::string> Packet = XmpForOutput(Main->substr(2 + XmpSignature.size()), Picture);
  if (!Packet) return {};
  bool HasChunks = false;
  for (const std::string& Data : Segments) HasChunks = HasChunks || IsExtendedXmpSegment(Data);
  if (2 + XmpSignature.size() + Packet->size() > MaxSegmentLength)
    return HasChunks ? std::string() : SplitIntoExtended(*Packet);
  std::string Out = App1(XmpSignature + *Packet);

  // The extended packet that the main packet names (by its GUID).
  std::vector<const std::string*> Chunks;
  std::string Guid;
  for (const std::string& Data : Segments) {
    if (!IsExtendedXmpSegment(Data)) continue;
    const std::string Id = Data.substr(2 + XmpExtensionSignature.size(), GuidLength);
    if (Guid.empty() && Packet->find(Id) != std::string::npos) Guid = Id;
    if (!Guid.empty() && Id == Guid) Chunks.push_back(&Data);
  }
  if (Chunks.empty()) return Out;
  // The chunks must cover the full length once, without gaps or overlaps.
  const std::size_t Full = BigEndian32(*Chunks.front(), 2 + 35 + GuidLength);
  std::vector<std::pair<std::size_t, const std::string*>> ByOffset;
  std::size_t Total = 0;
  for (const std::string* C : Chunks) {
    if (BigEndian32(*C, 2 + 35 + GuidLength) != Full) return Out;
    ByOffset.emplace_back(BigEndian32(*C, 2 + 35 + GuidLength + 4), C);
    Total += C->size() - 2 - ExtendedHead;
  }
  if (Total != Full) return Out;
  std::sort(ByOffset.begin(), ByOffset.end(),
            [](const auto& A, const auto& B) { return A.first < B.first; });
  std::string Extended;
  Extended.reserve(Full);
  for (const auto& [Offset, C] : ByOffset) {
    if (Offset != Extended.size()) return Out;
    Extended.append(*C, 2 + ExtendedHead, std::string::npos);
  }
  const std::optional<std::string> Made = XmpForOutput(Extended, Picture);
  if (!Made) return Out;
  if (*Made == Extended) {
    for (const std::string* C : Chunks) Out += App1(C->substr(2));
    return Out;
  }
  // Its GUID is the digest of its bytes: a changed extended packet gets a
  // new one, in its chunks and where the main packet names it.
  const std::string NewGuid = Md5Hex(*Made);
  std::string NewMain = *Packet;
  for (std::size_t At = NewMain.find(Guid); At != std::string::npos; At = NewMain.find(Guid, At + GuidLength))
    NewMain.replace(At, GuidLength, NewGuid);
  return App1(XmpSignature + NewMain) + ExtendedChunks(*Made, NewGuid);
}

// --- photos of other formats ---------------------------------------------------

namespace {

// Reads of a stream that stop at its end instead of throwing.
class TWalk {
 public:
  explicit TWalk(TStream& S) : FS(S), FSize(S.Size()) {}

  std::int64_t Left() const { return FSize - FS.Position(); }
  bool Bytes(std::string& Out, std::int64_t Count) {
    if (Count < 0 || Count > Left()) return false;
    Out.resize(static_cast<std::size_t>(Count));
    return Count == 0 || FS.Read(Out.data(), Count) == Count;
  }
  bool Skip(std::int64_t Count) {
    if (Count < 0 || Count > Left()) return false;
    FS.SetPosition(FS.Position() + Count);
    return true;
  }
  bool Byte(std::uint8_t& B) { return Left() >= 1 && FS.Read(&B, 1) == 1; }
  bool Be(std::uint64_t& V, int Count) {
    std::string B;
    if (!Bytes(B, Count)) return false;
    V = UnsignedAt(B.data(), B.size(), true);
    return true;
  }
  bool Le16(std::uint32_t& V) {
    std::string B;
    if (!Bytes(B, 2)) return false;
    V = static_cast<std::uint8_t>(B[0]) | static_cast<std::uint32_t>(static_cast<std::uint8_t>(B[1])) << 8;
    return true;
  }
  // GIF data sub-blocks up to and including their terminator.
  bool SkipSubBlocks() {
    for (std::uint8_t Size = 0;;) {
      if (!Byte(Size)) return false;
      if (Size == 0) return true;
      if (!Skip(Size)) return false;
    }
  }

  TStream& FS;
  const std::int64_t FSize;
};

// A PNG chunk's type is four ASCII letters: anything else is no chunk, and
// nothing after it can be walked (a file of zeros would otherwise be walked
// twelve bytes at a time to its end).
bool IsPngChunkType(const std::string& Type) {
  return Type.size() == 4 && std::all_of(Type.begin(), Type.end(), [](char C) {
           return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z');
         });
}

std::string PngXmp(TWalk& W) {
  for (;;) {
    std::uint64_t Length = 0;
    std::string Type;
    if (!W.Be(Length, 4) || !W.Bytes(Type, 4) || Type == "IEND" || !IsPngChunkType(Type)) return {};
    if (Type != "iTXt" || static_cast<std::int64_t>(Length) > MaxXmpPacketBytes) {
      if (!W.Skip(static_cast<std::int64_t>(Length) + 4)) return {};
      continue;
    }
    std::string Data;
    if (!W.Bytes(Data, static_cast<std::int64_t>(Length)) || !W.Skip(4)) return {};
    const std::string Keyword("XML:com.adobe.xmp\0", 18);
    if (Data.compare(0, Keyword.size(), Keyword) != 0) continue;
    // Compression flag and method, then the language and translated keyword.
    std::size_t At = Keyword.size() + 2;
    for (int Field = 0; Field < 2 && At != std::string::npos; ++Field) {
      At = Data.find('\0', At);
      if (At != std::string::npos) ++At;
    }
    if (Keyword.size() + 2 > Data.size() || At == std::string::npos) return {};
    const std::string Text = Data.substr(At);
    if (Data[Keyword.size()] != 1) return Text;
    return InflateBounded(Text.data(), Text.size(), static_cast<std::size_t>(MaxXmpPacketBytes)).value_or(std::string());
  }
}

std::string GifXmp(TWalk& W) {
  std::string Screen;
  if (!W.Bytes(Screen, 7)) return {};
  const auto Flags = static_cast<std::uint8_t>(Screen[4]);
  if ((Flags & 0x80) && !W.Skip(3 << ((Flags & 7) + 1))) return {};
  for (;;) {
    std::uint8_t Block = 0;
    if (!W.Byte(Block) || Block == 0x3B) return {};
    if (Block == 0x2C) {
      std::string Image;
      if (!W.Bytes(Image, 9)) return {};
      const auto ImageFlags = static_cast<std::uint8_t>(Image[8]);
      if ((ImageFlags & 0x80) && !W.Skip(3 << ((ImageFlags & 7) + 1))) return {};
      if (!W.Skip(1) || !W.SkipSubBlocks()) return {};  // the code size, the picture's data
      continue;
    }
    std::uint8_t Label = 0;
    if (Block != 0x21 || !W.Byte(Label)) return {};
    std::string Id;
    if (Label == 0xFF) {
      std::uint8_t Size = 0;
      if (!W.Byte(Size) || !W.Bytes(Id, Size)) return {};
    }
    if (Id != "XMP DataXMP") {
      if (!W.SkipSubBlocks()) return {};
      continue;
    }
    // The packet is stored as it is (its bytes read as sub-blocks end in a
    // trailer): it runs to the end of its closing processing instruction.
    std::string Packet;
    const std::string EndMark = "<?xpacket end";
    while (static_cast<std::int64_t>(Packet.size()) <= MaxXmpPacketBytes) {
      std::string Piece;
      const std::int64_t Want = std::min<std::int64_t>(65536, W.Left());
      if (Want <= 0 || !W.Bytes(Piece, Want)) return {};
      const std::size_t From = Packet.size() > EndMark.size() ? Packet.size() - EndMark.size() : 0;
      Packet += Piece;
      const std::size_t Mark = Packet.find(EndMark, From);
      if (Mark == std::string::npos) continue;
      const std::size_t Close = Packet.find("?>", Mark);
      if (Close != std::string::npos) return Packet.substr(0, Close + 2);
    }
    return {};
  }
}

// Image resource 1060.
std::string PsdXmp(const TOffsetReader& File) {
  std::string Packet;
  WalkPsdResources(File, SIZE_MAX, [&](const TPsdResource& R) {
    if (R.Id != 0x0424) return true;
    if (R.Size > MaxXmpPacketBytes || !File.Read(R.DataAt, R.Size, Packet)) Packet.clear();
    return false;
  });
  return Packet;
}

// The XMP "uuid" box, else the first "xml " box that holds an x:xmpmeta
// element, after the 12-byte signature box.
std::string Jp2Xmp(const TOffsetReader& File) {
  static const std::string XmpUuid("\xBE\x7A\xCF\xCB\x97\xA9\x42\xE8\x9C\x71\x99\x94\x91\xE3\xAF\xAC", 16);
  std::string Xml;
  std::optional<std::string> Packet;
  WalkJp2Boxes(File, 12, File.Size(), SIZE_MAX, [&](const TJp2Box& Box) {
    if ((Box.Type != "uuid" && (Box.Type != "xml " || !Xml.empty())) || Box.DataSize() > MaxXmpPacketBytes)
      return true;
    std::string Data;
    if (!File.Read(Box.DataAt, static_cast<std::size_t>(Box.DataSize()), Data)) return false;
    if (Box.Type == "uuid" && Data.compare(0, XmpUuid.size(), XmpUuid) == 0) {
      Packet = Data.substr(XmpUuid.size());
      return false;
    }
    if (Box.Type == "xml " && Data.find("xmpmeta") != std::string::npos) Xml = Data;
    return true;
  });
  return Packet ? *Packet : Xml;
}

}  // namespace

std::string ReadXmpPacket(TStream& Stream) {
  try {
    Stream.SetPosition(0);
    TWalk W(Stream);
    std::string Head;
    if (!W.Bytes(Head, 4)) return {};
    std::string Packet;
    if (Head == "\x89PNG") {
      if (W.Skip(4)) Packet = PngXmp(W);
    } else if (Head == "GIF8") {
      std::string Rest;
      if (W.Bytes(Rest, 2) && (Rest == "7a" || Rest == "9a")) Packet = GifXmp(W);
    } else if (Head == "8BPS") {
      Packet = PsdXmp(TStreamReader(Stream));
    } else if (Head == std::string("\0\0\0\x0C", 4)) {
      std::string Rest;
      if (W.Bytes(Rest, 8) && Rest == "jP  \x0D\x0A\x87\x0A") Packet = Jp2Xmp(TStreamReader(Stream));
    }
    if (static_cast<std::int64_t>(Packet.size()) > MaxXmpPacketBytes) return {};
    return Packet;
  } catch (...) {
    return {};
  }
}

std::string XmpSegmentData(const std::string& Packet) {
  if (Packet.empty()) return {};
  // A packet too large for one segment keeps a length field of 0.
  const std::size_t Length = 2 + XmpSignature.size() + Packet.size();
  const std::size_t Field = Length > MaxSegmentLength ? 0 : Length;
  std::string Data;
  Data += static_cast<char>((Field >> 8) & 0xFF);
  Data += static_cast<char>(Field & 0xFF);
  return Data + XmpSignature + Packet;
}
