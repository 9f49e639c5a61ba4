#pragma once
// Reading CSV text record by record (RFC 4180 with any one-byte delimiter):
// quoted fields with doubled quotes, records ended by CR, LF or CRLF, fields
// kept exactly as written. Shared by the table import and the file databases;
// it has no notion of a header, which is the caller's business.

#include <cstdint>
#include <istream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::core {

// The most one record may hold, so that a file that never ends, or one line
// of gigabytes, fails with the record's place instead of taking all memory:
// its bytes as read, and its fields (each costs a string even when empty).
// QUORVEL_INPUT_LIMITS may lower the first as "csvRecordBytes"
// (core/input_limits.hpp).
inline constexpr std::uint64_t kMaxCsvRecordBytes = std::uint64_t{256} * 1024 * 1024;
inline constexpr std::size_t kMaxCsvRecordFields = 1024 * 1024;

struct CsvReadOptions {
  char delimiter = ',';
  // Every record must have as many fields as the first one read.
  bool equal_field_counts = true;
  // A field that is not UTF-8 is handed over as its bytes, for a caller
  // that can keep bytes as bytes; otherwise its record is refused.
  bool fields_may_be_bytes = false;
};

// Reads from a stream it does not own, through a buffer of 8 KiB, so only
// the current record is held. A UTF-8 byte-order mark at the very start is
// dropped. Lines with nothing on them are skipped (a record of one empty
// field is written `""`). Not thread-safe.
class CsvReader {
 public:
  CsvReader(std::istream& input, CsvReadOptions options);

  // Reads the next record into `fields` (replacing what was there); false
  // at the end of the input. Throws core::AppError (Store) naming the
  // record, its line and its byte offset when the record is not UTF-8
  // (unless the options allow bytes), has another field count than the
  // first record, ends inside a quoted field, passes its record bound
  // (kMaxCsvRecordBytes or lower) or kMaxCsvRecordFields, or the stream
  // fails.
  bool next_record(std::vector<std::string>& fields);

  // The 1-based number of the record last returned (0 before the first).
  std::uint64_t record_number() const { return record_number_; }

 private:
  // The next byte, or -1 at the end of the input.
  int next_byte();
  // next_byte within the current record, which may not pass the bound.
  int next_record_byte();
  int peek_byte();
  [[noreturn]] void fail(const std::string& what) const;

  std::istream& input_;
  CsvReadOptions options_;
  std::uint64_t max_record_bytes_;
  std::string buffer_;
  std::size_t buffer_pos_ = 0;
  std::uint64_t byte_offset_ = 0;  // of the next byte
  std::uint64_t line_ = 1;         // of the next byte
  std::uint64_t record_number_ = 0;
  std::uint64_t record_line_ = 1;
  std::uint64_t record_byte_ = 0;
  std::size_t first_field_count_ = 0;
  bool started_ = false;
};

// Receives the records of `split_csv_in_place`, field by field.
class CsvFieldSink {
 public:
  virtual ~CsvFieldSink() = default;
  virtual void field(std::string_view text) = 0;
  virtual void end_record() = 0;
};

// Splits `text`, held whole in memory, into records by the same rules as
// CsvReader, without its byte-order mark, UTF-8 and field-count checks (the
// caller has the whole text and decides). Quoted fields are unescaped in
// place, so every field handed to `sink` is a view into `text` and no field
// is copied; the views stay valid while `text` is neither changed nor freed,
// and `text` is left scrambled. Throws core::AppError (Store) naming the
// record, its line and its byte offset when the text ends inside a quoted
// field.
void split_csv_in_place(std::span<char> text, char delimiter, CsvFieldSink& sink);

}  // namespace quorvel::core
