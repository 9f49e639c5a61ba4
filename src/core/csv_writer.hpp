#pragma once
// Writing CSV text (RFC 4180 with any one-byte delimiter): a field is quoted
// only when it holds the delimiter, a quote, LF or CR, or is `\.` (alone on
// a line it ends PostgreSQL's COPY data; psql quotes it too); quotes inside
// are doubled; every record ends with LF; UTF-8 as given, no byte-order mark.
// Shared by the data export and any other CSV output.

#include <array>
#include <ostream>
#include <string>
#include <string_view>

namespace quorvel::core {

// Writes records field by field to a stream it does not own, through an
// 8 KiB buffer of its own. Every record must have as many fields as the
// first. Not thread-safe.
class CsvWriter {
 public:
  explicit CsvWriter(std::ostream& output, char delimiter = ',');
  // Flushes what is still buffered; a failure there is lost, so callers
  // call `flush()` first.
  ~CsvWriter();
  CsvWriter(const CsvWriter&) = delete;
  CsvWriter& operator=(const CsvWriter&) = delete;

  void write_field(std::string_view field);
  // Ends the record. A record of one empty field is written `""`, so that
  // its line is not empty (readers skip empty lines). Throws core::AppError
  // (Store) when the record has another field count than the first.
  void end_record();
  // Hands the buffer to the stream and flushes it. Throws core::AppError
  // (Store) when the stream failed.
  void flush();

 private:
  void write_buffer();

  std::ostream& output_;
  char delimiter_;
  // The bytes that make a field quoted, as a table: a search for any of a
  // set of characters tests each byte of the field against the whole set.
  std::array<bool, 256> needs_quotes_{};
  std::string buffer_;
  std::size_t fields_in_record_ = 0;
  bool record_has_text_ = false;
  std::size_t first_field_count_ = 0;
  bool first_record_done_ = false;
};

}  // namespace quorvel::core
