#pragma once
// The locks of schema repositories: one reentrant lock per repository folder.
// `AppState` owns the table of a run (repositories lie in project folders,
// outside any profile, so a profile switch keeps it); tests make their own.
// lock_schema_repo (repo_files.hpp) takes one.

#include <mutex>

#include "core/keyed_mutex_table.hpp"

namespace quorvel::schema {

using SchemaRepoLocks = core::KeyedMutexTable<std::recursive_mutex>;

}  // namespace quorvel::schema
