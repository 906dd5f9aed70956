#pragma once
// One HTTPS exchange with a cloud service: the controller's client
// certificate, verified servers, connect and total time-outs, the
// controller's User-Agent, and a flag that aborts the transfer. Shared by
// the cloud clients.

#include <atomic>
#include <string>
#include <vector>

#include <json/value.h>

#include "kestrin/cloud/CloudConfig.h"

namespace qv::cloud {

struct HttpAnswer {
  int error = 0;    // 0, kCloudTransport or kCloudCancelled
  long status = 0;  // the HTTP status when there was an answer
  std::string body;
  std::string message;  // what went wrong, for the caller's error text
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::string body;  // JSON, sent when not empty
  std::string bearer;
};

HttpAnswer Perform(const CloudConfig& config, const HttpRequest& request, const std::atomic<bool>* cancel);

// Parses a JSON object of at most a few levels; false, never an exception,
// for anything else.
bool ParseObject(const std::string& text, Json::Value& out);

// The error code and text of a failed exchange (transport, HTTP status or
// the service's own "message").
int Failure(const HttpAnswer& answer, std::string& error);

std::string WriteCompact(const Json::Value& value);

}  // namespace qv::cloud
