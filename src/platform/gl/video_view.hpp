#pragma once
// The video view: a GL area in the window's native base, beneath the transparent page,
// into which libmpv draws through its OpenGL render interface.
#include <atomic>
#include <functional>
#include <memory>

#include <gtk/gtk.h>
#include <mpv/render.h>

#include "platform/gtk/window.hpp"

namespace qm::gl {

// Makes libmpv's render context from the view's parameters, or gives the one made before;
// nullptr when libmpv refuses. Its owner frees it, and outlives every view it was given to.
using RenderContextSource = std::function<mpv_render_context *(mpv_render_param *params)>;

class VideoView {
 public:
  // Main thread. Builds the area, realises it (which creates the render context) and hides
  // it. Nothing, with a line on standard error, when the window has no place for it.
  static std::shared_ptr<VideoView> attach(RenderContextSource render, shell::Window &window);
  ~VideoView();

  // Main thread. Every show or hide draws once; only a shown view is polled for frames.
  void set_visible(bool visible);
  // Main thread. The next poll redraws at the new scale.
  void scale_changed();

  GtkWidget *widget() const { return area_; }

 private:
  explicit VideoView(RenderContextSource render);
  // Answers whether a draw is due: forced, first, or a new frame confirmed by libmpv.
  bool can_draw();
  void draw();
  void create_render_context();
  static gboolean on_tick(GtkWidget *, GdkFrameClock *, gpointer self);

  RenderContextSource source_;
  GtkWidget *area_ = nullptr; // cleared when the window destroys it
  // libmpv keeps this address for its update callback, so it lives on the heap.
  std::unique_ptr<std::atomic<bool>> frame_ready_ = std::make_unique<std::atomic<bool>>(false);
  std::atomic<mpv_render_context *> render_{nullptr};
  std::atomic<bool> redraw_{true};
  guint tick_ = 0;
};

} // namespace qm::gl
