// libxml2, opened on first use: each libxml2 function the workbook readers
// call, with the header's signature, forwarded to the library's own
// (core/library_on_first_use.hpp). A function newly called needs its line here.

#include <libxml/parser.h>

#include "core/library_on_first_use.hpp"

namespace {
constexpr quorvel::core::SharedLibrary kLibxml2{
    .soname = QUORVEL_LIBXML2_SONAME, .needed_for = "Reading workbooks", .error = &quorvel::core::AppError::store};
}  // namespace

#define QUORVEL_LIBXML2(name) quorvel::core::library_function<kLibxml2, &name>(#name)

// Hidden, so that in the checking builds' shared library these do not stand
// in for the library's own functions in a program that links it directly.
#pragma GCC visibility push(hidden)
extern "C" {
xmlParserCtxtPtr xmlCreatePushParserCtxt(xmlSAXHandlerPtr sax, void* user_data, const char* chunk, int size,
                                         const char* filename) {
  return QUORVEL_LIBXML2(xmlCreatePushParserCtxt)(sax, user_data, chunk, size, filename);
}
int xmlCtxtUseOptions(xmlParserCtxtPtr ctxt, int options) { return QUORVEL_LIBXML2(xmlCtxtUseOptions)(ctxt, options); }
void xmlFreeDoc(xmlDocPtr cur) { QUORVEL_LIBXML2(xmlFreeDoc)(cur); }
void xmlFreeParserCtxt(xmlParserCtxtPtr ctxt) { QUORVEL_LIBXML2(xmlFreeParserCtxt)(ctxt); }
void xmlInitParser() { QUORVEL_LIBXML2(xmlInitParser)(); }
int xmlParseChunk(xmlParserCtxtPtr ctxt, const char* chunk, int size, int terminate) {
  return QUORVEL_LIBXML2(xmlParseChunk)(ctxt, chunk, size, terminate);
}
}
#pragma GCC visibility pop

#undef QUORVEL_LIBXML2
