// The xls reader over libfreexl. FreeXL hands dates, date-times and times as
// texts, already counted in the workbook's date system (1900 or 1904); they
// are turned back into serials of the 1900 system so that every workbook
// format gives the same date texts. FreeXL reports booleans and error cells
// as integers (1 and 0, the error's number) and cannot tell them apart from
// numbers; docs/file_databases.md lists that.

#include <fmt/format.h>
#include <freexl.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "import_files/workbook_reader.hpp"

namespace quorvel::import_files {
namespace {

constexpr double kSecondsPerDay = 86'400;

std::string freexl_reason(int code) {
  switch (code) {
    case FREEXL_FILE_NOT_FOUND: return "the file does not exist or cannot be read";
    case FREEXL_INSUFFICIENT_MEMORY: return "not enough memory";
    case FREEXL_INVALID_CFBF_HEADER:
    case FREEXL_CFBF_INVALID_SIGNATURE: return "not an xls file";
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND: return "the file holds no workbook";
    case FREEXL_CRAFTED_FILE: return "the file is corrupt";
    default: return fmt::format("FreeXL error {}", code);
  }
}

// Days from 1899-12-30 to the date of a "YYYY-MM-DD" text, as a serial of
// the 1900 system (dates before 1900-03-01 one less, for the leap day that
// never was).
std::optional<double> date_serial(const char* text) {
  int year = 0;
  unsigned month = 0;
  unsigned day = 0;
  if (std::sscanf(text, "%d-%u-%u", &year, &month, &day) != 3) return std::nullopt;
  using namespace std::chrono;
  const year_month_day date{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
  if (!date.ok()) return std::nullopt;
  const auto days_since = (sys_days{date} - sys_days{1899y / December / 30}).count();
  return static_cast<double>(days_since < 61 ? days_since - 1 : days_since);
}

std::optional<double> time_fraction(const char* text) {
  unsigned hours = 0;
  unsigned minutes = 0;
  unsigned seconds = 0;
  if (std::sscanf(text, "%u:%u:%u", &hours, &minutes, &seconds) != 3) return std::nullopt;
  return (hours * 3600.0 + minutes * 60.0 + seconds) / kSecondsPerDay;
}

class XlsWorkbook : public WorkbookReader {
 public:
  explicit XlsWorkbook(const std::filesystem::path& path) {
    const int opened = freexl_open(path.c_str(), &handle_);
    if (opened != FREEXL_OK) {
      freexl_close(handle_);
      handle_ = nullptr;
      throw WorkbookError(freexl_reason(opened));
    }
    unsigned int sheet_count = 0;
    if (freexl_get_info(handle_, FREEXL_BIFF_SHEET_COUNT, &sheet_count) != FREEXL_OK) {
      freexl_close(handle_);
      throw WorkbookError("the workbook information cannot be read");
    }
    for (unsigned int i = 0; i < sheet_count; ++i) {
      const char* name = nullptr;
      const int got = freexl_get_worksheet_name(handle_, static_cast<unsigned short>(i), &name);
      names_.emplace_back(got == FREEXL_OK && name ? name : "");
    }
  }
  ~XlsWorkbook() override { freexl_close(handle_); }
  XlsWorkbook(const XlsWorkbook&) = delete;
  XlsWorkbook& operator=(const XlsWorkbook&) = delete;

  std::vector<std::string> sheet_names() const override { return names_; }

  void read_sheet(std::size_t index, SheetCells& cells) override {
    int code = freexl_select_active_worksheet(handle_, static_cast<unsigned short>(index));
    unsigned int rows = 0;
    unsigned short columns = 0;
    if (code == FREEXL_OK) code = freexl_worksheet_dimensions(handle_, &rows, &columns);
    if (code != FREEXL_OK) throw WorkbookError(freexl_reason(code));
    for (unsigned int row = 0; row < rows; ++row) {
      for (unsigned short column = 0; column < columns; ++column) {
        FreeXL_CellValue value;
        code = freexl_get_cell_value(handle_, row, column, &value);
        if (code != FREEXL_OK) throw WorkbookError(freexl_reason(code));
        cells.add(row, column, to_cell(value));
      }
    }
  }

 private:
  static WorkbookCell to_cell(const FreeXL_CellValue& value) {
    switch (value.type) {
      case FREEXL_CELL_INT: return WorkbookCell{.kind = CellKind::kInteger, .integer = value.value.int_value};
      case FREEXL_CELL_DOUBLE: return WorkbookCell{.kind = CellKind::kFloat, .number = value.value.double_value};
      case FREEXL_CELL_TEXT:
      case FREEXL_CELL_SST_TEXT: return WorkbookCell{.kind = CellKind::kText, .text = value.value.text_value};
      case FREEXL_CELL_DATE:
      case FREEXL_CELL_DATETIME: {
        const std::optional<double> day = date_serial(value.value.text_value);
        if (!day) return WorkbookCell{.kind = CellKind::kError};
        const char* time = std::strchr(value.value.text_value, ' ');
        const double fraction = time ? time_fraction(time + 1).value_or(0) : 0;
        return WorkbookCell{.kind = CellKind::kDateTime, .number = *day + fraction};
      }
      case FREEXL_CELL_TIME: {
        // A time alone is a serial below 1, shown on 1899-12-30.
        const std::optional<double> fraction = time_fraction(value.value.text_value);
        if (!fraction) return WorkbookCell{.kind = CellKind::kError};
        return WorkbookCell{.kind = CellKind::kDateTime, .number = *fraction};
      }
      default: return WorkbookCell{};
    }
  }

  const void* handle_ = nullptr;
  std::vector<std::string> names_{};
};

}  // namespace

std::unique_ptr<WorkbookReader> open_xls_workbook(const std::filesystem::path& path, TextStore&) {
  return std::make_unique<XlsWorkbook>(path);
}

}  // namespace quorvel::import_files
