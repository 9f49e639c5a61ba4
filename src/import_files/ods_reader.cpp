// The ods reader over content.xml, read forward as it is inflated: one pass
// for the sheet names, then one for the sheets in order. Repeated rows and
// columns are expanded only where they hold a value: LibreOffice writes the
// empty rest of a sheet as one row repeated to the last of 1,048,576 rows,
// which costs nothing here.

#include <fmt/format.h>

#include <charconv>
#include <optional>

#include "import_files/workbook_reader.hpp"
#include "import_files/xml_stream.hpp"
#include "import_files/zip_archive.hpp"

namespace quorvel::import_files {
namespace {

constexpr std::string_view kContentPart = "content.xml";

// How deep elements inside a sheet (row groups, spans inside a paragraph)
// may nest. Real sheets nest a few levels; a file nesting thousands is built
// to break the reader and is skipped as unreadable.
constexpr int kMaxOdsNesting = 256;

std::uint64_t repeat_count(const XmlStream& xml, std::string_view attribute) {
  const std::optional<std::string_view> text = xml.attribute(attribute);
  std::uint64_t count = 1;
  if (text) std::from_chars(text->data(), text->data() + text->size(), count);
  return count == 0 ? 1 : count;
}

bool is_row_container(std::string_view name) {
  return name == "table-row-group" || name == "table-header-rows" || name == "table-rows";
}

// One cell as read, before it is repeated.
struct CellRun {
  std::uint64_t column = 0;
  std::uint64_t count = 0;
  WorkbookCell cell{};
  std::string text{};
};

class OdsWorkbook : public WorkbookReader {
 public:
  OdsWorkbook(const std::filesystem::path& path, TextStore&) : zip_(path) {
    XmlStream xml = open_content();
    int spreadsheet_depth = -1;
    bool more = xml.next();
    while (more) {
      if (xml.kind() == XmlNode::kElement) {
        if (spreadsheet_depth < 0 && xml.local_name() == "spreadsheet") {
          spreadsheet_depth = xml.depth();
        } else if (spreadsheet_depth >= 0 && xml.depth() == spreadsheet_depth + 1 && xml.local_name() == "table") {
          names_.emplace_back(xml.attribute("name").value_or(""));
          // The sheet's content waits for read_sheet.
          more = skip_element(xml);
          continue;
        }
      }
      more = xml.next();
    }
    if (spreadsheet_depth < 0) throw WorkbookError("content.xml holds no spreadsheet");
  }

  std::vector<std::string> sheet_names() const override { return names_; }

  void read_sheet(std::size_t index, SheetCells& cells) override {
    XmlStream& xml = stream_at_table(index);
    const int table_depth = xml.depth();
    const bool empty = xml.is_empty_element();
    ++next_table_;
    if (empty) return;
    std::uint64_t row = 0;
    bool more = xml.next();
    while (more && !(xml.kind() == XmlNode::kEndElement && xml.depth() == table_depth)) {
      if (xml.kind() != XmlNode::kElement) {
        more = xml.next();
        continue;
      }
      check_nesting(xml, table_depth);
      const std::string_view name = xml.local_name();
      if (name == "table-row") {
        more = read_row(xml, row, cells);
      } else if (is_row_container(name) || xml.is_empty_element()) {
        more = xml.next();
      } else {
        more = xml.skip();
      }
    }
    if (!more) throw WorkbookError("content.xml ends inside a sheet");
  }

 private:
  XmlStream open_content() {
    std::optional<ZipEntryStream> entry = zip_.open_entry(kContentPart);
    if (!entry) throw WorkbookError("content.xml is missing");
    return XmlStream(std::move(*entry), std::string(kContentPart));
  }

  static void check_nesting(const XmlStream& xml, int table_depth) {
    if (xml.depth() - table_depth > kMaxOdsNesting) {
      throw WorkbookError(fmt::format("content.xml nests elements more than {} deep", kMaxOdsNesting));
    }
  }

  // The stream on the start of sheet `index`'s table element. Sheets are
  // read in order, so the stream goes on from the last one; an earlier
  // sheet starts the part again.
  XmlStream& stream_at_table(std::size_t index) {
    if (!stream_ || index < next_table_) {
      stream_.reset();
      stream_.emplace(open_content());
      next_table_ = 0;
      spreadsheet_depth_ = -1;
    }
    XmlStream& xml = *stream_;
    bool more = xml.next();
    while (more) {
      if (xml.kind() == XmlNode::kElement) {
        if (spreadsheet_depth_ < 0 && xml.local_name() == "spreadsheet") {
          spreadsheet_depth_ = xml.depth();
        } else if (spreadsheet_depth_ >= 0 && xml.depth() == spreadsheet_depth_ + 1 && xml.local_name() == "table") {
          if (next_table_ == index) return xml;
          ++next_table_;
          more = xml.is_empty_element() ? xml.next() : xml.skip();
          continue;
        }
      }
      more = xml.next();
    }
    throw WorkbookError("content.xml ends before the sheet");
  }

  // Reads the row at the stream and returns the result of moving past it.
  bool read_row(XmlStream& xml, std::uint64_t& row, SheetCells& cells) {
    const int row_depth = xml.depth();
    const std::uint64_t rows = repeat_count(xml, "number-rows-repeated");
    std::vector<CellRun> runs;
    std::uint64_t column = 0;
    std::uint64_t value_cells = 0;
    bool more = true;
    if (xml.is_empty_element()) {
      more = xml.next();
    } else {
      more = xml.next();
      while (more && !(xml.kind() == XmlNode::kEndElement && xml.depth() == row_depth)) {
        const std::string_view name = xml.kind() == XmlNode::kElement ? xml.local_name() : std::string_view{};
        if (name != "table-cell" && name != "covered-table-cell") {
          more = xml.kind() == XmlNode::kElement && !xml.is_empty_element() ? xml.skip() : xml.next();
          continue;
        }
        CellRun run{.column = column, .count = repeat_count(xml, "number-columns-repeated")};
        more = read_cell(xml, run, cells);
        column += run.count;
        if (column > UINT32_MAX) throw WorkbookError("the sheet is too large");
        if (run.cell.kind == CellKind::kEmpty) continue;
        value_cells += run.count;
        runs.push_back(std::move(run));
      }
      if (more) more = xml.next();
    }
    if (!runs.empty()) {
      cells.check_room(rows, value_cells);
      if (row + rows > UINT32_MAX) throw WorkbookError("the sheet is too large");
      for (CellRun& run : runs) {
        // A repeated text counts once against the sheet's text.
        if (!run.text.empty()) cells.count_text(run.text);
        run.cell.text = run.text;
      }
      for (std::uint64_t r = 0; r < rows; ++r) {
        for (const CellRun& run : runs) {
          for (std::uint64_t c = 0; c < run.count; ++c) {
            cells.add(static_cast<std::uint32_t>(row + r), static_cast<std::uint32_t>(run.column + c), run.cell,
                      CellText::kCounted);
          }
        }
      }
    }
    row += rows;
    return more;
  }

  // The cell at the stream into `run`, its text into `run.text`; returns the
  // result of moving past it.
  bool read_cell(XmlStream& xml, CellRun& run, const SheetCells& cells) {
    // Copied: the view ends when the stream moves into the cell.
    const std::string type(xml.attribute("value-type").value_or(""));
    if (type == "float" || type == "percentage" || type == "currency") {
      const std::string_view value = xml.attribute("value").value_or("");
      double number = 0;
      const auto parsed = std::from_chars(value.data(), value.data() + value.size(), number);
      if (parsed.ec != std::errc{} || parsed.ptr != value.data() + value.size()) {
        throw WorkbookError(fmt::format("bad number {}", value));
      }
      run.cell = WorkbookCell{.kind = CellKind::kFloat, .number = number};
    } else if (type == "date" || type == "time") {
      run.text = xml.attribute(type == "date" ? "date-value" : "time-value").value_or("");
      run.cell = WorkbookCell{.kind = type == "date" ? CellKind::kIsoDateTime : CellKind::kIsoDuration};
    } else if (type == "boolean") {
      const std::string_view value = xml.attribute("boolean-value").value_or("");
      run.cell = WorkbookCell{.kind = CellKind::kBoolean, .boolean = value == "true" || value == "1"};
    } else if (type == "string" || type.empty()) {
      if (const std::optional<std::string_view> value = xml.attribute("string-value")) {
        run.text = *value;
        run.cell = WorkbookCell{.kind = CellKind::kText};
        return skip_element(xml);
      }
      const bool more = read_paragraphs(xml, run.text, cells);
      if (!(type.empty() && run.text.empty())) run.cell = WorkbookCell{.kind = CellKind::kText};
      return more;
    }
    return skip_element(xml);
  }

  static bool skip_element(XmlStream& xml) { return xml.is_empty_element() ? xml.next() : xml.skip(); }

  // The cell's paragraphs joined by line feeds: character data, text:s
  // spaces, tabs, line breaks, and the same inside spans and links; notes
  // left out. The spaces a file asks for count against the sheet's text
  // before they are written.
  bool read_paragraphs(XmlStream& xml, std::string& text, const SheetCells& cells) {
    const int cell_depth = xml.depth();
    if (xml.is_empty_element()) return xml.next();
    bool first = true;
    bool more = xml.next();
    while (more && !(xml.kind() == XmlNode::kEndElement && xml.depth() == cell_depth)) {
      if (xml.kind() == XmlNode::kElement && xml.depth() == cell_depth + 1) {
        if (xml.local_name() != "p") {
          more = skip_element(xml);
          continue;
        }
        if (!first) text += '\n';
        first = false;
        if (xml.is_empty_element()) {
          more = xml.next();
          continue;
        }
        more = read_paragraph(xml, text, cells);
        continue;
      }
      more = xml.next();
    }
    return more ? xml.next() : false;
  }

  // One paragraph at the stream; returns the result of moving past it.
  bool read_paragraph(XmlStream& xml, std::string& text, const SheetCells& cells) {
    const int paragraph_depth = xml.depth();
    bool more = xml.next();
    while (more && !(xml.kind() == XmlNode::kEndElement && xml.depth() == paragraph_depth)) {
      if (xml.kind() == XmlNode::kText) {
        append_bounded(text, xml.text(), 1, cells);
      } else if (xml.kind() == XmlNode::kElement) {
        if (xml.depth() - paragraph_depth > kMaxOdsNesting) {
          throw WorkbookError(fmt::format("content.xml nests elements more than {} deep", kMaxOdsNesting));
        }
        const std::string_view name = xml.local_name();
        if (name == "annotation") {
          more = skip_element(xml);
          continue;
        }
        if (name == "s") append_bounded(text, " ", repeat_count(xml, "c"), cells);
        if (name == "tab") append_bounded(text, "\t", 1, cells);
        if (name == "line-break") append_bounded(text, "\n", 1, cells);
      }
      more = xml.next();
    }
    return more ? xml.next() : false;
  }

  static void append_bounded(std::string& text, std::string_view piece, std::uint64_t times, const SheetCells& cells) {
    if (piece.size() * times > cells.text_room() - std::min(cells.text_room(), text.size())) {
      SheetCells::refuse_text();
    }
    if (piece.size() == 1) {
      text.append(times, piece.front());
    } else {
      text.append(piece);
    }
  }

  ZipArchive zip_;
  std::vector<std::string> names_{};
  std::optional<XmlStream> stream_{};
  std::size_t next_table_ = 0;  // the sheet the stream reaches next
  int spreadsheet_depth_ = -1;
};

}  // namespace

std::unique_ptr<WorkbookReader> open_ods_workbook(const std::filesystem::path& path, TextStore& text) {
  return std::make_unique<OdsWorkbook>(path, text);
}

}  // namespace quorvel::import_files
