#pragma once
// The host's statsd client: UDP, fire and forget. A value metric is a statsd
// set line, an event metric a DogStatsD event.

#include <mutex>
#include <string>

#include <boost/system/error_code.hpp>

#include "kestrin/Api.h"

namespace qv {

class QV_API StatsdClient {
 public:
  // |endpoint| is host:port; an unusable endpoint makes every send fail.
  explicit StatsdClient(const std::string& endpoint);
  ~StatsdClient();
  StatsdClient(const StatsdClient&) = delete;
  StatsdClient& operator=(const StatsdClient&) = delete;

  // "ns.name:value|s"
  boost::system::error_code Value(const std::string& ns, const std::string& name, const std::string& value);
  // "_e{title_len,text_len}:title|text|#source:SOURCE"
  boost::system::error_code Event(const std::string& source, const std::string& name,
                                  const std::string& text);

  static std::string FormatValue(const std::string& ns, const std::string& name, const std::string& value);
  static std::string FormatEvent(const std::string& source, const std::string& name, const std::string& text);

 private:
  boost::system::error_code Send(const std::string& line);

  std::mutex mutex_;
  int socket_ = -1;
  boost::system::error_code setup_error_;
};

}  // namespace qv
