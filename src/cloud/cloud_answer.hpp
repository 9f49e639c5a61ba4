#pragma once
// Reading a cloud answer's text by the cloud client's rules: anything the
// reader refuses is Store "cloud json: {}; body={}" quoting the text as
// cloud_json_error does (a few hundred bytes at most).
// Include in .cpp files only (brings in the JSON library).

#include <string>

#include "cloud/cloud_client.hpp"
#include "core/json.hpp"

namespace quorvel::cloud {

// The text read into its record; members the record does not know are
// ignored.
template <typename T>
T read_cloud_answer(const std::string& text) {
  try {
    return core::read_json_text<T>(text);
  } catch (const core::JsonReadError& error) {
    throw cloud_json_error(error.what(), text);
  }
}

// The text as one JSON value of any kind, members in the order received.
inline core::Json parse_cloud_json(const std::string& text) {
  try {
    return core::parse_json(text);
  } catch (const core::JsonReadError& error) {
    throw cloud_json_error(error.what(), text);
  }
}

}  // namespace quorvel::cloud
