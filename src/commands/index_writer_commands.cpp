// The commands that write knowledge into a connection's schema index beside
// its build: the column profiles the front end measured (and the list of
// tables still waiting for one), the model's enrichment of tables, and the
// user's business rules, whose save is queued for synchronisation. Every
// writer holds the connection's index writer lock from its load to its save.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/enrichment/enrichment_merge.hpp"
#include "ai/enrichment/enrichment_run.hpp"
#include "ai/enrichment/enrichment_selection.hpp"
#include "app/command_args.hpp"
#include "app/dispatcher.hpp"
#include "commands/ai_command_support.hpp"
#include "commands/blocking_task.hpp"
#include "commands/command_table.hpp"
#include "core/json.hpp"
#include "core/time_stamp.hpp"
#include "schema_index/business_rules.hpp"
#include "schema_index/column_profiles.hpp"
#include "schema_index/index_jobs.hpp"
#include "schema_index/index_status.hpp"
#include "schema_index/index_store.hpp"
#include "schema_index/pending_profiles.hpp"
#include "store/profile.hpp"
#include "store/sync_tables.hpp"
#include "sync/mark_dirty.hpp"

namespace quorvel::commands {
namespace {

namespace fs = std::filesystem;
using app::AppHandle;
using app::AppState;
using schema_index::SchemaIndexStatus;

// Names both the synchronisation blob and the dirty mark of the rules. The two must agree, or the
// mark would point at a different resource from the one written.
constexpr std::string_view kBusinessRulesResource = "business_rules";

// The profile values are given to the PII session before the index is written, so they are tracked
// by the time the stored profiles can be read. The folder and index are captured as they are now,
// and a profile switch during the task does not redirect the write.
SchemaIndexStatus ai_schema_index_apply_profiles(AppHandle app, AppState& state, const std::string& connection_id,
                                                 const std::vector<schema_index::TableProfile>& profiles) {
  schema_index::pii_track_profile_values(*state.pii_session, connection_id, profiles);
  return run_blocking_task(app.runtime(), [dir = app::current_profile_dir(state),
                                           index = state.schema_index.current(), connection_id, profiles] {
    return schema_index::apply_profiles_task(*index, dir, connection_id, profiles);
  });
}

void ai_schema_index_clear_profiles(AppHandle app, AppState& state, const std::string& connection_id,
                                    const std::vector<std::string>& tables) {
  // The closure owns copies of the id and table names, and the folder and index are read from the
  // state on this thread, so the task itself does not use the application state.
  run_blocking_task(app.runtime(), [dir = app::current_profile_dir(state), index = state.schema_index.current(),
                                    connection_id, tables] {
    schema_index::clear_profiles_task(*index, dir, connection_id, tables);
  });
}

// Returns ready JSON text. Both the search and the writing of the list happen on the blocking
// pool, and RawJson carries the text on without another conversion.
core::RawJson ai_schema_index_pending_profiles(AppHandle app, AppState& state, const std::string& connection_id,
                                               std::optional<std::uint64_t> limit,
                                               const std::optional<std::vector<std::string>>& tables) {
  // The optional limit is turned into a definite count while the closure is built, so the task
  // works with a settled number.
  return run_blocking_task(app.runtime(), [dir = app::current_profile_dir(state), index = state.schema_index.current(),
                                           connection_id, count = schema_index::pending_profile_limit(limit), tables] {
    return core::RawJson{schema_index::write_table_metadata_list(
        schema_index::pending_profiles_task(*index, dir, connection_id, count, tables))};
  });
}

// Gives the early exits of the enrichment the same kind of answer as a full run, computed on the
// blocking pool.
SchemaIndexStatus status_of(const AppHandle& app, const schema_index::SharedSchemaIndexState& index,
                            const fs::path& dir, const std::string& connection_id) {
  return run_blocking_task(app.runtime(), [index, dir, connection_id] {
    return schema_index::compute_index_status(*index, dir, connection_id);
  });
}

// The user interface language, or "" when the profile cannot be read.
std::string interface_language(AppState& state) {
  // The language is only an input to the enrichment, so a profile that cannot be read does not
  // stop the run.
  try {
    return store::store_get_user_profile(*state.store.current()).settings.language;
  } catch (const std::exception&) {
    return "";
  }
}

// Runs in a fixed order: claim the connection, select tables, find the credential, query the
// model, merge the replies, release the claim. A rate limit is reported only after all of that.
SchemaIndexStatus ai_schema_index_enrich(AppHandle app, AppState& state, const std::string& connection_id,
                                         const std::string& provider_text, const std::string& model,
                                         std::optional<std::uint64_t> limit) {
  const ai::AiProvider provider = parse_provider_argument(provider_text);
  // Folder and index are read once and reused for selection, merge and status, so a long run
  // finishes in the profile it started in even if the user switches meanwhile.
  const fs::path dir = app::current_profile_dir(state);
  const schema_index::SharedSchemaIndexState index = state.schema_index.current();
  const std::size_t table_limit = ai::enrichment_table_limit(limit);
  // Taken before the selection and released on every way out, so a second
  // call for the connection answers the status instead of starting a run.
  std::unique_ptr<schema_index::EnrichingMark> mark = schema_index::try_mark_enriching(*index, connection_id);
  // No mark means that another run holds the connection; this call then reports the status and
  // sends nothing to the model.
  if (!mark) return status_of(app, index, dir, connection_id);
  const std::vector<ai::EnrichmentTable> candidates =
      run_blocking_task(app.runtime(), [index, marks = state.enrichment_retry_marks, dir, connection_id, table_limit] {
        return ai::select_enrichment_candidates(*index, *marks, dir, connection_id, table_limit);
      });
  if (candidates.empty()) {
    // The mark is released before the status is computed, so the answer is not taken while this
    // call still claims the connection.
    mark.reset();
    return status_of(app, index, dir, connection_id);
  }
  // Resolved only once there is a table to enrich, so a call with nothing to do needs no
  // credential.
  const ai::AiCredential credential =
      resolve_command_credential(state, provider, ai::kEnrichmentUsageFeature);
  // The result carries the replies, the tables that failed and whether a rate limit was hit. The
  // limit is a flag and not an exception here, which lets the merge below still run.
  const ai::EnrichmentWaves waves =
      ai::run_enrichment_waves(app.runtime(), candidates, interface_language(state),
                               ai::structured_enrichment_sender(model_call_context(state), credential, provider, model));
  // The waves are captured by reference to avoid copying the replies. That is sound only because
  // run_blocking_task returns the task's result, so this frame outlives the task.
  const SchemaIndexStatus status = run_blocking_task(app.runtime(), [index, dir, connection_id, &waves] {
    return ai::merge_enrichment_results(*index, dir, connection_id, waves.failed_tables, waves.table_replies);
  });
  mark.reset();
  // Thrown after the merge, so work already paid for is kept: if five tables were answered before
  // the limit, those five replies have gone to the merge although the command ends in an error.
  if (waves.rate_limited) throw app::CommandMessageError(std::string(ai::kEnrichmentRateLimitText));
  return status;
}

// Reads the rules from the profile folder alone; unlike the save, it needs neither the index state
// nor the writer lock.
schema_index::BusinessRulesStore ai_get_business_rules(AppHandle app, AppState& state,
                                                       const std::string& connection_id) {
  return run_blocking_task(app.runtime(), [dir = app::current_profile_dir(state), connection_id] {
    return schema_index::load_business_rules(dir, connection_id);
  });
}

// The file and its synchronisation blob are written under one hold of the
// writer lock, so the blob a synchronisation pushes is the file's content
// even when two saves overlap.
schema_index::BusinessRulesStore ai_save_business_rules(AppHandle app, AppState& state,
                                                        const std::string& connection_id,
                                                        const schema_index::BusinessRulesStore& rules) {
  // The store is held for the whole save, and the folder comes from it rather than from the state.
  // File, blob and dirty mark therefore belong to the same profile.
  const store::SharedStore local = state.store.current();
  const schema_index::BusinessRulesStore saved =
      run_blocking_task(app.runtime(), [dir = local->dir(), index = state.schema_index.current(), local, connection_id,
                                        rules] {
        // The lock object lives until the lambda returns, so it also covers the blob written after
        // the file. It is passed to the save, which thus works under the lock already held.
        const schema_index::IndexWriterLock writer = schema_index::lock_index_writer(*index, dir, connection_id);
        schema_index::BusinessRulesStore stored =
            schema_index::save_business_rules_store(*index, dir, connection_id, rules, writer);
        try {
          // The blob is made from what the save returned, not from the submitted rules, so any
          // change made while saving reaches the blob too.
          store::store_upsert_sync_blob(*local, kBusinessRulesResource, connection_id, core::to_json_text(stored),
                                        core::now_rfc3339_utc());
        } catch (const std::exception&) {
          // The rules are saved; the next save writes the blob again.
        }
        return stored;
      });
  // Marked in the store the blob went to, whatever profile is current now.
  sync::mark_dirty(app, state, *local, kBusinessRulesResource, connection_id);
  // The caller gets the stored form of the rules, which it should show in place of what it sent.
  return saved;
}

}  // namespace

// Each entry lists its extractors in the order of the function's parameters. The names are the
// front end's keys and can differ from the C++ names: the rules arrive under "store".
void register_index_writer_commands(app::CommandTable& table) {
  using namespace app::args;
  table.add(app::async_command("ai_schema_index_apply_profiles", &ai_schema_index_apply_profiles, handle(), state(),
                               named<std::string>("connectionId"),
                               named<std::vector<schema_index::TableProfile>>("profiles")));
  table.add(app::async_command("ai_schema_index_clear_profiles", &ai_schema_index_clear_profiles, handle(), state(),
                               named<std::string>("connectionId"), named<std::vector<std::string>>("tables")));
  table.add(app::async_command("ai_schema_index_pending_profiles", &ai_schema_index_pending_profiles, handle(),
                               state(), named<std::string>("connectionId"),
                               named<std::optional<std::uint64_t>>("limit"),
                               named<std::optional<std::vector<std::string>>>("tables")));
  table.add(app::async_command("ai_schema_index_enrich", &ai_schema_index_enrich, handle(), state(),
                               named<std::string>("connectionId"), named<std::string>("provider"),
                               named<std::string>("model"), named<std::optional<std::uint64_t>>("limit")));
  table.add(app::async_command("ai_get_business_rules", &ai_get_business_rules, handle(), state(),
                               named<std::string>("connectionId")));
  table.add(app::async_command("ai_save_business_rules", &ai_save_business_rules, handle(), state(),
                               named<std::string>("connectionId"),
                               named<schema_index::BusinessRulesStore>("store")));
}

}  // namespace quorvel::commands
