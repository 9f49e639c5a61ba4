#pragma once
// The locks of schema repositories: one folder lock (core/folder_lock.hpp)
// per repository, reentrant inside a run and taken through the file
// "P/db/.schema.lock" across processes. `AppState` owns the table of a run
// (repositories lie in project folders, outside any profile, so a profile
// switch keeps it); tests make their own. lock_schema_repo (repo_files.hpp)
// takes one.

#include <string_view>

#include "core/folder_lock.hpp"
#include "core/keyed_mutex_table.hpp"

namespace quorvel::schema {

inline constexpr std::string_view kRepoLockFileName = ".schema.lock";

using SchemaRepoLocks = core::KeyedMutexTable<core::FolderLock>;

}  // namespace quorvel::schema
