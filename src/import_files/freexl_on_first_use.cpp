// FreeXL, opened on first use: each FreeXL function the xls reader calls, with
// the header's signature, forwarded to the library's own
// (core/library_on_first_use.hpp). A function newly called needs its line here.

#include <freexl.h>

#include "core/library_on_first_use.hpp"

namespace {
constexpr quorvel::core::SharedLibrary kFreexl{
    .soname = QUORVEL_FREEXL_SONAME, .needed_for = "Reading xls workbooks", .error = &quorvel::core::AppError::store};
}  // namespace

#define QUORVEL_FREEXL(name) quorvel::core::library_function<kFreexl, &name>(#name)

// Hidden, so that in the checking builds' shared library these do not stand
// in for the library's own functions in a program that links it directly.
#pragma GCC visibility push(hidden)
extern "C" {
int freexl_close(const void* xls_handle) { return QUORVEL_FREEXL(freexl_close)(xls_handle); }
int freexl_get_cell_value(const void* xls_handle, unsigned int row, unsigned short column, FreeXL_CellValue* value) {
  return QUORVEL_FREEXL(freexl_get_cell_value)(xls_handle, row, column, value);
}
int freexl_get_info(const void* xls_handle, unsigned short what, unsigned int* info) {
  return QUORVEL_FREEXL(freexl_get_info)(xls_handle, what, info);
}
int freexl_get_worksheet_name(const void* xls_handle, unsigned short sheet_index, const char** string) {
  return QUORVEL_FREEXL(freexl_get_worksheet_name)(xls_handle, sheet_index, string);
}
int freexl_open(const char* path, const void** xls_handle) { return QUORVEL_FREEXL(freexl_open)(path, xls_handle); }
int freexl_select_active_worksheet(const void* xls_handle, unsigned short sheet_index) {
  return QUORVEL_FREEXL(freexl_select_active_worksheet)(xls_handle, sheet_index);
}
int freexl_worksheet_dimensions(const void* xls_handle, unsigned int* rows, unsigned short* columns) {
  return QUORVEL_FREEXL(freexl_worksheet_dimensions)(xls_handle, rows, columns);
}
}
#pragma GCC visibility pop

#undef QUORVEL_FREEXL
