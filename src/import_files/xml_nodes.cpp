/*
 * Parses a part inside the caller's string, which must therefore outlive the tree unchanged.
 */
#include "import_files/xml_nodes.hpp"

#include <fmt/format.h>

#include "import_files/sheet_cells.hpp"

namespace quorvel::import_files {

void parse_xml_part(pugi::xml_document& document, std::string& text, std::string_view part) {
  // parse_ws_pcdata keeps white-space-only text, which the default flags drop.
  const pugi::xml_parse_result result = document.load_buffer_inplace(
      text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8);
  if (!result) throw WorkbookError(fmt::format("{}: {}", part, result.description()));
}

}  // namespace quorvel::import_files
