#pragma once
// The dialplan of one call: who rings, in which order, with which early
// media and over which trunk. Routes, first match wins: a residence
// controller by extension (comm server), an external device, a SIP device,
// a group; anything else gets the not-found document.

#include <map>
#include <string>

#include "fsconfig/DocumentSources.h"
#include "fsconfig/IConfigurationDocuments.h"
#include "fsxml/Dialplan.h"

namespace qv_videointercom {

class dialplan_keeper {
 public:
  // The POST fields of FreeSWITCH's request.
  using RequestVariables = FormFields;

  // The request's fields read here, each also found as "variable_" + name;
  // the server keeps no other field of a dialplan request.
  static constexpr const char kToUser[] = "sip_to_user";
  static constexpr const char kToHost[] = "sip_to_host";
  static constexpr const char kFromUser[] = "sip_from_user";
  static constexpr const char kFromHost[] = "sip_from_host";
  static constexpr const char kUserAgent[] = "sip_user_agent";
  static constexpr const char* kRequestVariables[] = {kToUser, kToHost, kFromUser, kFromHost, kUserAgent};

  // The SIP fields are read here; |requestVariables| is not kept.
  dialplan_keeper(DocumentSources sources, const RequestVariables& requestVariables, std::string snapshotUrl);

  // The outer XML of the dialplan document (or of the not-found document),
  // without an XML declaration.
  std::string grab_all() const;

  // Percent-encoding of every byte outside the RFC 3986 unreserved set, and
  // its inverse; a "%" without two hexadecimal digits stays as it is.
  static std::string UriEncode(const std::string& text);
  static std::string UriDecode(const std::string& text);

 private:
  // Who is calling, and the texts of the caller the legs carry.
  struct Caller {
    bool external = false;
    bool doorStation = false;
    bool deviceFlag = false;
    bool mobile = false;
    bool residence = false;
    std::string name;
    std::string uri;
    std::string fullFrom;
  };

  std::string local_form_(const std::string& aor, const std::string& user, const char* label) const;
  Caller identify_caller_(const std::string& fromLocal) const;
  bool call_residence_(fsxml::Dialplan& plan, const Caller& caller) const;
  bool call_external_(fsxml::Dialplan& plan, const Caller& caller) const;
  bool call_device_(fsxml::Dialplan& plan, const std::string& toLocal) const;
  bool call_group_(fsxml::Dialplan& plan, const Caller& caller) const;

  DocumentSources sources_;
  std::string snapshot_url_;
  std::string to_user_;
  std::string to_aor_;
  std::string from_user_;
  std::string from_aor_;
  std::string user_agent_;
};

}  // namespace qv_videointercom
