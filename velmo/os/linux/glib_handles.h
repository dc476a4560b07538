// Owners of GLib handles, for the code that speaks GLib (this folder, the GTK
// backend and its web-process extension): GObject references,
// GLib-allocated strings, errors, bytes, variants, main contexts and sources.
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace velmo::glib {

template <typename T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Takes over a reference the caller owns.
  explicit GObjectPtr(T* owned) : p_(owned) {}
  static GObjectPtr ref(T* borrowed) {
    if (borrowed != nullptr) g_object_ref(borrowed);
    return GObjectPtr(borrowed);
  }
  ~GObjectPtr() { reset(); }
  GObjectPtr(GObjectPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;

  void reset() {
    if (p_ != nullptr) g_object_unref(std::exchange(p_, nullptr));
  }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Hands the reference to the caller (across a C interface, say).
  T* release() { return std::exchange(p_, nullptr); }

 private:
  T* p_ = nullptr;
};

template <auto FREE>
struct FreeWith {
  template <typename T>
  void operator()(T* p) const {
    FREE(p);
  }
};

// A string GLib allocated for us.
using GCharPtr = std::unique_ptr<gchar, FreeWith<g_free>>;
using GErrorPtr = std::unique_ptr<GError, FreeWith<g_error_free>>;
using GBytesPtr = std::unique_ptr<GBytes, FreeWith<g_bytes_unref>>;
using GVariantPtr = std::unique_ptr<GVariant, FreeWith<g_variant_unref>>;
using GMainContextPtr = std::unique_ptr<GMainContext, FreeWith<g_main_context_unref>>;
// A source attached to a context: destroyed (detached) and released.
struct SourceDestroy {
  void operator()(GSource* s) const {
    g_source_destroy(s);
    g_source_unref(s);
  }
};
using GSourcePtr = std::unique_ptr<GSource, SourceDestroy>;

// Runs a GLib call that reports failures through a GError out-parameter and
// releases the error; true when the call reported none.
template <typename Call>
bool without_error(Call&& call) {
  GError* raw = nullptr;
  call(&raw);
  GErrorPtr error(raw);
  return error == nullptr;
}

}  // namespace velmo::glib
