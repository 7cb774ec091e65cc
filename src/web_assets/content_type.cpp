/*
 * Picks a MIME type for a file from its first bytes and its name. content_type_for() goes by the
 * name for .svg, otherwise tries the signatures in sniff_content_type() and falls back to the
 * extension when they find nothing. An empty string from sniffing means unknown, whereas the
 * extension lookup always gives a type.
 */
#include "web_assets/content_type.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace qm::assets {
namespace {

bool starts_with(std::string_view data, std::string_view magic, size_t offset = 0) {
  // The size is checked first because substr() throws when the offset lies past the end.
  return data.size() >= offset + magic.size() && data.substr(offset, magic.size()) == magic;
}

using namespace std::string_view_literals;

struct Magic {
  // A view with an explicit length, since some signatures contain NUL bytes that would end a C
  // string.
  std::string_view bytes;
  size_t offset;
  const char *type;
};

// Signatures of the formats the page and its downloads deal in. Order matters only where
// one signature is a prefix of another.
constexpr std::array kMagic{
    Magic{"\x89PNG\r\n\x1a\n"sv, 0, "image/png"},
    Magic{"\xff\xd8\xff"sv, 0, "image/jpeg"},
    Magic{"GIF87a"sv, 0, "image/gif"},
    Magic{"GIF89a"sv, 0, "image/gif"},
    Magic{"BM"sv, 0, "image/bmp"},
    Magic{"\x00\x00\x01\x00"sv, 0, "image/vnd.microsoft.icon"},
    Magic{"\x00\x01\x00\x00\x00"sv, 0, "application/font-sfnt"},
    Magic{"OTTO"sv, 0, "application/font-sfnt"},
    Magic{"wOFF"sv, 0, "application/font-woff"},
    Magic{"wOF2"sv, 0, "application/font-woff"},
    Magic{"%PDF-"sv, 0, "application/pdf"},
    Magic{"PK\x03\x04"sv, 0, "application/zip"},
    Magic{"\x1f\x8b"sv, 0, "application/gzip"},
    Magic{"\x1a\x45\xdf\xa3"sv, 0, "video/x-matroska"},
    Magic{"ID3"sv, 0, "audio/mpeg"},
    Magic{"OggS"sv, 0, "audio/ogg"},
    Magic{"fLaC"sv, 0, "audio/x-flac"},
    Magic{"#EXTM3U"sv, 0, "application/vnd.apple.mpegurl"},
};

} // namespace

std::string sniff_content_type(std::string_view head) {
  // RIFF containers and ISO media carry their kind a few bytes in.
  if (starts_with(head, "RIFF"sv) && head.size() >= 12) {
    // Bytes 4 to 7 hold the chunk size. A kind not listed here falls through and, with no RIFF
    // entry in kMagic, ends as unknown.
    auto kind = head.substr(8, 4);
    if (kind == "WEBP"sv) return "image/webp";
    if (kind == "WAVE"sv) return "audio/x-wav";
    if (kind == "AVI "sv) return "video/x-msvideo";
  }
  if (starts_with(head, "ftyp"sv, 4) && head.size() >= 12) {
    auto brand = head.substr(8, 4);
    if (brand == "M4A "sv || brand == "M4B "sv) return "audio/m4a";
    if (brand == "avif"sv) return "image/avif";
    if (brand == "qt  "sv) return "video/quicktime";
    // Other brands, such as "isom", count as MP4.
    return "video/mp4";
  }
  for (const auto &m : kMagic) {
    if (starts_with(head, m.bytes, m.offset)) {
      // A Matroska file that says so in its header is WebM.
      if (std::string_view(m.type) == "video/x-matroska" &&
          head.substr(0, std::min<size_t>(head.size(), 64)).find("webm") != std::string_view::npos)
        return "video/webm";
      return m.type;
    }
  }
  // MPEG audio frame sync without an ID3 tag, Layer II or III. Layer I is left out: nobody
  // ships it, and its header FF FE is also the byte-order mark of UTF-16LE text.
  if (head.size() >= 2 && static_cast<unsigned char>(head[0]) == 0xff &&
      (static_cast<unsigned char>(head[1]) & 0xe0) == 0xe0) {
    // These two bits give the layer: 0xFB & 0x06 is 0x02, Layer III, while 0xFE gives 0x06, Layer
    // I, and is passed over.
    const auto layer = static_cast<unsigned char>(head[1]) & 0x06;
    if (layer == 0x02 || layer == 0x04) return "audio/mpeg";
  }
  return {};
}

std::string content_type_from_extension(std::string_view name) {
  auto slash = name.find_last_of('/');
  auto base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  auto dot = base.find_last_of('.');
  // Without a dot the whole base name serves as the extension: "a.b/css" gives "css", and
  // "x.min.JS" gives "js" once lowered.
  std::string ext(dot == std::string_view::npos ? base : base.substr(dot + 1));
  // Taking unsigned char keeps bytes above 0x7F from reaching tolower() as negative values, which
  // is undefined.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });

  struct Entry {
    std::string_view ext;
    const char *type;
  };
  static constexpr std::array table{
      Entry{"bin", "application/octet-stream"},
      Entry{"css", "text/css"},
      Entry{"less", "text/css"},
      Entry{"sass", "text/css"},
      Entry{"styl", "text/css"},
      Entry{"csv", "text/csv"},
      Entry{"html", "text/html"},
      Entry{"ico", "image/vnd.microsoft.icon"},
      Entry{"js", "text/javascript"},
      Entry{"mjs", "text/javascript"},
      Entry{"json", "application/json"},
      Entry{"jsonld", "application/ld+json"},
      Entry{"mp4", "video/mp4"},
      Entry{"rtf", "application/rtf"},
      Entry{"svg", "image/svg+xml"},
      Entry{"txt", "text/plain"},
  };
  for (const auto &e : table)
    if (e.ext == ext) return e.type;
  // Also reached by an empty name or one ending in a dot, whose extension is empty.
  return "text/html";
}

std::string content_type_for(std::string_view name, std::string_view head) {
  auto lower_ends_svg = name.size() >= 4 && std::equal(name.end() - 4, name.end(), ".svg", [](char a, char b) {
                          return std::tolower(static_cast<unsigned char>(a)) == b;
                        });
  // SVG is text with no entry in kMagic, so the name decides before the bytes can match another
  // format.
  if (lower_ends_svg) return content_type_from_extension(name);
  auto sniffed = sniff_content_type(head);
  if (!sniffed.empty()) return sniffed;
  return content_type_from_extension(name);
}

} // namespace qm::assets
