/*
 * These tests drive Vault against real files in a temporary folder: a credential store that holds
 * the master key, and a profile folder that holds the sealed file. A vault must be given a
 * location before it can read or write. Tests then set entries, replace the vault object with a
 * new one, and read back, so the answers have to come from disk and not from memory. Faults are
 * provoked by planting files, blocking the temporary path, swapping the key or killing a child
 * process in the middle of a save. The last tests cover the active-user file, the mapping from
 * user id to folder, and a second vault opened beside the first.
 */
#include "vault/vault.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "core/app_error.hpp"
#include "core/base64.hpp"
#include "platform/credential_store.hpp"
#include "platform/known_folders.hpp"
#include "support/temp_dir.hpp"
#include "vault/signed_in_user.hpp"
#include "vault/vault_file.hpp"

namespace quorvel::vault {
namespace {

using platform::CredentialError;
using platform::FileCredentialStore;
using platform::kAppIdentifier;
using quorvel::testing::TempDir;

// A file that cannot be opened gives an empty string, not an error, so comparisons of before and
// after only mean something once the file exists.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Replaces whatever the file held. The unnamed stream is closed at the end of its statement, so
// the bytes are in the file before the next step opens it.
void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The mask drops the file type bits and leaves the permission bits, so results compare directly
// with 0600 or 0700. A failed stat is recorded as a test failure and yields 0.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

// The vault's text for a Security failure, "Credential missing" for a
// missing entry, "no failure" when the call succeeds.
std::string failure_of(const std::function<void()>& call) {
  // Exceptions of other types are not caught here and reach the calling test.
  try {
    call();
  } catch (const core::AppError& error) {
    return error.kind() == core::AppErrorKind::kSecurity ? error.text() : error.display();
  }
  return "no failure";
}

// Runs save(1), save(2), ... in a child process and kills it without
// warning somewhere after save(10), most likely in the middle of a save.
void kill_amid_saves(const std::function<void(int)>& save) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child must never return from this function, or two processes would go on to run the
  // remaining tests. It leaves through _exit, which also skips the exit handlers and stream
  // buffers copied from the parent.
  if (child == 0) {
    try {
      for (int i = 1;; ++i) {
        save(i);
        // The byte goes out once, after the tenth save has returned; the loop then keeps saving
        // until the kill arrives.
        if (i == 10 && ::write(ready[1], "x", 1) != 1) ::_exit(1);
      }
    } catch (...) {
      ::_exit(1);
    }
  }
  char signal_byte = 0;
  // Blocks until the child reports its tenth save, which is why callers can expect a value of at
  // least 10. The wait after the kill makes sure that nothing is still writing when the caller
  // reopens the vault.
  ASSERT_EQ(::read(ready[0], &signal_byte, 1), 1);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
}

// Gives each test its own folder, credential store and vault, since the test framework builds a
// new fixture object for each one.
class VaultTest : public ::testing::Test {
 protected:
  // A new process over the same credential store and files.
  void restart(const std::filesystem::path& profile_dir) {
    // Dropping the old object discards whatever it held in memory, so later reads prove what was
    // saved. The new one refuses work until set_location has run.
    vault = std::make_unique<Vault>(credentials);
    vault->set_location(profile_dir);
  }

  std::filesystem::path vault_path() const { return profile / "secrets.vault"; }
  std::filesystem::path temporary_path() const { return profile / "secrets.vault.tmp"; }

  // Has to stay the first member: members are initialised in declaration order, and the profile
  // path and the credential store are both built from its path.
  TempDir temp;
  // Only a path at this point; the folders below the temporary one are left for the first save to
  // create.
  std::filesystem::path profile = temp.path() / "data" / "users" / "u1";
  FileCredentialStore credentials{temp.path() / "config"};
  std::unique_ptr<Vault> vault = std::make_unique<Vault>(credentials);
};

TEST_F(VaultTest, RoundTripsEntriesThroughAPrivateSealedFile) {
  vault->set_location(profile);
  vault->set("b", "2");
  vault->set("B", "1");
  vault->set("empty", "");
  vault->set("a", "é\"\n");
  vault->set("gone", "x");
  vault->remove("gone");
  vault->remove("never-there");

  const std::string text = file_bytes(vault_path());
  // Names are stored readable and in byte order, so the capital "B" comes before "a", and the
  // removed "gone" is absent.
  EXPECT_TRUE(text.starts_with("{\n  \"v\": 1,\n  \"accounts\": [\n    \"B\",\n    \"a\",\n    \"b\",\n    \"empty\"\n"
                               "  ],\n  \"nonce\": \""))
      << text;
  const VaultFile file = read_vault_file(vault_path());
  // Writing the parsed file out again must give the same bytes, so reader and writer agree on one
  // layout.
  EXPECT_EQ(vault_file_text(file), text);
  // The nonce is held here as base64 text: 16 characters stand for 12 bytes.
  EXPECT_EQ(file.nonce.size(), 16u);
  EXPECT_EQ(text.find("é"), std::string::npos) << "values are sealed";
  EXPECT_EQ(mode_of(vault_path()), 0600u);
  EXPECT_EQ(mode_of(profile), 0700u);
  EXPECT_FALSE(std::filesystem::exists(temporary_path()));

  const std::string key_text = credentials.read(kAppIdentifier, "vault-master-key");
  // 32 key bytes fill ten groups of three and part of an eleventh, and 11 groups of 4 characters
  // make 44.
  EXPECT_EQ(key_text.size(), 44u);
  EXPECT_EQ(core::base64_decode(key_text)->size(), 32u);

  // The value is the one already stored, so the new nonce also shows that an unchanged set still
  // rewrites the file.
  vault->set("b", "2");
  EXPECT_NE(read_vault_file(vault_path()).nonce, file.nonce) << "every save draws a fresh nonce";

  restart(profile);
  EXPECT_TRUE(vault->has("empty"));
  EXPECT_FALSE(vault->has("gone"));
  for (const auto& [name, value] : {std::pair{"a", "é\"\n"}, {"B", "1"}, {"b", "2"}, {"empty", ""}}) {
    EXPECT_EQ(vault->get(name), value) << name;
  }
  EXPECT_EQ(failure_of([this] { vault->get("gone"); }), "Credential missing");
}

// Before a location is set, get and set throw while has simply answers false. Afterwards even a
// get that finds nothing creates the master key, yet the vault file waits for a first save.
TEST_F(VaultTest, FirstUseCreatesTheKeyButNoFileAndAnUnsetVaultRefusesWork) {
  EXPECT_EQ(failure_of([this] { vault->get("x"); }), "vault not initialized");
  EXPECT_EQ(failure_of([this] { vault->set("x", "1"); }), "vault not initialized");
  EXPECT_FALSE(vault->has("x"));

  vault->set_location(profile);
  EXPECT_EQ(failure_of([this] { vault->get("cloud-access-token"); }), "Credential missing");
  EXPECT_EQ(credentials.read(kAppIdentifier, "vault-master-key").size(), 44u);
  EXPECT_FALSE(std::filesystem::exists(vault_path()));
  // The key sits in the credential store under a service that is also searched for legacy secrets,
  // so a lookup of its name has to be excluded or it would be found and moved.
  EXPECT_FALSE(vault->has("vault-master-key")) << "the master key is never a legacy secret";
}

// Both vaults share one credential store and so one master key; the folder alone keeps their
// entries apart.
TEST_F(VaultTest, EachVaultKeepsItsOwnProfileAndSecrets) {
  vault->set_location(profile);
  vault->set("k", "user");
  Vault guest(credentials);
  guest.set_location(temp.path() / "data" / "guest");
  EXPECT_FALSE(guest.has("k"));
  guest.set("k", "guest");
  EXPECT_EQ(vault->get("k"), "user");
  EXPECT_EQ(guest.get("k"), "guest");
}

TEST_F(VaultTest, AFileSealedUnderAnotherKeyFailsAndIsNeverTouched) {
  vault->set_location(profile);
  vault->set("cloud-access-token", "t1");
  const std::string before = file_bytes(vault_path());

  // A separate, empty credential store stands in for another machine, so this vault works with a
  // different key on the same file.
  FileCredentialStore other_machine(temp.path() / "other-config");
  Vault elsewhere(other_machine);
  elsewhere.set_location(profile);
  EXPECT_TRUE(elsewhere.has("cloud-access-token")) << "answered from the file's names";
  // Each of these needs the sealed values, unlike has. Even removing a name that is not in the
  // file fails, because the contents must be opened first.
  for (const auto& call : std::initializer_list<std::function<void()>>{
           [&] { elsewhere.get("cloud-access-token"); }, [&] { elsewhere.set("x", "1"); },
           [&] { elsewhere.remove("x"); }, [&] { elsewhere.unlock(); }}) {
    EXPECT_EQ(failure_of(call), "decrypt vault failed");
  }
  EXPECT_EQ(file_bytes(vault_path()), before);
  EXPECT_FALSE(std::filesystem::exists(temporary_path()));

  restart(profile);
  EXPECT_EQ(vault->get("cloud-access-token"), "t1");
}

TEST_F(VaultTest, UnreadableFilesFailWithTheirTextAndStayInPlace) {
  struct Case {
    std::string_view content;
    std::string_view failure;  // empty: accepted as an empty vault
  };
  // The first nonce is valid base64 but decodes to more than the 12 bytes that a 16-character
  // nonce gives. Symbol 42 is the asterisk, found at offset 4 after "AAAA". The two accepted rows
  // show that fields may come in any order with an unknown one among them, and that a plain array
  // is read by position.
  for (const Case& c : std::initializer_list<Case>{
           {R"({"v":1,"accounts":[],"nonce":"AAAAAAAAAAAAAAAAAAAAAA==","ciphertext":"AAAA"})", "invalid vault nonce"},
           {R"({"v":1,"accounts":[],"nonce":"AAAA*AAAAAAAAAAA","ciphertext":"AAAA"})",
            "decode nonce: Invalid symbol 42, offset 4."},
           {R"({"v":1,"accounts":[],"nonce":"AAAAAAAAAAAAAAAA","ciphertext":"A"})",
            "decode ciphertext: Invalid input length: 1"},
           {R"({"v":1,"accounts":[],"nonce":"AAAAAAAAAAAAAAAA","ciphertext":"AAAA"})", "decrypt vault failed"},
           {R"({"v":1,"accounts":[],"nonce":"","nonce":"","ciphertext":""})", "parse vault: duplicate field `nonce`"},
           {R"({"v":1,"accounts":[],"nonce":""})", "parse vault: missing field `ciphertext`"},
           {"{\"v\":1,\"accounts\":[\"\xff\"],\"nonce\":\"\",\"ciphertext\":\"\"}",
            "read vault: stream did not contain valid UTF-8"},
           {R"({"ciphertext":"","v":7,"extra":[1],"accounts":["k"],"nonce":""})", ""},
           {R"([1,["k"],"AAAAAAAAAAAAAAAA",""])", ""},
       }) {
    SCOPED_TRACE(c.content);
    write_bytes(vault_path(), c.content);
    restart(profile);
    if (c.failure.empty()) {
      // The names list contains "k", so has says yes, while get looks for the value itself and
      // finds none.
      EXPECT_TRUE(vault->has("k"));
      EXPECT_EQ(failure_of([this] { vault->get("k"); }), "Credential missing");
      continue;
    }
    EXPECT_EQ(failure_of([this] { vault->get("k"); }), c.failure);
    // A set has to open the existing contents before adding to them, so it fails with the same
    // text and does not replace a file it could not read.
    EXPECT_EQ(failure_of([this] { vault->set("k", "1"); }), c.failure);
    EXPECT_EQ(file_bytes(vault_path()), c.content);
    EXPECT_FALSE(std::filesystem::exists(vault_path().string() + ".corrupt"));
  }
}

TEST_F(VaultTest, ChecksTheStoredMasterKey) {
  const std::string good_key = core::base64_encode(std::string(32, 'k'));
  struct Case {
    std::string stored;
    std::string_view failure;
  };
  // In "not base64" the space, symbol 32, is at offset 3. The second key is valid base64 but has
  // 16 bytes where 32 are needed. The third is accepted because surrounding whitespace is trimmed,
  // including the non-ASCII space U+3000.
  for (const Case& c : std::initializer_list<Case>{
           {"not base64", "decode master key: Invalid symbol 32, offset 3."},
           {core::base64_encode(std::string(16, 'k')), "invalid master key length"},
           {" \n" + good_key + "\u3000\t", "no failure"},
       }) {
    SCOPED_TRACE(c.stored);
    credentials.write(kAppIdentifier, "vault-master-key", c.stored);
    restart(profile);
    EXPECT_EQ(failure_of([this] { vault->set("k", "1"); }), c.failure);
  }
}

TEST_F(VaultTest, AKilledSaveLeavesTheLastWholeVaultReadable) {
  vault->set_location(profile);
  vault->set("counter", "0");
  kill_amid_saves([this](int i) { vault->set("counter", std::to_string(i)); });

  // The child's saves changed only its own copy of the vault object, so the parent must reopen the
  // file to see them.
  restart(profile);
  EXPECT_GE(std::stoi(vault->get("counter")), 10);

  // A temporary file left by a crash, with any mode, never blocks a save.
  write_bytes(temporary_path(), "half a vault");
  ::chmod(temporary_path().c_str(), 0644);
  // The leftover was given mode 0644. The mode check below makes sure the finished vault file does
  // not inherit it.
  vault->set("counter", "done");
  EXPECT_FALSE(std::filesystem::exists(temporary_path()));
  restart(profile);
  EXPECT_EQ(vault->get("counter"), "done");
  EXPECT_EQ(mode_of(vault_path()), 0600u);

  // Nor does it outlive the next opening, even when no save follows.
  write_bytes(temporary_path(), "half a vault");
  restart(profile);
  // No get or set has run since the reopening, so creating the vault and setting its location must
  // be enough to clear the leftover.
  EXPECT_FALSE(std::filesystem::exists(temporary_path()));
  EXPECT_EQ(vault->get("counter"), "done");
}

// Four threads share one vault object. If two saves each started from the same old contents, the
// later one would drop the other's entry.
TEST_F(VaultTest, OperationsFromSeveralThreadsNeverLoseAnEntry) {
  vault->set_location(profile);
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([this, t] {
      std::vector<std::pair<std::string, std::string>> batch;
      for (int i = 0; i < 5; ++i) {
        const std::string prefix = "t" + std::to_string(t) + "-";
        vault->set(prefix + std::to_string(i), "v");
        batch.emplace_back(prefix + "batch-" + std::to_string(i), "b");
        // Batches go out at i = 1 and i = 3 with two entries each; the entry from i = 4 is left
        // for the call after the loop.
        if (i % 2 == 1) {
          vault->set_many(batch);
          batch.clear();
        }
      }
      vault->set_many(batch);
    });
  }
  for (std::thread& writer : writers) writer.join();
  restart(profile);
  // Each of the 4 threads writes 5 single and 5 batched names, which makes 40.
  EXPECT_EQ(read_vault_file(vault_path()).accounts.size(), 40u);
  EXPECT_EQ(vault->get("t3-4"), "v");
  EXPECT_EQ(vault->get("t0-batch-4"), "b");
  EXPECT_EQ(vault->get("t2-batch-1"), "b");
}

// The blocking folder contains another folder, so it is not empty and a plain remove cannot clear
// it out of the way.
TEST_F(VaultTest, ABatchIsWrittenWholeOrNotAtAll) {
  vault->set_location(profile);
  vault->set("kept", "old");
  credentials.write("quorvel", "conn-2", "legacy");

  // A folder where the save puts its temporary file makes the write fail
  // after the batch is applied, whoever runs the test.
  std::filesystem::create_directories(temporary_path() / "blocker");
  const std::string before = file_bytes(vault_path());
  // rfind with position 0 tests for a prefix only, because the rest of the message depends on the
  // system's error.
  EXPECT_EQ(failure_of([this] { vault->set_many({{"kept", "new"}, {"conn-1", "p1"}}); }).rfind("write vault: ", 0),
            0u);
  EXPECT_EQ(file_bytes(vault_path()), before);
  // Read without a restart, so the vault's memory has to be back at the old state as well as the
  // file.
  EXPECT_EQ(vault->get("kept"), "old");
  EXPECT_FALSE(vault->has("conn-1"));

  std::filesystem::remove_all(temporary_path());
  vault->set("other", "x");
  EXPECT_FALSE(vault->has("conn-1")) << "a later save must not bring back a failed batch";
  EXPECT_EQ(credentials.read("quorvel", "conn-2"), "legacy") << "a failed batch moves no legacy entry";

  // "kept" appears twice and the later value wins. Storing "conn-2" also removes its legacy copy,
  // which could otherwise linger as a second, outdated password.
  vault->set_many({{"conn-1", "p1"}, {"conn-2", "p2"}, {"kept", "first"}, {"kept", "last"}, {"empty", ""}});
  EXPECT_THROW(credentials.read("quorvel", "conn-2"), CredentialError);
  restart(profile);
  for (const auto& [name, value] :
       {std::pair{"conn-1", "p1"}, {"conn-2", "p2"}, {"kept", "last"}, {"empty", ""}, {"other", "x"}}) {
    EXPECT_EQ(vault->get(name), value) << name;
  }
  vault->set_many({});
  // The entries are conn-1, conn-2, kept, empty and other; an empty batch is accepted and changes
  // none of them.
  EXPECT_EQ(read_vault_file(vault_path()).accounts.size(), 5u);
}

TEST_F(VaultTest, AKilledBatchLeavesEveryEntryOrNone) {
  vault->set_location(profile);
  vault->set_many({{"a", "0"}, {"b", "0"}, {"c", "0"}});
  // Each round gives all three entries the same number, so a file holding a mixture of two rounds
  // would show up as unequal values.
  kill_amid_saves([this](int i) {
    const std::string value = std::to_string(i);
    vault->set_many({{"a", value}, {"b", value}, {"c", value}});
  });

  restart(profile);
  const std::string a = vault->get("a");
  EXPECT_GE(std::stoi(a), 10);
  EXPECT_EQ(vault->get("b"), a);
  EXPECT_EQ(vault->get("c"), a);
}

TEST_F(VaultTest, MovesLegacyCredentialsInOnceAndRemovesThem) {
  // The length is passed explicitly because the text begins and ends with a NUL byte, where a
  // plain C string would stop: 1 + 13 + 1 = 15.
  const std::string marker("\0quorvel-empty\0", 15);
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> legacy;  // service, stored text
    std::string value;
    bool asked_with_has;
  };
  const std::string app(kAppIdentifier);
  // The rows use different names because the vault file carries over from one to the next.
  // "conn-3" is stored under both services: the "quorvel" value wins, and both copies must go.
  for (const Case& c : std::initializer_list<Case>{
           {"conn-1", {{"quorvel", "pw-old"}}, "pw-old", false},
           {"conn-2", {{app, "pw-app"}}, "pw-app", false},
           {"conn-3", {{"quorvel", "from-old"}, {app, "from-app"}}, "from-old", false},
           {"conn-4", {{"quorvel", marker}}, "", false},
           {"ssh-password:conn-5", {{app, "ssh"}}, "ssh", true},
       }) {
    SCOPED_TRACE(c.name);
    for (const auto& [service, text] : c.legacy) credentials.write(service, c.name, text);
    restart(profile);
    // Asking with has must move the entry just as get does, since the legacy copies are checked
    // right after either call.
    if (c.asked_with_has) {
      EXPECT_TRUE(vault->has(c.name));
    } else {
      EXPECT_EQ(vault->get(c.name), c.value);
    }
    for (const auto& [service, text] : c.legacy) {
      EXPECT_THROW(credentials.read(service, c.name), CredentialError) << service;
    }
    // The legacy copies are gone by now, so a new vault can find the value only in its own file.
    restart(profile);
    EXPECT_EQ(vault->get(c.name), c.value) << "kept in the vault file";
  }
}

TEST_F(VaultTest, KeepsTheCloudSessionEntries) {
  vault->set_location(profile);
  EXPECT_FALSE(has_cloud_session(*vault));
  EXPECT_EQ(read_cloud_user_email(*vault), std::nullopt);
  store_cloud_session(*vault, "access", "refresh", "user-1", "ana@example.com");
  EXPECT_TRUE(has_cloud_session(*vault));
  EXPECT_EQ(read_cloud_user_email(*vault), "ana@example.com");

  std::string long_error;
  // Each "é" takes two bytes, so this is 600 bytes. The 480 that are kept hold 240 whole
  // characters, and the cut does not split one.
  for (int i = 0; i < 300; ++i) long_error += "é";
  record_last_sync_error(*vault, long_error);
  EXPECT_EQ(vault->get("cloud-last-sync-error"), long_error.substr(0, 480));
  // Recording an empty error removes the entry, so has can tell whether the last sync failed.
  record_last_sync_error(*vault, "");
  EXPECT_FALSE(vault->has("cloud-last-sync-error"));

  vault->set("cloud-device-id", "d");
  // Clearing ends the session and forgets the device id, but the user id stays in the vault.
  clear_cloud_tokens(*vault);
  restart(profile);
  EXPECT_FALSE(has_cloud_session(*vault));
  EXPECT_FALSE(vault->has("cloud-device-id"));
  EXPECT_EQ(vault->get("cloud-user-id"), "user-1");
}

TEST(ActiveUser, ReadsOnlyAnObjectWithAUserId) {
  struct Case {
    std::optional<std::string_view> content;
    std::optional<std::string> user;
  };
  // The first row writes no file at all. Spaces around an id are trimmed, and a blank id, a
  // number, an array or broken JSON counts as no user and does not throw.
  for (const Case& c : std::initializer_list<Case>{
           {std::nullopt, std::nullopt},
           {R"({"user_id":"u-42","other":1})", "u-42"},
           {R"({"user_id":""})", std::nullopt},
           {R"({"user_id":"  abc  "})", "abc"},
           {R"({"user_id":"   "})", std::nullopt},
           {R"({"user_id":7})", std::nullopt},
           {R"(["u-42"])", std::nullopt},
           {"{broken", std::nullopt},
       }) {
    SCOPED_TRACE(c.content.value_or("<none>"));
    TempDir data;
    if (c.content) write_bytes(data.path() / "active-user.json", *c.content);
    EXPECT_EQ(read_active_user(data.path()), c.user);
  }
}

TEST(UserProfileDir, KeepsTheIdOnePlainFolderName) {
  const std::filesystem::path data = "/data";
  // Each replaced character becomes one underscore, counted by code point and not by byte: "é" has
  // two bytes and the emoji four, yet both give a single "_". Dots are replaced too, so
  // "../../etc" turns into six underscores and "etc" and cannot climb out of the users folder.
  for (const auto& [id, folder] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"u-42", "u-42"}, {"../../etc", "______etc"}, {"..", "__"}, {"a/b\\c", "a_b_c"},
           {std::string_view("x\0y", 3), "x_y"}, {"ana@example.com", "ana_example_com"},
           {"A.b/c", "A_b_c"}, {"\u00e9-1", "_-1"}, {"\U0001F600x", "_x"}}) {
    EXPECT_EQ(user_profile_dir(data, id), data / "users" / folder) << id;
  }
  // An empty id would name the users folder itself, so it is refused.
  EXPECT_THROW(user_profile_dir(data, ""), core::AppError);
}

// Written as the start-up sequence and other tools read it: the id exactly,
// laid out pretty, no line break at the end.
TEST(ActiveUser, IsWrittenByteForByteAndReadBack) {
  TempDir data;
  write_active_user(data.path(), "A.b/\u00e9 \"x\"");
  // The dot and slash survive here, unlike in the folder name. Only the quotes are escaped, while
  // "é" stays as plain UTF-8.
  EXPECT_EQ(file_bytes(data.path() / "active-user.json"), "{\n  \"user_id\": \"A.b/\u00e9 \\\"x\\\"\"\n}");
  EXPECT_EQ(read_active_user(data.path()), "A.b/\u00e9 \"x\"");
  // "plain" is an ordinary file, so nothing can be created beneath it and the write has to report
  // its failure.
  write_bytes(data.path() / "plain", "x");
  EXPECT_THROW(write_active_user(data.path() / "plain", "u"), core::AppError);
}

// A second vault over the same credential store reads another profile's
// secrets while the first stays where it points.
TEST(VaultBeside, ReadsAnotherProfileWithTheSameKey) {
  TempDir dir;
  platform::FileCredentialStore credentials(dir.path() / "config");
  {
    Vault guest(credentials);
    guest.set_location(dir.path() / "guest");
    guest.set("c1", "guest-secret");
  }
  Vault current(credentials);
  current.set_location(dir.path() / "user");
  current.set("c1", "user-secret");
  // The guest file was sealed by a vault that no longer exists, so reading it depends on the
  // master key in the shared credential store.
  std::unique_ptr<Vault> beside = current.open_beside(dir.path() / "guest");
  EXPECT_EQ(beside->get("c1"), "guest-secret");
  EXPECT_EQ(current.get("c1"), "user-secret");
}

}  // namespace
}  // namespace quorvel::vault
