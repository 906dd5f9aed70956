/*
 * Carries out one HTTPS exchange through libcurl and reads its JSON. Perform sets up a handle for
 * HTTPS only, with peer and host checks, the client certificate and time-outs. Collect gathers the
 * body into a Transfer, Progress aborts it once the caller's flag turns true, and the outcome
 * becomes an HttpAnswer. ParseObject and Failure turn that answer into a record or an error code
 * and text, and WriteCompact writes request bodies.
 */
#include "kestrin/cloud/CloudHttp.h"

#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <json/reader.h>
#include <json/writer.h>

namespace qv::cloud {
namespace {

// Cloud answers are small records; anything larger is not one of ours.
constexpr std::size_t kMaxAnswer = 64 * 1024;
// And a few levels deep: a deeper answer is not one of ours either.
constexpr int kMaxDepth = 16;

// Shared by Collect and Progress during one transfer: the body so far, whether the size cap was
// hit, and the caller's cancel flag, null when there is none.
struct Transfer {
  std::string body;
  bool tooLarge = false;
  const std::atomic<bool>* cancel = nullptr;
};

size_t Collect(char* data, size_t size, size_t count, void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  const size_t bytes = size * count;
  // Refusing the chunk makes libcurl end with a write error, and tooLarge lets Perform report it
  // as an unreadable answer instead. With 65000 bytes held, a 1000-byte chunk gives 66000 > 65536
  // and is refused.
  if (transfer->body.size() + bytes > kMaxAnswer) {
    transfer->tooLarge = true;
    return 0;
  }
  transfer->body.append(data, bytes);
  return bytes;
}

int Progress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(context);
  // A non-zero return makes libcurl abort with CURLE_ABORTED_BY_CALLBACK, which Perform reports as
  // kCloudCancelled.
  return transfer->cancel && transfer->cancel->load() ? 1 : 0;
}

void GlobalInit() {
  static std::once_flag once;
  // curl_global_init is not thread-safe, so it runs once, on the first Perform from any thread.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

HttpAnswer Perform(const CloudConfig& config, const HttpRequest& request, const std::atomic<bool>* cancel) {
  HttpAnswer answer;
  GlobalInit();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) {
    answer.error = kCloudTransport;
    answer.message = "Could not init curl.";
    return answer;
  }
  CURL* h = curl.get();
  Transfer transfer;
  transfer.cancel = cancel;
  char errorBuffer[CURL_ERROR_SIZE] = "";

  curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
  if (!request.body.empty()) headers = curl_slist_append(headers, "Content-Type: application/json");
  if (!request.bearer.empty())
    headers = curl_slist_append(headers, ("Authorization: Bearer " + request.bearer).c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers, &curl_slist_free_all);

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // The controller's identity travels in TLS: plain HTTP is never used.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (!config.caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, config.caFile.c_str());
  if (!config.clientCertFile.empty()) {
    curl_easy_setopt(h, CURLOPT_SSLCERT, config.clientCertFile.c_str());
    // A PEM file holding both certificate and key serves for both when no separate key file is
    // set.
    const std::string& key = config.clientKeyFile.empty() ? config.clientCertFile : config.clientKeyFile;
    curl_easy_setopt(h, CURLOPT_SSLKEY, key.c_str());
  }
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, config.connectTimeoutMs);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, config.totalTimeoutMs);
  // Keeps libcurl from using signals for its time-outs, since a signal acts on the whole process.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  const std::string userAgent = UserAgent();
  curl_easy_setopt(h, CURLOPT_USERAGENT, userAgent.c_str());
  if (request.method == "POST") {
    // libcurl reads the body from request's string during the transfer rather than copying it, so
    // that string must outlive curl_easy_perform, as it does here.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
  }

  const CURLcode code = curl_easy_perform(h);
  // This order matters: a cancelled or oversized transfer also ends with a non-OK code, and
  // checked later both would read as transport errors.
  if (code == CURLE_ABORTED_BY_CALLBACK) {
    answer.error = kCloudCancelled;
    answer.message = "Request cancelled.";
  } else if (transfer.tooLarge) {
    answer.error = kCloudBadAnswer;
    answer.message = "The answer is too large.";
  } else if (code != CURLE_OK) {
    answer.error = kCloudTransport;
    answer.message = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
  } else {
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
    answer.body = std::move(transfer.body);
  }
  return answer;
}

// strictMode rejects comments and other non-standard syntax, and stackLimit caps the nesting.
// Valid JSON such as [1] still fails the isObject test. On any failure out is reset to null, so a
// caller never sees a partial record.
bool ParseObject(const std::string& text, Json::Value& out) {
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  builder.settings_["stackLimit"] = kMaxDepth;
  // The reader throws where its limits end (Json::RuntimeError "Exceeded
  // stackLimit"): that too is an answer we cannot read.
  try {
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    if (reader->parse(text.data(), text.data() + text.size(), &out, &errors) && out.isObject()) return true;
  } catch (const std::exception&) {
  }
  out = Json::Value();
  return false;
}

// Transport and cancel codes pass through with Perform's message. Otherwise the HTTP status is
// returned: a 404 with {"message":"No such service"} gives 404 and that text, and a 404 with an
// empty body gives "HTTP status 404".
int Failure(const HttpAnswer& answer, std::string& error) {
  if (answer.error != 0) {
    error = answer.message;
    return answer.error;
  }
  Json::Value record;
  if (ParseObject(answer.body, record) && record["message"].isString()) {
    error = record["message"].asString();
  } else {
    error = "HTTP status " + std::to_string(answer.status);
  }
  return static_cast<int>(answer.status);
}

std::string WriteCompact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  // An empty indentation writes the whole value on one line.
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

}  // namespace qv::cloud
