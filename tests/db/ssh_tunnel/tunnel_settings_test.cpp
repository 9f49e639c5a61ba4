/*
 * Checks the steps that prepare a tunnel without any network: reading the SSH configuration from
 * JSON, finding the secrets and the pinned fingerprint, building the settings and judging the
 * server's key. The normalised host and port form the key under which a pin is looked up, and the
 * pin found there later decides whether check_server_key accepts the server. The vault and the
 * known-hosts store are plain maps behind callbacks that log each key they are asked for.
 */
#include "db/ssh_tunnel/tunnel_settings.hpp"

#include <gtest/gtest.h>

#include <map>

#include "core/json.hpp"
#include "db/connection/ssh_config.hpp"
#include "core/app_error.hpp"
#include "db/ssh_tunnel/ssh_session.hpp"

namespace quorvel::db {
namespace {

// Spellings of one host must share one stored pin. Trimming also removes Unicode spaces such as
// U+00A0 and U+3000, but only ASCII letters are lower-cased, so "ÄBC" becomes "Äbc". An empty host
// is not rejected here and gives ":22".
TEST(SshKnownHostKey, TrimsAndLowerCasesTheHost) {
  struct Case {
    std::string_view host;
    std::uint16_t port;
    std::string_view key;
  };
  for (const Case& c : std::initializer_list<Case>{{"db.example.com", 22, "db.example.com:22"},
                                                   {"  DB.Example.COM \t\r\n", 2222, "db.example.com:2222"},
                                                   {"\u00A0Db\u3000", 22, "db:22"},
                                                   {"ÄBC", 22, "Äbc:22"},
                                                   {"", 22, ":22"}}) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(ssh_known_host_key(c.host, c.port), c.key);
  }
}

TEST(SshConnectTimeout, IsHeldBetweenFiveAndOneHundredTwentySeconds) {
  // Values outside the range move to the nearest limit: 0 becomes 5 and 600 becomes 120, while 5
  // and 120 themselves are kept.
  for (const auto& [given, expected] :
       std::initializer_list<std::pair<std::uint32_t, int>>{{0, 5}, {5, 5}, {30, 30}, {120, 120}, {600, 120}}) {
    SCOPED_TRACE(given);
    EXPECT_EQ(ssh_connect_timeout(given), std::chrono::seconds(expected));
  }
}

TEST(TunnelSettingsFor, TakesTheSshSettingsTheTargetAndTheSecrets) {
  const db::SshConfig ssh{.host = "bastion", .port = 2200, .username = "ana", .auth = db::SshAuth::kKey,
                           .key_path = "~/.ssh/id"};
  // The timeout of 0 passes through the same limits and arrives as 5 seconds. The key path is
  // carried over with its tilde, so expansion is left for later.
  const TunnelSettings settings = tunnel_settings_for(
      ssh, "10.0.0.5", 5432, 0, ResolvedSecrets{.ssh_passphrase = "pp", .pinned_fingerprint = "SHA256:x"});
  EXPECT_EQ(settings.ssh_host, "bastion");
  EXPECT_EQ(settings.ssh_port, 2200);
  EXPECT_EQ(settings.ssh_username, "ana");
  EXPECT_EQ(settings.auth, db::SshAuth::kKey);
  EXPECT_EQ(settings.key_path, "~/.ssh/id");
  EXPECT_EQ(settings.ssh_password, std::nullopt);
  EXPECT_EQ(settings.ssh_passphrase, "pp");
  EXPECT_EQ(settings.pinned_fingerprint, "SHA256:x");
  EXPECT_EQ(settings.connect_timeout, std::chrono::seconds(5));
  EXPECT_EQ(settings.target_host, "10.0.0.5");
  EXPECT_EQ(settings.target_port, 5432);
}

class ResolveConnectionSecrets : public ::testing::Test {
 protected:
  // The passphrase entry exists but is empty, which lets a test tell "present but empty" from a
  // real value.
  std::map<std::string, std::string> vault{{"ssh-password:c1", "vault-pw"}, {"ssh-passphrase:c1", ""}};
  std::map<std::string, std::string> known_hosts{{"bastion:22", "SHA256:pinned"}};
  std::vector<std::string> reads{};
  // Both callbacks append to reads before they search, so a test can also prove that a lookup did
  // not happen. They capture this and therefore see changes a test makes to the maps.
  VaultRead vault_read = [this](const std::string& key) -> std::optional<std::string> {
    reads.push_back(key);
    const auto it = vault.find(key);
    if (it == vault.end()) return std::nullopt;
    return it->second;
  };
  KnownHostLookup lookup = [this](const std::string& key) -> std::optional<std::string> {
    reads.push_back(key);
    const auto it = known_hosts.find(key);
    if (it == known_hosts.end()) return std::nullopt;
    return it->second;
  };
  // Blanks and a capital letter are there on purpose: the pin is found only if the host is
  // normalised to "bastion:22" first.
  const db::SshConfig ssh{.host = " Bastion ", .port = 22, .username = "ana"};
};

TEST_F(ResolveConnectionSecrets, WithoutSshSettingsReadsNothing) {
  // A typed password is supplied and still ignored, because without SSH settings there is no
  // tunnel to use it for.
  EXPECT_EQ(resolve_connection_secrets("c1", std::nullopt, SshSecretInput{.password = "x"}, vault_read, lookup),
            std::nullopt);
  EXPECT_TRUE(reads.empty());
}

TEST_F(ResolveConnectionSecrets, PrefersNonEmptyInputThenTheVault) {
  const auto from_input =
      resolve_connection_secrets("c1", ssh, SshSecretInput{.password = "typed"}, vault_read, lookup);
  ASSERT_TRUE(from_input);
  EXPECT_EQ(*from_input, (ResolvedSecrets{.ssh_password = "typed", .pinned_fingerprint = "SHA256:pinned"}));
  // A typed secret must spare the vault lookup altogether. The check has to come before the next
  // call, which does read this key into the same log.
  EXPECT_EQ(std::count(reads.begin(), reads.end(), "ssh-password:c1"), 0);

  const auto from_vault = resolve_connection_secrets("c1", ssh, SshSecretInput{.password = ""}, vault_read, lookup);
  ASSERT_TRUE(from_vault);
  // An empty vault entry counts as absent.
  EXPECT_EQ(*from_vault, (ResolvedSecrets{.ssh_password = "vault-pw", .pinned_fingerprint = "SHA256:pinned"}));

  // Vault keys end in the connection's id, so a connection that has none yet cannot find a stored
  // password.
  const auto without_id = resolve_connection_secrets(std::nullopt, ssh, std::nullopt, vault_read, lookup);
  ASSERT_TRUE(without_id);
  EXPECT_EQ(without_id->ssh_password, std::nullopt);
}

// A missing password merely leads to a login error later. A missing pin would make a known server
// look unknown, so a store that cannot be read has to raise its error instead of returning
// nothing.
TEST_F(ResolveConnectionSecrets, AFailingVaultMeansAbsentButAFailingStoreFails) {
  const VaultRead locked = [](const std::string&) -> std::optional<std::string> {
    throw core::AppError::security("vault lock poisoned");
  };
  const auto secrets = resolve_connection_secrets("c1", ssh, std::nullopt, locked, lookup);
  ASSERT_TRUE(secrets);
  EXPECT_EQ(secrets->ssh_password, std::nullopt);

  const KnownHostLookup broken = [](const std::string&) -> std::optional<std::string> {
    throw core::AppError::store("poisoned lock: another task failed inside");
  };
  EXPECT_THROW(resolve_connection_secrets("c1", ssh, std::nullopt, vault_read, broken), core::AppError);
}

TEST(CheckServerKey, AcceptsOnlyTheExactPinnedFingerprint) {
  const std::string presented = "SHA256:lyJrZiiOPrX8RZiONySrBYIcwfBCNVoH/nc8dtTjacU";
  struct Case {
    std::optional<std::string> pinned;
    std::string_view error;  // empty: accepted
  };
  // The third pin differs from the presented key only in letter case. Base64 is case-sensitive, so
  // that is another fingerprint and must be reported as a changed key.
  for (const Case& c : std::initializer_list<Case>{
           {presented, ""},
           {std::nullopt, "SSH_HOST_UNKNOWN|db|2222|SHA256:lyJrZiiOPrX8RZiONySrBYIcwfBCNVoH/nc8dtTjacU"},
           {"SHA256:LYJRZIIOPRX8RZIONYSRBYICWFBCNVOH/NC8DTTJACU",
            "SSH_HOST_CHANGED|db|2222|SHA256:lyJrZiiOPrX8RZiONySrBYIcwfBCNVoH/nc8dtTjacU|"
            "SHA256:LYJRZIIOPRX8RZIONYSRBYICWFBCNVOH/NC8DTTJACU"}}) {
    SCOPED_TRACE(c.pinned.value_or("none"));
    const TunnelSettings settings{.ssh_host = "db", .ssh_port = 2222, .pinned_fingerprint = c.pinned};
    // Stays empty when the check returns normally, which is how the table marks an accepted key.
    std::string error;
    try {
      check_server_key(settings, presented);
    } catch (const core::AppError& e) {
      error = core::app_error_to_string(e);
    }
    EXPECT_EQ(error, c.error);
  }
}

TEST(SshConfig, ReadingRulesAndWrittenForm) {
  struct Case {
    std::string_view json;
    std::string_view error;  // empty: reads
  };
  // Port 70000 exceeds the 16-bit maximum of 65535, and variant names must match in case. The
  // array form is understood but needs all five elements. The last row shows that auth may also be
  // an object with the variant as its key and null as its value.
  for (const Case& c : std::initializer_list<Case>{
           {R"({"host":"h","username":"u"})", "missing field `auth`"},
           {R"({"host":"h","username":"u","auth":"key","port":70000})", "invalid value: integer `70000`, expected u16"},
           {R"({"host":"h","username":"u","auth":"KEY"})", "unknown variant `KEY`, expected `password` or `key`"},
           {R"(["h",22])", "invalid length 2, expected struct SshConfig with 5 elements"},
           {R"({"host":"h","username":"u","auth":{"key":null},"keyPath":null})", ""},
       }) {
    SCOPED_TRACE(c.json);
    try {
      core::read_json_text<SshConfig>(c.json);
      // Reached only after a successful read, so a row that expects an error fails here if none
      // was thrown.
      EXPECT_EQ(c.error, "");
    } catch (const core::JsonReadError& error) {
      EXPECT_EQ(error.what(), c.error);
    }
  }
  // An absent port becomes 22 and is written out, whereas a null keyPath is treated as absent and
  // left out of the output.
  const auto config = core::read_json_text<SshConfig>(R"({"host":"h","username":"u","auth":"key","keyPath":null})");
  EXPECT_EQ(config.port, 22);
  EXPECT_EQ(core::to_json_text(config), R"({"host":"h","port":22,"username":"u","auth":"key"})");
}

}  // namespace
}  // namespace quorvel::db
