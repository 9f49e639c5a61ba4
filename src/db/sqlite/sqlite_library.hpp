#pragma once
// Process-wide settings of the SQLite library, made once before its first
// use by either the user's database files or the local store.

namespace quorvel::db {

// Turns off SQLite's allocation statistics, which take a process-wide mutex
// on every allocation (a converted cell, a page), and initialises the
// library. Call before every open; only the first call does anything.
void prepare_sqlite_library();

}  // namespace quorvel::db
