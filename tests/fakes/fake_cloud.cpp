/*
 * Answers HTTP requests from state held in memory: a request is matched to a route by method and
 * path, its bearer token is checked where the route asks for it, its body is parsed, and the
 * route's handler produces the reply. The constructor registers four groups of routes and then
 * connects the HTTP server to them. Answering and adding accounts or routes hold one mutex, so
 * handlers run one at a time on the shared state. The state's clock is a counter that feeds both
 * session tokens and server times.
 */
#include "fakes/fake_cloud.hpp"

#include <cctype>

#include "core/time_stamp.hpp"

namespace quorvel::fakes {
namespace {

// The query is dropped: "/a/b?x=1" gives "a" and "b". A trailing slash yields an empty last
// segment, so "/a/" does not match a route "/a". Patterns are split by the same function.
std::vector<std::string> path_segments(std::string_view path) {
  path = path.substr(0, path.find('?'));
  std::vector<std::string> segments;
  while (!path.empty()) {
    if (path.front() == '/') path.remove_prefix(1);
    const std::size_t end = path.find('/');
    segments.emplace_back(path.substr(0, end));
    path = end == std::string_view::npos ? std::string_view() : path.substr(end);
  }
  return segments;
}

// "%XX" escapes turned back into their bytes, as a server reads a segment;
// a "%" without two hexadecimal digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The bounds test keeps a "%" near the end of the text from reading past it.
    const auto hex = [&](std::size_t at) { return at < text.size() && std::isxdigit(static_cast<unsigned char>(text[at])); };
    if (text[i] == '%' && hex(i + 1) && hex(i + 2)) {
      decoded.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      // Skips the two digits; the loop's own step passes the "%".
      i += 2;
    } else {
      decoded.push_back(text[i]);
    }
  }
  return decoded;
}

// Literal segments must be equal as sent, and a "{name}" segment accepts any text. Pattern
// "teams/{id}" against "teams/a%2Fb" gives id "a/b": decoding comes after splitting, so an escaped
// slash does not start a new segment.
std::optional<std::map<std::string, std::string>> match(const std::vector<std::string>& pattern,
                                                        const std::vector<std::string>& path) {
  if (pattern.size() != path.size()) return std::nullopt;
  std::map<std::string, std::string> params;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i].starts_with('{') && pattern[i].ends_with('}')) {
      params[pattern[i].substr(1, pattern[i].size() - 2)] = percent_decode(path[i]);
    } else if (pattern[i] != path[i]) {
      return std::nullopt;
    }
  }
  return params;
}

std::string bearer_token(const RecordedRequest& request) {
  const std::string header = request.header("authorization");
  // Another scheme gives an empty token, which the account lookup refuses. The 7 is the length of
  // "Bearer " with its space.
  return header.starts_with("Bearer ") ? header.substr(7) : std::string();
}

}  // namespace

FakeCloudAccount* FakeCloudState::account_by_access_token(std::string_view token) {
  for (FakeCloudAccount& account : accounts) {
    for (const FakeCloudSession& session : account.sessions) {
      // Without the check for empty, a request with no token would match a session stored with an
      // empty one.
      if (!token.empty() && session.access_token == token) return &account;
    }
  }
  return nullptr;
}

FakeCloudAccount* FakeCloudState::account_by_id(std::string_view user_id) {
  for (FakeCloudAccount& account : accounts) {
    if (account.user_id == user_id) return &account;
  }
  return nullptr;
}

FakeCloudAccount* FakeCloudState::account_by_email(std::string_view email) {
  for (FakeCloudAccount& account : accounts) {
    if (account.email == email) return &account;
  }
  return nullptr;
}

core::Json FakeCloudState::open_session(FakeCloudAccount& account) {
  // The tick comes first, so no two sessions opened here share a tag: user "u1" at clock 4 gets
  // "access-u1-5". Earlier sessions stay in the list and keep working.
  ++clock;
  const std::string tag = account.user_id + "-" + std::to_string(clock);
  account.sessions.push_back(FakeCloudSession{"access-" + tag, "refresh-" + tag});
  core::Json answer = core::Json::object();
  answer["accessToken"] = account.sessions.back().access_token;
  answer["refreshToken"] = account.sessions.back().refresh_token;
  answer["tokenType"] = "bearer";
  answer["expiresIn"] = 3600;
  answer["userId"] = account.user_id;
  return answer;
}

std::string FakeCloudState::server_time() {
  // A fixed epoch moved by one microsecond per tick: distinct, ordered texts.
  const auto epoch = std::chrono::system_clock::time_point{std::chrono::seconds(1'900'000'000)};
  std::string text = core::to_rfc3339_utc(epoch + std::chrono::microseconds(clock));
  // Keeps the tick behind each text so that a time sent back can be traced to it. This method does
  // not tick, so a second call at the same tick writes the same entry again.
  issued_times.insert_or_assign(text, clock);
  return text;
}

FakeCloud::FakeCloud() {
  add_account_routes(*this);
  add_sync_routes(*this);
  add_oauth_routes(*this);
  add_team_routes(*this);
  // Set after the routes, so the server cannot call into a half-filled table.
  http_.set_handler([this](const RecordedRequest& request) { return answer(request); });
}

// Routes are tried in the order of registration and the first match wins, so a literal path must
// come before a "{name}" pattern that would also accept it.
void FakeCloud::route(std::string method, std::string pattern, Handler handler, bool authenticated) {
  std::lock_guard lock(mutex_);
  routes_.push_back(Route{std::move(method), path_segments(pattern), std::move(handler), authenticated});
}

void FakeCloud::add_account(std::string user_id, std::string email, std::string access_token,
                            std::string refresh_token) {
  std::lock_guard lock(mutex_);
  state_.accounts.push_back(FakeCloudAccount{
      .user_id = std::move(user_id),
      .email = std::move(email),
      .sessions = {FakeCloudSession{std::move(access_token), std::move(refresh_token)}}});
}

// Gives no tokens: the account passes authenticated routes only once a session has been opened for
// it.
void FakeCloud::add_password_account(std::string user_id, std::string email, std::string password) {
  std::lock_guard lock(mutex_);
  state_.accounts.push_back(
      FakeCloudAccount{.user_id = std::move(user_id), .email = std::move(email), .password = std::move(password)});
}

std::optional<FakeHttpStep> FakeCloud::answer(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  const std::vector<std::string> path = path_segments(request.target);
  for (Route& route : routes_) {
    if (route.method != request.method) continue;
    std::optional<std::map<std::string, std::string>> params = match(route.segments, path);
    if (!params) continue;
    FakeCloudRequest call{.http = &request, .params = std::move(*params)};
    if (route.authenticated) {
      call.account = state_.account_by_access_token(bearer_token(request));
      // Sent before the body is parsed, so a bad token with a broken body gives 401, not 400.
      if (call.account == nullptr) return FakeHttpStep::json(401, R"({"detail":"Invalid or expired token"})");
    }
    try {
      // An empty body is allowed and leaves call.body at its default.
      if (!request.body.empty()) call.body = core::parse_json(request.body);
    } catch (const core::JsonReadError&) {
      return FakeHttpStep::json(400, R"({"detail":"body is not JSON"})");
    }
    FakeHttpStep step = route.handler(state_, call);
    // Delays and holds are keyed by the path as sent, without query and without the method.
    // Requests refused above with 401 or 400 do not use them up.
    const std::string key = request.target.substr(0, request.target.find('?'));
    if (const auto delay = state_.delay_next.find(key); delay != state_.delay_next.end()) {
      step.head_delay = delay->second;
      // Erased after use, so it affects one reply only.
      state_.delay_next.erase(delay);
    }
    if (const auto hold = state_.hold_next.find(key); hold != state_.hold_next.end()) {
      // The waiting chunk goes ahead of the handler's own. The handler has already run, so its
      // changes to the state stand while the reply is held.
      step.chunks.insert(step.chunks.begin(), FakeHttpChunk{.await_release = hold->second});
      state_.hold_next.erase(hold);
    }
    return step;
  }
  // Reached when no route fits, including a known path asked for with another method.
  return std::nullopt;
}

}  // namespace quorvel::fakes
