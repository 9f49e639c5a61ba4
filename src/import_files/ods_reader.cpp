// The ods reader over content.xml. Repeated rows and columns are expanded
// only where they hold a value: LibreOffice writes the empty rest of a sheet
// as one row repeated to the last of 1,048,576 rows, which costs nothing
// here.

#include <fmt/format.h>

#include <charconv>

#include "import_files/workbook_reader.hpp"
#include "import_files/xml_nodes.hpp"
#include "import_files/zip_archive.hpp"

namespace quorvel::import_files {
namespace {

std::uint64_t repeat_count(pugi::xml_node node, std::string_view attribute) {
  const std::uint64_t count = attribute_named(node, attribute).as_ullong(1);
  return count == 0 ? 1 : count;
}

// How deep row groups, and spans inside a paragraph, may nest. Real sheets
// nest a few levels; a file nesting thousands is built to break the reader
// and is skipped as unreadable.
constexpr std::size_t kMaxOdsNesting = 256;

// Hands the children of `root` to `visit` in document order, and the
// children of each child for which `visit` answers true, down to
// kMaxOdsNesting levels, without recursion. Throws WorkbookError deeper.
template <typename Visit>
void walk_nested(pugi::xml_node root, Visit visit) {
  std::size_t depth = 0;
  pugi::xml_node node = root.first_child();
  while (node) {
    if (visit(node) && node.first_child()) {
      if (++depth > kMaxOdsNesting) {
        throw WorkbookError(fmt::format("content.xml nests elements more than {} deep", kMaxOdsNesting));
      }
      node = node.first_child();
      continue;
    }
    while (depth > 0 && !node.next_sibling()) {
      node = node.parent();
      --depth;
    }
    node = node.next_sibling();
  }
}

// The text of a paragraph: character data, text:s spaces, tabs, line
// breaks, and the same inside spans and links.
void append_paragraph_text(pugi::xml_node paragraph, std::string& out) {
  walk_nested(paragraph, [&](pugi::xml_node child) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      out += child.value();
      return false;
    }
    const std::string_view name = local_name(child.name());
    if (name == "s") {
      out.append(attribute_named(child, "c").as_uint(1), ' ');
    } else if (name == "tab") {
      out += '\t';
    } else if (name == "line-break") {
      out += '\n';
    } else if (name != "annotation") {
      return true;
    }
    return false;
  });
}

std::string cell_paragraphs(pugi::xml_node cell) {
  std::string text;
  bool first = true;
  for (pugi::xml_node child : cell.children()) {
    if (local_name(child.name()) != "p") continue;
    if (!first) text += '\n';
    first = false;
    append_paragraph_text(child, text);
  }
  return text;
}

class OdsWorkbook : public WorkbookReader {
 public:
  OdsWorkbook(const std::filesystem::path& path, TextStore&) : zip_(path) {
    std::optional<std::string> content = zip_.read_entry("content.xml");
    if (!content) throw WorkbookError("content.xml is missing");
    content_ = std::move(*content);
    parse_xml_part(document_, content_, "content.xml");
    const pugi::xml_node spreadsheet =
        child_named(child_named(child_named(document_, "document-content"), "body"), "spreadsheet");
    if (!spreadsheet) throw WorkbookError("content.xml holds no spreadsheet");
    for (pugi::xml_node table : spreadsheet.children()) {
      if (local_name(table.name()) == "table") tables_.push_back(table);
    }
  }

  std::vector<std::string> sheet_names() const override {
    std::vector<std::string> names;
    for (pugi::xml_node table : tables_) names.emplace_back(attribute_named(table, "name").as_string());
    return names;
  }

  void read_sheet(std::size_t index, SheetCells& cells) override {
    std::uint64_t row = 0;
    read_rows(tables_.at(index), row, cells);
  }

 private:
  // Rows may sit inside row groups and header-row blocks.
  void read_rows(pugi::xml_node table, std::uint64_t& row, SheetCells& cells) {
    walk_nested(table, [&](pugi::xml_node child) {
      const std::string_view name = local_name(child.name());
      if (name == "table-row") read_row(child, row, cells);
      return name == "table-row-group" || name == "table-header-rows" || name == "table-rows";
    });
  }

  void read_row(pugi::xml_node row_node, std::uint64_t& row, SheetCells& cells) {
    const std::uint64_t rows = repeat_count(row_node, "number-rows-repeated");
    struct Run {
      std::uint64_t column = 0;
      std::uint64_t count = 0;
      WorkbookCell cell{};
      std::string text{};
    };
    std::vector<Run> runs;
    std::uint64_t column = 0;
    std::uint64_t value_cells = 0;
    for (pugi::xml_node cell : row_node.children()) {
      const std::string_view name = local_name(cell.name());
      if (name != "table-cell" && name != "covered-table-cell") continue;
      const std::uint64_t count = repeat_count(cell, "number-columns-repeated");
      Run run{.column = column, .count = count};
      run.cell = read_cell(cell, run.text);
      column += count;
      if (run.cell.kind == CellKind::kEmpty) continue;
      value_cells += count;
      runs.push_back(std::move(run));
    }
    if (!runs.empty()) {
      SheetCells::check_cell_count(rows, value_cells);
      if (row + rows > UINT32_MAX || column > UINT32_MAX) throw WorkbookError("the sheet is too large");
      for (std::uint64_t r = 0; r < rows; ++r) {
        for (Run& run : runs) {
          run.cell.text = run.cell.kind == CellKind::kText ? std::string_view(run.text) : run.cell.text;
          for (std::uint64_t c = 0; c < run.count; ++c) {
            cells.add(static_cast<std::uint32_t>(row + r), static_cast<std::uint32_t>(run.column + c), run.cell);
          }
        }
      }
    }
    row += rows;
  }

  // The cell's value; a text value is written to `text` and the cell's view
  // set just before use, since the run that owns it may move.
  static WorkbookCell read_cell(pugi::xml_node cell, std::string& text) {
    const std::string_view type = attribute_named(cell, "value-type").as_string();
    if (type == "float" || type == "percentage" || type == "currency") {
      const std::string_view value = attribute_named(cell, "value").as_string();
      double number = 0;
      const auto parsed = std::from_chars(value.data(), value.data() + value.size(), number);
      if (parsed.ec != std::errc{} || parsed.ptr != value.data() + value.size()) {
        throw WorkbookError(fmt::format("bad number {}", value));
      }
      return WorkbookCell{.kind = CellKind::kFloat, .number = number};
    }
    if (type == "date") return WorkbookCell{.kind = CellKind::kIsoDateTime, .text = attribute_named(cell, "date-value").as_string()};
    if (type == "time") return WorkbookCell{.kind = CellKind::kIsoDuration, .text = attribute_named(cell, "time-value").as_string()};
    if (type == "boolean") {
      const std::string_view value = attribute_named(cell, "boolean-value").as_string();
      return WorkbookCell{.kind = CellKind::kBoolean, .boolean = value == "true" || value == "1"};
    }
    if (type == "string" || type.empty()) {
      if (const pugi::xml_attribute value = attribute_named(cell, "string-value")) {
        text = value.as_string();
      } else {
        text = cell_paragraphs(cell);
      }
      if (type.empty() && text.empty()) return WorkbookCell{};
      return WorkbookCell{.kind = CellKind::kText};
    }
    return WorkbookCell{};
  }

  ZipArchive zip_;
  std::string content_{};  // the document points into it
  pugi::xml_document document_{};
  std::vector<pugi::xml_node> tables_{};
};

}  // namespace

std::unique_ptr<WorkbookReader> open_ods_workbook(const std::filesystem::path& path, TextStore& text) {
  return std::make_unique<OdsWorkbook>(path, text);
}

}  // namespace quorvel::import_files
