#pragma once
// The form fields mod_xml_curl posts for each kind of lookup, in the order
// the switch sends them, and their encoding. Builders fill every field the
// switch sends; any field can then be changed or added with Set().

#include <string>
#include <utility>
#include <vector>

#include "fsemu/SwitchIdentity.h"

namespace fsemu {

class XmlCurlForm {
 public:
  using Field = std::pair<std::string, std::string>;

  // Replaces the value of the first field of that name where it stands, or
  // appends the field.
  void Set(const std::string& name, const std::string& value);
  // Appends, even when a field of that name exists.
  void Add(const std::string& name, const std::string& value) { fields_.emplace_back(name, value); }
  const std::string* Get(const std::string& name) const;
  const std::vector<Field>& Fields() const { return fields_; }

  // "name=value&..." with both sides URL-encoded as the switch does.
  std::string Encode() const;

 private:
  std::vector<Field> fields_;
};

// What every request shares: the switch and the moment of the request.
struct RequestContext {
  SwitchIdentity identity;
  EventStamp stamp = EventStamp::Now();
};

// Digest authentication of a REGISTER or INVITE. For() fills the fields that
// follow from the user and domain; the rest default to a plausible REGISTER.
struct SipAuthRequest {
  std::string profile = "internal";
  std::string user_agent = "fsemu";
  std::string auth_username;
  std::string auth_realm;
  std::string nonce = "c9315785-8fab-4f8b-8cbe-bbba562b0d1a";
  std::string uri;
  std::string contact_user;
  std::string contact_host;
  std::string to_user;
  std::string to_host;
  std::string via_protocol = "udp";
  std::string from_user;
  std::string from_host;
  std::string call_id;
  std::string request_user;  // sent only when not empty
  std::string request_host;
  std::string qop = "auth";
  std::string cnonce = "6b8b4567";
  std::string nc = "00000001";
  std::string response = "f498a6463b77c24f857fc2800e8e179a";
  std::string method = "REGISTER";
  std::string client_port = "5070";
  std::string user;
  std::string domain;
  std::string ip = "127.0.0.1";

  static SipAuthRequest For(const std::string& user, const std::string& domain);
};

// A call entering the dialplan: the fields a dialplan lookup depends on;
// the other channel variables follow from them.
struct DialplanRequest {
  std::string profile = "internal";
  std::string from_user = "1001";
  std::string from_host = "127.0.0.1";
  std::string to_user = "1002";
  std::string to_host = "127.0.0.1";
  std::string user_agent = "fsemu";
  std::string context = "default";
  std::string caller_id_name;  // effective caller id name; "Ext <from_user>" when empty
  std::string uuid;            // a new UUID when empty
  std::string call_id;         // "<n>@<network_ip>" when empty
  std::string from_tag = "22611SIPpTag001";
  std::string via_branch = "z9hG4bK-22611-1-4";
  std::string network_ip = "127.0.0.1";
  std::string network_port = "5071";
  std::string media_port = "6000";
  std::string local_ip = "127.0.0.1";  // the profile's SIP address
  std::string created_time;            // microseconds; the request's time stamp when empty
  // The stamp of the INVITE that created the channel (variable_Event-*);
  // the request's own when its date is empty.
  EventStamp invite_stamp{};
};

namespace xmlcurl {

// configuration/sofia.conf: at boot (no profile), for one profile, and with
// reconfig=true for a rescan.
XmlCurlForm SofiaConf(const RequestContext& context, const std::string& profile = "", bool reconfig = false);
// configuration/acl.conf: only the five common fields.
XmlCurlForm AclConf(const RequestContext& context);
// Any other configuration file: the five common fields.
XmlCurlForm Configuration(const RequestContext& context, const std::string& keyValue);
// directory: the gateways of a profile.
XmlCurlForm Gateways(const RequestContext& context, const std::string& profile);
// directory: the users of a domain for an ACL node (network list).
XmlCurlForm NetworkList(const RequestContext& context, const std::string& domain);
XmlCurlForm SipAuth(const RequestContext& context, const SipAuthRequest& request);
// directory: a "user/<user>@<domain>" dial string being resolved.
XmlCurlForm UserCall(const RequestContext& context, const std::string& user, const std::string& domain);
XmlCurlForm Dialplan(const RequestContext& context, const DialplanRequest& request);

}  // namespace xmlcurl
}  // namespace fsemu
