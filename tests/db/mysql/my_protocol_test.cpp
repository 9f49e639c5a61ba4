/*
 * Checks, without a server, which of two protocols my_protocol_for picks from a statement's text
 * alone. One table pairs SQL texts with the expected choice and one loop asks for each pair, so
 * the rows share no state and their order is free. A new statement kind needs only another row.
 */
#include "db/mysql/my_protocol.hpp"

#include <gtest/gtest.h>

#include <initializer_list>

namespace quorvel::db::mysql {
namespace {

TEST(MyProtocolFor, SessionAndRoutineStatementsGoAsTextTheRestPrepared) {
  struct Case {
    std::string_view sql;
    MyProtocol protocol;
  };
  // The rows pin how the text is read. Case does not matter ("use shop"), and leading blanks and
  // comments are passed over before START TRANSACTION. After CREATE, ALTER or DROP the object
  // decides: DROP DATABASE goes as text, DROP TABLE is prepared. Quoted words do not count, as
  // 'view' in ALTER USER shows, and a text without a statement is prepared.
  for (const Case& c : std::initializer_list<Case>{
           {"SET @x = 1", MyProtocol::kText},
           {"use shop", MyProtocol::kText},
           {"  -- first\n/* then */ START TRANSACTION", MyProtocol::kText},
           {"XA START 'x'", MyProtocol::kText},
           {"LOCK TABLES t WRITE", MyProtocol::kText},
           {"UNLOCK TABLES", MyProtocol::kText},
           {"PREPARE s FROM 'SELECT 1'", MyProtocol::kText},
           {"DEALLOCATE PREPARE s", MyProtocol::kText},
           {"SAVEPOINT a", MyProtocol::kText},
           {"LOAD DATA INFILE 'f' INTO TABLE t", MyProtocol::kText},
           {"FLUSH PRIVILEGES", MyProtocol::kText},
           {"CREATE OR REPLACE VIEW v AS SELECT 1", MyProtocol::kText},
           {"CREATE DEFINER=CURRENT_USER PROCEDURE p() BEGIN SELECT 1; END", MyProtocol::kText},
           {"CREATE DEFINER = `admin`@`%` TRIGGER t BEFORE INSERT ON x FOR EACH ROW SET @a = 1", MyProtocol::kText},
           {"ALTER EVENT e DISABLE", MyProtocol::kText},
           {"DROP DATABASE d", MyProtocol::kText},
           {"DROP FUNCTION IF EXISTS f", MyProtocol::kText},
           {"create schema s", MyProtocol::kText},
           {"CREATE TEMPORARY TABLE t (id INT)", MyProtocol::kPrepared},
           {"DROP TABLE t", MyProtocol::kPrepared},
           {"ALTER USER u IDENTIFIED BY 'view'", MyProtocol::kPrepared},
           {"CREATE UNIQUE INDEX i ON t (a)", MyProtocol::kPrepared},
           {"CREATE SEQUENCE s", MyProtocol::kPrepared},
           {"EXECUTE s", MyProtocol::kPrepared},
           {"CALL p()", MyProtocol::kPrepared},
           {"SELECT 'SET' FROM t", MyProtocol::kPrepared},
           {"INSERT INTO t VALUES (1)", MyProtocol::kPrepared},
           {"-- only a comment", MyProtocol::kPrepared},
           {"", MyProtocol::kPrepared}}) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(my_protocol_for(c.sql), c.protocol);
  }
}

}  // namespace
}  // namespace quorvel::db::mysql
