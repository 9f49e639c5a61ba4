#pragma once
// Recording the pending deletes of a connection's or a project's whole
// subtree, from the leaves up, before anything is deleted.

#include <string_view>

#include "store/local_store.hpp"

namespace quorvel::sync {

// In `store`: the connection's folders, favorites and dashboards, its
// business rules and business memory, then the connection. Throws the first
// AppError; what was recorded before stays recorded.
void queue_connection_child_deletes(store::LocalStore& store, std::string_view connection_id);

// In `store`: every connection of the project with its children, then the
// project.
void queue_project_deletes(store::LocalStore& store, std::string_view project_id);

}  // namespace quorvel::sync
