#include "app/profile_in_use.hpp"

#include "ai/gemini/gemini_cache_table.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "db/provider/live_connection.hpp"
#include "pii/pii_session.hpp"
#include "schema_index/index_jobs.hpp"
#include "schema_index/model_cache.hpp"
#include "schema_index/table_embedding.hpp"
#include "vault/vault.hpp"

namespace quorvel::app {

void put_profile_in_use(AppState& state, store::SharedStore store) {
  const std::filesystem::path profile_dir = store->dir();
  const bool model_was_loaded = schema_index::embedder_is_loaded(*state.schema_index.current());
  db::clear_live_connections(*state.connections);
  pii::clear_pii_session(*state.pii_session);
  state.vault->set_location(profile_dir);
  state.store.replace(std::move(store));
  state.schema_index.reset();
  ai::clear_gemini_context_cache(*state.gemini_cache);
  // Retrieval embeds the question only with a model in the slot: a switch
  // that dropped a loaded one would leave it on keywords until something
  // warmed the model again.
  state.app.runtime().spawn_blocking([index_state = state.schema_index.current(), profile_dir, model_was_loaded] {
    schema_index::prepare_model_cache_task(*index_state, profile_dir);
    if (!model_was_loaded ||
        !schema_index::model_files_present(schema_index::model_cache_dir(profile_dir))) {
      return;
    }
    try {
      schema_index::warm_embedder_task(*index_state, profile_dir);
    } catch (const std::exception& error) {
      core::log_line("schema-index", std::string("loading the model after a profile switch failed: ") + error.what());
    }
  });
}

}  // namespace quorvel::app
