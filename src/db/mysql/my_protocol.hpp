#pragma once
// Which of the MySQL server's two protocols a script statement goes through:
// session and routine statements as plain text, everything else prepared.
// Decided from the statement's leading words alone; not a parser.

#include <string_view>

namespace quorvel::db::mysql {

enum class MyProtocol { kText, kPrepared };

// kText when the first word is XA, USE, SET, LOAD, LOCK, START, BEGIN, FLUSH,
// COMMIT, UNLOCK, PREPARE, ROLLBACK, SAVEPOINT or DEALLOCATE, or when it is
// CREATE, ALTER or DROP and the first of the following words that names an
// object kind is VIEW, EVENT, SCHEMA, TRIGGER, FUNCTION, DATABASE or
// PROCEDURE (USER, ROLE, TABLE, INDEX and TEMPORARY mean kPrepared). Every
// other statement, one without words included, is kPrepared.
MyProtocol my_protocol_for(std::string_view statement);

}  // namespace quorvel::db::mysql
