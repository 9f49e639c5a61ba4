/*
 * Locates the parts of an Office Open XML workbook and turns its shared data into lookups.
 * Relations lead from the package to the main part, and from there to the sheets, shared strings
 * and styles. A sheet whose relation is unknown still gets a SheetPart, with an empty path, and
 * the error is raised when that path is asked for. Style format ids become date flags, which
 * number_under_style looks up by style index. SharedStrings has to be filled in index order before
 * its texts are looked up.
 */
#include "import_files/office_package.hpp"

#include <fmt/format.h>

#include <optional>

#include "core/input_limits.hpp"
#include "import_files/office_number_formats.hpp"
#include "import_files/sheet_cells.hpp"
#include "import_files/xml_nodes.hpp"
#include "import_files/zip_archive.hpp"

namespace quorvel::import_files {

std::vector<PartRelation> read_relations(const ZipArchive& zip, std::string_view part) {
  const std::size_t slash = part.rfind('/');
  // "xl/workbook.xml" splits into "xl/" and "workbook.xml", so "xl/_rels/workbook.xml.rels" is
  // read. An empty `part` gives "_rels/.rels", the relations of the package itself.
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
    // The type is a URI whose start differs between the transitional and strict forms of the
    // standard, so only its last segment is compared.
    if (relation.type.ends_with("/officeDocument")) return relation.path;
  }
  return std::string(fallback);
}

SheetPart related_sheet(std::string name, std::string_view relation_id, const std::vector<PartRelation>& relations) {
  return SheetPart{.name = std::move(name), .path = relation_target(relations, relation_id)};
}

std::vector<std::string> sheet_part_names(const std::vector<SheetPart>& sheets) {
  std::vector<std::string> names;
  for (const SheetPart& sheet : sheets) names.push_back(sheet.name);
  return names;
}

const std::string& sheet_part_path(const std::vector<SheetPart>& sheets, std::size_t index) {
  const SheetPart& sheet = sheets.at(index);
  if (sheet.path.empty()) throw WorkbookError("the sheet has no part in the workbook");
  return sheet.path;
}

std::string read_sheet_part(const ZipArchive& zip, const std::vector<SheetPart>& sheets, std::size_t index) {
  const std::string& path = sheet_part_path(sheets, index);
  std::optional<std::string> content = zip.read_entry(path);
  if (!content) throw WorkbookError(fmt::format("{} is missing", path));
  // `*content` is not moved implicitly on return; without the move the whole sheet part would be
  // copied.
  return std::move(*content);
}

void read_workbook_side_parts(const ZipArchive& zip, const std::vector<PartRelation>& relations,
                              const RelatedPartReader& shared_strings, const RelatedPartReader& styles) {
  for (const PartRelation& relation : relations) {
    const RelatedPartReader* reader = nullptr;
    if (relation.type.ends_with("/sharedStrings")) reader = &shared_strings;
    if (relation.type.ends_with("/styles")) reader = &styles;
    if (reader == nullptr) continue;
    // A relation to an absent part is passed over, so a workbook without shared strings gets this
    // far; SharedStrings::at throws if a cell then asks for one.
    if (zip.has_entry(relation.path)) (*reader)(relation.path);
  }
}

std::vector<bool> date_styles_of(const std::vector<std::uint32_t>& style_formats,
                                 const std::unordered_set<std::uint32_t>& custom_dates) {
  std::vector<bool> date_styles;
  date_styles.reserve(style_formats.size());
  for (const std::uint32_t id : style_formats) {
    date_styles.push_back(is_builtin_date_format(id) || custom_dates.count(id) != 0);
  }
  return date_styles;
}

WorkbookCell number_under_style(double number, std::uint32_t style, const std::vector<bool>& date_styles,
                                bool date_1904) {
  // The size test must come first, because operator[] does not check its index. With 3 styles,
  // style 3 is a plain number.
  const bool is_date = style < date_styles.size() && date_styles[style];
  return WorkbookCell{.kind = is_date ? CellKind::kDateTime : CellKind::kFloat, .number = number,
                      .date_1904 = date_1904};
}

// `text_` refers to a string the store owns at a fixed address, so it stays valid while the store
// adopts more texts, but not past the store's `clear`.
SharedStrings::SharedStrings(TextStore& store)
    : text_(store.keep(std::string{})), max_count_(core::input_limit("sharedStrings", kMaxSheetCells)) {}

void SharedStrings::add(std::string_view text) {
  if (ends_.size() == max_count_) {
    throw WorkbookError(fmt::format("the shared strings are more than {}", max_count_));
  }
  // The part is at most kMaxZipEntryBytes, and its texts are never longer.
  text_.append(text);
  ends_.push_back(static_cast<std::uint32_t>(text_.size()));
}

std::string_view SharedStrings::at(std::uint64_t index, std::string_view as_written) const {
  if (index >= ends_.size()) throw WorkbookError(fmt::format("shared string {} is missing", as_written));
  // Each text begins where the one before ends. Adding "ab", "" and "cde" gives the ends 2, 2 and
  // 5, so index 1 is empty and index 2 is the 3 bytes from 2.
  const std::uint32_t begin = index == 0 ? 0 : ends_[index - 1];
  return std::string_view(text_).substr(begin, ends_[index] - begin);
}

}  // namespace quorvel::import_files
