/*
 * Checks the credential store that keeps secrets as files in one folder. Entries are written, read
 * back and removed through the store, while the tests also look at the folder directly to check
 * permissions, names and damaged contents. An entry is found by account and service together, and
 * failures arrive as CredentialError, whose kind separates a missing entry from a bad or
 * unreachable one.
 */
#include "platform/credential_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace quorvel::platform {
namespace {

using quorvel::testing::TempDir;

// The mask drops the file type bits that stat reports along with the permissions, so the result
// compares directly with values such as 0600.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

// If nothing is thrown, the test is marked as failed here. The returned kind merely satisfies the
// signature, so a case expecting kPlatformFailure cannot pass by accident. Other exception types
// pass through.
CredentialErrorKind failure_kind(const std::function<void()>& call) {
  try {
    call();
  } catch (const CredentialError& error) {
    return error.kind();
  }
  ADD_FAILURE() << "no CredentialError";
  return CredentialErrorKind::kPlatformFailure;
}

TEST(FileCredentialStore, KeepsEveryAccountAsOnePrivateFileInsideItsFolder) {
  TempDir temp;
  const std::filesystem::path folder = temp.path() / "config" / "app";
  FileCredentialStore store(folder);
  // The explicit length of 5 keeps the zero byte and the "x" behind it; without it the string
  // would end at "nul".
  const std::string accounts[] = {"vault-master-key", "../escape", "a/b", "", ".", "..", std::string("nul\0x", 5),
                                  "ssh-password:42", "naïve"};
  for (const std::string& account : accounts) {
    SCOPED_TRACE(account);
    store.write("svc", account, "secret of " + account);
    EXPECT_EQ(store.read("svc", account), "secret of " + account);
  }
  EXPECT_EQ(mode_of(folder), 0700u);
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    EXPECT_EQ(mode_of(entry.path()), 0600u) << entry.path();
    ++files;
  }
  // Nine accounts must give nine files, so no two odd names may fall together or go missing.
  EXPECT_EQ(files, std::size(accounts));
  // This is where "../escape" would land if the account were joined to the folder path unchanged.
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "config" / "escape.svc"));
}

TEST(FileCredentialStore, TellsMissingBadAndUnreachableEntriesApart) {
  TempDir temp;
  FileCredentialStore store(temp.path());
  store.write("svc", "bad", "x");
  // Overwrites the stored entry behind the store's back, which relies on the file being named
  // account, dot, service. The temporary stream closes at the end of the statement, so the bytes
  // are written before the read.
  std::ofstream(temp.path() / "bad.svc", std::ios::binary) << "\xff\xfe";
  std::ofstream(temp.path() / "not-a-folder") << "file";
  // A regular file stands where the folder should be, so a write below it cannot succeed.
  FileCredentialStore blocked(temp.path() / "not-a-folder");

  struct Case {
    const char* name;
    std::function<void()> call;
    CredentialErrorKind kind;
  };
  const Case cases[] = {
      {"read absent", [&] { store.read("svc", "absent"); }, CredentialErrorKind::kNotFound},
      {"same account, other service", [&] { store.read("other", "bad"); }, CredentialErrorKind::kNotFound},
      {"remove absent", [&] { store.remove("svc", "absent"); }, CredentialErrorKind::kNotFound},
      {"not UTF-8", [&] { store.read("svc", "bad"); }, CredentialErrorKind::kBadEncoding},
      {"write below a file", [&] { blocked.write("svc", "a", "x"); }, CredentialErrorKind::kPlatformFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure_kind(c.call), c.kind);
  }
  // Without a detail the message stands alone; with one, it ends in a colon and the detail.
  EXPECT_STREQ(CredentialError(CredentialErrorKind::kBadEncoding, {}).what(), "Data is not UTF-8 encoded");
  EXPECT_STREQ(CredentialError(CredentialErrorKind::kNoAccess, "EACCES").what(),
               "Couldn't access platform secure storage: EACCES");

  store.remove("svc", "bad");
  // Even an entry whose content cannot be decoded can be removed, and it then counts as missing.
  EXPECT_EQ(failure_kind([&] { store.read("svc", "bad"); }), CredentialErrorKind::kNotFound);
}

}  // namespace
}  // namespace quorvel::platform
