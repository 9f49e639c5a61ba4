/*
 * Parses CSV in two ways: a reader that pulls records from a stream through a refillable buffer,
 * and a splitter that rewrites a whole text in place and hands views to a sink. The two loops
 * apply the same quoting and line-end rules separately, so a change to the grammar belongs in
 * both. Apart from the byte-order mark, the reader consumes its input through `next_byte`, whose
 * offset serves both the error messages and the bound on a record's size.
 */
#include "core/csv_reader.hpp"

#include <fmt/format.h>

#include <string_view>

#include "core/app_error.hpp"
#include "core/input_limits.hpp"
#include "core/utf8_check.hpp"

namespace quorvel::core {
namespace {

constexpr std::size_t kReadBufferBytes = 8192;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

CsvReader::CsvReader(std::istream& input, CsvReadOptions options)
    : input_(input), options_(options), max_record_bytes_(input_limit("csvRecordBytes", kMaxCsvRecordBytes)) {}

// Looks at the next byte without consuming it and refills only a used-up buffer, so a CR that ends
// one buffer still sees the LF that starts the next.
int CsvReader::peek_byte() {
  if (buffer_pos_ == buffer_.size()) {
    if (!input_.good()) {
      if (input_.bad()) fail("the file could not be read");
      return -1;
    }
    buffer_.resize(kReadBufferBytes);
    input_.read(buffer_.data(), static_cast<std::streamsize>(kReadBufferBytes));
    if (input_.bad()) fail("the file could not be read");
    // A short last read sets the stream's fail bit yet delivers bytes, so `gcount` decides what is
    // kept; the next refill finds the stream no longer good and reports the end.
    buffer_.resize(static_cast<std::size_t>(input_.gcount()));
    buffer_pos_ = 0;
    if (buffer_.empty()) return -1;
  }
  // The cast keeps a byte such as 0xFF at 255, apart from the -1 that means the end.
  return static_cast<unsigned char>(buffer_[buffer_pos_]);
}

int CsvReader::next_byte() {
  const int byte = peek_byte();
  if (byte < 0) return byte;
  ++buffer_pos_;
  ++byte_offset_;
  return byte;
}

int CsvReader::next_record_byte() {
  // Tested before the read, line end included: with a bound of 4, `abc` and LF pass, while `abcd`
  // and LF fail on the fifth read.
  if (byte_offset_ - record_byte_ >= max_record_bytes_) {
    fail(fmt::format("the record is longer than {} bytes", max_record_bytes_));
  }
  return next_byte();
}

void CsvReader::fail(const std::string& what) const {
  // `record_number_` counts finished records, so the one being read is the next number.
  throw AppError::store(
      fmt::format("CSV error: record {} (line {}, byte {}): {}", record_number_ + 1, record_line_, record_byte_, what));
}

bool CsvReader::next_record(std::vector<std::string>& fields) {
  if (!started_) {
    started_ = true;
    // A stream fills the first buffer unless it ends sooner, so a mark at
    // the start is wholly inside it.
    if (peek_byte() >= 0 && std::string_view(buffer_).substr(0, kByteOrderMark.size()) == kByteOrderMark) {
      buffer_pos_ = kByteOrderMark.size();
      byte_offset_ = kByteOrderMark.size();
    }
  }
  // Blank lines between records are not records.
  for (int byte = peek_byte(); byte == '\n' || byte == '\r'; byte = peek_byte()) {
    next_byte();
    // A CR followed by LF is not counted here; the LF counts on the next turn, so the pair makes
    // one line.
    if (byte == '\n' || peek_byte() != '\n') ++line_;
  }
  if (peek_byte() < 0) return false;

  // The record's place is fixed after the blank lines, so errors name its first byte and the size
  // bound counts from there.
  record_line_ = line_;
  record_byte_ = byte_offset_;
  fields.clear();
  fields.emplace_back();
  const auto delimiter = static_cast<unsigned char>(options_.delimiter);
  bool at_field_start = true;
  for (;;) {
    int byte = next_record_byte();
    if (byte < 0) break;
    if (byte == '\r' || byte == '\n') {
      if (byte == '\r' && peek_byte() == '\n') next_record_byte();
      ++line_;
      break;
    }
    if (byte == delimiter) {
      if (fields.size() == kMaxCsvRecordFields) {
        fail(fmt::format("the record has more than {} fields", kMaxCsvRecordFields));
      }
      fields.emplace_back();
      at_field_start = true;
      continue;
    }
    // A quote opens a quoted field only as the field's first byte. For `"a""b"c` the doubled quote
    // adds one quote, the quote before `c` closes, and `c` is appended as plain text: `a"bc`.
    if (byte == '"' && at_field_start) {
      std::string& field = fields.back();
      for (;;) {
        byte = next_record_byte();
        if (byte < 0) fail("the input ends inside a quoted field");
        if (byte == '"') {
          if (peek_byte() != '"') break;
          next_record_byte();
        } else if (byte == '\n' || (byte == '\r' && peek_byte() != '\n')) {
          ++line_;
        }
        field.push_back(static_cast<char>(byte));
      }
      at_field_start = false;
      continue;
    }
    // Text after a closing quote, and a quote inside an unquoted field, are
    // kept as written.
    fields.back().push_back(static_cast<char>(byte));
    at_field_start = false;
  }

  for (std::size_t i = 0; i < fields.size() && !options_.fields_may_be_bytes; ++i) {
    if (!is_valid_utf8(fields[i])) fail(fmt::format("field {} is not valid UTF-8", i + 1));
  }
  if (options_.equal_field_counts) {
    if (record_number_ == 0) {
      first_field_count_ = fields.size();
    } else if (fields.size() != first_field_count_) {
      fail(fmt::format("found a record with {} fields, but the first record has {} fields", fields.size(),
                       first_field_count_));
    }
  }
  // Counted only once the checks have passed, so a refused record never becomes the one last
  // returned.
  ++record_number_;
  return true;
}

void split_csv_in_place(std::span<char> text, char delimiter, CsvFieldSink& sink) {
  char* const bytes = text.data();
  const std::size_t size = text.size();
  std::size_t read = 0;
  std::uint64_t line = 1;
  std::uint64_t record = 0;
  while (read < size) {
    // Blank lines between records are not records.
    if (bytes[read] == '\n' || bytes[read] == '\r') {
      if (bytes[read] == '\n' || read + 1 == size || bytes[read + 1] != '\n') ++line;
      ++read;
      continue;
    }
    const std::uint64_t record_line = line;
    const std::size_t record_byte = read;
    // Counted at the start of the record, so the error below uses the number without adding one.
    ++record;
    // A field's unescaped bytes are written from `write`, which never passes
    // `read`, so earlier fields are never overwritten.
    std::size_t field_start = read;
    std::size_t write = read;
    bool at_field_start = true;
    while (read < size) {
      const char byte = bytes[read++];
      if (byte == '\r' || byte == '\n') {
        if (byte == '\r' && read < size && bytes[read] == '\n') ++read;
        ++line;
        break;
      }
      if (byte == delimiter) {
        sink.field(std::string_view(bytes + field_start, write - field_start));
        field_start = read;
        write = read;
        at_field_start = true;
        continue;
      }
      if (byte == '"' && at_field_start) {
        for (;;) {
          if (read == size) {
            // Earlier fields of this record have already reached the sink, without an
            // `end_record`.
            throw AppError::store(fmt::format("CSV error: record {} (line {}, byte {}): the input ends inside a quoted field",
                                              record, record_line, record_byte));
          }
          const char quoted = bytes[read++];
          if (quoted == '"') {
            if (read == size || bytes[read] != '"') break;
            ++read;
          } else if (quoted == '\n' || (quoted == '\r' && (read == size || bytes[read] != '\n'))) {
            ++line;
          }
          // In `"a""b",` the bytes a, quote and b move to places 0 to 2 while `read` goes on to 6,
          // and the view covers those three.
          bytes[write++] = quoted;
        }
        at_field_start = false;
        continue;
      }
      bytes[write++] = byte;
      at_field_start = false;
    }
    // Reached after a line end and at the end of the text alike, so a last record without a line
    // end is handed over too.
    sink.field(std::string_view(bytes + field_start, write - field_start));
    sink.end_record();
  }
}

}  // namespace quorvel::core
