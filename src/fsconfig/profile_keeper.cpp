/*
 * Builds sofia.conf from three profile builders that share groups of settings through helper
 * functions, so each profile is a sequence of Set calls in document order. The constructor copies
 * the security mode, the comm server mode and address, and the settings. grab_all always adds
 * internal and external, and adds commserver in both Server and Client modes. Strict security
 * narrows every profile to TLS 1.2, the strict cipher list and TLS-only transport.
 */
#include "fsconfig/profile_keeper.h"

#include "fsxml/Sofia.h"

namespace qv_videointercom {
namespace {

constexpr const char* kCodecs = "H264,OPUS,G722,PCMU,PCMA,GSM";
constexpr const char* kStrictCiphers =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-SHA384:ECDHE-RSA-AES256-SHA384:ECDHE-ECDSA-AES128-SHA256:ECDHE-RSA-AES128-SHA256";
constexpr const char* kCompatibleCiphers = "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH";

// The groups of settings the three profiles share, each in document order.

void SetBasics(fsxml::Profile& p, int sipPort) {
  p.SetInt("debug", 0);
  p.SetBool("sip-trace", false);
  p.SetBool("sip-capture", false);
  p.SetInt("rfc2833-pt", 101);
  p.SetInt("sip-port", sipPort);
  p.SetText("dialplan", "XML");
  p.SetText("context", "default");
  p.SetInt("bind-attempts", 50);
  p.SetInt("bind-attempt-interval", 10);
  p.SetText("dtmf-type", "rfc2833");
  p.SetInt("dtmf-duration", 2000);
  p.SetText("inbound-codec-prefs", kCodecs);
  p.SetText("outbound-codec-prefs", kCodecs);
  p.SetText("hold-music", "local_stream://moh");
  p.SetText("rtp-timer-name", "soft");
  p.SetText("local-network-acl", "localnet.auto");
}

void SetNegotiation(fsxml::Profile& p) {
  p.SetText("inbound-codec-negotiation", "generous");
  p.SetInt("nonce-ttl", 60);
  p.SetBool("auth-calls", true);
  p.SetBool("inbound-late-negotiation", true);
  p.SetBool("inbound-zrtp-passthru", true);
  // The $${...} values are filled by FreeSWITCH from its global variables when it loads the
  // profile.
  p.SetText("rtp-ip", "$${local_ip_v4}");
  p.SetText("sip-ip", "$${local_ip_v4}");
}

void SetTimeoutsAndTls(fsxml::Profile& p, bool strict) {
  p.SetInt("rtp-timeout-sec", 300);
  p.SetInt("rtp-hold-timeout-sec", 1800);
  p.SetBool("tls", true);
  // tls stays on in both modes; strict mode only adds tls-only.
  p.SetBool("tls-only", strict);
  p.SetText("tls-bind-params", "transport=tls");
}

void SetTlsVerification(fsxml::Profile& p, int tlsPort, bool verifyDate, const char* verifyPolicy,
                        bool strict) {
  p.SetInt("tls-sip-port", tlsPort);
  p.SetText("tls-passphrase", "");
  p.SetBool("tls-verify-date", verifyDate);
  p.SetText("tls-verify-policy", verifyPolicy);
  p.SetInt("tls-verify-depth", 2);
  p.SetText("tls-verify-in-subjects", "");
  // Strict mode allows TLS 1.2 alone; otherwise 1.1 is accepted too.
  p.SetText("tls-version", strict ? "tlsv1.2" : "tlsv1.1,tlsv1.2");
}

void SetCiphers(fsxml::Profile& p, bool strict) {
  // The compatible list is an OpenSSL selection string ordered by strength, while the strict one
  // names ECDHE suites explicitly.
  p.SetText("tls-ciphers", strict ? kStrictCiphers : kCompatibleCiphers);
}

fsxml::Profile Internal(bool strict) {
  fsxml::Profile p("internal");
  // 62 is exactly the number of settings this function sets; 43 and 44 are the same for the other
  // two (44 counting the two optional STUN settings). Adding a setting means raising the
  // reservation to keep it exact.
  p.Settings().Reserve(62);
  SetBasics(p, 5060);
  p.SetBool("proxy-info", true);
  p.SetText("apply-inbound-acl", "internal");
  p.SetBool("manage-presence", true);
  SetNegotiation(p);
  p.SetText("ext-rtp-ip", "auto-nat");
  p.SetText("ext-sip-ip", "auto-nat");
  SetTimeoutsAndTls(p, strict);
  SetTlsVerification(p, 5061, false, "none", strict);
  SetCiphers(p, strict);
  p.SetBool("rtp-rewrite-timestamps", true);
  p.SetText("apply-nat-acl", "nat.auto");
  p.SetText("record-path", "$${recordings_dir}");
  // The ${...} parts are expanded per recording at run time, unlike the $${...} values fixed at
  // load.
  p.SetText("record-template", "${caller_id_number}.${target_domain}.${strftime(%Y-%m-%d-%H-%M-%S)}.wav");
  p.SetBool("inbound-reg-force-matching-username", true);
  p.SetBool("auth-all-packets", false);
  p.SetText("force-register-domain", "$${domain}");
  p.SetText("force-subscription-domain", "$${domain}");
  p.SetText("force-register-db-domain", "$${domain}");
  p.SetText("ws-binding", ":5066");
  p.SetText("wss-binding", ":7443");
  p.SetText("challenge-realm", "auto_from");
  p.SetInt("timer-T1", 4000);
  p.SetBool("watchdog-enabled", false);
  p.SetInt("watchdog-step-timeout", 30000);
  p.SetInt("watchdog-event-timeout", 30000);
  p.SetBool("log-auth-failures", false);
  p.SetBool("forward-unsolicited-mwi-notify", false);
  p.SetText("presence-hosts", "$${domain},$${local_ip_v4}");
  p.SetBool("presence-privacy", false);
  p.SetBool("multiple-registrations", false);
  return p;
}

fsxml::Profile External(bool strict, const DocumentSettings& settings) {
  fsxml::Profile p("external");
  p.Settings().Reserve(43);
  SetBasics(p, 5080);
  p.SetText("apply-inbound-acl", "external");
  p.SetBool("manage-presence", false);
  p.SetBool("proxy-info", true);
  SetNegotiation(p);
  // The external profile takes its public address from the configured STUN relay; an empty relay
  // still yields the text "stun:".
  const std::string stun = "stun:" + settings.stunRelay;
  p.SetText("ext-rtp-ip", stun);
  p.SetText("ext-sip-ip", stun);
  SetTimeoutsAndTls(p, strict);
  // Only the external profile sets tls-verify-date and the "out" verify policy; the other two
  // verify nothing.
  SetTlsVerification(p, 5081, true, "out", strict);
  p.SetText("tls-cert-dir", settings.tlsCertDir);
  SetCiphers(p, strict);
  p.SetText("nat-options-ping", "udp-only");
  return p;
}

fsxml::Profile Commserver(bool strict, const DocumentSettings& settings, CommserverMode mode,
                          const std::string& address) {
  fsxml::Profile p("commserver");
  p.Settings().Reserve(44);
  SetBasics(p, 5082);
  p.SetText("apply-inbound-acl", "commserver");
  p.SetBool("manage-presence", false);
  SetNegotiation(p);
  SetTimeoutsAndTls(p, strict);
  SetTlsVerification(p, 5083, false, "none", strict);
  p.SetText("tls-cert-dir", settings.tlsCertDir);
  SetCiphers(p, strict);
  p.SetBool("inbound-reg-force-matching-username", true);
  p.SetBool("auth-all-packets", false);
  p.SetBool("enable-rfc-5626", true);
  // A client reaches the server's STUN service for its public address.
  if (mode == Client && !address.empty()) {
    p.SetText("ext-rtp-ip", "stun:" + address);
    p.SetText("ext-sip-ip", "stun:" + address);
  }
  return p;
}

}  // namespace

profile_keeper::profile_keeper(const DocumentSources& sources)
    : strict_security_(sources.strictSecurity),
      mode_(sources.commserver.mode),
      commserver_address_(sources.commserver.address),
      settings_(sources.settings) {}

std::string profile_keeper::grab_all() const {
  fsxml::Sofia sofia;
  // Profile order in the document is fixed: internal, then external, then commserver.
  sofia.AddProfile(Internal(strict_security_));
  sofia.AddProfile(External(strict_security_, settings_));
  if (mode_ != Disabled) {
    sofia.AddProfile(Commserver(strict_security_, settings_, mode_, commserver_address_));
  }
  return sofia.OuterXml();
}

}  // namespace qv_videointercom
