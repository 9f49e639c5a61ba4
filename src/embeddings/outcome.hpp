#pragma once
// A value or the text of why there is none: how the embedding runner reports
// failures. The runner sits on a C library (ONNX Runtime) and is called from
// blocking tasks, so it returns its errors instead of throwing; the caller
// decides which AppError they become.

#include <optional>
#include <string>
#include <utility>

namespace quorvel::embeddings {

template <typename T>
class Outcome {
 public:
  static Outcome success(T value) { return Outcome(std::move(value), {}); }
  static Outcome failure(std::string error) { return Outcome(std::nullopt, std::move(error)); }

  bool ok() const { return value_.has_value(); }
  // Only when ok().
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  // Only when !ok(): one sentence, no trailing full stop, no secret.
  const std::string& error() const { return error_; }

 private:
  Outcome(std::optional<T> value, std::string error) : value_(std::move(value)), error_(std::move(error)) {}
  std::optional<T> value_;
  std::string error_;
};

}  // namespace quorvel::embeddings
