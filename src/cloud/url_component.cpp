/*
 * Percent-encodes text with Boost.URL, leaving just the RFC 3986 unreserved characters as they
 * are.
 */
#include "cloud/url_component.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

namespace quorvel::cloud {

std::string encode_url_component(std::string_view text) {
  return boost::urls::encode(text, boost::urls::unreserved_chars);
}

}  // namespace quorvel::cloud
