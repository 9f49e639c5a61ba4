/*
 * Checks how AppSettings is read from and written to JSON, and how the cloud API address is
 * chosen. The default settings take that address from the environment, so tests that depend on it
 * pin the variables with ScopedEnv before they build or compare a value. The environment belongs
 * to the whole process, which is why each guard puts back what it found.
 */
#include "store/app_settings.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "core/json.hpp"

namespace quorvel::store {
namespace {

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
 public:
  // A null `value` removes the variable, which is a different case from setting it to an empty
  // string.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied into a string because the pointer from getenv may no longer be valid once setenv or
    // unsetenv runs.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // A variable that was not set before is removed again rather than left empty.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the guard; the string literals used here
  // do.
  const char* name_;
  std::optional<std::string> old_;
};

// Turns a read into text for table tests. The marker "(no error)" makes an unexpected success fail
// the comparison, and exceptions of another type pass through.
std::string settings_error(std::string_view json) {
  try {
    core::read_json_text<AppSettings>(json);
  } catch (const core::JsonReadError& error) {
    return error.what();
  }
  return "(no error)";
}

TEST(AppSettings, ReadsPartialRecordsWithDefaults) {
  ScopedEnv no_url("QUORVEL_CLOUD_API_URL", nullptr);
  EXPECT_EQ(core::read_json_text<AppSettings>("{}"), AppSettings{});
  AppSettings only_theme = core::read_json_text<AppSettings>(R"({"theme":"light","junk":[1,"a",null,{}]})");
  EXPECT_EQ(only_theme.theme, "light");
  // Undoing the one field that was given must restore equality with the defaults, which shows that
  // the unknown "junk" key and the absent keys changed nothing else.
  only_theme.theme = "dark";
  EXPECT_EQ(only_theme, AppSettings{});
  // Defaults also fill a nested record: naming only the provider leaves the other `ai` fields as
  // they were.
  const AppSettings partial_ai = core::read_json_text<AppSettings>(R"({"ai":{"provider":"gemini"}})");
  EXPECT_EQ(partial_ai.ai.provider, "gemini");
  EXPECT_TRUE(partial_ai.ai.auto_execute_queries);
  EXPECT_FALSE(partial_ai.ai.configured);
}

TEST(AppSettings, ReadingErrors) {
  struct Case {
    std::string_view json;
    std::string_view error;
  };
  // An absent key is fine, but an explicit null is not. A repeated key is an error even when both
  // values are valid, and the top level must be an object.
  for (const Case& c : std::initializer_list<Case>{
           {R"({"defaultTimeoutSecs":-1})", "invalid value: integer `-1`, expected u32"},
           {R"({"editorFontSize":13.5})", "invalid type: floating point `13.5`, expected u32"},
           {R"({"ai":null})", "invalid type: null, expected struct AiSettings"},
           {R"({"theme":null})", "invalid type: null, expected a string"},
           {R"({"theme":"a","theme":"b"})", "duplicate field `theme`"},
           {R"("dark")", "invalid type: string \"dark\", expected struct AppSettings"},
       }) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(settings_error(c.json), c.error);
  }
}

TEST(AppSettings, WritesEveryKeyInOrder) {
  ScopedEnv url("QUORVEL_CLOUD_API_URL", "https://cloud.test/api/v1");
  // Compares the exact text, so renaming, reordering or adding a key breaks this test.
  EXPECT_EQ(core::to_json_text(AppSettings{}),
            R"({"theme":"dark","language":"es","timezone":"","uiStyle":"default","uiDensity":"comfortable",)"
            R"("defaultTimeoutSecs":30,"editorFontSize":13,"editorWordWrap":false,"autoFormatSql":true,)"
            R"("confirmDestructive":true,"queryHistoryLimit":200,"sidebarWidth":340,"bottomPanelOpen":true,)"
            R"("bottomPanelHeight":280,"autoConnectLast":false,"defaultPageSize":100,"ai":{"provider":"openai",)"
            R"("openaiModel":"","geminiModel":"","geminiSmartModel":"","autoExecuteQueries":true,"configured":false},)"
            R"("aiReasoningMode":"fast","cloudEnabled":false,"cloudApiUrl":"https://cloud.test/api/v1"})");
}

TEST(CloudApiUrl, EnvironmentOverridesAndTrimming) {
  struct Case {
    const char* url_env;
    const char* cloud_env;
    std::string_view configured;
    std::string_view resolved;
  };
  const std::string built_in(kBuiltInCloudApiUrl);
  for (const Case& c : std::initializer_list<Case>{
           {"  https://x.test/api//  ", nullptr, "https://mine.test", "https://x.test/api"},
           {"   ", nullptr, "https://mine.test/", "https://mine.test"},
           {nullptr, "Production", "https://mine.test", built_in},
           {nullptr, " production ", "https://mine.test", built_in},
           {"\u00A0https://x.test/\u3000", nullptr, "https://mine.test", "https://x.test"},
           {nullptr, "staging", "https://mine.test", "https://mine.test"},
           {nullptr, nullptr, "/", built_in},
           {"https://x.test", "production", "https://mine.test", "https://x.test"},
           {"https://\xff.test", nullptr, "https://mine.test", "https://mine.test"},
       }) {
    SCOPED_TRACE(c.configured);
    ScopedEnv url("QUORVEL_CLOUD_API_URL", c.url_env);
    ScopedEnv env("QUORVEL_CLOUD_ENV", c.cloud_env);
    EXPECT_EQ(resolve_cloud_api_base_url(c.configured), c.resolved);
  }
  // Set only after the loop, whose own guards have already restored the variable by then.
  ScopedEnv url("QUORVEL_CLOUD_API_URL", "https://env.test/");
  EXPECT_EQ(default_cloud_api_url(), "https://env.test");
  EXPECT_EQ(AppSettings{}.cloud_api_url, "https://env.test");
}

}  // namespace
}  // namespace quorvel::store
