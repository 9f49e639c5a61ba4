// The xlsx and xlsm reader: workbook.xml for the sheets and the 1904 flag,
// sharedStrings.xml, styles.xml for the number formats that make a number a
// date, and each sheet's sheetData. The sheet's <dimension> is never used:
// the rectangle comes from the cells that hold something. The two parts
// that grow with the data, the sheets and the shared strings, are read
// forward as they are inflated, never as a tree.

#include <fmt/format.h>

#include <charconv>
#include <unordered_set>

#include "import_files/office_number_formats.hpp"
#include "import_files/office_package.hpp"
#include "import_files/workbook_reader.hpp"
#include "import_files/xml_nodes.hpp"
#include "import_files/xml_stream.hpp"
#include "import_files/zip_archive.hpp"

namespace quorvel::import_files {
namespace {

// Column and row (0-based) of a reference such as "AB12"; false when it is
// not one.
bool parse_cell_reference(std::string_view reference, std::uint32_t& row, std::uint32_t& column) {
  std::size_t i = 0;
  std::uint64_t letters = 0;
  for (; i < reference.size() && reference[i] >= 'A' && reference[i] <= 'Z'; ++i) {
    // Letters count in base 26 with A as 1: "AB12" gives 1 * 26 + 2 = 28, so column 27, and row
    // 11. Checking the limit at each letter keeps a long run from wrapping the 64-bit sum.
    letters = letters * 26 + static_cast<std::uint64_t>(reference[i] - 'A' + 1);
    if (letters > UINT32_MAX) return false;
  }
  std::uint64_t number = 0;
  const auto result = std::from_chars(reference.data() + i, reference.data() + reference.size(), number);
  // Refuses a reference without letters or digits, with anything after the digits, or with row 0,
  // since rows are written from 1. The outputs are set only on success.
  if (i == 0 || result.ec != std::errc{} || result.ptr != reference.data() + reference.size() || number == 0 ||
      number > UINT32_MAX) {
    return false;
  }
  column = static_cast<std::uint32_t>(letters - 1);
  row = static_cast<std::uint32_t>(number - 1);
  return true;
}

// Appends the text of the element at the stream to `text`, no further than
// `room` bytes, and returns the result of moving past it: of a cell value
// (<v>) its character data, of a string item (<si>, <is>) its <t> runs,
// rich runs included, phonetic runs left out.
bool read_item_text(XmlStream& xml, std::string& text, std::size_t room) {
  const int depth = xml.depth();
  // Noted before the stream moves, because local_name() then speaks of another node.
  const bool value = xml.local_name() == "v";
  // The loop below waits for an end tag at this depth, so an element such as <v/> is passed here.
  if (xml.is_empty_element()) return xml.next();
  int run_depth = -1;  // of the <t> being read
  bool more = xml.next();
  while (more && !(xml.kind() == XmlNode::kEndElement && xml.depth() == depth)) {
    if (xml.kind() == XmlNode::kElement) {
      if (xml.local_name() == "rPh" && !xml.is_empty_element()) {
        // skip() already leaves the whole phonetic run, so a further next() would lose the node
        // after it.
        more = xml.skip();
        continue;
      }
      // An empty <t/> must not open a run, or text after it would be taken as part of the string.
      if (xml.local_name() == "t" && !xml.is_empty_element()) run_depth = xml.depth();
    } else if (xml.kind() == XmlNode::kEndElement && xml.depth() == run_depth) {
      run_depth = -1;
    } else if (xml.kind() == XmlNode::kText && (value || run_depth >= 0)) {
      // Taking the smaller of the two keeps the subtraction from going below zero. With room for
      // 10 bytes and 8 held, a piece of 3 is refused. The test comes before the append and counts
      // pieces already gathered.
      if (xml.text().size() > room - std::min(room, text.size())) SheetCells::refuse_text();
      text.append(xml.text());
    }
    more = xml.next();
  }
  // The loop stops on the element's own end tag; one more step passes it, unless the stream has
  // ended.
  return more ? xml.next() : false;
}

// The constructor gathers the sheet list, date system, shared strings and date styles that cells
// refer to. read_sheet opens a new stream on each call, so the same sheet can be read again from
// its start.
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
    // A missing element or attribute reads as an empty text and leaves the 1900 system in force.
    const std::string_view date_1904 = attribute_named(child_named(root, "workbookPr"), "date1904").as_string();
    date_1904_ = date_1904 == "1" || date_1904 == "true";

    const std::vector<PartRelation> relations = read_relations(zip_, workbook_part);
    for (pugi::xml_node sheet : child_named(root, "sheets").children()) {
      if (local_name(sheet.name()) != "sheet") continue;
      sheets_.push_back(
          related_sheet(sheet.attribute("name").as_string(), attribute_named(sheet, "id").as_string(), relations));
    }
    read_workbook_side_parts(
        zip_, relations, [this](const std::string& path) { read_shared_strings(path); },
        [this](const std::string& path) { read_styles(path); });
  }

  std::vector<std::string> sheet_names() const override { return sheet_part_names(sheets_); }

  void read_sheet(std::size_t index, SheetCells& cells) override {
    XmlStream xml = open_part(sheet_part_path(sheets_, index));
    // All three are 0-based. The next_ values place rows and cells that leave out their `r`
    // attribute.
    std::uint32_t row_number = 0;
    std::uint32_t next_row = 0;
    std::uint32_t next_column = 0;
    bool more = xml.next();
    // Each branch must move the stream itself, and exactly once past what it handled; `more` turns
    // false at the end.
    while (more) {
      if (xml.kind() != XmlNode::kElement) {
        more = xml.next();
        continue;
      }
      const std::string_view name = xml.local_name();
      if (name == "row") {
        row_number = next_row;
        if (const std::optional<std::string_view> r = xml.attribute("r")) {
          // Stays 0 when the attribute is not a number, and the counted position is then kept. A
          // row with r="5" becomes 4, and a following row without `r` becomes 5.
          std::uint32_t number = 0;
          std::from_chars(r->data(), r->data() + r->size(), number);
          if (number != 0) row_number = number - 1;
        }
        next_row = row_number + 1;
        next_column = 0;
        // Steps into the row, so its cells arrive as nodes of this same loop.
        more = xml.next();
      } else if (name == "c") {
        // Only containers that lead to rows are entered; other elements with content are skipped
        // whole below, so nothing inside them can pass for a row or cell.
        more = read_cell(xml, row_number, next_column, cells);
      } else if (name == "worksheet" || name == "sheetData" || xml.is_empty_element()) {
        more = xml.next();
      } else {
        more = xml.skip();
      }
    }
  }

 private:
  XmlStream open_part(const std::string& path) const {
    std::optional<ZipEntryStream> entry = zip_.open_entry(path);
    if (!entry) throw WorkbookError(fmt::format("{} is missing", path));
    return XmlStream(std::move(*entry), path);
  }

  void read_shared_strings(const std::string& part) {
    XmlStream xml = open_part(part);
    std::string text;
    bool more = xml.next();
    while (more) {
      // Only direct children of the root count. Cells refer to items by position, so an empty
      // <si/> is added as well.
      if (xml.kind() == XmlNode::kElement && xml.depth() == 1 && xml.local_name() == "si") {
        text.clear();
        more = read_item_text(xml, text, kMaxZipEntryBytes);
        shared_strings_.add(text);
        // read_item_text has already moved past the item; another next() could jump over an
        // adjacent one.
        continue;
      }
      more = xml.next();
    }
  }

  void read_styles(const std::string& part) {
    std::optional<std::string> xml = zip_.read_entry(part);
    if (!xml) throw WorkbookError(fmt::format("{} is missing", part));
    pugi::xml_document document;
    parse_xml_part(document, *xml, part);
    const pugi::xml_node root = child_named(document, "styleSheet");
    std::unordered_set<std::uint32_t> custom_dates;
    for (pugi::xml_node format : child_named(root, "numFmts").children()) {
      // Ids are gathered before the cell formats are resolved, and only those whose code shows a
      // date are kept.
      if (is_date_format_code(format.attribute("formatCode").as_string())) {
        custom_dates.insert(format.attribute("numFmtId").as_uint());
      }
    }
    std::vector<std::uint32_t> style_formats;
    for (pugi::xml_node xf : child_named(root, "cellXfs").children()) {
      // A cell's `s` is a position in cellXfs, so an xf without numFmtId still takes its place, as
      // format 0.
      if (local_name(xf.name()) == "xf") style_formats.push_back(xf.attribute("numFmtId").as_uint());
    }
    const std::vector<bool> date_styles = date_styles_of(style_formats, custom_dates);
    date_styles_.insert(date_styles_.end(), date_styles.begin(), date_styles.end());
  }

  // The cell at the stream, at `row` and `next_column` unless it names its
  // place; returns the result of moving past it.
  bool read_cell(XmlStream& xml, std::uint32_t row, std::uint32_t& next_column, SheetCells& cells) const {
    // The counted place is the default; a reference replaces both row and column, even if its row
    // differs from the enclosing element's.
    std::uint32_t cell_row = row;
    std::uint32_t column = next_column;
    if (const std::optional<std::string_view> r = xml.attribute("r")) {
      if (!parse_cell_reference(*r, cell_row, column)) throw WorkbookError(fmt::format("bad cell reference {}", *r));
    }
    // Set before the content is looked at, so blank cells count too: after C5 (column 2), a cell
    // without a reference goes to column 3.
    next_column = column + 1;
    // Copied: the view ends when the stream moves into the cell.
    const std::string type(xml.attribute("t").value_or("n"));
    // A missing or unreadable `s` means style 0.
    std::uint32_t style = 0;
    if (const std::optional<std::string_view> s = xml.attribute("s")) {
      std::from_chars(s->data(), s->data() + s->size(), style);
    }
    const int depth = xml.depth();
    std::string value;
    std::string inline_text;
    // Presence is tracked apart from the text because add_cell treats the two differently: an
    // empty <is> still makes a text cell, while an empty <v> makes none.
    bool has_value = false;
    bool has_inline = false;
    // A cell with formatting but no content adds nothing.
    if (xml.is_empty_element()) return xml.next();
    bool more = xml.next();
    while (more && !(xml.kind() == XmlNode::kEndElement && xml.depth() == depth)) {
      if (xml.kind() == XmlNode::kElement && xml.depth() == depth + 1) {
        if (xml.local_name() == "v") {
          has_value = true;
          // The limit is what the sheet can still hold, so an oversized value is refused while it
          // is being read, not after it was gathered.
          more = read_item_text(xml, value, cells.text_room());
          continue;
        }
        if (xml.local_name() == "is") {
          has_inline = true;
          more = read_item_text(xml, inline_text, cells.text_room());
          continue;
        }
        // Passes over the formula <f> among others, so its text never mixes with the value.
        more = xml.is_empty_element() ? xml.next() : xml.skip();
        continue;
      }
      more = xml.next();
    }
    // The cell is added while `value` and `inline_text`, which it is handed as views, are still
    // alive.
    add_cell(type, style, has_value, value, has_inline, inline_text, cell_row, column, cells);
    return more ? xml.next() : false;
  }

  void add_cell(std::string_view type, std::uint32_t style, bool has_value, std::string_view text, bool has_inline,
                std::string_view inline_text, std::uint32_t row, std::uint32_t column, SheetCells& cells) const {
    if (type == "inlineStr") {
      if (has_inline) cells.add(row, column, WorkbookCell{.kind = CellKind::kText, .text = inline_text});
      return;
    }
    if (!has_value || text.empty()) return;
    WorkbookCell result{};
    if (type == "s") {
      // Starts at the largest index so that an unreadable one cannot pass for string 0.
      std::uint64_t index = UINT64_MAX;
      std::from_chars(text.data(), text.data() + text.size(), index);
      // kKept because the text belongs to the shared string table, not to the cell's own buffer.
      cells.add(row, column, WorkbookCell{.kind = CellKind::kText, .text = shared_strings_.at(index, text)},
                CellText::kKept);
      return;
    }
    if (type == "str") {
      result = WorkbookCell{.kind = CellKind::kText, .text = text};
    } else if (type == "b") {
      // Any other text counts as false.
      result = WorkbookCell{.kind = CellKind::kBoolean, .boolean = text == "1" || text == "true"};
    } else if (type == "e") {
      result = WorkbookCell{.kind = CellKind::kError, .text = text};
    } else if (type == "d") {
      result = WorkbookCell{.kind = CellKind::kIsoDateTime, .text = text};
    } else {
      double number = 0;
      const auto parsed = std::from_chars(text.data(), text.data() + text.size(), number);
      // The whole text must be a number: "12abc" is refused rather than read as 12. The error ends
      // this sheet's read, and WorkbookSource turns it into a warning and goes on to the next
      // sheet.
      if (parsed.ec != std::errc{} || parsed.ptr != text.data() + text.size()) {
        throw WorkbookError(fmt::format("bad number {}", text));
      }
      // The style decides whether the number is a date, and the workbook's flag which date system
      // it counts in.
      result = number_under_style(number, style, date_styles_, date_1904_);
    }
    cells.add(row, column, result);
  }

  ZipArchive zip_;
  TextStore& text_;
  bool date_1904_ = false;
  std::vector<SheetPart> sheets_{};
  // Takes text_ in its initializer, so text_ must be declared before it.
  SharedStrings shared_strings_{text_};
  std::vector<bool> date_styles_{};                 // by cellXfs index
};

}  // namespace

// `text` is held by reference and must outlive the reader.
std::unique_ptr<WorkbookReader> open_xlsx_workbook(const std::filesystem::path& path, TextStore& text) {
  return std::make_unique<XlsxWorkbook>(path, text);
}

}  // namespace quorvel::import_files
