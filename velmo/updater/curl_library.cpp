/*
 * Loads libcurl at run time with dlopen and resolves every function the updater uses into one
 * CurlLibrary table. open_curl runs the load once through std::call_once and returns load_error if
 * any step failed. curl() returns the table unchecked, and the table is filled only after a fully
 * successful load. A failed load leaves it empty and is not tried again.
 */
#include "velmo/updater/curl_library.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace velmo::updater {
namespace {

// The system's libcurl 4 (the name its package installs it under).
constexpr const char* CURL_SONAME = "libcurl.so.4";

CurlLibrary loaded{};
std::string load_error;

// Records the missing symbol in load_error. The || chain in load() stops at the first such
// failure.
template <typename F>
bool resolve(void* handle, const char* name, F& slot) {
  void* address = ::dlsym(handle, name);
  if (address == nullptr) {
    load_error = std::string("libcurl has no ") + name;
    return false;
  }
  slot = reinterpret_cast<F>(address);
  return true;
}

void load() {
  void* handle = ::dlopen(CURL_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    load_error = std::string("cannot load ") + CURL_SONAME + ": " + (why != nullptr ? why : "unknown error");
    return;
  }
  // Kept open for the life of the process.
  CurlLibrary l{};
  if (!resolve(handle, "curl_global_init", l.global_init) || !resolve(handle, "curl_easy_init", l.easy_init) ||
      !resolve(handle, "curl_easy_setopt", l.easy_setopt) || !resolve(handle, "curl_easy_perform", l.easy_perform) ||
      !resolve(handle, "curl_easy_cleanup", l.easy_cleanup) ||
      !resolve(handle, "curl_easy_strerror", l.easy_strerror) ||
      !resolve(handle, "curl_easy_getinfo", l.easy_getinfo) || !resolve(handle, "curl_easy_header", l.easy_header) ||
      !resolve(handle, "curl_easy_nextheader", l.easy_nextheader) ||
      !resolve(handle, "curl_slist_append", l.slist_append) ||
      !resolve(handle, "curl_slist_free_all", l.slist_free_all) || !resolve(handle, "curl_url", l.url) ||
      !resolve(handle, "curl_url_cleanup", l.url_cleanup) || !resolve(handle, "curl_url_set", l.url_set) ||
      !resolve(handle, "curl_url_get", l.url_get) || !resolve(handle, "curl_free", l.free)) {
    return;
  }
  if (l.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    load_error = "libcurl did not initialise";
    return;
  }
  // The table is assigned only after every symbol resolved and global init succeeded, so a partial
  // load never shows through curl().
  loaded = l;
}

}  // namespace

Result<const CurlLibrary*> open_curl() {
  static std::once_flag once;
  std::call_once(once, &load);
  if (!load_error.empty()) return Error{load_error};
  return &loaded;
}

const CurlLibrary& curl() {
  return loaded;
}

}  // namespace velmo::updater
