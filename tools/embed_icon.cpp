// Build tool: turns a PNG into the C++ definition of an RGBA icon constant.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <fstream>
#include <iostream>

int main(int argc, char **argv) {
  if (argc != 4) {
    std::cerr << "usage: embed_icon <icon.png> <output.cpp> <constant name>\n";
    return 2;
  }
  GError *err = nullptr;
  GdkPixbuf *pix = gdk_pixbuf_new_from_file(argv[1], &err);
  if (!pix) {
    std::cerr << "embed_icon: " << argv[1] << ": " << err->message << "\n";
    return 1;
  }
  if (!gdk_pixbuf_get_has_alpha(pix)) {
    GdkPixbuf *with_alpha = gdk_pixbuf_add_alpha(pix, FALSE, 0, 0, 0);
    g_object_unref(pix);
    pix = with_alpha;
  }
  int w = gdk_pixbuf_get_width(pix), h = gdk_pixbuf_get_height(pix);
  int stride = gdk_pixbuf_get_rowstride(pix);
  const guchar *px = gdk_pixbuf_read_pixels(pix);

  std::ofstream out(argv[2], std::ios::binary);
  out << "// Generated from " << argv[1] << "; do not edit.\n#include \"config/app_config.hpp\"\n\n"
      << "namespace qm::config {\nnamespace {\nconst uint8_t kPixels[] = {";
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * 4; ++x) {
      if ((y * w * 4 + x) % 16 == 0) out << "\n ";
      out << ' ' << static_cast<int>(px[y * stride + x]) << ',';
    }
  out << "\n};\n} // namespace\n\nconst Icon " << argv[3] << "{kPixels, " << w << ", " << h
      << "};\n\n} // namespace qm::config\n";
  g_object_unref(pix);
  return out.good() ? 0 : 1;
}
