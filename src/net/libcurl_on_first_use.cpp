// libcurl, opened on first use: each libcurl function the HTTP client calls,
// with the header's signature, forwarded to the library's own
// (core/library_on_first_use.hpp). A function newly called needs its line here.

#include <curl/curl.h>

#include <cstdarg>

#include "core/library_on_first_use.hpp"

namespace {
constexpr quorvel::core::SharedLibrary kLibcurl{
    .soname = QUORVEL_LIBCURL_SONAME, .needed_for = "HTTP requests", .error = &quorvel::core::AppError::connection};
}  // namespace

#define QUORVEL_LIBCURL(name) quorvel::core::library_function<kLibcurl, &name>(#name)

// Hidden, so that in the checking builds' shared library these do not stand
// in for the library's own functions in a program that links it directly.
#pragma GCC visibility push(hidden)
extern "C" {
void curl_easy_cleanup(CURL* curl) { QUORVEL_LIBCURL(curl_easy_cleanup)(curl); }
CURL* curl_easy_init() { return QUORVEL_LIBCURL(curl_easy_init)(); }
void curl_easy_reset(CURL* curl) { QUORVEL_LIBCURL(curl_easy_reset)(curl); }

// The value's type follows from the option's number (curl.h, CURLOPTTYPE_*):
// below 10000 a long, then an object pointer, a function pointer, a
// curl_off_t, and from 40000 a struct curl_blob pointer.
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  const auto real = QUORVEL_LIBCURL(curl_easy_setopt);
  va_list arguments;
  va_start(arguments, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT)
    result = real(curl, option, va_arg(arguments, long));
  else if (option < CURLOPTTYPE_FUNCTIONPOINT)
    result = real(curl, option, va_arg(arguments, void*));
  else if (option < CURLOPTTYPE_OFF_T)
    result = real(curl, option, va_arg(arguments, void (*)()));
  else if (option < CURLOPTTYPE_BLOB)
    result = real(curl, option, va_arg(arguments, curl_off_t));
  else
    result = real(curl, option, va_arg(arguments, curl_blob*));
  va_end(arguments);
  return result;
}
const char* curl_easy_strerror(CURLcode code) { return QUORVEL_LIBCURL(curl_easy_strerror)(code); }
void curl_free(void* p) { QUORVEL_LIBCURL(curl_free)(p); }
CURLcode curl_global_init(long flags) { return QUORVEL_LIBCURL(curl_global_init)(flags); }
CURLMcode curl_multi_add_handle(CURLM* multi_handle, CURL* curl_handle) {
  return QUORVEL_LIBCURL(curl_multi_add_handle)(multi_handle, curl_handle);
}
CURLMcode curl_multi_cleanup(CURLM* multi_handle) { return QUORVEL_LIBCURL(curl_multi_cleanup)(multi_handle); }
CURLMsg* curl_multi_info_read(CURLM* multi_handle, int* msgs_in_queue) {
  return QUORVEL_LIBCURL(curl_multi_info_read)(multi_handle, msgs_in_queue);
}
CURLM* curl_multi_init() { return QUORVEL_LIBCURL(curl_multi_init)(); }
CURLMcode curl_multi_perform(CURLM* multi_handle, int* running_handles) {
  return QUORVEL_LIBCURL(curl_multi_perform)(multi_handle, running_handles);
}
CURLMcode curl_multi_poll(CURLM* multi_handle, struct curl_waitfd extra_fds[], unsigned int extra_nfds, int timeout_ms,
                          int* ret) {
  return QUORVEL_LIBCURL(curl_multi_poll)(multi_handle, extra_fds, extra_nfds, timeout_ms, ret);
}
CURLMcode curl_multi_remove_handle(CURLM* multi_handle, CURL* curl_handle) {
  return QUORVEL_LIBCURL(curl_multi_remove_handle)(multi_handle, curl_handle);
}
CURLMcode curl_multi_wakeup(CURLM* multi_handle) { return QUORVEL_LIBCURL(curl_multi_wakeup)(multi_handle); }
struct curl_slist* curl_slist_append(struct curl_slist* list, const char* data) {
  return QUORVEL_LIBCURL(curl_slist_append)(list, data);
}
void curl_slist_free_all(struct curl_slist* list) { QUORVEL_LIBCURL(curl_slist_free_all)(list); }
CURLU* curl_url() { return QUORVEL_LIBCURL(curl_url)(); }
void curl_url_cleanup(CURLU* handle) { QUORVEL_LIBCURL(curl_url_cleanup)(handle); }
CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags) {
  return QUORVEL_LIBCURL(curl_url_get)(handle, what, part, flags);
}
CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
  return QUORVEL_LIBCURL(curl_url_set)(handle, what, part, flags);
}
curl_version_info_data* curl_version_info(CURLversion age) { return QUORVEL_LIBCURL(curl_version_info)(age); }
}
#pragma GCC visibility pop

#undef QUORVEL_LIBCURL
