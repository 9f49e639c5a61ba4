/*
 * Collects front-end events for tests and builds a profile signed in to a fake cloud. Events are
 * appended under one mutex, which both readers also take, and each append wakes the waiters. The
 * constructor fills the vault, registers the account, writes the settings and only then hands
 * store and vault over as the application state, so the accessors that go through that state work
 * only after that last step.
 */
#include "support/sync_profile.hpp"

#include "store/profile.hpp"

namespace quorvel::testing {

void EventRecorder::emit_event(std::string_view name, std::string_view payload) {
  {
    std::lock_guard lock(mutex_);
    sent_.emplace_back(name, payload);
  }
  // Notified once the lock is released, so a woken waiter does not run into a mutex still held
  // here.
  changed_.notify_all();
}

std::vector<core::Json> EventRecorder::events(std::string_view name) {
  std::lock_guard lock(mutex_);
  std::vector<core::Json> found;
  for (const auto& [event, payload] : sent_) {
    if (event == name) found.push_back(core::parse_json(payload));
  }
  return found;
}

bool EventRecorder::await_events(std::string_view name, std::size_t count, std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, wait, [&] {
    // Counts the whole history, so events from before the call count too and a count of 0 succeeds
    // at once.
    return static_cast<std::size_t>(std::count_if(sent_.begin(), sent_.end(),
                                                  [&](const auto& sent) { return sent.first == name; })) >= count;
  });
}

SyncProfile::SyncProfile(fakes::FakeCloud& cloud, std::string user_id)
    : context(app::make_app_context(front_end)), app(context.get()) {
  const std::filesystem::path profile = temp.path() / "profile";
  auto profile_vault = std::make_shared<vault::Vault>(credentials);
  profile_vault->set_location(profile);
  profile_vault->unlock();
  const std::string access = "access-" + user_id;
  const std::string refresh = "refresh-" + user_id;
  profile_vault->set("cloud-access-token", access);
  profile_vault->set("cloud-refresh-token", refresh);
  profile_vault->set("cloud-user-id", user_id);
  // The account gets the same two tokens as the vault, which is what makes the profile signed in.
  cloud.add_account(user_id, user_id + "@example.test", access, refresh);
  store::SharedStore opened = store::open_store(profile);
  store::AppSettings settings;
  settings.cloud_enabled = true;
  settings.cloud_api_url = cloud.base_url();
  store::store_update_user_profile(*opened, store::UserProfileInput{.settings = settings});
  app.manage(std::make_unique<app::AppState>(app::AppState{.app = app,
                                                           .data_dir = temp.path(),
                                                           .store = store::StoreHandle(temp.path(), opened),
                                                           .vault = profile_vault}));
}

SyncProfile::~SyncProfile() = default;

std::optional<std::string> SyncProfile::entry(std::string_view name) {
  try {
    return vault().get(name);
  } catch (const core::AppError&) {
    return std::nullopt;
  }
}

}  // namespace quorvel::testing
