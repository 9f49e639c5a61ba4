#include "db/mysql/my_protocol.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "db/sql/sql_split.hpp"

namespace quorvel::db::mysql {
namespace {

// The server refuses to prepare most of these (PREPARE inside a prepared
// statement, LOCK TABLES, routine bodies on MySQL), and the session
// statements gain nothing from a prepare round trip.
constexpr std::array<std::string_view, 14> kTextStatements{
    "XA",     "USE",    "SET",     "LOAD",     "LOCK",      "START",     "BEGIN",
    "FLUSH",  "COMMIT", "UNLOCK",  "PREPARE",  "ROLLBACK",  "SAVEPOINT", "DEALLOCATE"};
constexpr std::array<std::string_view, 7> kTextObjects{"VIEW",     "EVENT",    "SCHEMA",   "TRIGGER",
                                                       "FUNCTION", "DATABASE", "PROCEDURE"};
constexpr std::array<std::string_view, 5> kPreparedObjects{"USER", "ROLE", "TABLE", "INDEX", "TEMPORARY"};

// The look-up reaches past names, DEFINER clauses and OR REPLACE to the
// object kind within this many words.
constexpr std::size_t kWordsLookedAt = 16;

template <std::size_t N>
bool listed(const std::string& word, const std::array<std::string_view, N>& words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

}  // namespace

MyProtocol my_protocol_for(std::string_view statement) {
  const std::vector<std::string> words = leading_keywords(statement, kWordsLookedAt, EngineKind::kMySql);
  if (words.empty()) return MyProtocol::kPrepared;
  const std::string& first = words.front();
  if (listed(first, kTextStatements)) return MyProtocol::kText;
  if (first != "CREATE" && first != "ALTER" && first != "DROP") return MyProtocol::kPrepared;
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (listed(words[i], kTextObjects)) return MyProtocol::kText;
    if (listed(words[i], kPreparedObjects)) return MyProtocol::kPrepared;
  }
  return MyProtocol::kPrepared;
}

}  // namespace quorvel::db::mysql
