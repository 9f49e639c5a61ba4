#pragma once
// Password reset without a session: asking the cloud to mail a reset message,
// and setting a new password with the token that message carries. Neither
// reads or sends a session token, nor changes anything local.

#include <string>
#include <string_view>

#include "core/record.hpp"

namespace quorvel::store {
class LocalStore;
}

namespace quorvel::cloud {

struct CloudForgotInput {
  std::string email{};
};

constexpr auto record_description(const CloudForgotInput*) {
  return core::describe_record<CloudForgotInput>("CloudForgotInput", core::required("email", &CloudForgotInput::email));
}

struct CloudResetInput {
  std::string token{};
  std::string new_password{};
};

constexpr auto record_description(const CloudResetInput*) {
  using R = CloudResetInput;
  return core::describe_record<R>("CloudResetInput", core::required("token", &R::token),
                                  core::required("newPassword", &R::new_password));
}

// POST {base}/auth/forgot-password with {"email"}; any 2xx answer succeeds
// whatever its body. Throws the base address's or the cloud's error.
void request_password_reset_mail(store::LocalStore& store, const CloudForgotInput& input);

// POST {base}/auth/reset-password with {"token", "newPassword"}; as above.
void request_password_reset(store::LocalStore& store, const CloudResetInput& input);

}  // namespace quorvel::cloud
