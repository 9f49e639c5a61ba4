#pragma once
// The one-time move of business rules that older versions kept as
// "schema-rag/<connection id>/business-rules.json" files into the store's
// synchronised documents.

#include "store/local_store.hpp"

namespace quorvel::store {

// Imports every readable file with non-blank rules text whose connection has
// no "business_rules" document yet, and marks each import dirty. Unreadable
// entries are skipped; a failing store operation throws its AppError. The
// files stay in place. Safe to run again: imported ids are skipped.
void import_legacy_business_rules(LocalStore& store);

}  // namespace quorvel::store
