#include "platform/gl/video_view.hpp"

#include <cstdio>

#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <epoxy/glx.h>
#include <gdk/gdkx.h>
#include <mpv/render_gl.h>

#include "common/log.hpp"

namespace qm::mpv {
namespace {

bool g_use_glx = true;

void *get_proc_address(void *, const char *name) {
  if (g_use_glx) return reinterpret_cast<void *>(glXGetProcAddressARB(reinterpret_cast<const GLubyte *>(name)));
  return reinterpret_cast<void *>(eglGetProcAddress(name));
}

void on_render_update(void *flag) { static_cast<std::atomic<bool> *>(flag)->store(true, std::memory_order_release); }

} // namespace

VideoView::VideoView(std::shared_ptr<Mpv> player) : mpv_(std::move(player)) {}

std::shared_ptr<VideoView> VideoView::attach(std::shared_ptr<Mpv> player, shell::Window &window) {
  GtkOverlay *overlay = window.overlay();
  if (!window.gtk() || !overlay) {
    log::plain("[mpv] the window is closed");
    return nullptr;
  }
  GtkWidget *base = gtk_bin_get_child(GTK_BIN(overlay));
  if (!g_main_context_is_owner(g_main_context_default()) || !base || !GTK_IS_BOX(base)) {
    log::plain("[mpv] the video view could not attach");
    return nullptr;
  }
  // GTK on X11 gives GL contexts through GLX, elsewhere through EGL.
  g_use_glx = GDK_IS_X11_DISPLAY(gtk_widget_get_display(base));

  std::shared_ptr<VideoView> view(new VideoView(std::move(player)));
  GtkWidget *area = gtk_gl_area_new();
  view->area_ = area;
  gtk_gl_area_set_has_alpha(GTK_GL_AREA(area), FALSE);
  gtk_gl_area_set_auto_render(GTK_GL_AREA(area), FALSE);
  gtk_widget_set_hexpand(area, TRUE);
  gtk_widget_set_vexpand(area, TRUE);
  // The view lives until the process ends, so the raw pointer in the handlers stays valid.
  VideoView *self = view.get();
  g_signal_connect_after(area, "realize", G_CALLBACK((+[](GtkGLArea *a, gpointer me) {
                           gtk_gl_area_make_current(a);
                           if (gtk_gl_area_get_error(a)) {
                             log::plain("[mpv] the OpenGL render context could not start");
                             return;
                           }
                           static_cast<VideoView *>(me)->create_render_context();
                         })),
                         self);
  g_signal_connect(area, "render", G_CALLBACK((+[](GtkGLArea *, GdkGLContext *, gpointer me) -> gboolean {
                     static_cast<VideoView *>(me)->draw();
                     return TRUE;
                   })),
                   self);
  gtk_box_pack_start(GTK_BOX(base), area, TRUE, TRUE, 0);
  // Without a render context libmpv's video output ends every file at once, so the area is
  // realised now, while still hidden, rather than when the page first shows it.
  gtk_widget_realize(area);
  view->set_visible(false);
  return view;
}

void VideoView::create_render_context() {
  mpv_opengl_init_params gl{get_proc_address, nullptr};
  mpv_render_param params[] = {
      {MPV_RENDER_PARAM_API_TYPE, const_cast<char *>(MPV_RENDER_API_TYPE_OPENGL)},
      {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl},
      {MPV_RENDER_PARAM_INVALID, nullptr},
  };
  mpv_render_context *ctx = nullptr;
  if (mpv_render_context_create(&ctx, mpv_->handle(), params) < 0 || !ctx) {
    log::plain("[mpv] the OpenGL render context could not start");
    return;
  }
  mpv_render_context_set_update_callback(ctx, on_render_update, frame_ready_.get());
  render_.store(ctx, std::memory_order_release);
}

void VideoView::set_visible(bool visible) {
  gtk_widget_set_visible(area_, visible);
  // The frame clock polls the view only while it shows, as the display refresh would.
  if (visible && !tick_) tick_ = gtk_widget_add_tick_callback(area_, on_tick, this, nullptr);
  if (!visible && tick_) {
    gtk_widget_remove_tick_callback(area_, tick_);
    tick_ = 0;
  }
  redraw_.store(true, std::memory_order_release);
  gtk_gl_area_queue_render(GTK_GL_AREA(area_));
}

void VideoView::scale_changed() {
  if (gtk_widget_is_toplevel(gtk_widget_get_toplevel(area_))) redraw_.store(true, std::memory_order_release);
}

gboolean VideoView::on_tick(GtkWidget *, GdkFrameClock *, gpointer self) {
  auto *me = static_cast<VideoView *>(self);
  if (me->can_draw()) gtk_gl_area_queue_render(GTK_GL_AREA(me->area_));
  return G_SOURCE_CONTINUE;
}

bool VideoView::can_draw() {
  if (redraw_.load(std::memory_order_acquire)) return true;
  mpv_render_context *ctx = render_.load(std::memory_order_acquire);
  if (!ctx) return true;
  if (!frame_ready_->exchange(false, std::memory_order_acq_rel)) return false;
  return (mpv_render_context_update(ctx) & MPV_RENDER_UPDATE_FRAME) != 0;
}

void VideoView::draw() {
  redraw_.store(false, std::memory_order_release);
  if (!render_.load(std::memory_order_acquire)) create_render_context();
  mpv_render_context *ctx = render_.load(std::memory_order_acquire);
  GLint fbo = 0;
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &fbo);
  glGetIntegerv(GL_VIEWPORT, viewport);
  if (ctx && viewport[2] > 0 && viewport[3] > 0) {
    mpv_opengl_fbo target{static_cast<int>(fbo), viewport[2], viewport[3], 0};
    int flip = 1;
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_OPENGL_FBO, &target},
        {MPV_RENDER_PARAM_FLIP_Y, &flip},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    mpv_render_context_render(ctx, params);
  } else {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  glFlush();
  if (ctx) mpv_render_context_report_swap(ctx);
}

} // namespace qm::mpv
