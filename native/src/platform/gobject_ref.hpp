#pragma once

#include <glib-object.h>

#include <utility>

namespace zelvo::platform {

// One strong reference to a GObject (a GLib, GTK or WebKit object, or one of libnotify's), dropped
// exactly once when the owner goes. A copy holds a reference of its own; a move hands the one
// reference over and leaves nothing behind. The owner adds no thread rule of its own: reference
// counting is atomic, and which thread may use the object is the object's library's rule.
template <class T>
class GObjectRef {
 public:
  GObjectRef() noexcept = default;

  // Takes over a reference the caller owns and would otherwise drop, such as a *_new function
  // returns for a plain GObject. Null holds nothing.
  [[nodiscard]] static GObjectRef adopt(T* object) noexcept { return GObjectRef(object); }

  // Adds a reference to an object the caller only borrows. Null holds nothing.
  [[nodiscard]] static GObjectRef retain(T* object) noexcept {
    if (object != nullptr) {
      g_object_ref(object);
    }
    return GObjectRef(object);
  }

  // For what a *_new function returns for a GInitiallyUnowned type (GTK widgets among them): the
  // floating reference becomes this owner's. An object that is not floating gets a reference
  // added, as retain() does. Null holds nothing.
  [[nodiscard]] static GObjectRef sink(T* object) noexcept {
    if (object != nullptr) {
      g_object_ref_sink(object);
    }
    return GObjectRef(object);
  }

  GObjectRef(const GObjectRef& other) noexcept : object_(other.object_) {
    if (object_ != nullptr) {
      g_object_ref(object_);
    }
  }
  GObjectRef(GObjectRef&& other) noexcept : object_(other.release()) {}
  // Copy and move alike: the reference held before is dropped after the new one is in place, so
  // assigning an owner to itself or to one holding the same object is safe.
  GObjectRef& operator=(GObjectRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~GObjectRef() {
    if (object_ != nullptr) {
      g_object_unref(object_);
    }
  }

  T* get() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }

  // Hands the reference to the caller, who drops it from now on; the owner holds nothing.
  [[nodiscard]] T* release() noexcept { return std::exchange(object_, nullptr); }

 private:
  explicit GObjectRef(T* object) noexcept : object_(object) {}

  T* object_ = nullptr;
};

}  // namespace zelvo::platform
