#pragma once
// One owner of a GObject reference: unreferenced when the last owner goes. Copies share the
// object and hold a reference each, so owners can travel in std::function callbacks.
#include <glib-object.h>

#include <utility>

namespace qm {

template <class T> class GObjectPtr {
 public:
  GObjectPtr() noexcept = default;
  // Takes over a reference the caller owns: a new object, or one a *_ref call gave.
  explicit GObjectPtr(T *owned) noexcept : p_(owned) {}
  // Adds a reference of its own to an object someone else owns.
  static GObjectPtr ref(T *borrowed) noexcept {
    return GObjectPtr(borrowed ? static_cast<T *>(g_object_ref(borrowed)) : nullptr);
  }
  GObjectPtr(const GObjectPtr &other) noexcept : p_(other.p_ ? static_cast<T *>(g_object_ref(other.p_)) : nullptr) {}
  GObjectPtr(GObjectPtr &&other) noexcept : p_(other.release()) {}
  GObjectPtr &operator=(GObjectPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~GObjectPtr() { reset(); }

  T *get() const noexcept { return p_; }
  T *operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  // Gives the reference up to the caller (or a C function that takes it over).
  [[nodiscard]] T *release() noexcept { return std::exchange(p_, nullptr); }
  // Drops the reference held and takes over `owned`.
  void reset(T *owned = nullptr) noexcept {
    if (T *old = std::exchange(p_, owned)) g_object_unref(old);
  }

 private:
  T *p_ = nullptr;
};

} // namespace qm
