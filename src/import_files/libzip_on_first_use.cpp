// libzip, opened on first use: each libzip function the workbook readers call,
// with the header's signature, forwarded to the library's own
// (core/library_on_first_use.hpp). A function newly called needs its line here.

#include <zip.h>

#include "core/library_on_first_use.hpp"

namespace {
constexpr quorvel::core::SharedLibrary kLibzip{
    .soname = QUORVEL_LIBZIP_SONAME, .needed_for = "Reading workbooks", .error = &quorvel::core::AppError::store};
}  // namespace

#define QUORVEL_LIBZIP(name) quorvel::core::library_function<kLibzip, &name>(#name)

// Hidden, so that in the checking builds' shared library these do not stand
// in for the library's own functions in a program that links it directly.
#pragma GCC visibility push(hidden)
extern "C" {
void zip_discard(zip_t* archive) { QUORVEL_LIBZIP(zip_discard)(archive); }
void zip_error_fini(zip_error_t* error) { QUORVEL_LIBZIP(zip_error_fini)(error); }
void zip_error_init_with_code(zip_error_t* error, int code) { QUORVEL_LIBZIP(zip_error_init_with_code)(error, code); }
const char* zip_error_strerror(zip_error_t* error) { return QUORVEL_LIBZIP(zip_error_strerror)(error); }
int zip_fclose(zip_file_t* file) { return QUORVEL_LIBZIP(zip_fclose)(file); }
const char* zip_file_strerror(zip_file_t* file) { return QUORVEL_LIBZIP(zip_file_strerror)(file); }
zip_file_t* zip_fopen(zip_t* archive, const char* name, zip_flags_t flags) {
  return QUORVEL_LIBZIP(zip_fopen)(archive, name, flags);
}
zip_int64_t zip_fread(zip_file_t* file, void* buffer, zip_uint64_t length) {
  return QUORVEL_LIBZIP(zip_fread)(file, buffer, length);
}
zip_int64_t zip_name_locate(zip_t* archive, const char* name, zip_flags_t flags) {
  return QUORVEL_LIBZIP(zip_name_locate)(archive, name, flags);
}
zip_t* zip_open(const char* path, int flags, int* error_code) {
  return QUORVEL_LIBZIP(zip_open)(path, flags, error_code);
}
int zip_stat(zip_t* archive, const char* name, zip_flags_t flags, zip_stat_t* stat) {
  return QUORVEL_LIBZIP(zip_stat)(archive, name, flags, stat);
}
void zip_stat_init(zip_stat_t* stat) { QUORVEL_LIBZIP(zip_stat_init)(stat); }
const char* zip_strerror(zip_t* archive) { return QUORVEL_LIBZIP(zip_strerror)(archive); }
}
#pragma GCC visibility pop

#undef QUORVEL_LIBZIP
