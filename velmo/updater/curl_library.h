// libcurl, opened the first time the updater builds a client rather than
// linked: it brings some twenty-five libraries of its own (TLS, HTTP/2, SSH,
// LDAP, Kerberos), whose loading every start of the program paid before its
// first window, for a check that runs in the background afterwards.
#pragma once

#include <curl/curl.h>

#include "velmo/support/result.h"

namespace velmo::updater {

// The functions the updater calls, by the names curl gives them.
struct CurlLibrary {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_header) easy_header;
  decltype(&::curl_easy_nextheader) easy_nextheader;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_free) free;
};

// Opens the library (once, from any thread) and initialises it; why not when
// it cannot be.
Result<const CurlLibrary*> open_curl();

// The library opened by a successful open_curl(); only for code that holds a
// handle the library made.
const CurlLibrary& curl();

}  // namespace velmo::updater
