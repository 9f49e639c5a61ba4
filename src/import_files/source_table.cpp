/*
 * Stores the text that table cells view, and walks table rows. TextStore packs small texts into
 * blocks and gives large ones a string of their own; neither moves as more is added, so views stay
 * valid until `clear` or the store's end. The helpers at the end turn file names into valid UTF-8.
 */
#include "import_files/source_table.hpp"

#include <algorithm>
#include <cstring>

#include "core/unicode_text.hpp"
#include "core/utf8_check.hpp"

namespace quorvel::import_files {
namespace {

constexpr std::size_t kBlockBytes = 64 * 1024;

// The length of the valid UTF-8 sequence at the start of `bytes`, or 0.
std::size_t valid_sequence_length(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  // Bytes 0x80 to 0xC1 cannot start a sequence, and those from 0xF5 would pass U+10FFFF.
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;
  if (length == 0 || length > bytes.size()) return 0;
  return core::is_valid_utf8(bytes.substr(0, length)) ? length : 0;
}

}  // namespace

std::string& TextStore::keep(std::string text) {
  // Held by pointer, so the string keeps its address when the vector grows.
  adopted_.push_back(std::make_unique<std::string>(std::move(text)));
  return *adopted_.back();
}

std::span<char> TextStore::allocate(std::size_t bytes) {
  large_.emplace_back(static_cast<char*>(allocate_large(bytes)), LargeFree{bytes});
  return std::span<char>(large_.back().get(), bytes);
}

void TextStore::clear() {
  large_.clear();
  adopted_.clear();
  // One block is kept for reuse, so a store cleared after each row need not allocate again.
  // Earlier views are invalid from here.
  if (blocks_.size() > 1) blocks_.resize(1);
  block_used_ = 0;
}

std::string_view TextStore::copy(std::string_view text) {
  // Texts over 16 KiB go elsewhere, so starting a new block leaves less than a quarter of the old
  // one unused.
  if (text.size() > kBlockBytes / 4) return keep(std::string(text));
  if (blocks_.empty() || block_used_ + text.size() > block_size_) {
    blocks_.push_back(std::make_unique<char[]>(kBlockBytes));
    block_used_ = 0;
    block_size_ = kBlockBytes;
  }
  char* at = blocks_.back().get() + block_used_;
  std::memcpy(at, text.data(), text.size());
  block_used_ += text.size();
  return std::string_view(at, text.size());
}

void SourceTable::each_row(const RowVisitor& visit) const {
  if (read_rows) {
    read_rows(visit);
    return;
  }
  for (std::size_t r = 0; r < row_count(); ++r) visit(row(r));
}

std::string text_with_replacements(std::string_view bytes) {
  if (core::is_valid_utf8(bytes)) return std::string(bytes);
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = valid_sequence_length(bytes.substr(i));
    if (length == 0) {
      core::append_utf8(text, U'\uFFFD');
      // Moving on by one byte means a three-byte sequence cut after its second byte becomes two
      // replacement characters.
      ++i;
    } else {
      text.append(bytes.substr(i, length));
      i += length;
    }
  }
  return text;
}

std::string source_display_name(const std::filesystem::path& path) {
  const std::filesystem::path name = path.filename();
  return text_with_replacements(name.empty() ? path.native() : name.native());
}

std::string source_base_name(const std::filesystem::path& path) {
  if (path.filename().empty()) return "data";
  return text_with_replacements(path.stem().native());
}

}  // namespace quorvel::import_files
