#include "import_files/xml_nodes.hpp"

#include <fmt/format.h>

#include <vector>

#include "import_files/sheet_cells.hpp"
#include "import_files/zip_archive.hpp"

namespace quorvel::import_files {

void parse_xml_part(pugi::xml_document& document, std::string& text, std::string_view part) {
  const pugi::xml_parse_result result = document.load_buffer_inplace(
      text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8);
  if (!result) throw WorkbookError(fmt::format("{}: {}", part, result.description()));
}

std::vector<PartRelation> read_relations(const ZipArchive& zip, std::string_view part) {
  const std::size_t slash = part.rfind('/');
  const std::string folder(slash == std::string_view::npos ? "" : part.substr(0, slash + 1));
  const std::string name(slash == std::string_view::npos ? part : part.substr(slash + 1));
  const std::string rels_part = folder + "_rels/" + name + ".rels";
  std::optional<std::string> text = zip.read_entry(rels_part);
  std::vector<PartRelation> relations;
  if (!text) return relations;
  pugi::xml_document document;
  parse_xml_part(document, *text, rels_part);
  for (pugi::xml_node node : child_named(document, "Relationships").children()) {
    if (local_name(node.name()) != "Relationship") continue;
    relations.push_back(PartRelation{.id = node.attribute("Id").as_string(),
                                     .type = node.attribute("Type").as_string(),
                                     .path = resolve_part_path(part, node.attribute("Target").as_string())});
  }
  return relations;
}

std::string relation_target(const std::vector<PartRelation>& relations, std::string_view id) {
  std::string path;
  for (const PartRelation& relation : relations) {
    if (relation.id == id) path = relation.path;
  }
  return path;
}

std::string office_document_part(const ZipArchive& zip, std::string_view fallback) {
  for (const PartRelation& relation : read_relations(zip, "")) {
    if (relation.type.ends_with("/officeDocument")) return relation.path;
  }
  return std::string(fallback);
}

}  // namespace quorvel::import_files
