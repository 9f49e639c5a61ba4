/*
 * Reads a delimited text file into a SourceTable whose cells are views into the file's own bytes.
 * read_text_source loads the file into the table's TextStore, drops a byte-order mark, decodes the
 * text if it is not UTF-8, picks the delimiter and then lets the CSV splitter feed
 * SourceTableSink. That order matters: the splitter works in place on the buffer, so everything
 * that examines the raw text runs before it. The buffer must live as long as the cells, which is
 * why the table owns it.
 */
#include "import_files/text_source.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "core/app_error.hpp"
#include "core/csv_reader.hpp"
#include "core/unicode_text.hpp"
#include "core/utf8_check.hpp"
#include "import_files/windows_1252.hpp"

namespace quorvel::import_files {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::size_t kSampleLines = 8;
// The order settles ties in sniff_delimiter, where a later candidate must have a strictly higher
// count to win.
constexpr std::array<char, 4> kDelimiterCandidates = {',', ';', '\t', '|'};

// One read of the whole file into memory of its size, owned by `store`.
std::span<char> read_whole_file(const std::filesystem::path& path, const std::string& display_name,
                                TextStore& store) {
  // Opening at the end makes tellg return the file size, so the buffer is allocated once; seekg
  // then goes back to the start.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw core::AppError::store(fmt::format("{}: {}", display_name, std::strerror(errno)));
  const std::streamoff size = in.tellg();
  if (size < 0) throw core::AppError::store(fmt::format("{}: {}", display_name, std::strerror(errno)));
  const std::span<char> bytes = store.allocate(static_cast<std::size_t>(size));
  in.seekg(0);
  in.read(bytes.data(), size);
  // A file that yields fewer bytes than its measured size is an error, so uninitialised bytes at
  // the end of the buffer are never parsed.
  if (in.gcount() != size) throw core::AppError::store(fmt::format("{}: {}", display_name, std::strerror(errno)));
  return bytes;
}

// The first record becomes the header as written; later ones rows of
// trimmed values, left out when every value is NULL.
class SourceTableSink : public core::CsvFieldSink {
 public:
  // `line_count` bounds the rows, so the cell list grows once rather than
  // doubling (and briefly holding twice its size) as rows arrive.
  SourceTableSink(SourceTable& table, std::size_t line_count) : table_(table), line_count_(line_count) {}

  void field(std::string_view text) override {
    if (!header_done_) {
      table_.header.emplace_back(text);
      return;
    }
    const std::optional<std::string_view> value = csv_field_value(text);
    // NULL cells are stored too, so that later values keep their column position.
    table_.cells.push_back(value ? *value : CellValue{});
    if (value) row_has_value_ = true;
  }

  void end_record() override {
    if (!header_done_) {
      header_done_ = true;
      table_.row_ends.reserve(line_count_);
      // This only reserves memory: a count that is too low costs a reallocation and does not
      // change the result.
      table_.cells.reserve(line_count_ * table_.header.size());
      return;
    }
    if (row_has_value_) {
      table_.end_row();
    } else {
      // The cells of an all-NULL row were already appended, so they are cut back to the end of the
      // last kept row. With row ends 3 and 6, a record of three blanks grows the list to 9 and
      // this returns it to 6.
      const std::size_t row_start = table_.row_ends.empty() ? 0 : table_.row_ends.back();
      table_.cells.resize(row_start);
    }
    row_has_value_ = false;
  }

 private:
  SourceTable& table_;
  std::size_t line_count_ = 0;
  bool header_done_ = false;
  bool row_has_value_ = false;
};

}  // namespace

char sniff_delimiter(std::string_view text) {
  std::vector<std::string_view> sample;
  // At the last line `end` is the text size, so `start` becomes one more than that and the loop
  // stops.
  for (std::size_t start = 0; start <= text.size() && sample.size() < kSampleLines;) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!core::trim_unicode_white_space(line).empty()) sample.push_back(line);
    start = end + 1;
  }
  const auto count_in = [](std::string_view line, char delimiter) {
    return static_cast<std::size_t>(std::count(line.begin(), line.end(), delimiter));
  };

  char best = 0;
  std::size_t best_count = 0;
  for (const char candidate : kDelimiterCandidates) {
    // Without a sample line front() would be undefined; the second pass then finds no counts and
    // returns the comma.
    if (sample.empty()) break;
    const std::size_t first = count_in(sample.front(), candidate);
    // A character absent from the first line could otherwise pass as consistent with a count of 0.
    if (first == 0) continue;
    const bool consistent = std::all_of(sample.begin(), sample.end(),
                                        [&](std::string_view line) { return count_in(line, candidate) == first; });
    if (consistent && first > best_count) {
      best = candidate;
      best_count = first;
    }
  }
  if (best != 0) return best;

  // No candidate was regular, so totals decide: "a;b;c" followed by "1;2" has 2 and 1 semicolons,
  // and the semicolon wins with 3.
  best = ',';
  best_count = 0;
  for (const char candidate : kDelimiterCandidates) {
    std::size_t total = 0;
    for (const std::string_view line : sample) total += count_in(line, candidate);
    if (total > best_count) {
      best = candidate;
      best_count = total;
    }
  }
  return best;
}

// The result is a part of `field`, not a copy, so it stays valid only as long as the bytes behind
// it.
std::optional<std::string_view> csv_field_value(std::string_view field) {
  const std::string_view trimmed = core::trim_unicode_white_space(field);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

SourceTable read_text_source(const std::filesystem::path& path, bool tab_delimited,
                             std::vector<std::string>& warnings) {
  const std::string display_name = source_display_name(path);
  SourceTable table{.name = source_base_name(path), .source = display_name};
  // The table owns the text; the cells are views into it.
  std::span<char> text = read_whole_file(path, display_name, *table.text);
  // The mark would otherwise become part of the first header name.
  if (std::string_view(text.data(), text.size()).substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    text = text.subspan(kByteOrderMark.size());
  }
  if (!core::is_valid_utf8(std::string_view(text.data(), text.size()))) {
    // The decoded text needs an owner that outlives this function, so the store keeps it and
    // `text` now points there.
    std::string& decoded = table.text->keep(decode_windows_1252(std::string_view(text.data(), text.size())));
    text = std::span<char>(decoded);
    warnings.push_back(
        fmt::format("{} is not UTF-8: it was read as Windows-1252. Check accents and symbols.", display_name));
  }
  const char delimiter = tab_delimited ? '\t' : sniff_delimiter(std::string_view(text.data(), text.size()));

  // Lines end in LF or CR LF (a lone CR is rare); one more for a last line
  // without an ending.
  SourceTableSink sink(table, static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  try {
    core::split_csv_in_place(text, delimiter, sink);
  } catch (const core::AppError& error) {
    throw core::AppError::store(fmt::format("{}: {}", display_name, error.text()));
  }
  return table;
}

}  // namespace quorvel::import_files
