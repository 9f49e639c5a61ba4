/*
 * Exercises how personal data in query results is recognised and replaced by numbered
 * placeholders. Column names are classified into kinds, cell texts of masked connections are
 * tracked in a PiiSession, and a command reports the resulting figures. The session keeps two maps
 * that must grow together: lower-case value to placeholder, and placeholder back to the value as
 * first written. A connection has to be configured for masking before its rows leave anything in
 * the session. The command test works on the application's guarded session instead of a local one,
 * so it takes the lock before touching it directly.
 */
#include "pii/pii_session.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "pii/privacy_settings.hpp"
#include "support/command_harness.hpp"

namespace quorvel::pii {
namespace {

// The text is wrapped as it stands, so a JSON string needs its own quotes: R"("Al")" is a string
// cell, while "12345" is a number cell.
core::RawJson json(std::string_view text) { return core::RawJson{std::string(text)}; }

// Keys are stored in lower case, so a caller passing "Ann Lee" would miss the entry "ann lee". An
// empty result means the value is not tracked.
std::string placeholder_of(const PiiSession& session, const std::string& lower_case_value) {
  const auto found = session.value_placeholders.find(lower_case_value);
  return found == session.value_placeholders.end() ? "" : found->second;
}

// A name is judged by its words, whether parted by underscores or by letter case, and with or
// without accents. Context decides in both directions: "customerName" is a name and "accessToken"
// a secret, but a bare "Name" or "token" is nothing, and "ip_address" and "walletAddress" are not
// postal addresses. Names without words, such as "___" and "", give no kind.
TEST(ClassifyPiiColumn, JudgesColumnsByTheirNormalisedWords) {
  for (const auto& [column, kind] : std::initializer_list<std::pair<std::string_view, std::optional<PiiKind>>>{
           {"EMAIL_ADDRESS", PiiKind::kEmail},
           {"userEmailVerified", PiiKind::kEmail},
           {"correo", PiiKind::kEmail},
           {"ip_address", std::nullopt},
           {"walletAddress", std::nullopt},
           {"direccion_envio", PiiKind::kAddress},
           {"  street ", PiiKind::kAddress},
           {"customerName", PiiKind::kName},
           {"Name", std::nullopt},
           {"nombres", PiiKind::kName},
           {"nombre_completo", PiiKind::kName},
           {"server_owner_name", PiiKind::kName},
           {"api_key", PiiKind::kSecret},
           {"accessToken", PiiKind::kSecret},
           {"password_hash", PiiKind::kSecret},
           {"token", std::nullopt},
           {"bank_account_number", PiiKind::kCard},
           {"credit_card", PiiKind::kCard},
           {"iban", PiiKind::kIban},
           {"social_security_number", PiiKind::kIdnum},
           {"TaxID", PiiKind::kIdnum},
           {"userID", std::nullopt},
           {"Teléfono", PiiKind::kPhone},
           {"teléfonoMóvil", PiiKind::kPhone},
           {"fecha_nacimiento", PiiKind::kDob},
           {"address2Line", std::nullopt},
           {"número", std::nullopt},
           {"___", std::nullopt},
           {"", std::nullopt},
       }) {
    EXPECT_EQ(classify_pii_column(column), kind) << column;
  }
}

// All cases share one session, so their order fixes the numbers: "Al" takes name_1, the rejected
// "67890" uses up no number, and "Ann Lee" becomes name_2. The limits show in pairs: 256
// characters are tracked and 257 are not, the phone 12345 is tracked and 12 is not. The two-letter
// "ab" is refused as an email although "Al" passes as a name. Null, booleans and arrays are never
// tracked here.
TEST(TrackPiiValue, TracksQualifyingTextsUnderTheirFirstPlaceholder) {
  struct Case {
    PiiKind kind;
    std::string raw;
    std::string key;          // the tracked value in lower case
    std::string placeholder;  // empty: not tracked
  };
  PiiSession session;
  for (const Case& c : std::initializer_list<Case>{
           {PiiKind::kName, R"("Al")", "al", "name_1"},
           {PiiKind::kEmail, R"("ab")", "ab", ""},
           {PiiKind::kPhone, "12345", "12345", "phone_1"},
           {PiiKind::kName, R"("67890")", "67890", ""},
           {PiiKind::kPii, '"' + std::string(257, 'x') + '"', std::string(257, 'x'), ""},
           {PiiKind::kPii, '"' + std::string(256, 'y') + '"', std::string(256, 'y'), "pii_1"},
           {PiiKind::kEmail, "null", "null", ""},
           {PiiKind::kEmail, "true", "true", ""},
           {PiiKind::kEmail, R"(["a@b.co"])", "a@b.co", ""},
           {PiiKind::kName, R"("  Ann Lee  ")", "ann lee", "name_2"},
           {PiiKind::kEmail, R"("ANN LEE")", "ann lee", "name_2"},
           {PiiKind::kName, R"("ÉLODIE")", "élodie", "name_3"},
           {PiiKind::kPhone, "12", "12", ""},
           {PiiKind::kPhone, "-12.5", "-12.5", "phone_2"},
       }) {
    SCOPED_TRACE(c.raw);
    track_pii_value(session, c.kind, json(c.raw));
    // For "ANN LEE", offered as an email, this still expects name_2: a value already known keeps
    // its first placeholder whatever kind comes later.
    EXPECT_EQ(placeholder_of(session, c.key), c.placeholder);
  }
  // The way back restores the first spelling with outer blanks removed, not the lower-case key and
  // not the later "ANN LEE".
  EXPECT_EQ(session.placeholder_values.at("name_2"), "Ann Lee");
  EXPECT_EQ(session.placeholder_values.at("phone_1"), "12345");
  // Equal sizes show that one placeholder stands for one value, so a text can be restored without
  // ambiguity.
  EXPECT_EQ(session.value_placeholders.size(), session.placeholder_values.size());
  EXPECT_TRUE(session.matcher_stale);
}

TEST(AssignPiiPlaceholder, CountsPerKindAndStopsAtTheCap) {
  PiiSession session;
  for (const auto& [kind, text, placeholder] :
       std::initializer_list<std::tuple<PiiKind, std::string_view, std::string_view>>{
           {PiiKind::kEmail, "a@x.io", "email_1"},
           {PiiKind::kEmail, "b@x.io", "email_2"},
           {PiiKind::kEmail, "c@x.io", "email_3"},
           {PiiKind::kPhone, "555 0101", "phone_1"},
           {PiiKind::kCard, "A@X.IO", "email_1"},
       }) {
    EXPECT_EQ(assign_pii_placeholder(session, kind, text), placeholder) << text;
  }
  // The current size makes a fresh text each round. Four values are tracked at the start, so the
  // first filler is "v4"; a repeated text would leave the size unchanged and the loop would never
  // end.
  while (session.value_placeholders.size() < kMaxTrackedValues) {
    assign_pii_placeholder(session, PiiKind::kPii, "v" + std::to_string(session.value_placeholders.size()));
  }
  // A full session refuses new values, yet values it already knows still get their placeholder, so
  // masking stays consistent after the cap.
  EXPECT_EQ(assign_pii_placeholder(session, PiiKind::kEmail, "new@x.io"), std::nullopt);
  EXPECT_EQ(assign_pii_placeholder(session, PiiKind::kEmail, "b@x.io"), "email_2");
  EXPECT_EQ(session.value_placeholders.size(), kMaxTrackedValues);
}

// A column is tracked if the connection's settings list it or its name classifies as personal
// data. The listed "public.customers.SSN_Hash" matches " ssn_hash " by its last part, ignoring
// case and outer blanks, and gives the general pii kind. The entry "customers." names no column,
// so "notes" stays untracked.
TEST(PiiTrackResultValues, TracksListedAndClassifiedColumnsOfMaskedConnectionsOnly) {
  PiiSession session;
  const std::vector<std::string> columns = {" ssn_hash ", "email", "notes", "customerName"};
  const std::vector<std::vector<core::RawJson>> rows = {
      {json(R"("h-1")"), json(R"("ana@x.io")"), json(R"("free text")"), json(R"("Ana Ruiz")")},
      {json(R"("h-2")"), json(R"("bo@x.io")")},  // shorter than the columns
  };
  pii_track_result_values(session, "c1", columns, rows);
  EXPECT_TRUE(session.value_placeholders.empty()) << "not a masked connection";

  pii_configure_connection(session, "c1",
                           pii::PrivacySettings{.mask_pii = true, .pii_columns = {"public.customers.SSN_Hash", "customers."}});
  EXPECT_TRUE(pii_masking_active(session));
  pii_track_result_values(session, "c2", columns, rows);
  EXPECT_TRUE(session.value_placeholders.empty()) << "another connection";
  pii_track_result_values(session, "c1", columns, rows);
  // Both rows are covered: "h-1" and "h-2" become pii_1 and pii_2, and the short second row simply
  // yields nothing for its two absent cells.
  for (const auto& [value, placeholder] : std::initializer_list<std::pair<std::string, std::string>>{
           {"h-1", "pii_1"}, {"ana@x.io", "email_1"}, {"ana ruiz", "name_1"}, {"h-2", "pii_2"}, {"bo@x.io", "email_2"},
           {"free text", ""}}) {
    EXPECT_EQ(placeholder_of(session, value), placeholder) << value;
  }

  // Configuring a connection again replaces its column list rather than adding to it.
  pii_configure_connection(session, "c1", pii::PrivacySettings{.mask_pii = true, .pii_columns = {"notes"}});
  EXPECT_EQ(session.masked_connections.at("c1").pii_columns, std::vector<std::string>{"notes"});
  pii_configure_connection(session, "c1", pii::PrivacySettings{.mask_pii = false});
  EXPECT_FALSE(pii_masking_active(session));
  // Masking is switched on again first, so that the missing settings have an entry to remove.
  pii_configure_connection(session, "c1", pii::PrivacySettings{.mask_pii = true});
  pii_configure_connection(session, "c1", std::nullopt);
  EXPECT_FALSE(pii_masking_active(session));
}

TEST(PiiStatsCommand, AnswersTheApplicationSessionsFigures) {
  testing::CommandHarness harness;
  GuardedPiiSession& guarded = *harness.state().pii_session;
  // Runs the command anew on each call, so every check sees the session as it is at that moment.
  const auto stats = [&] { return core::read_json_value<PiiStats>(harness.ok("pii_stats", "{}")); };
  EXPECT_EQ(stats(), PiiStats{});

  register_connection_privacy(guarded, "conn-a", pii::PrivacySettings{.mask_pii = true});
  {
    // The inner block ends the guard's life before the command and the registration functions
    // below use the same session.
    PiiSessionGuard session = lock_pii_session(guarded);
    // Three values result: two emails and one phone, since the second row has no phone cell.
    pii_track_result_values(*session, "conn-a", {"email", "phone"},
                            {{json(R"("stats-a@x.io")"), json("5550101")}, {json(R"("stats-b@x.io")")}});
    session->masked_count += 4;  // as the masking of a model request records its replacements
  }
  EXPECT_EQ(stats(), (PiiStats{.active = true, .masked_count = 4, .tracked_values = 3}));

  register_connection_privacy(guarded, "conn-b", pii::PrivacySettings{.mask_pii = true});
  forget_connection_privacy(guarded, "conn-a");
  // Masking stays active as long as one masked connection remains, here conn-b after conn-a is
  // forgotten.
  EXPECT_TRUE(stats().active);
  clear_pii_session(guarded);
  EXPECT_EQ(stats(), (PiiStats{.active = false, .masked_count = 4, .tracked_values = 3}))
      << "a profile change keeps tracked values";
}

TEST(PrivacySettings, RoundTrips) {
  const auto privacy = core::read_json_text<PrivacySettings>(R"({"maskPii":true,"piiColumns":["email"]})");
  EXPECT_EQ(core::to_json_text(privacy), R"({"maskPii":true,"piiColumns":["email"]})");
  // A list entry that is not a string rejects the whole record instead of being skipped.
  EXPECT_THROW(core::read_json_text<PrivacySettings>(R"({"piiColumns":[1]})"), core::JsonReadError);
}

}  // namespace
}  // namespace quorvel::pii
