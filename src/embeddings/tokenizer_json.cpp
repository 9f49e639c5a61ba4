/*
 * Builds a TokenizerConfig from the text of a tokenizer.json. The section structs mirror the parts
 * of the file that are used, and a record_description overload for each ties its members to JSON
 * keys. read_config goes through the components in turn, checks the type of each before reading
 * its fields, and throws Refused for what cannot be reproduced. read_tokenizer_json is the
 * boundary where Refused and standard exceptions become a failed Outcome.
 */
#include "embeddings/tokenizer_json.hpp"

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace quorvel::embeddings {
namespace {

// Just the `type` of a component, read first to decide whether and how the rest is read.
struct ComponentKind {
  std::string type{};
};
// The pointer parameter is never used; its type alone selects the overload, here and in the
// functions below.
constexpr auto record_description(const ComponentKind*) {
  return core::describe_record<ComponentKind>("ComponentKind", core::required("type", &ComponentKind::type));
}

struct BertNormalizerSection {
  bool clean_text = true;
  bool handle_chinese_chars = true;
  std::optional<bool> strip_accents{};  // none: follow `lowercase`
  bool lowercase = true;
};
constexpr auto record_description(const BertNormalizerSection*) {
  using S = BertNormalizerSection;
  return core::describe_record<S>("BertNormalizer", core::field("clean_text", &S::clean_text),
                                  core::field("handle_chinese_chars", &S::handle_chinese_chars),
                                  core::field("strip_accents", &S::strip_accents),
                                  core::field("lowercase", &S::lowercase));
}

struct WordPieceSection {
  // Read into an ordered map, then copied by read_config into the hash map of the config.
  std::map<std::string, std::int64_t> vocab{};
  std::string unk_token = "[UNK]";
  std::string continuing_subword_prefix = "##";
  std::size_t max_input_chars_per_word = 100;
};
constexpr auto record_description(const WordPieceSection*) {
  using S = WordPieceSection;
  return core::describe_record<S>("WordPiece", core::required("vocab", &S::vocab),
                                  core::field("unk_token", &S::unk_token),
                                  core::field("continuing_subword_prefix", &S::continuing_subword_prefix),
                                  core::field("max_input_chars_per_word", &S::max_input_chars_per_word));
}

// "TemplateProcessing": pieces of the single-sequence template and the ids
// of its special tokens.
struct TemplateRef {
  std::string id{};
  std::int64_t type_id = 0;
};
constexpr auto record_description(const TemplateRef*) {
  return core::describe_record<TemplateRef>("TemplateRef", core::required("id", &TemplateRef::id),
                                            core::field("type_id", &TemplateRef::type_id));
}
// A piece carries one of two keys, "SpecialToken" or "Sequence"; template_ids tells them apart by
// which optional is set.
struct TemplatePiece {
  std::optional<TemplateRef> special_token{};
  std::optional<TemplateRef> sequence{};
};
constexpr auto record_description(const TemplatePiece*) {
  return core::describe_record<TemplatePiece>("TemplatePiece",
                                              core::field("SpecialToken", &TemplatePiece::special_token),
                                              core::field("Sequence", &TemplatePiece::sequence));
}
struct SpecialTokenIds {
  // A list, as the format lets one special token stand for several ids; special_id accepts exactly
  // one.
  std::vector<std::int64_t> ids{};
};
constexpr auto record_description(const SpecialTokenIds*) {
  return core::describe_record<SpecialTokenIds>("SpecialToken", core::required("ids", &SpecialTokenIds::ids));
}
struct TemplateSection {
  std::vector<TemplatePiece> single{};
  std::map<std::string, SpecialTokenIds> special_tokens{};
};
constexpr auto record_description(const TemplateSection*) {
  return core::describe_record<TemplateSection>("TemplateProcessing",
                                                core::required("single", &TemplateSection::single),
                                                core::required("special_tokens", &TemplateSection::special_tokens));
}

// "BertProcessing": [token, id] pairs.
struct BertProcessingSection {
  // The text comes first and the id second; read_config uses only the id.
  std::pair<std::string, std::int64_t> sep{};
  std::pair<std::string, std::int64_t> cls{};
};
constexpr auto record_description(const BertProcessingSection*) {
  return core::describe_record<BertProcessingSection>("BertProcessing",
                                                      core::required("sep", &BertProcessingSection::sep),
                                                      core::required("cls", &BertProcessingSection::cls));
}

struct PaddingSection {
  std::int64_t pad_id = 0;
};
constexpr auto record_description(const PaddingSection*) {
  return core::describe_record<PaddingSection>("Padding", core::field("pad_id", &PaddingSection::pad_id));
}

// A refusal or a broken file, reported as the load error.
struct Refused {
  std::string message;
};

// Finds the member `key` and checks that its type is `wanted`. An absent member and a JSON null
// are refused alike. The result refers to the parsed JSON and is no copy, so it must not outlive
// `file`.
const core::Json& component(const core::Json& file, std::string_view key, std::string_view wanted) {
  const core::Json* value = core::find_member(file, key);
  if (value == nullptr || value->is_null()) {
    throw Refused{std::string(key) + " is missing (only " + std::string(wanted) + " is supported)"};
  }
  const std::string type = core::read_json_value<ComponentKind>(*value).type;
  if (type != wanted) {
    throw Refused{std::string(key) + " `" + type + "` is not supported (only " + std::string(wanted) + ")"};
  }
  return *value;
}

// Looks the id up in the template's own special_tokens, not in the vocabulary. No ids or several
// are refused, because the config holds a single number for each end of the sequence.
std::int64_t special_id(const TemplateSection& section, const TemplateRef& ref) {
  const auto found = section.special_tokens.find(ref.id);
  if (found == section.special_tokens.end() || found->second.ids.size() != 1) {
    throw Refused{"post_processor special token `" + ref.id + "` has no single id"};
  }
  return found->second.ids.front();
}

// Only the BERT shape "[CLS] $A [SEP]" of one sequence is reproduced.
std::pair<std::int64_t, std::int64_t> template_ids(const TemplateSection& section) {
  const auto& single = section.single;
  // The size is tested before the indexing and `sequence` before it is dereferenced, so the order
  // of the conditions matters. The outer tokens are taken by position, whatever their names: the
  // first gives the [CLS] id and the third the [SEP] id.
  const bool bert_shape = single.size() == 3 && single[0].special_token && single[1].sequence &&
                          single[1].sequence->id == "A" && single[2].special_token;
  if (!bert_shape) throw Refused{"post_processor template is not [CLS] $A [SEP]"};
  return {special_id(section, *single[0].special_token), special_id(section, *single[2].special_token)};
}

// Fills the config step by step; a refusal leaves by exception, so a half-filled config never
// reaches the caller.
TokenizerConfig read_config(const core::Json& file) {
  TokenizerConfig config;

  const auto normalizer =
      core::read_json_value<BertNormalizerSection>(component(file, "normalizer", "BertNormalizer"));
  // An unset strip_accents takes the value of `lowercase`: with lowercase true it becomes true,
  // while an explicit false stays false.
  config.normalizer = BertNormalizerOptions{
      .clean_text = normalizer.clean_text,
      .handle_chinese_chars = normalizer.handle_chinese_chars,
      .strip_accents = normalizer.strip_accents.value_or(normalizer.lowercase),
      .lowercase = normalizer.lowercase,
  };

  // Called only for its check; no setting is taken from the pre-tokenizer.
  component(file, "pre_tokenizer", "BertPreTokenizer");

  auto model = core::read_json_value<WordPieceSection>(component(file, "model", "WordPiece"));
  config.vocab.reserve(model.vocab.size());
  for (auto& [piece, id] : model.vocab) config.vocab.emplace(piece, id);
  // The file names the unknown token by its text, while the config needs its id, so it has to be
  // in the vocabulary.
  const auto unk = config.vocab.find(model.unk_token);
  if (unk == config.vocab.end()) throw Refused{"unk_token `" + model.unk_token + "` is not in the vocabulary"};
  config.unk_id = unk->second;
  config.continuing_prefix = model.continuing_subword_prefix;
  config.max_word_chars = model.max_input_chars_per_word;

  // An absent or null post-processor gets the type "none", which matches neither branch and ends
  // in the refusal. `post` is therefore dereferenced only when it is present.
  const core::Json* post = core::find_member(file, "post_processor");
  const std::string post_type =
      post == nullptr || post->is_null() ? std::string("none") : core::read_json_value<ComponentKind>(*post).type;
  if (post_type == "TemplateProcessing") {
    // The pair is ordered [CLS] first, [SEP] second, as template_ids returns it.
    std::tie(config.cls_id, config.sep_id) = template_ids(core::read_json_value<TemplateSection>(*post));
  } else if (post_type == "BertProcessing") {
    const auto section = core::read_json_value<BertProcessingSection>(*post);
    config.cls_id = section.cls.second;
    config.sep_id = section.sep.second;
  } else {
    throw Refused{"post_processor `" + post_type + "` is not supported (only TemplateProcessing or BertProcessing)"};
  }

  // Padded positions are masked out, so the id only has to be a valid one.
  const core::Json* padding = core::find_member(file, "padding");
  // The file's padding section comes first, then a "[PAD]" entry of the vocabulary; with neither,
  // pad_id keeps its default of 0.
  if (padding != nullptr && !padding->is_null()) {
    config.pad_id = core::read_json_value<PaddingSection>(*padding).pad_id;
  } else if (const auto pad = config.vocab.find("[PAD]"); pad != config.vocab.end()) {
    config.pad_id = pad->second;
  }
  return config;
}

}  // namespace

Outcome<TokenizerConfig> read_tokenizer_json(std::string_view text) {
  try {
    // Parsing happens inside the try as well, so malformed JSON is reported like a refused
    // component.
    return Outcome<TokenizerConfig>::success(read_config(core::parse_json(text)));
  } catch (const Refused& refused) {
    // Refused does not derive from std::exception, so it needs a handler of its own.
    return Outcome<TokenizerConfig>::failure("tokenizer.json: " + refused.message);
  } catch (const std::exception& error) {
    return Outcome<TokenizerConfig>::failure(std::string("tokenizer.json: ") + error.what());
  }
}

}  // namespace quorvel::embeddings
