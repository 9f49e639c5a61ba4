#include "service_oauth/form_encoding.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/grammar/lut_chars.hpp>

namespace quorvel::service_oauth {
namespace {

namespace urls = boost::urls;

// The bytes the form serializer leaves as they are. The blank must not be
// among them: told to, the encoder writes it as "+".
constexpr urls::grammar::lut_chars kFormSafe =
    urls::grammar::lut_chars("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789*-._");

}  // namespace

std::string form_encode(std::string_view text) {
  urls::encoding_opts options;
  options.space_as_plus = true;
  return urls::encode(text, kFormSafe, options);
}

}  // namespace quorvel::service_oauth
