#pragma once
// Reading a cloud answer's text into its record by the cloud client's rules:
// anything the record reader refuses is Store "cloud json: {}; body={}" with
// the whole text. Include in .cpp files only (brings in the JSON library).

#include <string>

#include "cloud/cloud_client.hpp"
#include "core/json.hpp"

namespace quorvel::sync {

template <typename T>
T read_cloud_answer(const std::string& text) {
  try {
    return core::read_json_text<T>(text);
  } catch (const core::JsonReadError& error) {
    throw cloud::cloud_json_error(error.what(), text);
  }
}

}  // namespace quorvel::sync
