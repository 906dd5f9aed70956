#pragma once
// Splitting and checking the URLs that cloud services hand out. Located SIP
// services use "sip:" and "sips:" schemes that general URL parsers refuse,
// and their ports are taken as given (the trunk folds them into 16 bits).
// A handed-out URL reaches request lines, FreeSWITCH's documents and the
// access lists: only one line of visible ASCII with a real host passes.

#include <cstdint>
#include <initializer_list>
#include <string>

#include "kestrin/Api.h"

namespace qv::restclient::account {

// Splits "scheme://host[:port][/path]" (IPv6 hosts in brackets). |port| is
// left as the caller set it when the URL names none; |secure| is true for
// "https" and "sips". False, with the outputs unspecified, for a URL that
// CheckServiceUrl refuses whatever its scheme.
QV_API bool split_URL(const std::string& url, std::string& host, std::uint32_t& port, bool& secure,
                      std::string& scheme, std::string& path);

// Empty when |url| may be used: a scheme among |schemes| (lower case; the
// URL's in any case), one line of visible ASCII, a host that is a DNS name
// (letters, digits and '-' in labels between dots), an IPv4 address or an
// IPv6 address in brackets, and a port of decimal digits below 2^32. Else
// why not, in words that quote nothing of the URL (it may be hostile).
QV_API std::string CheckServiceUrl(const std::string& url, std::initializer_list<const char*> schemes);

}  // namespace qv::restclient::account
