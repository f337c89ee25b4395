// Owning holders for what GLib hands out or borrows: memory, references and
// C++ objects lent as user data. Each has one owner and no hand-written
// release path. GLib only, so the sign-in library can use it too.
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace appshell {

// The deleter of a unique_ptr to a C object with its own free or unref call.
template <auto Release>
struct Releaser {
  template <class T>
  void operator()(T* object) const noexcept {
    Release(object);
  }
};

template <class T, auto Release>
using Owned = std::unique_ptr<T, Releaser<Release>>;

// Memory from g_malloc and its kin: strings, decoded bytes.
template <class T = gchar>
using GMem = Owned<T, g_free>;

using GErrorPtr = Owned<GError, g_error_free>;
using GBytesPtr = Owned<GBytes, g_bytes_unref>;

// One GObject reference. adopt() takes over a reference the caller already
// owns (a constructor's or a transfer-full result); ref() adds one.
template <class T>
class GRef {
 public:
  GRef() = default;
  static GRef adopt(T* object) noexcept {
    GRef out;
    out.object_ = object;
    return out;
  }
  static GRef ref(T* object) noexcept {
    if (object) g_object_ref(object);
    return adopt(object);
  }
  GRef(const GRef& other) noexcept : object_(other.object_) {
    if (object_) g_object_ref(object_);
  }
  GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GRef& operator=(GRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~GRef() {
    if (object_) g_object_unref(object_);
  }

  T* get() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }
  // Hands the reference on to a transfer-full callee.
  [[nodiscard]] T* release() noexcept { return std::exchange(object_, nullptr); }

 private:
  T* object_ = nullptr;
};

// Lends `owned` to GLib as user data. GLib gives it back once: to
// free_user_data<T> (a GDestroyNotify), free_closure_data<T> (a
// GClosureNotify), or a one-shot callback that calls take_back<T>.
template <class T>
[[nodiscard]] gpointer lend_to_glib(std::unique_ptr<T> owned) noexcept {
  return owned.release();
}

template <class T>
[[nodiscard]] std::unique_ptr<T> take_back(gpointer data) noexcept {
  return std::unique_ptr<T>(static_cast<T*>(data));
}

template <class T>
void free_user_data(gpointer data) noexcept {
  take_back<T>(data).reset();
}

template <class T>
void free_closure_data(gpointer data, GClosure*) noexcept {
  take_back<T>(data).reset();
}

}  // namespace appshell
