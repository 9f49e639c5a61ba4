/*
 * Gives the one-shot analyses plain value structs filled from named keys. A struct is tied to its
 * keys by a constexpr record_description overload whose unnamed pointer parameter is a tag: its
 * type picks the overload and its value is never read. The overload pairs a camel-case key with a
 * pointer to a snake-case member and marks it with core::required or core::field.
 * RequiredOutputDto stands first because PlanGoalRequest holds a list of it.
 */
#pragma once
// The `request` records of the one-shot analyses, as the front end sends
// them. Each holds the provider and model of its one call and the user
// interface language; unknown keys are skipped and a missing required key
// refuses the call before it runs.

#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"

namespace quorvel::ai {

// An output the answer must contain, planned as its own requirement.
struct RequiredOutputDto {
  std::string id{};
  std::string semantic_meaning{};
  // The optional members can keep a key that was left out apart from one sent as an empty string;
  // dimensions makes no such difference, since an empty list simply means no dimensions.
  std::optional<std::string> aspect{};
  std::optional<std::string> grain{};
  std::optional<std::string> evidence_shape{};
  std::vector<std::string> dimensions{};
  bool operator==(const RequiredOutputDto&) const = default;
};

constexpr auto record_description(const RequiredOutputDto*) {
  using R = RequiredOutputDto;
  // A new member needs its own entry here as well: operator== picks it up by itself, but without
  // an entry no key of the request reaches it.
  return core::describe_record<R>("RequiredOutputDto", core::required("id", &R::id),
                                  core::required("semanticMeaning", &R::semantic_meaning),
                                  core::field("aspect", &R::aspect), core::field("grain", &R::grain),
                                  core::field("evidenceShape", &R::evidence_shape),
                                  core::field("dimensions", &R::dimensions));
}

// Of the eleven members only provider, model and text must be sent, so a goal can be planned from
// its text alone, without history, required outputs or the optional members.
struct PlanGoalRequest {
  std::string provider{};
  std::string model{};
  std::string text{};
  std::vector<std::string> history{};
  std::optional<std::string> prior_label{};
  std::string language{};
  std::vector<RequiredOutputDto> required_outputs{};
  std::optional<std::string> user_intent{};
  std::optional<std::string> complexity{};
  std::optional<std::string> support_mode{};
  std::optional<std::string> connection_id{};
  bool operator==(const PlanGoalRequest&) const = default;
};

constexpr auto record_description(const PlanGoalRequest*) {
  using R = PlanGoalRequest;
  // The strings are the names on the wire: a member can be renamed freely, while a renamed key
  // breaks the callers that send it. A misspelt key that is not required is skipped as unknown,
  // without an error.
  return core::describe_record<R>(
      "PlanGoalRequest", core::required("provider", &R::provider), core::required("model", &R::model),
      core::required("text", &R::text), core::field("history", &R::history),
      core::field("priorLabel", &R::prior_label), core::field("language", &R::language),
      core::field("requiredOutputs", &R::required_outputs), core::field("userIntent", &R::user_intent),
      core::field("complexity", &R::complexity), core::field("supportMode", &R::support_mode),
      core::field("connectionId", &R::connection_id));
}

struct PlanSkillsRequest {
  std::string provider{};
  std::string model{};
  std::string text{};
  // Both contexts are plain strings and not required, so an empty one says nothing about whether
  // its key was sent.
  std::string intent_context{};
  std::string goal_context{};
  std::string language{};  // accepted, not used
  bool operator==(const PlanSkillsRequest&) const = default;
};

constexpr auto record_description(const PlanSkillsRequest*) {
  using R = PlanSkillsRequest;
  return core::describe_record<R>("PlanSkillsRequest", core::required("provider", &R::provider),
                                  core::required("model", &R::model), core::required("text", &R::text),
                                  core::field("intentContext", &R::intent_context),
                                  core::field("goalContext", &R::goal_context), core::field("language", &R::language));
}

struct ReviewAnswerRequest {
  std::string provider{};
  std::string model{};
  std::string language{};
  std::string packet{};
  bool operator==(const ReviewAnswerRequest&) const = default;
};

constexpr auto record_description(const ReviewAnswerRequest*) {
  using R = ReviewAnswerRequest;
  return core::describe_record<R>("ReviewAnswerRequest", core::required("provider", &R::provider),
                                  core::required("model", &R::model), core::field("language", &R::language),
                                  core::required("packet", &R::packet));
}

struct ProposeDefinitionsRequest {
  std::string provider{};
  std::string model{};
  std::string language{};
  // Not required: definitions_dialect gives "SQL" for a dialect with nothing in it, so the prompt
  // can still name one.
  std::string dialect{};
  std::string packet{};
  bool operator==(const ProposeDefinitionsRequest&) const = default;
};

constexpr auto record_description(const ProposeDefinitionsRequest*) {
  using R = ProposeDefinitionsRequest;
  return core::describe_record<R>("ProposeDefinitionsRequest", core::required("provider", &R::provider),
                                  core::required("model", &R::model), core::field("language", &R::language),
                                  core::field("dialect", &R::dialect), core::required("packet", &R::packet));
}

// The one record of scouting, code reading and expansion; only expansion
// reads `language`.
struct ExpandQuestionRequest {
  std::string provider{};
  std::string model{};
  std::string language{};
  std::string packet{};
  bool operator==(const ExpandQuestionRequest&) const = default;
};

constexpr auto record_description(const ExpandQuestionRequest*) {
  using R = ExpandQuestionRequest;
  // The four keys match those of ReviewAnswerRequest, but the types are distinct, so a key added
  // to one does not reach the other.
  return core::describe_record<R>("ExpandQuestionRequest", core::required("provider", &R::provider),
                                  core::required("model", &R::model), core::field("language", &R::language),
                                  core::required("packet", &R::packet));
}

}  // namespace quorvel::ai
