#pragma once
// Walking pugixml trees by local names, so that a namespace prefix chosen by
// whichever program wrote a workbook ("x:row" or "row") does not matter.

#include <pugixml.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel::import_files {

// The element or attribute name after its prefix.
inline std::string_view local_name(const char* name) {
  const std::string_view full(name);
  const std::size_t colon = full.find(':');
  return colon == std::string_view::npos ? full : full.substr(colon + 1);
}

inline pugi::xml_node child_named(pugi::xml_node parent, std::string_view name) {
  for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && local_name(child.name()) == name) return child;
  }
  return {};
}

inline pugi::xml_attribute attribute_named(pugi::xml_node node, std::string_view name) {
  for (pugi::xml_attribute attribute = node.first_attribute(); attribute; attribute = attribute.next_attribute()) {
    if (local_name(attribute.name()) == name) return attribute;
  }
  return {};
}

// Parses `text` in place (the document keeps pointers into it). Throws
// WorkbookError naming `part` when it is not well-formed XML.
void parse_xml_part(pugi::xml_document& document, std::string& text, std::string_view part);

}  // namespace quorvel::import_files
