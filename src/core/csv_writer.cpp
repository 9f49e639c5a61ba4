/*
 * Gathers CSV text in a string and passes it to the stream whenever it has grown to 8192 bytes.
 * `write_field` adds separators and quotes, `end_record` checks the field count and closes the
 * line, and the stream's state is tested only in `flush`.
 */
#include "core/csv_writer.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/app_error.hpp"

namespace quorvel::core {
namespace {

constexpr std::size_t kWriteBufferBytes = 8192;

}  // namespace

CsvWriter::CsvWriter(std::ostream& output, char delimiter)
    : output_(output), delimiter_(delimiter) {
  // The cast to unsigned char matters wherever char is signed: a UTF-8 byte such as 0xC3 would
  // otherwise be a negative index.
  for (const char c : {delimiter, '"', '\n', '\r'}) needs_quotes_[static_cast<unsigned char>(c)] = true;
  // The size is tested after appending, so the buffer runs past the threshold; the double room
  // takes that without growing unless a field is long.
  buffer_.reserve(kWriteBufferBytes * 2);
}

CsvWriter::~CsvWriter() {
  try {
    write_buffer();
  } catch (...) {
    // A destructor never throws; `flush()` reports the failure instead.
  }
}

void CsvWriter::write_field(std::string_view field) {
  // The separator goes before each field but the first, so none has to be removed at the record's
  // end.
  if (fields_in_record_ > 0) buffer_.push_back(delimiter_);
  ++fields_in_record_;
  if (!field.empty()) record_has_text_ = true;
  // A line of `\.` alone ends the data of PostgreSQL's COPY, whose CSV
  // reader would drop every record after it; quoted, it is a value.
  const bool quoted =
      field == "\\." ||
      std::any_of(field.begin(), field.end(), [&](char c) { return needs_quotes_[static_cast<unsigned char>(c)]; });
  if (!quoted) {
    buffer_.append(field);
  } else {
    buffer_.push_back('"');
    for (const char c : field) {
      // `a"b` comes out as `"a""b"`.
      if (c == '"') buffer_.push_back('"');
      buffer_.push_back(c);
    }
    buffer_.push_back('"');
  }
  if (buffer_.size() >= kWriteBufferBytes) write_buffer();
}

void CsvWriter::end_record() {
  if (first_record_done_ && fields_in_record_ != first_field_count_) {
    throw AppError::store(fmt::format("CSV error: found a record with {} fields, but the first record has {} fields",
                                      fields_in_record_, first_field_count_));
  }
  if (!first_record_done_) {
    first_record_done_ = true;
    first_field_count_ = fields_in_record_;
  }
  if (fields_in_record_ == 1 && !record_has_text_) buffer_.append("\"\"");
  buffer_.push_back('\n');
  fields_in_record_ = 0;
  record_has_text_ = false;
  if (buffer_.size() >= kWriteBufferBytes) write_buffer();
}

void CsvWriter::write_buffer() {
  if (buffer_.empty()) return;
  output_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
  buffer_.clear();
}

void CsvWriter::flush() {
  write_buffer();
  output_.flush();
  if (!output_) throw AppError::store("the CSV file could not be written");
}

}  // namespace quorvel::core
