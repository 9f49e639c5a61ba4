/*
 * Runs tables of cases through two conversions: oracle_bind_of, which turns a value's kind and
 * text into the form bound on the wire, and oracle_object_value, which turns an object type and an
 * optional fetch into a display value. Both are called directly, so no session or server takes
 * part. Each row names its input and its full expected result, and SCOPED_TRACE tells which row
 * failed.
 */
#include "db/oracle/oracle_client.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <limits>
#include <optional>

namespace quorvel::db::oracle {
namespace {

TEST(OracleBindOf, ChoosesTheFormOracleReceives) {
  using F = OracleBindForm;
  struct Case {
    BoundValue value;
    OracleBind bind;
  };
  // Fields a row leaves out keep their defaults, so the first row pairs a default value with a
  // default bind. The two 64-bit limits pin the last integers that still fit the signed form.
  for (const Case& c : std::initializer_list<Case>{
           {{}, {}},
           {{.kind = BoundKind::kBool, .text = "true"}, {.form = F::kInteger, .integer = 1}},
           {{.kind = BoundKind::kBool, .text = "false"}, {.form = F::kInteger, .integer = 0}},
           {{.kind = BoundKind::kInteger, .text = "-9223372036854775808"},
            {.form = F::kInteger, .integer = std::numeric_limits<std::int64_t>::min()}},
           {{.kind = BoundKind::kUnsigned, .text = "9223372036854775807"},
            {.form = F::kInteger, .integer = std::numeric_limits<std::int64_t>::max()}},
           // Beyond the signed range the digits go as characters.
           {{.kind = BoundKind::kUnsigned, .text = "9223372036854775808"}, {.form = F::kText}},
           {{.kind = BoundKind::kUnsigned, .text = "18446744073709551615"}, {.form = F::kText}},
           {{.kind = BoundKind::kReal, .text = "2.5"}, {.form = F::kDouble, .real = 2.5}},
           {{.kind = BoundKind::kReal, .text = "1e+300"}, {.form = F::kDouble, .real = 1e300}},
           {{.kind = BoundKind::kText, .text = "Zoë"}, {.form = F::kText}},
       }) {
    SCOPED_TRACE(c.value.text);
    EXPECT_EQ(oracle_bind_of(c.value, 1), c.bind);
  }
  // A RAW bound into a character column would be stored as its hex text.
  try {
    // The second argument is the position quoted in the message, here "Value 3". The byte 0xff
    // can't occur in UTF-8.
    oracle_bind_of({.kind = BoundKind::kBytes, .text = "\xff"}, 3);
    // Without this, a call that returned normally would let the test pass.
    ADD_FAILURE() << "bytes were bound";
  } catch (const core::AppError& error) {
    EXPECT_EQ(error.display(),
              "Query error: Value 3 holds bytes that are not UTF-8 text, which are not sent to Oracle: a character "
              "column would store a RAW as its hexadecimal text");
  }
}

TEST(OracleObjectValue, ShowsFetchedInstancesAndFallsBackWithoutThem) {
  using K = OracleValueKind;
  const OracleObjectType address{.name = "ADDRESS_T", .attributes = 3};
  const OracleObjectType phones{.name = "PHONES_T", .collection = true, .attributes = 0};
  struct Case {
    const char* label;
    OracleObjectType type;
    std::optional<OracleObjectFetch> fetch;
    K kind;
    std::uint32_t count;
  };
  // An indicator of -1 wins over everything else: the null collection reports 0 although 4
  // elements are given. Objects count the attributes of their type, collections the fetched
  // elements, with -2 clamped to 0.
  for (const Case& c : std::initializer_list<Case>{
           {"null object", address, OracleObjectFetch{.indicator = -1}, K::kNull, 0},
           {"null collection", phones, OracleObjectFetch{.indicator = -1, .elements = 4}, K::kNull, 0},
           {"object with 3 attributes", address, OracleObjectFetch{}, K::kObject, 3},
           {"collection with 5 elements", phones, OracleObjectFetch{.elements = 5}, K::kCollection, 5},
           {"empty collection", phones, OracleObjectFetch{.elements = 0}, K::kCollection, 0},
           {"negative element count", phones, OracleObjectFetch{.elements = -2}, K::kCollection, 0},
           // Not described or not pinned: nothing was fetched, so no NULL can
           // be told apart and a collection has no element count.
           {"undescribable type", {.name = "SECRET_T"}, std::nullopt, K::kObject, 0},
           {"unpinned object", address, std::nullopt, K::kObject, 3},
           {"unpinned collection", phones, std::nullopt, K::kCollection, 0},
       }) {
    SCOPED_TRACE(c.label);
    const OracleValue value = oracle_object_value(c.type, c.fetch);
    EXPECT_EQ(value.kind, c.kind);
    EXPECT_EQ(value.count, c.count);
    // A NULL carries no text, while other values show their type's name.
    EXPECT_EQ(value.text, c.kind == K::kNull ? "" : c.type.name);
  }
}

}  // namespace
}  // namespace quorvel::db::oracle
