#pragma once
// Splitting the URLs that cloud services hand out. Located SIP services use
// "sip:" and "sips:" schemes that general URL parsers refuse, and their
// ports are taken as given (the trunk folds them into 16 bits).

#include <cstdint>
#include <string>

#include "kestrin/Api.h"

namespace qv::restclient::account {

// Splits "scheme://host[:port][/path]" (IPv6 hosts in brackets). |port| is
// left as the caller set it when the URL names none; |secure| is true for
// "https" and "sips". False, with the outputs unspecified, for a URL without
// scheme or host, or with a port that is not a 32-bit number.
QV_API bool split_URL(const std::string& url, std::string& host, std::uint32_t& port, bool& secure,
                      std::string& scheme, std::string& path);

}  // namespace qv::restclient::account
