#pragma once
// The fake cloud in tests: certificates made once per test program (in a
// temporary directory removed at exit) and the cloud settings that lead a
// controller to a running fake cloud.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "fakecloud/FakeCloud.h"
#include "fakecloud/TestPki.h"
#include "kestrin/cloud/CloudConfig.h"

namespace testing_support {

class PkiDirectory {
 public:
  PkiDirectory() {
    std::string pattern = ::testing::TempDir() + "fakecloud-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    std::string error;
    if (!fakecloud::TestPki::Make(dir_, pki_, error)) throw std::runtime_error(error);
  }
  ~PkiDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  const fakecloud::TestPki& pki() const { return pki_; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  fakecloud::TestPki pki_;
};

inline const PkiDirectory& SharedPki() {
  static const PkiDirectory pki;
  return pki;
}

inline qv::cloud::CloudConfig CloudConfigFor(const fakecloud::FakeCloud& cloud) {
  qv::cloud::CloudConfig config;
  config.locatorUrl = cloud.LocatorUrl();
  config.clientCertFile = SharedPki().pki().clientPem;
  config.caFile = SharedPki().pki().caCert;
  return config;
}

// A started fake cloud with the shared certificates.
inline std::unique_ptr<fakecloud::FakeCloud> StartFakeCloud(bool foreignServer = false) {
  auto cloud = std::make_unique<fakecloud::FakeCloud>(SharedPki().pki(), foreignServer);
  std::string error;
  if (!cloud->Start(error)) throw std::runtime_error(error);
  return cloud;
}

inline std::size_t CollectBody(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// What a remote app gets from |url| (verified against the shared authority);
// empty when the download fails.
inline std::string FetchFromCloud(const std::string& url) {
  std::string body;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, SharedPki().pki().caCert.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CollectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  const CURLcode code = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  return code == CURLE_OK ? body : std::string();
}

// The snapshot URL a dialplan carries, empty for none.
inline std::string SnapshotUrl(const std::string& dialplan) {
  const std::string key = "sip_h_X-QV-Snapshot-Url=";
  const auto at = dialplan.find(key);
  if (at == std::string::npos) return std::string();
  const auto end = dialplan.find('"', at);
  return dialplan.substr(at + key.size(), end - at - key.size());
}

}  // namespace testing_support
