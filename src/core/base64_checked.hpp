#pragma once
// Strict base64 decoding that says why a text was refused, for callers whose
// error texts carry the decoder's message (the vault's nonce, ciphertext and
// master key). `base64_decode` stays the quiet form.

#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvel::core {

// A refused base64 text. `what()` is one of "Invalid symbol {byte}, offset
// {offset}.", "Invalid input length: {length}", "Invalid last symbol {byte},
// offset {offset}." or "Invalid padding".
class Base64Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Decodes canonical, padded standard base64 (no blanks, no line breaks).
// Throws Base64Error.
std::string base64_decode_checked(std::string_view text);

}  // namespace quorvel::core
