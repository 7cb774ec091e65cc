/*
 * Draws libmpv's video into a GTK GL area and decides on each tick of the frame clock whether a
 * draw is due. attach builds and realises the area, which creates the render context; from then on
 * libmpv's update callback only raises a flag, on_tick asks can_draw, and GTK calls draw when a
 * render was queued. The flag and the context pointer are atomic because libmpv may report from a
 * thread of its own, while GTK and GL work stays on the main thread.
 */
#include "platform/gl/video_view.hpp"

#include <cstdio>

#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <epoxy/glx.h>
#include <gdk/gdkx.h>
#include <mpv/render_gl.h>

#include "common/log.hpp"

#include "common/main_thread.hpp"

namespace qm::gl {
namespace {

// Shared by all views and set in attach before the area is realised, because realising already
// makes libmpv look up its GL functions through get_proc_address.
bool g_use_glx = true;

void *get_proc_address(void *, const char *name) {
  if (g_use_glx) return reinterpret_cast<void *>(glXGetProcAddressARB(reinterpret_cast<const GLubyte *>(name)));
  return reinterpret_cast<void *>(eglGetProcAddress(name));
}

// libmpv forbids calls into its API from this callback and may run it on any thread, so it does no
// more than set the flag.
void on_render_update(void *flag) { static_cast<std::atomic<bool> *>(flag)->store(true, std::memory_order_release); }

} // namespace

VideoView::VideoView(RenderContextSource render) : source_(std::move(render)) {}

VideoView::~VideoView() {
  // The render context outlives the view: it must not report to the flag any more.
  if (auto *ctx = render_.load()) mpv_render_context_set_update_callback(ctx, nullptr, nullptr);
  // A null area_ means the widget is already gone, its handlers with it. Otherwise all three ties
  // have to be cut: a tick callback is not a signal handler and needs its own removal, and the
  // weak pointer would later write into the freed view.
  if (area_) {
    if (tick_) gtk_widget_remove_tick_callback(area_, tick_);
    g_signal_handlers_disconnect_by_data(area_, this);
    g_object_remove_weak_pointer(G_OBJECT(area_), reinterpret_cast<gpointer *>(&area_));
  }
}

std::shared_ptr<VideoView> VideoView::attach(RenderContextSource render, shell::Window &window) {
  assert_main_thread();
  GtkOverlay *overlay = window.overlay();
  if (!window.gtk() || !overlay) {
    log::plain("[mpv] the window is closed");
    return nullptr;
  }
  GtkWidget *base = gtk_bin_get_child(GTK_BIN(overlay));
  if (!base || !GTK_IS_BOX(base)) {
    log::plain("[mpv] the video view could not attach");
    return nullptr;
  }
  // GTK on X11 gives GL contexts through GLX, elsewhere through EGL.
  g_use_glx = GDK_IS_X11_DISPLAY(gtk_widget_get_display(base));

  std::shared_ptr<VideoView> view(new VideoView(std::move(render)));
  GtkWidget *area = gtk_gl_area_new();
  view->area_ = area;
  // The box owns the widget, not the view. The weak pointer sets area_ to null when the widget
  // dies, and the other methods check for that.
  g_object_add_weak_pointer(G_OBJECT(area), reinterpret_cast<gpointer *>(&view->area_));
  gtk_gl_area_set_has_alpha(GTK_GL_AREA(area), FALSE);
  // With automatic rendering off, the area is redrawn when something queues it, so can_draw sets
  // the pace.
  gtk_gl_area_set_auto_render(GTK_GL_AREA(area), FALSE);
  gtk_widget_set_hexpand(area, TRUE);
  gtk_widget_set_vexpand(area, TRUE);
  // The view disconnects its handlers when it goes, so the raw pointer in them stays valid.
  VideoView *self = view.get();
  // Connected to run after the area's own realize handler, which makes the GL context that the
  // callback needs to be current.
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
  // The area must sit in the window's widget tree before it is realised, as GTK can only realise a
  // widget that has a toplevel above it.
  gtk_box_pack_start(GTK_BOX(base), area, TRUE, TRUE, 0);
  // Without a render context libmpv's video output ends every file at once, so the area is
  // realised now, while still hidden, rather than when the page first shows it.
  gtk_widget_realize(area);
  view->set_visible(false);
  return view;
}

// Needs the area's GL context to be current. It runs on realise and again from draw as long as
// there is no context, so a refusal by libmpv is retried rather than final.
void VideoView::create_render_context() {
  mpv_opengl_init_params gl{get_proc_address, nullptr};
  mpv_render_param params[] = {
      {MPV_RENDER_PARAM_API_TYPE, const_cast<char *>(MPV_RENDER_API_TYPE_OPENGL)},
      {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl},
      {MPV_RENDER_PARAM_INVALID, nullptr},
  };
  mpv_render_context *ctx = source_(params);
  if (!ctx) {
    log::plain("[mpv] the OpenGL render context could not start");
    return;
  }
  // The callback is set before the pointer is published, so a context seen in render_ already
  // reports its frames.
  mpv_render_context_set_update_callback(ctx, on_render_update, frame_ready_.get());
  render_.store(ctx, std::memory_order_release);
}

void VideoView::set_visible(bool visible) {
  assert_main_thread();
  if (!area_) return;
  gtk_widget_set_visible(area_, visible);
  // The frame clock polls the view only while it shows, as the display refresh would.
  if (visible && !tick_) tick_ = gtk_widget_add_tick_callback(area_, on_tick, this, nullptr);
  if (!visible && tick_) {
    gtk_widget_remove_tick_callback(area_, tick_);
    tick_ = 0;
  }
  // Forces the next draw even without a new frame, so a paused video shows its picture again when
  // the view comes back.
  redraw_.store(true, std::memory_order_release);
  gtk_gl_area_queue_render(GTK_GL_AREA(area_));
}

void VideoView::scale_changed() {
  assert_main_thread();
  if (!area_) return;
  // Nothing is queued here: on_tick finds the mark while the view is shown. An area outside any
  // toplevel is skipped.
  if (gtk_widget_is_toplevel(gtk_widget_get_toplevel(area_))) redraw_.store(true, std::memory_order_release);
}

gboolean VideoView::on_tick(GtkWidget *, GdkFrameClock *, gpointer self) {
  auto *me = static_cast<VideoView *>(self);
  if (me->can_draw()) gtk_gl_area_queue_render(GTK_GL_AREA(me->area_));
  return G_SOURCE_CONTINUE;
}

// The order matters: a forced draw returns first and leaves frame_ready_ set for the next tick.
// Without a context it answers true, so that draw gets to retry the creation. Several reports
// between two ticks collapse into one flag, and libmpv then confirms whether a frame really has to
// be drawn.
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
  // GTK renders the area into a framebuffer of its own, so the target is asked for instead of
  // assumed to be 0. The viewport gives the size in device pixels, with the scale factor already
  // applied.
  GLint fbo = 0;
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &fbo);
  glGetIntegerv(GL_VIEWPORT, viewport);
  if (ctx && viewport[2] > 0 && viewport[3] > 0) {
    mpv_opengl_fbo target{static_cast<int>(fbo), viewport[2], viewport[3], 0};
    // OpenGL counts rows from the bottom and libmpv from the top, so without the flip the picture
    // would be upside down.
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

} // namespace qm::gl
