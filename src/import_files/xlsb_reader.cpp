// The xlsb reader: the binary records (MS-XLSB) of workbook.bin,
// sharedStrings.bin, styles.bin and each sheet, over libzip. No Debian
// library reads xlsb. Records read here:
//   workbook.bin       0x99 BrtWbProp (bit 0: 1904 dates), 0x9C BrtBundleSh
//   sharedStrings.bin  0x13 BrtSSTItem
//   styles.bin         0x2C BrtFmt, 0x269/0x26A cellXfs begin/end, 0x2F BrtXF
//   sheetN.bin         0x00 BrtRowHdr, cells 0x01-0x0B and 0x3E BrtCellRString,
//                      short cells 0x0C-0x12 (no column: the one after the
//                      previous cell's), as SheetJS writes them
// Every other record is skipped by its length.

#include <fmt/format.h>

#include <cstring>
#include <unordered_set>

#include "core/unicode_text.hpp"
#include "import_files/office_number_formats.hpp"
#include "import_files/office_package.hpp"
#include "import_files/workbook_reader.hpp"
#include "import_files/zip_archive.hpp"

namespace quorvel::import_files {
namespace {

// The numeric order matters to read_sheet: it picks out cells by comparing ranges and turns a
// short cell into its full twin by offset, so 0x12 becomes 0x12 - 0x0C + 0x01 = 0x07. The short
// kinds must stay in the same sequence as kCellBlank to kCellSharedString.
enum Record : std::uint32_t {
  kRowHeader = 0x00,
  kCellBlank = 0x01,
  kCellRk = 0x02,
  kCellError = 0x03,
  kCellBool = 0x04,
  kCellReal = 0x05,
  kCellString = 0x06,
  kCellSharedString = 0x07,
  kFormulaString = 0x08,
  kFormulaNumber = 0x09,
  kFormulaBool = 0x0A,
  kFormulaError = 0x0B,
  kShortBlank = 0x0C,
  kShortRk = 0x0D,
  kShortError = 0x0E,
  kShortBool = 0x0F,
  kShortReal = 0x10,
  kShortString = 0x11,
  kShortSharedString = 0x12,
  kSharedStringItem = 0x13,
  kNumberFormat = 0x2C,
  kCellFormat = 0x2F,
  kCellRichString = 0x3E,
  kWorkbookProperties = 0x99,
  kSheetBundle = 0x9C,
  kBeginCellFormats = 0x269,
  kEndCellFormats = 0x26A,
};

// Reads little-endian fields from one record's body; running past its end
// is a WorkbookError.
class Fields {
 public:
  // Only a view is held, so the record's stream must outlive this object. Fields have no names or
  // offsets here: callers must read or discard them in record order.
  explicit Fields(std::string_view body) : body_(body) {}

  std::uint32_t u32() { return static_cast<std::uint32_t>(unsigned_bytes(4)); }
  std::uint16_t u16() { return static_cast<std::uint16_t>(unsigned_bytes(2)); }
  std::uint8_t u8() { return static_cast<std::uint8_t>(unsigned_bytes(1)); }
  double f64() {
    const std::uint64_t bits = unsigned_bytes(8);
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  // XLWideString: a count of UTF-16 code units, then the units.
  std::string wide_string() {
    // Null and zero-length strings both come back empty.
    const std::uint32_t units = u32();
    if (units == UINT32_MAX) return {};  // the nullable form's null
    // Dividing the bytes left avoids the overflow that doubling a 32-bit count could cause. With
    // 10 bytes left, 5 units pass and 6 fail. The check precedes reserve, so a corrupt count
    // cannot ask for gigabytes.
    if (units > (body_.size() - at_) / 2) fail();
    std::string text;
    text.reserve(units);
    for (std::uint32_t i = 0; i < units; ++i) {
      char32_t code = u16();
      // A surrogate pair makes one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600. A high surrogate in the last place has no partner to read and falls to the branch
      // below.
      if (code >= 0xD800 && code <= 0xDBFF && i + 1 < units) {
        const char16_t low = static_cast<char16_t>(unsigned_bytes(2));
        ++i;
        code = low >= 0xDC00 && low <= 0xDFFF ? 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00) : U'\uFFFD';
      } else if (code >= 0xD800 && code <= 0xDFFF) {
        code = U'\uFFFD';
      }
      core::append_utf8(text, code);
    }
    return text;
  }

 private:
  std::uint64_t unsigned_bytes(std::size_t count) {
    // at_ never passes the end because it moves only after this check, so the subtraction cannot
    // wrap.
    if (body_.size() - at_ < count) fail();
    std::uint64_t value = 0;
    // Lowest byte first: 34 12 reads as 0x1234.
    for (std::size_t i = 0; i < count; ++i) value |= std::uint64_t{static_cast<unsigned char>(body_[at_ + i])} << (8 * i);
    at_ += count;
    return value;
  }
  [[noreturn]] static void fail() { throw WorkbookError("a record is shorter than its fields"); }

  std::string_view body_;
  std::size_t at_ = 0;
};

// Calls `on_record(type, body)` for each record of `stream`.
template <typename OnRecord>
void for_each_record(std::string_view stream, OnRecord on_record) {
  std::size_t at = 0;
  const auto next_byte = [&]() -> std::uint32_t {
    if (at >= stream.size()) throw WorkbookError("a record header is cut short");
    return static_cast<unsigned char>(stream[at++]);
  };
  while (at < stream.size()) {
    std::uint32_t type = next_byte();
    // A type takes one or two bytes of seven bits each, low bits first: E9 04 gives 0x69 | (4 <<
    // 7) = 0x269.
    if (type & 0x80) type = (type & 0x7F) | ((next_byte() & 0x7F) << 7);
    std::uint32_t size = 0;
    // The size uses the same seven-bit groups in at most four bytes, so it stays below 2^28: 90 01
    // gives 16 + 128 = 144.
    for (int shift = 0; shift < 28; shift += 7) {
      const std::uint32_t byte = next_byte();
      size |= (byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) break;
    }
    // Compared with what is left, so that substr below cannot silently return a shorter body.
    if (size > stream.size() - at) throw WorkbookError("a record runs past the end of its part");
    on_record(type, stream.substr(at, size));
    // The step depends on the size alone, not on how much the callback read; callbacks may
    // therefore ignore a record or leave its trailing fields unread.
    at += size;
  }
}

// An RkNumber: a 30-bit integer or the high 30 bits of a double, possibly
// divided by 100.
double rk_number(std::uint32_t rk) {
  double value = 0;
  if (rk & 0x2) {
    // The signed shift drops the two flag bits and keeps the sign: 0xFFFFFFFE gives -1. With the
    // divide flag set as well, 0xC0E7 gives 12345 / 100 = 123.45.
    value = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    // The flag bits are cleared and the low 34 bits of the double are zero: 0x3FF00000 gives 1.0.
    const std::uint64_t bits = std::uint64_t{rk & 0xFFFFFFFCu} << 32;
    std::memcpy(&value, &bits, sizeof value);
  }
  return (rk & 0x1) ? value / 100 : value;
}

// The constructor decodes everything a cell may refer to (sheet list, date system, shared strings,
// styles); read_sheet then only looks things up. Each call reads its sheet part anew, so a sheet
// can be read more than once, as WorkbookSource does for long or unordered ones.
class XlsbWorkbook : public WorkbookReader {
 public:
  XlsbWorkbook(const std::filesystem::path& path, TextStore& text) : zip_(path), text_(text) {
    const std::string workbook_part = office_document_part(zip_, "xl/workbook.bin");
    const std::optional<std::string> workbook = zip_.read_entry(workbook_part);
    // The suffix test keeps the XML main part of an xlsx package from being parsed as binary
    // records.
    if (!workbook || !workbook_part.ends_with(".bin")) throw WorkbookError("xl/workbook.bin is missing");
    const std::vector<PartRelation> relations = read_relations(zip_, workbook_part);
    for_each_record(*workbook, [&](std::uint32_t type, std::string_view body) {
      Fields fields(body);
      if (type == kWorkbookProperties) {
        date_1904_ = (fields.u32() & 0x1) != 0;
      } else if (type == kSheetBundle) {
        fields.u32();  // visibility
        fields.u32();  // tab id
        // The id precedes the name in the record, so it is read in its own statement: two reads
        // inside one argument list would have no fixed order.
        const std::string id = fields.wide_string();
        sheets_.push_back(related_sheet(fields.wide_string(), id, relations));
      }
    });
    read_workbook_side_parts(
        zip_, relations, [this](const std::string& path) { read_shared_strings(read_part(path)); },
        [this](const std::string& path) { read_styles(read_part(path)); });
  }

  std::vector<std::string> sheet_names() const override { return sheet_part_names(sheets_); }

  void read_sheet(std::size_t index, SheetCells& cells) override {
    const std::string stream = read_sheet_part(zip_, sheets_, index);
    std::uint32_t row = 0;
    std::uint32_t next_column = 0;
    for_each_record(stream, [&](std::uint32_t type, std::string_view body) {
      Fields fields(body);
      if (type == kRowHeader) {
        row = fields.u32();
        // Short cells count from the row's start, so the count must not carry over from the
        // previous row.
        next_column = 0;
        return;
      }
      const bool short_cell = type >= kShortBlank && type <= kShortSharedString;
      // What passes is 0x01 to 0x12 and 0x3E; the row header has already returned above.
      if (!short_cell && type > kFormulaError && type != kCellRichString) return;
      const std::uint32_t column = short_cell ? next_column : fields.u32();
      // The style index is the low 24 bits; the top byte is not part of it.
      const std::uint32_t style = fields.u32() & 0xFFFFFF;
      // Blank cells advance the column too, although add_cell stores nothing for them. After a
      // full cell at column 3, a short one lands at 4.
      next_column = column + 1;
      // A short cell is its full twin without the column.
      add_cell(short_cell ? type - kShortBlank + kCellBlank : type, fields, row, column, style, cells);
    });
  }

 private:
  // `fields` must stand just past the style. Only the cached value of a formula record is read,
  // and the formula after it is left alone.
  void add_cell(std::uint32_t type, Fields& fields, std::uint32_t row, std::uint32_t column, std::uint32_t style,
                SheetCells& cells) const {
    const auto number_cell = [&](double number) {
      return number_under_style(number, style, date_styles_, date_1904_);
    };
    switch (type) {
      case kCellRk: cells.add(row, column, number_cell(rk_number(fields.u32()))); return;
      case kCellReal:
      case kFormulaNumber: cells.add(row, column, number_cell(fields.f64())); return;
      case kCellError:
      case kFormulaError: cells.add(row, column, WorkbookCell{.kind = CellKind::kError}); return;
      case kCellBool:
      case kFormulaBool: cells.add(row, column, WorkbookCell{.kind = CellKind::kBoolean, .boolean = fields.u8() != 0}); return;
      case kCellSharedString: {
        const std::uint32_t index = fields.u32();
        const std::string_view shared = shared_strings_.at(index, std::to_string(index));
        // The view points into the shared string table rather than this record, hence kKept; the
        // strings decoded below are locals that end with the call.
        cells.add(row, column, WorkbookCell{.kind = CellKind::kText, .text = shared}, CellText::kKept);
        return;
      }
      // A rich string has a flags byte before its text; once that is read, the layout matches a
      // plain string.
      case kCellRichString: fields.u8(); [[fallthrough]];
      case kCellString:
      case kFormulaString: {
        const std::string text = fields.wide_string();
        cells.add(row, column, WorkbookCell{.kind = CellKind::kText, .text = text});
        return;
      }
      default: return;
    }
  }

  std::string read_part(const std::string& path) const {
    std::optional<std::string> content = zip_.read_entry(path);
    if (!content) throw WorkbookError(fmt::format("{} is missing", path));
    return std::move(*content);
  }

  void read_shared_strings(std::string_view stream) {
    for_each_record(stream, [&](std::uint32_t type, std::string_view body) {
      // Cells refer to strings by position, so each item must be added, even an empty one.
      if (type != kSharedStringItem) return;
      Fields fields(body);
      fields.u8();  // rich-text and phonetic flags
      shared_strings_.add(fields.wide_string());
    });
  }

  void read_styles(std::string_view stream) {
    std::unordered_set<std::uint32_t> custom_dates;
    std::vector<std::uint32_t> cell_formats;
    // BrtXF records also occur in the list of named cell styles. Counting those would shift the
    // indexes that cells use.
    bool in_cell_formats = false;
    for_each_record(stream, [&](std::uint32_t type, std::string_view body) {
      Fields fields(body);
      if (type == kNumberFormat) {
        const std::uint16_t id = fields.u16();
        if (is_date_format_code(fields.wide_string())) custom_dates.insert(id);
      } else if (type == kBeginCellFormats) {
        in_cell_formats = true;
      } else if (type == kEndCellFormats) {
        in_cell_formats = false;
      } else if (type == kCellFormat && in_cell_formats) {
        fields.u16();  // parent
        cell_formats.push_back(fields.u16());
      }
    });
    // Resolved after the whole part is read, so it does not matter whether number formats come
    // before the cell formats that use them.
    const std::vector<bool> date_styles = date_styles_of(cell_formats, custom_dates);
    date_styles_.insert(date_styles_.end(), date_styles.begin(), date_styles.end());
  }

  ZipArchive zip_;
  TextStore& text_;
  bool date_1904_ = false;
  std::vector<SheetPart> sheets_{};
  // Built from text_, which must therefore stay declared above it.
  SharedStrings shared_strings_{text_};
  std::vector<bool> date_styles_{};                 // by cell format index
};

}  // namespace

std::unique_ptr<WorkbookReader> open_xlsb_workbook(const std::filesystem::path& path, TextStore& text) {
  return std::make_unique<XlsbWorkbook>(path, text);
}

}  // namespace quorvel::import_files
