#pragma once
// One table read from a source file (a delimited text file or one sheet of a
// workbook), held in memory until it is loaded into the new SQLite file.
// Cells are views into text the table owns, so a large file costs a few times
// its size rather than one string per cell. Reading is in the readers.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "import_files/large_buffer.hpp"

namespace quorvel::import_files {

// One cell: a view into the owning table's text, or NULL, which is the view
// without an address. A present value is never empty, since blank cells are
// NULL by the time they are stored.
using CellValue = std::string_view;

inline bool is_null(CellValue value) { return value.data() == nullptr; }

// The SQLite type a column of source texts is given (column_kinds.hpp).
enum class ColumnKind { kInteger, kReal, kDecimalComma, kDate, kDateTime, kText };

// Takes one row of a table, valid for the call.
using RowVisitor = std::function<void(std::span<const CellValue>)>;

// Owns the bytes that cells point into. Nothing it hands out moves or dies
// before it does. Not thread-safe.
class TextStore {
 public:
  // Keeps `text` (typically a whole decoded file); the reference stays valid
  // as long as the store, and the caller may rewrite the bytes in place.
  std::string& keep(std::string text);
  // Copies `text` into the store; small texts share blocks.
  std::string_view copy(std::string_view text);
  // Uninitialised bytes for a whole file, owned by the store.
  std::span<char> allocate(std::size_t bytes);
  // Forgets every text handed out, whose views end here, keeping one block
  // to fill again: for texts that live only while one row is put together.
  void clear();

 private:
  struct LargeFree {
    std::size_t bytes = 0;
    void operator()(char* memory) const noexcept { free_large(memory, bytes); }
  };
  std::vector<std::unique_ptr<char, LargeFree>> large_{};
  std::vector<std::unique_ptr<std::string>> adopted_{};
  std::vector<std::unique_ptr<char[]>> blocks_{};
  std::size_t block_used_ = 0;
  std::size_t block_size_ = 0;
};

struct SourceTable {
  // Base name of the future SQLite table, before it is cleaned.
  std::string name{};
  // The label shown to the user and used in messages.
  std::string source{};
  std::vector<std::string> header{};
  // Every row's cells, one row after the other; rows may differ in length.
  std::vector<CellValue, LargeAllocator<CellValue>> cells{};
  // Where each row ends in `cells`.
  std::vector<std::size_t, LargeAllocator<std::size_t>> row_ends{};
  std::shared_ptr<TextStore> text = std::make_shared<TextStore>();
  // Texts the table shares with the other sheets of its workbook (an xlsx
  // string table), when it has any.
  std::shared_ptr<const TextStore> shared_text{};

  // A workbook sheet whose rows come in order is not held in `cells`: its
  // first read counted its rows and inferred its column kinds, and
  // `read_rows` hands each row after the header, all as wide as the
  // header, in order, from the bytes that read kept or from a second read.
  // It throws WorkbookError when the sheet cannot be read again, and is
  // valid while the source file that handed the table out is.
  std::function<void(const RowVisitor&)> read_rows{};
  std::size_t read_row_count = 0;
  std::vector<ColumnKind> read_kinds{};

  std::size_t row_count() const { return read_rows ? read_row_count : row_ends.size(); }
  // Only of a table held in `cells`.
  std::span<const CellValue> row(std::size_t index) const {
    const std::size_t begin = index == 0 ? 0 : row_ends[index - 1];
    return std::span<const CellValue>(cells).subspan(begin, row_ends[index] - begin);
  }
  void end_row() { row_ends.push_back(cells.size()); }
  // Every row after the header, held or read again.
  void each_row(const RowVisitor& visit) const;
};

// The tables of one source file, handed out one at a time so that only the
// one being loaded is in memory: a text file's one table was read when the
// file was opened, a workbook's sheets are read as they are asked for.
class SourceFile {
 public:
  virtual ~SourceFile() = default;
  // Hands each table to `take`, in order, and drops it afterwards; a sheet
  // that is empty or cannot be read appends its warning instead.
  virtual void each_table(std::vector<std::string>& warnings, const std::function<void(SourceTable&)>& take) = 0;
};

// The last component of `path` as text (invalid bytes replaced), or the whole
// path when it has none.
std::string source_display_name(const std::filesystem::path& path);

// The file name without its last extension as text, or "data" when the path
// has no file name.
std::string source_base_name(const std::filesystem::path& path);

// Text from bytes that may not be UTF-8: invalid sequences become U+FFFD.
std::string text_with_replacements(std::string_view bytes);

}  // namespace quorvel::import_files
