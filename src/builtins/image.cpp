// The image functions: images the page makes from pixels, from PNG or JPEG bytes, or from a
// file of the application data folder, for menus and tray icons to show.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "platform/gtk/app.hpp"
#include "bridge/bridge.hpp"
#include "builtins/areas.hpp"
#include "common/fd.hpp"
#include "common/path.hpp"

namespace qm::shell::builtins {
namespace {

using nlohmann::json;

constexpr int kMaxSide = 16384;
constexpr std::int64_t kMaxPixels = 64LL * 1024 * 1024;
constexpr off_t kMaxFileBytes = 64LL * 1024 * 1024;

int side(const Call &c, const char *key) {
  const json *v = c.find(key);
  if (!v) c.number(key); // fails as a missing argument
  if (!v->is_number_integer() || v->get<std::int64_t>() < 1 || v->get<std::int64_t>() > kMaxSide)
    throw CommandError("The image's " + std::string(key) + " must be a whole number from 1 to " +
                       std::to_string(kMaxSide) + ".");
  return static_cast<int>(v->get<std::int64_t>());
}

// Pixbufs the images keep are RGBA; a decoder's RGB answer gains an opaque alpha.
GObjectPtr<GdkPixbuf> with_alpha(GObjectPtr<GdkPixbuf> pix) {
  if (gdk_pixbuf_get_has_alpha(pix.get())) return pix;
  GObjectPtr<GdkPixbuf> rgba(gdk_pixbuf_add_alpha(pix.get(), FALSE, 0, 0, 0));
  if (!rgba) throw CommandError("The image could not be converted to RGBA.");
  return rgba;
}

GObjectPtr<GdkPixbuf> decode(const std::vector<unsigned char> &bytes) {
  static const unsigned char png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  static const unsigned char jpeg[] = {0xff, 0xd8, 0xff};
  const char *type = nullptr;
  if (bytes.size() >= sizeof png && std::equal(png, png + sizeof png, bytes.begin())) type = "png";
  else if (bytes.size() >= sizeof jpeg && std::equal(jpeg, jpeg + sizeof jpeg, bytes.begin())) type = "jpeg";
  if (!type) throw CommandError("The bytes are neither a PNG nor a JPEG image.");

  GError *err = nullptr;
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type(type, &err));
  if (!loader) {
    std::string why = err ? err->message : "no decoder";
    g_clear_error(&err);
    throw CommandError("The image cannot be decoded: " + why);
  }
  // A small file may claim a huge picture. The decoder reports the size from the header before
  // it decodes anything, and a size of nothing makes it stop there.
  std::string refusal;
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK((+[](GdkPixbufLoader *l, int w, int h, gpointer out) {
                     auto &why = *static_cast<std::string *>(out);
                     if (w > kMaxSide || h > kMaxSide)
                       why = "The image is larger than " + std::to_string(kMaxSide) + " pixels a side.";
                     else if (std::int64_t(w) * h > kMaxPixels) why = "The image has too many pixels.";
                     if (!why.empty()) gdk_pixbuf_loader_set_size(l, 0, 0);
                   })),
                   &refusal);
  // Fed in pieces, so that nothing after a refused header is decoded.
  constexpr size_t kPiece = 4096;
  bool ok = true;
  for (size_t at = 0; ok && refusal.empty() && at < bytes.size(); at += kPiece)
    ok = gdk_pixbuf_loader_write(loader.get(), bytes.data() + at, std::min(kPiece, bytes.size() - at), &err);
  if (!refusal.empty()) {
    g_clear_error(&err);
    gdk_pixbuf_loader_close(loader.get(), nullptr);
    throw CommandError(refusal);
  }
  ok = gdk_pixbuf_loader_close(loader.get(), ok ? &err : nullptr) && ok;
  auto pix = ok ? GObjectPtr<GdkPixbuf>::ref(gdk_pixbuf_loader_get_pixbuf(loader.get())) : GObjectPtr<GdkPixbuf>();
  loader.reset();
  if (!pix) {
    std::string why = err ? err->message : "no picture in the data";
    g_clear_error(&err);
    throw CommandError("The image cannot be decoded: " + why);
  }
  return with_alpha(std::move(pix));
}

std::vector<unsigned char> read_file(const std::string &path, const std::string &shown) {
  // The path was resolved without links a moment ago; a link put in its place since is not
  // followed, and a pipe put there does not block the opening.
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) throw CommandError("The file " + shown + " cannot be opened.");
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) throw CommandError("The path " + shown + " is not a file.");
  if (st.st_size > kMaxFileBytes) throw CommandError("The file " + shown + " is too large for an image.");
  std::vector<unsigned char> out(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < out.size()) {
    ssize_t n = read(fd.get(), out.data() + got, out.size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

json handle(App &app, GObjectPtr<GdkPixbuf> pix) { return resources(app).add(std::make_shared<Image>(std::move(pix))); }

// Decoding data from outside may take long, so it runs on the task runtime; the handle is
// made on the main thread, which owns the resource table.
json decode_later(Call &c, std::function<GObjectPtr<GdkPixbuf>()> make) {
  auto reply = c.answer_later();
  App &app = c.app;
  app.runtime().spawn_blocking([&app, reply, make = std::move(make)] {
    std::shared_ptr<GObjectPtr<GdkPixbuf>> pix;
    try {
      pix = std::make_shared<GObjectPtr<GdkPixbuf>>(make());
    } catch (const std::exception &e) {
      reply->reject(e.what());
      return;
    }
    app.run_on_main_thread([&app, reply, pix] {
      try {
        reply->resolve(handle(app, std::move(*pix)));
      } catch (const std::exception &e) {
        reply->reject(e.what());
      }
    });
  });
  return nullptr;
}

} // namespace

std::string path_in_data_dir(App &app, const std::string &path, bool must_exist) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path root = fs::canonical(app.data_dir(), ec);
  if (ec) throw CommandError("The application data folder does not exist.");
  if (path.empty()) throw CommandError("The path is empty.");
  fs::path p(path);
  if (p.is_relative()) p = root / p;
  // Links are followed before the check, so none leads out unseen; one that cannot be
  // followed counts as leading out.
  auto resolved = qm::path::resolve_inside(root, p, ec);
  if (!resolved) throw CommandError("The path " + path + " lies outside the application data folder.");
  if (must_exist && !fs::exists(*resolved, ec)) throw CommandError("The file " + path + " does not exist.");
  return resolved->string();
}

void add_image_bodies(Bodies &b) {
  // {rgba: number[], width, height} -> rid
  b["image:new"] = [](Call &c) -> json {
    int w = side(c, "width"), h = side(c, "height");
    const json *data = c.find("rgba");
    if (!data || !data->is_array()) throw CommandError("The image's pixels must be given as an array of numbers.");
    size_t want = size_t(w) * size_t(h) * 4;
    if (std::int64_t(w) * h > kMaxPixels) throw CommandError("The image has too many pixels.");
    if (data->size() != want)
      throw CommandError("The image needs " + std::to_string(want) + " RGBA values for " + std::to_string(w) + " by " +
                         std::to_string(h) + " pixels, not " + std::to_string(data->size()) + ".");
    GObjectPtr<GdkPixbuf> pix(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h));
    if (!pix) throw CommandError("The image could not be made.");
    guchar *px = gdk_pixbuf_get_pixels(pix.get());
    int stride = gdk_pixbuf_get_rowstride(pix.get());
    size_t i = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w * 4; ++x, ++i) {
        const json &v = (*data)[i];
        if (!v.is_number_integer() || v.get<std::int64_t>() < 0 || v.get<std::int64_t>() > 255)
          throw CommandError("The image's pixel values must be whole numbers from 0 to 255.");
        px[y * stride + x] = static_cast<guchar>(v.get<int>());
      }
    return handle(c.app, std::move(pix));
  };
  // {bytes: number[]} of a PNG or JPEG file -> rid
  b["image:from_bytes"] = [](Call &c) -> json {
    const json *data = c.find("bytes");
    if (!data || !data->is_array()) throw CommandError("The image's bytes must be given as an array of numbers.");
    std::vector<unsigned char> bytes;
    bytes.reserve(data->size());
    for (const auto &v : *data) {
      if (!v.is_number_integer() || v.get<std::int64_t>() < 0 || v.get<std::int64_t>() > 255)
        throw CommandError("The image's bytes must be whole numbers from 0 to 255.");
      bytes.push_back(static_cast<unsigned char>(v.get<int>()));
    }
    return decode_later(c, [bytes = std::move(bytes)] { return decode(bytes); });
  };
  // {path}: absolute, or relative to the application data folder, and inside it -> rid
  b["image:from_path"] = [](Call &c) -> json {
    std::string shown = c.string("path");
    return decode_later(c,
                        [&app = c.app, shown] { return decode(read_file(path_in_data_dir(app, shown, true), shown)); });
  };
  // {rid} -> the pixels, row by row, four numbers (red, green, blue, alpha) each
  b["image:rgba"] = [](Call &c) -> json {
    auto img = resource_arg<Image>(c, "rid", "image");
    GdkPixbuf *pix = img->pixbuf();
    int w = gdk_pixbuf_get_width(pix), h = gdk_pixbuf_get_height(pix), stride = gdk_pixbuf_get_rowstride(pix);
    const guchar *px = gdk_pixbuf_read_pixels(pix);
    json out = json::array();
    out.get_ref<json::array_t &>().reserve(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w * 4; ++x) out.push_back(px[y * stride + x]);
    return out;
  };
  // {rid} -> {width, height}
  b["image:size"] = [](Call &c) -> json {
    auto img = resource_arg<Image>(c, "rid", "image");
    return {{"width", gdk_pixbuf_get_width(img->pixbuf())}, {"height", gdk_pixbuf_get_height(img->pixbuf())}};
  };
}

} // namespace qm::shell::builtins
