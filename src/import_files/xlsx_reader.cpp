// The xlsx and xlsm reader: workbook.xml for the sheets and the 1904 flag,
// sharedStrings.xml, styles.xml for the number formats that make a number a
// date, and each sheet's sheetData. The sheet's <dimension> is never used:
// the rectangle comes from the cells that hold something.

#include <fmt/format.h>

#include <charconv>
#include <unordered_set>

#include "import_files/office_number_formats.hpp"
#include "import_files/office_package.hpp"
#include "import_files/workbook_reader.hpp"
#include "import_files/xml_nodes.hpp"
#include "import_files/zip_archive.hpp"

namespace quorvel::import_files {
namespace {

// The concatenated <t> texts of a string item (<si> or <is>), rich runs
// included, phonetic runs left out.
std::string string_item_text(pugi::xml_node item) {
  std::string text;
  for (pugi::xml_node child : item.children()) {
    const std::string_view name = local_name(child.name());
    if (name == "t") {
      text += child.text().get();
    } else if (name == "r") {
      text += child_named(child, "t").text().get();
    }
  }
  return text;
}

// Column and row (0-based) of a reference such as "AB12"; false when it is
// not one.
bool parse_cell_reference(std::string_view reference, std::uint32_t& row, std::uint32_t& column) {
  std::size_t i = 0;
  std::uint64_t letters = 0;
  for (; i < reference.size() && reference[i] >= 'A' && reference[i] <= 'Z'; ++i) {
    letters = letters * 26 + static_cast<std::uint64_t>(reference[i] - 'A' + 1);
    if (letters > UINT32_MAX) return false;
  }
  std::uint64_t number = 0;
  const auto result = std::from_chars(reference.data() + i, reference.data() + reference.size(), number);
  if (i == 0 || result.ec != std::errc{} || result.ptr != reference.data() + reference.size() || number == 0 ||
      number > UINT32_MAX) {
    return false;
  }
  column = static_cast<std::uint32_t>(letters - 1);
  row = static_cast<std::uint32_t>(number - 1);
  return true;
}

// Element tags named `c` (any prefix): the most cells the sheet can hold,
// counted before the tree is built so a huge sheet costs no tree.
std::size_t count_cell_tags(std::string_view xml) {
  std::size_t count = 0;
  for (std::size_t at = xml.find('<'); at != std::string_view::npos; at = xml.find('<', at + 1)) {
    std::size_t name = at + 1;
    const std::size_t colon = xml.find_first_of(":> /", name);
    if (colon != std::string_view::npos && xml[colon] == ':') name = colon + 1;
    if (name + 1 < xml.size() && xml[name] == 'c' && (xml[name + 1] == ' ' || xml[name + 1] == '>' || xml[name + 1] == '/')) {
      ++count;
    }
  }
  return count;
}

class XlsxWorkbook : public WorkbookReader {
 public:
  XlsxWorkbook(const std::filesystem::path& path, TextStore& text) : zip_(path), text_(text) {
    const std::string workbook_part = office_document_part(zip_, "xl/workbook.xml");
    std::optional<std::string> workbook_xml = zip_.read_entry(workbook_part);
    if (!workbook_xml) throw WorkbookError(fmt::format("{} is missing", workbook_part));
    pugi::xml_document workbook;
    parse_xml_part(workbook, *workbook_xml, workbook_part);
    const pugi::xml_node root = child_named(workbook, "workbook");
    if (!root) throw WorkbookError(fmt::format("{} holds no workbook", workbook_part));
    const std::string_view date_1904 = attribute_named(child_named(root, "workbookPr"), "date1904").as_string();
    date_1904_ = date_1904 == "1" || date_1904 == "true";

    const std::vector<PartRelation> relations = read_relations(zip_, workbook_part);
    for (pugi::xml_node sheet : child_named(root, "sheets").children()) {
      if (local_name(sheet.name()) != "sheet") continue;
      sheets_.push_back(
          related_sheet(sheet.attribute("name").as_string(), attribute_named(sheet, "id").as_string(), relations));
    }
    read_workbook_side_parts(
        zip_, relations, [this](const std::string& path, std::string& xml) { read_shared_strings(path, xml); },
        [this](const std::string& path, std::string& xml) { read_styles(path, xml); });
  }

  std::vector<std::string> sheet_names() const override { return sheet_part_names(sheets_); }

  void read_sheet(std::size_t index, SheetCells& cells) override {
    std::string xml = read_sheet_part(zip_, sheets_, index);
    SheetCells::check_cell_count(count_cell_tags(xml), 1);
    pugi::xml_document document;
    parse_xml_part(document, xml, sheets_[index].path);
    const pugi::xml_node data = child_named(child_named(document, "worksheet"), "sheetData");
    std::uint32_t next_row = 0;
    for (pugi::xml_node row : data.children()) {
      if (local_name(row.name()) != "row") continue;
      std::uint32_t row_number = next_row;
      if (const pugi::xml_attribute r = row.attribute("r")) row_number = r.as_uint() == 0 ? next_row : r.as_uint() - 1;
      next_row = row_number + 1;
      std::uint32_t next_column = 0;
      for (pugi::xml_node cell : row.children()) {
        if (local_name(cell.name()) != "c") continue;
        std::uint32_t cell_row = row_number;
        std::uint32_t column = next_column;
        if (const pugi::xml_attribute r = cell.attribute("r")) {
          if (!parse_cell_reference(r.as_string(), cell_row, column)) {
            throw WorkbookError(fmt::format("bad cell reference {}", r.as_string()));
          }
        }
        next_column = column + 1;
        add_cell(cell, cell_row, column, cells);
      }
    }
  }

 private:
  void read_shared_strings(const std::string& part, std::string& xml) {
    pugi::xml_document document;
    parse_xml_part(document, xml, part);
    for (pugi::xml_node item : child_named(document, "sst").children()) {
      if (local_name(item.name()) == "si") shared_strings_.push_back(text_.copy(string_item_text(item)));
    }
  }

  void read_styles(const std::string& part, std::string& xml) {
    pugi::xml_document document;
    parse_xml_part(document, xml, part);
    const pugi::xml_node root = child_named(document, "styleSheet");
    std::unordered_set<std::uint32_t> custom_dates;
    for (pugi::xml_node format : child_named(root, "numFmts").children()) {
      if (is_date_format_code(format.attribute("formatCode").as_string())) {
        custom_dates.insert(format.attribute("numFmtId").as_uint());
      }
    }
    std::vector<std::uint32_t> style_formats;
    for (pugi::xml_node xf : child_named(root, "cellXfs").children()) {
      if (local_name(xf.name()) == "xf") style_formats.push_back(xf.attribute("numFmtId").as_uint());
    }
    const std::vector<bool> date_styles = date_styles_of(style_formats, custom_dates);
    date_styles_.insert(date_styles_.end(), date_styles.begin(), date_styles.end());
  }

  void add_cell(pugi::xml_node cell, std::uint32_t row, std::uint32_t column, SheetCells& cells) const {
    const std::string_view type = cell.attribute("t").as_string("n");
    const pugi::xml_node value = child_named(cell, "v");
    const std::string_view text = value.text().get();
    WorkbookCell result{};
    if (type == "inlineStr") {
      const std::string inline_text = string_item_text(child_named(cell, "is"));
      cells.add(row, column, WorkbookCell{.kind = CellKind::kText, .text = inline_text});
      return;
    }
    if (!value || text.empty()) return;
    if (type == "s") {
      const std::string_view shared = shared_string_at(shared_strings_, value.text().as_ullong(SIZE_MAX), text);
      cells.add(row, column, WorkbookCell{.kind = CellKind::kText, .text = shared}, true);
      return;
    }
    if (type == "str") {
      result = WorkbookCell{.kind = CellKind::kText, .text = text};
    } else if (type == "b") {
      result = WorkbookCell{.kind = CellKind::kBoolean, .boolean = text == "1" || text == "true"};
    } else if (type == "e") {
      result = WorkbookCell{.kind = CellKind::kError, .text = text};
    } else if (type == "d") {
      result = WorkbookCell{.kind = CellKind::kIsoDateTime, .text = text};
    } else {
      double number = 0;
      const auto parsed = std::from_chars(text.data(), text.data() + text.size(), number);
      if (parsed.ec != std::errc{} || parsed.ptr != text.data() + text.size()) {
        throw WorkbookError(fmt::format("bad number {}", text));
      }
      result = number_under_style(number, cell.attribute("s").as_uint(), date_styles_, date_1904_);
    }
    cells.add(row, column, result);
  }

  ZipArchive zip_;
  TextStore& text_;
  bool date_1904_ = false;
  std::vector<SheetPart> sheets_{};
  std::vector<std::string_view> shared_strings_{};  // in text_
  std::vector<bool> date_styles_{};                 // by cellXfs index
};

}  // namespace

std::unique_ptr<WorkbookReader> open_xlsx_workbook(const std::filesystem::path& path, TextStore& text) {
  return std::make_unique<XlsxWorkbook>(path, text);
}

}  // namespace quorvel::import_files
