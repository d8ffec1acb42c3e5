#pragma once

#include <memory>

namespace zelvo::platform {

// Releases a C library's handle with the library's own function.
template <auto release>
struct Releaser {
  template <class T>
  void operator()(T* handle) const {
    release(handle);
  }
};

// A C library's handle, released once when it goes: Handle<CURL, curl_easy_cleanup>.
template <class T, auto release>
using Handle = std::unique_ptr<T, Releaser<release>>;

}  // namespace zelvo::platform
