/*
 * Builds the URL-encoded forms that FreeSWITCH's mod_xml_curl posts for each kind of lookup.
 * XmlCurlForm keeps its fields as ordered name/value pairs, and Encode writes them in stored
 * order. Each xmlcurl function assembles one request in a fixed sequence. It starts with Common's
 * five leading fields, then adds event headers built from the RequestContext's identity and stamp
 * with a fixed calling file, function and line, then the request-specific fields. Dialplan is the
 * largest: it derives defaults, the channel name, the call ID and the SDP from a DialplanRequest.
 * It emits the channel state, a Caller- profile, channel variables split around a second
 * event-header block, and a Hunt- profile.
 */
#include "fsemu/XmlCurlForm.h"

#include "esl/UrlCodec.h"

namespace fsemu {

// Replaces the value of the first field with this name in place, keeping its position; a new name
// is appended at the end.
void XmlCurlForm::Set(const std::string& name, const std::string& value) {
  for (auto& field : fields_) {
    if (field.first == name) {
      field.second = value;
      return;
    }
  }
  fields_.emplace_back(name, value);
}

// Returns null when no field has the name; otherwise it points at the first match.
const std::string* XmlCurlForm::Get(const std::string& name) const {
  for (const auto& field : fields_) {
    if (field.first == name) return &field.second;
  }
  return nullptr;
}

std::string XmlCurlForm::Encode() const {
  std::string body;
  for (const auto& field : fields_) {
    // Fields are joined with '&', with both name and value URL-encoded, and an empty form encodes
    // as "". Fields section=directory and purpose=gateways give
    // "section=directory&purpose=gateways".
    if (!body.empty()) body += '&';
    body += esl::UrlEncode(field.first) + "=" + esl::UrlEncode(field.second);
  }
  return body;
}

SipAuthRequest SipAuthRequest::For(const std::string& user, const std::string& domain) {
  SipAuthRequest request;
  // The user name fills every user-like field and the domain every host-like one. For("1000",
  // "example.org") gives uri "sip:example.org:5060" and a call ID of a fresh UUID followed by
  // "@example.org"; the remaining fields keep their defaults.
  request.auth_username = request.contact_user = request.to_user = request.from_user = request.user = user;
  request.auth_realm = request.contact_host = request.to_host = request.from_host = request.request_host =
      request.domain = domain;
  request.uri = "sip:" + domain + ":5060";
  request.call_id = NewUuid() + "@" + domain;
  return request;
}

namespace xmlcurl {
namespace {

// The file, function and line reported as Event-Calling-File, Event-Calling-Function and
// Event-Calling-Line-Number, all kept as strings.
struct Caller {
  const char* file;
  const char* function;
  const char* line;
};

// Every form starts with these five fields in this order, and an empty tag, key name or key value
// is still sent.
XmlCurlForm Common(const RequestContext& context, const std::string& section, const std::string& tagName,
                   const std::string& keyName, const std::string& keyValue) {
  XmlCurlForm form;
  form.Add("hostname", context.identity.hostname);
  form.Add("section", section);
  form.Add("tag_name", tagName);
  form.Add("key_name", keyName);
  form.Add("key_value", keyValue);
  return form;
}

// Each header name is |prefix| plus the field name, so prefix "variable_" gives
// "variable_Event-Name"; Event-Sequence always comes last.
void AddEventHeaders(XmlCurlForm& form, const std::string& prefix, const std::string& eventName,
                     const SwitchIdentity& identity, const EventStamp& stamp, const Caller& caller) {
  form.Add(prefix + "Event-Name", eventName);
  form.Add(prefix + "Core-UUID", identity.core_uuid);
  form.Add(prefix + "FreeSWITCH-Hostname", identity.hostname);
  form.Add(prefix + "FreeSWITCH-Switchname", identity.switchname);
  form.Add(prefix + "FreeSWITCH-IPv4", identity.ipv4);
  form.Add(prefix + "FreeSWITCH-IPv6", identity.ipv6);
  form.Add(prefix + "Event-Date-Local", stamp.date_local);
  form.Add(prefix + "Event-Date-GMT", stamp.date_gmt);
  form.Add(prefix + "Event-Date-Timestamp", stamp.timestamp);
  form.Add(prefix + "Event-Calling-File", caller.file);
  form.Add(prefix + "Event-Calling-Function", caller.function);
  form.Add(prefix + "Event-Calling-Line-Number", caller.line);
  form.Add(prefix + "Event-Sequence", stamp.sequence);
}

// Adds the unprefixed block with the context's own identity and stamp; |eventName| becomes the
// value of Event-Name, not a prefix.
void AddEventHeaders(XmlCurlForm& form, const char* eventName, const RequestContext& context,
                     const Caller& caller) {
  AddEventHeaders(form, "", eventName, context.identity, context.stamp, caller);
}

// The caller profile block, sent with the prefixes Caller- and Hunt-.
void AddCallerProfile(XmlCurlForm& form, const std::string& prefix, const DialplanRequest& request,
                      const std::string& uuid, const std::string& channelName, const std::string& created) {
  // Username, caller ID and ANI all come from the caller's from_user, and every time field except
  // the profile and channel creation times is "0".
  const std::pair<const char*, std::string> fields[] = {
      {"Direction", "inbound"},
      {"Logical-Direction", "inbound"},
      {"Username", request.from_user},
      {"Dialplan", "XML"},
      {"Caller-ID-Name", request.from_user},
      {"Caller-ID-Number", request.from_user},
      {"Orig-Caller-ID-Name", request.from_user},
      {"Orig-Caller-ID-Number", request.from_user},
      {"Network-Addr", request.network_ip},
      {"ANI", request.from_user},
      {"Destination-Number", request.to_user},
      {"Unique-ID", uuid},
      {"Source", "mod_sofia"},
      {"Context", request.context},
      {"Channel-Name", channelName},
      {"Profile-Index", "1"},
      {"Profile-Created-Time", created},
      {"Channel-Created-Time", created},
      {"Channel-Answered-Time", "0"},
      {"Channel-Progress-Time", "0"},
      {"Channel-Progress-Media-Time", "0"},
      {"Channel-Hangup-Time", "0"},
      {"Channel-Transfer-Time", "0"},
      {"Channel-Resurrect-Time", "0"},
      {"Channel-Bridged-Time", "0"},
      {"Channel-Last-Hold", "0"},
      {"Channel-Hold-Accum", "0"},
      {"Screen-Bit", "true"},
      {"Privacy-Hide-Name", "false"},
      {"Privacy-Hide-Number", "false"},
  };
  // Each field name gets the prefix, for example "Caller-Unique-ID" or "Hunt-Unique-ID".
  for (const auto& field : fields) form.Add(prefix + field.first, field.second);
}

}  // namespace

XmlCurlForm SofiaConf(const RequestContext& context, const std::string& profile, bool reconfig) {
  XmlCurlForm form = Common(context, "configuration", "configuration", "name", "sofia.conf");
  // An empty profile selects the config_sofia caller and omits the profile field; a named profile
  // selects the worker-thread caller and is then sent as its own field.
  const Caller caller = profile.empty() ? Caller{"sofia.c", "config_sofia", "4495"}
                                        : Caller{"sofia.c", "launch_sofia_worker_thread", "3055"};
  AddEventHeaders(form, "REQUEST_PARAMS", context, caller);
  if (!profile.empty()) form.Add("profile", profile);
  if (reconfig) form.Add("reconfig", "true");
  return form;
}

XmlCurlForm AclConf(const RequestContext& context) {
  // Sends no event headers, unlike SofiaConf: just the five common fields with key_value
  // "acl.conf".
  return Configuration(context, "acl.conf");
}

XmlCurlForm Configuration(const RequestContext& context, const std::string& keyValue) {
  return Common(context, "configuration", "configuration", "name", keyValue);
}

XmlCurlForm Gateways(const RequestContext& context, const std::string& profile) {
  // tag_name, key_name and key_value are sent empty for this lookup.
  XmlCurlForm form = Common(context, "directory", "", "", "");
  AddEventHeaders(form, "REQUEST_PARAMS", context, {"sofia.c", "launch_sofia_worker_thread", "3073"});
  form.Add("purpose", "gateways");
  form.Add("profile", profile);
  return form;
}

XmlCurlForm NetworkList(const RequestContext& context, const std::string& domain) {
  XmlCurlForm form = Common(context, "directory", "domain", "name", domain);
  // Uses the event name GENERAL here, unlike the REQUEST_PARAMS of the other directory lookups.
  AddEventHeaders(form, "GENERAL", context, {"switch_core.c", "switch_load_network_lists", "1638"});
  form.Add("domain", domain);
  form.Add("purpose", "network-list");
  return form;
}

XmlCurlForm SipAuth(const RequestContext& context, const SipAuthRequest& r) {
  // A directory lookup keyed by the request's domain; the digest fields of |r| follow in this
  // fixed order, and the form ends with key, user, domain and ip.
  XmlCurlForm form = Common(context, "directory", "domain", "name", r.domain);
  AddEventHeaders(form, "REQUEST_PARAMS", context, {"sofia_reg.c", "sofia_reg_parse_auth", "3124"});
  form.Add("action", "sip_auth");
  form.Add("sip_profile", r.profile);
  form.Add("sip_user_agent", r.user_agent);
  form.Add("sip_auth_username", r.auth_username);
  form.Add("sip_auth_realm", r.auth_realm);
  form.Add("sip_auth_nonce", r.nonce);
  form.Add("sip_auth_uri", r.uri);
  form.Add("sip_contact_user", r.contact_user);
  form.Add("sip_contact_host", r.contact_host);
  form.Add("sip_to_user", r.to_user);
  form.Add("sip_to_host", r.to_host);
  form.Add("sip_via_protocol", r.via_protocol);
  form.Add("sip_from_user", r.from_user);
  form.Add("sip_from_host", r.from_host);
  form.Add("sip_call_id", r.call_id);
  // sip_request_user is the only optional field, and every other field is sent even when empty.
  if (!r.request_user.empty()) form.Add("sip_request_user", r.request_user);
  form.Add("sip_request_host", r.request_host);
  form.Add("sip_auth_qop", r.qop);
  form.Add("sip_auth_cnonce", r.cnonce);
  form.Add("sip_auth_nc", r.nc);
  form.Add("sip_auth_response", r.response);
  form.Add("sip_auth_method", r.method);
  form.Add("client_port", r.client_port);
  form.Add("key", "id");
  form.Add("user", r.user);
  form.Add("domain", r.domain);
  form.Add("ip", r.ip);
  return form;
}

XmlCurlForm UserCall(const RequestContext& context, const std::string& user, const std::string& domain) {
  XmlCurlForm form = Common(context, "directory", "domain", "name", domain);
  AddEventHeaders(form, "REQUEST_PARAMS", context, {"mod_dptools.c", "user_outgoing_channel", "4366"});
  form.Add("as_channel", "true");
  form.Add("action", "user_call");
  form.Add("key", "id");
  form.Add("user", user);
  form.Add("domain", domain);
  return form;
}

XmlCurlForm Dialplan(const RequestContext& context, const DialplanRequest& r) {
  const std::string uuid = r.uuid.empty() ? NewUuid() : r.uuid;
  const std::string created = r.created_time.empty() ? context.stamp.timestamp : r.created_time;
  const std::string channelName = "sofia/" + r.profile + "/" + r.from_user + "@" + r.from_host;
  const std::string callId = r.call_id.empty() ? NewUuid() + "@" + r.network_ip : r.call_id;
  const std::string callerIdName = r.caller_id_name.empty() ? "Ext " + r.from_user : r.caller_id_name;
  // An invite stamp with an empty local date counts as unset, and the context stamp is then reused
  // for the variable_ event headers.
  const EventStamp& invite = r.invite_stamp.date_local.empty() ? context.stamp : r.invite_stamp;
  const std::string fromUri = r.from_user + "@" + r.from_host;
  const std::string toUri = r.to_user + "@" + r.to_host;
  // A minimal single-stream PCMU offer with CRLF line ends, carrying the caller's network IP and
  // media port.
  const std::string sdp = "v=0\r\no=sipp" + r.from_user + " 53655765 2353687638 IN IP4 " + r.network_ip +
                          "\r\ns=-\r\nc=IN IP4 " + r.network_ip + "\r\nt=0 0\r\nm=audio " + r.media_port +
                          " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";

  // The blocks go in this order: common fields, REQUEST_PARAMS headers, channel state, Caller-
  // profile, variables up to the invite, variable_ event headers, the remaining variables, then
  // the Hunt- profile.
  XmlCurlForm form = Common(context, "dialplan", "", "", "");
  AddEventHeaders(form, "REQUEST_PARAMS", context, {"mod_dialplan_xml.c", "dialplan_xml_locate", "610"});
  const std::pair<const char*, std::string> channel[] = {
      {"Channel-State", "CS_ROUTING"},
      {"Channel-Call-State", "RINGING"},
      {"Channel-State-Number", "2"},
      {"Channel-Name", channelName},
      {"Unique-ID", uuid},
      {"Call-Direction", "inbound"},
      {"Presence-Call-Direction", "inbound"},
      {"Channel-HIT-Dialplan", "true"},
      {"Channel-Call-UUID", uuid},
      {"Answer-State", "ringing"},
      {"Channel-Read-Codec-Name", "PCMU"},
      {"Channel-Read-Codec-Rate", "8000"},
      {"Channel-Read-Codec-Bit-Rate", "64000"},
      {"Channel-Write-Codec-Name", "PCMU"},
      {"Channel-Write-Codec-Rate", "8000"},
      {"Channel-Write-Codec-Bit-Rate", "64000"},
  };
  // Channel fields go in unprefixed, in table order.
  for (const auto& field : channel) form.Add(field.first, field.second);
  AddCallerProfile(form, "Caller-", r, uuid, channelName, created);

  const std::pair<const char*, std::string> beforeInvite[] = {
      {"direction", "inbound"},
      {"uuid", uuid},
      {"session_id", "1"},
      {"sip_from_user", r.from_user},
      {"sip_from_uri", fromUri},
      {"sip_from_host", r.from_host},
      {"video_media_flow", "disabled"},
      {"text_media_flow", "disabled"},
      {"channel_name", channelName},
      {"sip_call_id", callId},
      {"sip_local_network_addr", r.local_ip},
      {"sip_network_ip", r.network_ip},
      {"sip_network_port", r.network_port},
      {"sip_invite_stamp", created},
      {"sip_received_ip", r.network_ip},
      {"sip_received_port", r.network_port},
      {"sip_via_protocol", "udp"},
      {"sip_authorized", "true"},
  };
  // Each name gets the "variable_" prefix, so "sip_call_id" is sent as "variable_sip_call_id".
  for (const auto& field : beforeInvite) form.Add(std::string("variable_") + field.first, field.second);
  // A second event-header block, prefixed "variable_" and stamped with the invite time rather than
  // the request time.
  AddEventHeaders(form, "variable_", "REQUEST_PARAMS", context.identity, invite,
                  {"sofia.c", "sofia_handle_sip_i_invite", "10723"});

  const std::pair<const char*, std::string> afterInvite[] = {
      {"sip_number_alias", r.from_user},
      {"sip_auth_username", r.from_user},
      {"sip_auth_realm", r.from_host},
      {"number_alias", r.from_user},
      {"requested_user_name", r.from_user},
      {"requested_domain_name", r.from_host},
      {"user_context", r.context},
      {"effective_caller_id_name", callerIdName},
      {"effective_caller_id_number", r.from_user},
      {"user_name", r.from_user},
      {"domain_name", r.from_host},
      {"sip_from_user_stripped", r.from_user},
      {"sip_from_tag", r.from_tag},
      {"sofia_profile_name", r.profile},
      {"sofia_profile_url", "sip:mod_sofia@" + r.local_ip + ":5060"},
      {"recovery_profile_name", r.profile},
      {"sip_full_via", "SIP/2.0/UDP " + r.network_ip + ":" + r.network_port + ";branch=" + r.via_branch +
                           ";rport=" + r.network_port},
      {"sip_full_from", "<sip:" + fromUri + ">;tag=" + r.from_tag},
      {"sip_full_to", "<sip:" + toUri + ">"},
      {"sip_req_user", r.to_user},
      {"sip_req_uri", toUri},
      {"sip_req_host", r.to_host},
      {"sip_to_user", r.to_user},
      {"sip_to_uri", toUri},
      {"sip_to_host", r.to_host},
      {"sip_contact_user", r.from_user},
      {"sip_contact_port", r.network_port},
      {"sip_contact_uri", r.from_user + "@" + r.network_ip + ":" + r.network_port},
      {"sip_contact_host", r.network_ip},
      {"sip_user_agent", r.user_agent},
      {"sip_via_host", r.network_ip},
      {"sip_via_port", r.network_port},
      {"sip_via_rport", r.network_port},
      {"max_forwards", "70"},
      {"switch_r_sdp", sdp},
      {"ep_codec_string", "CORE_PCM_MODULE.PCMU@8000h@20i@64000b"},
      {"rtp_use_codec_string", "PCMU,PCMA"},
      {"remote_video_media_flow", "inactive"},
      {"remote_text_media_flow", "inactive"},
      {"remote_audio_media_flow", "sendrecv"},
      {"audio_media_flow", "sendrecv"},
      {"remote_media_ip", r.network_ip},
      {"remote_media_port", r.media_port},
      {"rtp_audio_recv_pt", "0"},
      {"rtp_use_codec_name", "PCMU"},
      {"rtp_use_codec_rate", "8000"},
      {"rtp_use_codec_ptime", "20"},
      {"rtp_use_codec_channels", "1"},
      {"rtp_last_audio_codec_string", "PCMU@8000h@20i@1c"},
      {"read_codec", "PCMU"},
      {"original_read_codec", "PCMU"},
      {"read_rate", "8000"},
      {"original_read_rate", "8000"},
      {"write_codec", "PCMU"},
      {"write_rate", "8000"},
      {"dtmf_type", "info"},
      {"endpoint_disposition", "RECEIVED"},
      {"call_uuid", uuid},
  };
  // The rest of the channel variables take the same "variable_" prefix.
  for (const auto& field : afterInvite) form.Add(std::string("variable_") + field.first, field.second);
  // The Hunt- profile repeats the Caller- profile field for field.
  AddCallerProfile(form, "Hunt-", r, uuid, channelName, created);
  return form;
}

}  // namespace xmlcurl
}  // namespace fsemu
