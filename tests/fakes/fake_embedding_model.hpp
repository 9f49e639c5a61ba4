#pragma once
// A stand-in for the embedding runner in the model slot: it keeps the inputs
// of every call and answers each text with a one-value vector numbering the
// texts it has seen (0, 1, 2, ...), so order and batching show in the
// result. Knobs: fail a given call, or run a hook during a given call (to
// change the index while vectors are being computed). Put it into a test's
// own state with `lock_embedder(state).slot.model = ...`; the record
// outlives the fake.

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "schema_index/schema_index_state.hpp"

namespace quorvel::testing {

struct FakeEmbeddingRecord {
  std::mutex mutex;  // guards the fields below
  std::vector<std::vector<std::string>> calls{};
  std::size_t fail_call = SIZE_MAX;  // 0-based call that throws
  std::size_t hook_call = SIZE_MAX;  // 0-based call that runs `hook` first
  std::function<void()> hook{};
  float next_value = 0;
};

class FakeEmbeddingModel final : public schema_index::EmbeddingModel {
 public:
  explicit FakeEmbeddingModel(std::shared_ptr<FakeEmbeddingRecord> record) : record_(std::move(record)) {}

  std::vector<std::vector<float>> embed(const std::vector<std::string>& texts) override {
    std::function<void()> hook;
    std::size_t call = 0;
    {
      std::lock_guard lock(record_->mutex);
      call = record_->calls.size();
      record_->calls.push_back(texts);
      if (call == record_->hook_call) hook = record_->hook;
    }
    if (hook) hook();
    std::lock_guard lock(record_->mutex);
    if (call == record_->fail_call) throw std::runtime_error("fake runner failure");
    std::vector<std::vector<float>> vectors;
    for (std::size_t i = 0; i < texts.size(); ++i) vectors.push_back({record_->next_value++});
    return vectors;
  }

 private:
  std::shared_ptr<FakeEmbeddingRecord> record_;
};

}  // namespace quorvel::testing
