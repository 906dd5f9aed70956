/*
 * Work queue tasks that answer FreeSWITCH's HTTP configuration requests. Each task holds the
 * server and the documents source weakly and locks them when it runs. A failure becomes the
 * server's not-found document, and a cancelled task answers nothing. The base class runs a
 * producer against the documents. The dialplan task first asks the agent for a door station
 * snapshot URL and answers from its callback. The access-list task gets a job from the agent and
 * runs it on the server's job thread.
 */
#include "fsconfig/HttpRequestProcessor.h"

#include "fsconfig/HttpServer.h"
#include "fsxml/Document.h"
#include "kestrin/Log.h"

namespace qv_videointercom {

http_server_request_proc::http_server_request_proc(std::string name, std::weak_ptr<HttpServer> server,
                                                   std::weak_ptr<IConfigurationDocuments> documents,
                                                   MHD_Connection* connection, std::string requestType,
                                                   Producer producer)
    : name_(std::move(name)),
      server_(std::move(server)),
      documents_(std::move(documents)),
      connection_(connection),
      request_type_(std::move(requestType)),
      producer_(std::move(producer)) {}

void http_server_request_proc::invoke() {
  // A cancelled task or a destroyed server ends the task without an answer.
  if (cancelled_) return;
  std::shared_ptr<HttpServer> server = server_.lock();
  if (!server) return;
  try {
    handle_response(*server, produce_(producer_));
  } catch (...) {
    // Only the log line itself can fail here; no exception may end the
    // work queue.
    answer_not_found_(*server);
  }
}

// Answers 200 with the server's not-found document; being noexcept, it can be called from catch
// blocks without a new exception escaping.
void http_server_request_proc::answer_not_found_(HttpServer& server) const noexcept {
  try {
    if (cancelled_) return;
    server.enqueue_response(connection_, request_type_, 200, HttpServer::NotFoundDocument(), true);
  } catch (...) {
    // Out of memory: stop() still resumes the connection.
  }
}

// Locks the documents source for this one call; if the agent is gone or the producer throws, the
// failure is logged and the not-found document replaces the body.
std::string http_server_request_proc::produce_(
    const std::function<std::string(IConfigurationDocuments&)>& producer) const {
  std::shared_ptr<IConfigurationDocuments> agent = documents_.lock();
  if (!agent) {
    LOG4CPLUS_WARN(Log(), "HttpServer::" << name_ << ": the agent is gone; answering not found");
    return HttpServer::NotFoundDocument();
  }
  try {
    return producer(*agent);
  } catch (const std::exception& e) {
    LOG4CPLUS_ERROR(
        Log(), "HttpServer::" << name_ << ": the producer failed: " << e.what() << "; answering not found");
  } catch (...) {
    LOG4CPLUS_ERROR(Log(), "HttpServer::" << name_ << ": the producer failed; answering not found");
  }
  return HttpServer::NotFoundDocument();
}

// The body is logged only through RedactSecrets, then queued with status 200 for this request's
// connection and type.
void http_server_request_proc::handle_response(HttpServer& server, std::string body) const {
  if (cancelled_) return;
  LOG4CPLUS_TRACE(Log(),
                  "HttpServer::" << name_ << "::handle_response: xmlResponse: " << RedactSecrets(body));
  server.enqueue_response(connection_, request_type_, 200, std::move(body), true);
}

get_dialplan_request_proc::get_dialplan_request_proc(std::weak_ptr<HttpServer> server,
                                                     std::weak_ptr<IConfigurationDocuments> documents,
                                                     MHD_Connection* connection, FormFields fields,
                                                     std::string fromAor)
    : http_server_request_proc("get_dialplan_request_proc", std::move(server), std::move(documents),
                               connection, "get_dialplan", nullptr),
      fields_(std::move(fields)),
      from_aor_(std::move(fromAor)) {}

void get_dialplan_request_proc::invoke() {
  if (cancelled_) return;
  std::shared_ptr<IConfigurationDocuments> agent = documents_.lock();
  if (!agent) {
    answer_(std::string());  // answered not found
    return;
  }
  // The agent may call back later, so the callback keeps the task alive through this shared
  // pointer.
  auto self = std::static_pointer_cast<get_dialplan_request_proc>(shared_from_this());
  try {
    // If DoorStationSnapshot throws after it has already called back, answered_ turns the answer_
    // calls below into no-ops.
    agent->DoorStationSnapshot(from_aor_, [self](const std::string& url) { self->answer_(url); });
  } catch (const std::exception& e) {
    LOG4CPLUS_ERROR(Log(), "HttpServer::get_dialplan_request_proc: the snapshot failed: " << e.what());
    answer_(std::string());
  } catch (...) {
    LOG4CPLUS_ERROR(Log(), "HttpServer::get_dialplan_request_proc: the snapshot failed");
    answer_(std::string());
  }
}

void get_dialplan_request_proc::answer_(const std::string& snapshotUrl) {
  // answered_ is set before the cancellation check, so only the first answer_ call of a request
  // can reply, whether it comes from the callback or from a failure.
  if (answered_) return;
  answered_ = true;
  if (cancelled_) return;
  std::shared_ptr<HttpServer> server = server_.lock();
  if (!server) return;
  try {
    if (!snapshotUrl.empty()) {
      LOG4CPLUS_TRACE(Log(),
                      "HttpServer::handle_dialplan(FROM) snapshot URL is: " << RedactSecrets(snapshotUrl));
    }
    // produce_ runs the lambda before it returns, so the snapshotUrl reference the lambda captures
    // is still valid.
    handle_response(*server, produce_([this, &snapshotUrl](IConfigurationDocuments& documents) {
      return documents.Dialplan(fields_, snapshotUrl);
    }));
  } catch (...) {
    answer_not_found_(*server);
  }
}

get_acl_addrs_request_proc::get_acl_addrs_request_proc(std::weak_ptr<HttpServer> server,
                                                       std::weak_ptr<IConfigurationDocuments> documents,
                                                       MHD_Connection* connection)
    : http_server_request_proc("get_acl_addrs_request_proc", std::move(server), std::move(documents),
                               connection, "get_acl_addrs", nullptr) {}

void get_acl_addrs_request_proc::invoke() {
  if (cancelled_) return;
  std::shared_ptr<HttpServer> server = server_.lock();
  if (!server) return;
  try {
    // On the work queue: the agent copies what the lists are made from.
    std::function<std::string()> job;
    // produce_ serves only to get a job from the agent. Its returned document becomes the answer
    // only when no job comes back, which also covers a missing agent or a throwing PrepareAcl.
    const std::string fallback = produce_([&job](IConfigurationDocuments& agent) {
      job = agent.PrepareAcl();
      return HttpServer::NotFoundDocument();
    });
    if (!job) {
      handle_response(*server, fallback);
      return;
    }
    // stop() joins the job thread before the server goes, so the job may
    // hold the server by address; holding a shared pointer there could make
    // that thread run the destructor that joins it.
    HttpServer* raw = server.get();
    auto self = std::static_pointer_cast<get_acl_addrs_request_proc>(shared_from_this());
    // On the job thread, the XML declaration is prefixed to the job's text, and a throw falls back
    // to the not-found document. The answer goes through raw once cancellation has been checked.
    const bool queued = server->run_job([self, raw, job = std::move(job)] {
      if (self->cancelled()) return;
      std::string body;
      try {
        body = fsxml::kXmlDeclaration + job();
      } catch (const std::exception& e) {
        LOG4CPLUS_ERROR(Log(), "HttpServer::get_acl_addrs_request_proc: the producer failed: "
                                   << e.what() << "; answering not found");
        body = HttpServer::NotFoundDocument();
      } catch (...) {
        LOG4CPLUS_ERROR(Log(),
                        "HttpServer::get_acl_addrs_request_proc: the producer failed; answering not found");
        body = HttpServer::NotFoundDocument();
      }
      try {
        self->handle_response(*raw, body);
      } catch (...) {
        self->answer_not_found_(*raw);
      }
    });
    // A stopping server has cancelled this request already.
    if (queued || cancelled_) return;
    // Reached when run_job refused the job and the request was not cancelled. This case and any
    // exception above both end in the not-found answer below.
    LOG4CPLUS_ERROR(Log(),
                    "HttpServer::get_acl_addrs_request_proc: the job could not start; answering not found");
  } catch (...) {
  }
  answer_not_found_(*server);
}

}  // namespace qv_videointercom
