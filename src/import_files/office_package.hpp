#pragma once
// What the xlsx and xlsb readers share of an Office Open XML package: the
// workbook's main part and the relationships of a part, the sheet list with
// each sheet's part, the shared-strings and styles parts the workbook's
// relationships name, and the cell that a number becomes under a style.
// Reading the records inside the parts (XML or binary) is each reader's.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "import_files/source_table.hpp"
#include "import_files/workbook_cell.hpp"

namespace quorvel::import_files {

class ZipArchive;

// One entry of a relationships part: {id, type, resolved path}.
struct PartRelation {
  std::string id{};
  std::string type{};
  std::string path{};
};

// The relationships of `part` (its folder's "_rels/{name}.rels"); none when
// there is no such part. Throws WorkbookError when it is not well-formed.
std::vector<PartRelation> read_relations(const ZipArchive& zip, std::string_view part);
// The path of relation `id`; empty when there is none (the last one wins
// where an id repeats).
std::string relation_target(const std::vector<PartRelation>& relations, std::string_view id);

// The main part of the package ("xl/workbook.xml" or "xl/workbook.bin"
// when the package relations do not say otherwise).
std::string office_document_part(const ZipArchive& zip, std::string_view fallback);

// A workbook sheet: its name and the package part that holds it.
struct SheetPart {
  std::string name{};
  std::string path{};
};

// The sheet named `name` whose part is the target of relation
// `relation_id` (none: the sheet cannot be read).
SheetPart related_sheet(std::string name, std::string_view relation_id, const std::vector<PartRelation>& relations);

std::vector<std::string> sheet_part_names(const std::vector<SheetPart>& sheets);

// The path of sheet `index`'s part. Throws WorkbookError "the sheet has no
// part in the workbook".
const std::string& sheet_part_path(const std::vector<SheetPart>& sheets, std::size_t index);

// The whole content of sheet `index`'s part. Throws WorkbookError as
// sheet_part_path does, or "{path} is missing".
std::string read_sheet_part(const ZipArchive& zip, const std::vector<SheetPart>& sheets, std::size_t index);

// For each shared-strings and styles part that `relations` name and the
// package holds, calls the matching reader with the part's path.
using RelatedPartReader = std::function<void(const std::string& path)>;
void read_workbook_side_parts(const ZipArchive& zip, const std::vector<PartRelation>& relations,
                              const RelatedPartReader& shared_strings, const RelatedPartReader& styles);

// Whether each cell style shows a number as a date: by the number format id
// of each style in order, with `custom_dates` the workbook's own date
// formats.
std::vector<bool> date_styles_of(const std::vector<std::uint32_t>& style_formats,
                                 const std::unordered_set<std::uint32_t>& custom_dates);

// A number cell under style `style`: a date when that style is one.
WorkbookCell number_under_style(double number, std::uint32_t style, const std::vector<bool>& date_styles,
                                bool date_1904);

// A workbook's shared-string table, compact (its texts one after the other
// in one string the workbook's store keeps, and where each ends: 4 bytes a
// string), and bounded: no sheet can use more than kMaxSheetCells strings,
// so a table of more is refused, however small its part. QUORVEL_INPUT_LIMITS
// may lower that bound as "sharedStrings" (core/input_limits.hpp).
class SharedStrings {
 public:
  explicit SharedStrings(TextStore& store);
  // Throws WorkbookError past its bound (kMaxSheetCells strings or fewer).
  void add(std::string_view text);
  // Shared string `index`, valid while the store lives once every string
  // was added. Throws WorkbookError "shared string {as_written} is
  // missing", with the index as the part wrote it.
  std::string_view at(std::uint64_t index, std::string_view as_written) const;

 private:
  std::string& text_;
  std::vector<std::uint32_t> ends_{};
  std::size_t max_count_;
};

}  // namespace quorvel::import_files
