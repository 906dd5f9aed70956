#pragma once
// Where the cloud's SIP server is, as the locator service says.

#include <atomic>
#include <cstdint>
#include <string>

#include "kestrin/cloud/CloudConfig.h"

namespace qv_videointercom {

class IServiceLocationClient {
 public:
  virtual ~IServiceLocationClient() = default;
  // Locates "SIP" ("SIP-TLS" when |useTls|). 0 on success with |host| and,
  // when the located URL names one, |port| set; else an error code with
  // |error| set.
  virtual int LocateSipServer(std::string& host, std::uint32_t& port, std::string& error, bool useTls) = 0;
};

class ServiceLocationClient : public IServiceLocationClient {
 public:
  // |cancel| aborts a request under way once it becomes true.
  ServiceLocationClient(const qv::cloud::CloudConfig& config, const std::atomic<bool>* cancel);
  int LocateSipServer(std::string& host, std::uint32_t& port, std::string& error, bool useTls) override;

 private:
  qv::cloud::CloudConfig config_;
  const std::atomic<bool>* cancel_;
};

}  // namespace qv_videointercom
