#pragma once
// The work behind one suspended configuration request: produced away from
// libmicrohttpd's thread, then handed back to the server, which resumes the
// connection with the answer.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "fsconfig/IConfigurationDocuments.h"

struct MHD_Connection;

namespace qv_videointercom {

class HttpServer;

class http_server_request_proc : public std::enable_shared_from_this<http_server_request_proc> {
 public:
  using Producer = std::function<std::string(IConfigurationDocuments&)>;

  // |name| is the processor's name in log lines ("get_sip_user_request_proc").
  http_server_request_proc(std::string name, std::weak_ptr<HttpServer> server,
                           std::weak_ptr<IConfigurationDocuments> documents, MHD_Connection* connection,
                           std::string requestType, Producer producer);
  virtual ~http_server_request_proc() = default;

  // After cancel the processor skips its work and its answer.
  virtual void cancel() { cancelled_ = true; }
  // Runs on the agent's work queue.
  virtual void invoke();

  bool cancelled() const { return cancelled_; }
  MHD_Connection* connection() const { return connection_; }

 protected:
  // |producer| guarded: a throw or a missing agent gives the not-found
  // document, so that the connection is always answered.
  std::string produce_(const std::function<std::string(IConfigurationDocuments&)>& producer) const;
  void handle_response(HttpServer& server, std::string body) const;
  // The last resort of a failed invoke: the not-found document, so that the
  // connection is not left suspended.
  void answer_not_found_(HttpServer& server) const noexcept;

  std::string name_;
  std::weak_ptr<HttpServer> server_;
  std::weak_ptr<IConfigurationDocuments> documents_;
  MHD_Connection* connection_;
  std::string request_type_;
  Producer producer_;
  std::atomic<bool> cancelled_{false};
};

// A dialplan: the snapshot of a door station's call is waited for (up to its
// deadline) without holding the work queue; the dialplan is then produced
// on the queue with the URL.
class get_dialplan_request_proc : public http_server_request_proc {
 public:
  get_dialplan_request_proc(std::weak_ptr<HttpServer> server,
                            std::weak_ptr<IConfigurationDocuments> documents, MHD_Connection* connection,
                            FormFields fields, std::string fromAor);
  void invoke() override;

 private:
  void answer_(const std::string& snapshotUrl);

  FormFields fields_;
  std::string from_aor_;
  bool answered_ = false;  // on the work queue only
};

// acl.conf: the agent copies its inputs on the work queue, then the lists
// are built on the server's acl.conf thread, which stop() joins.
class get_acl_addrs_request_proc : public http_server_request_proc {
 public:
  get_acl_addrs_request_proc(std::weak_ptr<HttpServer> server,
                             std::weak_ptr<IConfigurationDocuments> documents, MHD_Connection* connection);
  void invoke() override;
};

}  // namespace qv_videointercom
