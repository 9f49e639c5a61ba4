#pragma once
// A pull reader over JSON text that knows where it stands, for file formats
// whose errors must name a line and column and whose readers skip large
// members without building them. Records and lists are read through
// json_text_codec.hpp; this is the token level.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::core {

class JsonTextReader {
 public:
  enum class Token { kNull, kBoolean, kNumber, kString, kArray, kObject };

  explicit JsonTextReader(std::string_view text) : text_(text) {}

  // The kind of the next value, after white space. Throws JsonReadError
  // when no value starts there.
  Token peek();

  void read_null();
  bool read_boolean();
  std::string read_string();
  // The literal text of a number, checked against the JSON grammar.
  std::string_view read_number();

  // Objects: begin_object, then next_key until it returns false; the value
  // of each key is read (or skipped) before the next call.
  void begin_object();
  bool next_key(std::string& key);
  // Arrays: begin_array, then next_element until it returns false.
  void begin_array();
  bool next_element();

  void skip_value();
  // Throws unless only white space is left.
  void finish();

  // The byte offset just past what has been read.
  std::size_t offset() const { return pos_; }

  // "{message} at line {line} column {column}" for where reading stopped.
  std::string with_position(std::string_view message) const;

 private:
  void skip_white_space();
  [[noreturn]] void fail(std::string_view message) const;
  char next_char();
  void expect_literal(std::string_view literal);
  void enter_container();
  bool close_or_separate(char closing);
  void append_escape(std::string& out);
  unsigned read_hex4();

  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<bool> first_in_container_{};
};

}  // namespace quorvel::core
