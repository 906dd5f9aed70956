#include "fsconfig/HttpServer.h"

#include <microhttpd.h>
#include <strings.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "directory/DirectoryChanges.h"
#include "fsconfig/FormReader.h"
#include "fsconfig/HttpRequestProcessor.h"
#include "fsconfig/HttpServerPeers.h"
#include "fsconfig/dialplan_keeper.h"
#include "fsxml/Document.h"
#include "kestrin/Clock.h"
#include "kestrin/Log.h"
#include "kestrin/System.h"
#include "kestrin/Text.h"
#include "kestrin/Thread.h"
#include "kestrin/WorkQueue.h"

#include <cstdlib>

namespace qv_videointercom {
namespace {

// Error log, epoll, suspend/resume, no thread of its own: the gate accepts
// the connections, hands them over and runs libmicrohttpd on its thread, so
// that a hand-over wakes no other thread. A resume from the work queue
// wakes the gate (enqueue_response).
constexpr unsigned kDaemonFlags =
    MHD_USE_ERROR_LOG | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_NO_LISTEN_SOCKET;
// The longest field name a form may have (FreeSWITCH's are short): our
// reader's limit, and the buffer of libmicrohttpd's multipart parser, in
// which a name must fit while a longer value comes in pieces.
constexpr std::size_t kPostBufferBytes = 2048;
// What libmicrohttpd takes per connection for the request's head and its
// read buffer (the body streams through the form parser). Well below the
// size from which an allocator tuned for a small heap (intercomd's, 40 KiB)
// maps every block on its own: that cost each connection an mmap, a munmap
// and the page faults between. FreeSWITCH's heads are a few
// hundred bytes.
constexpr std::size_t kConnectionMemoryBytes = 16 * 1024;
// FreeSWITCH posts its whole request at once; a connection idle this long is
// not FreeSWITCH.
constexpr unsigned int kConnectionTimeoutSeconds = 10;
constexpr char kFreeswitchAgent[] = "freeswitch";

// Upload data is not NUL-terminated, and there is none for a GET.
std::string UploadText(const char* data, std::size_t size) {
  return data && size ? std::string(data, size) : std::string();
}

const std::string& Field(const FormFields& fields, const std::string& name) {
  static const std::string kEmpty;
  auto found = fields.find(name);
  return found == fields.end() ? kEmpty : found->second;
}

// Dialplan requests carry the SIP variables as channel variables.
const std::string& DialplanField(const FormFields& fields, std::string_view name) {
  static const std::string kEmpty;
  const std::string* value = FindVariable(fields, name);
  return value ? *value : kEmpty;
}

// The fields anything here reads: the routing's and the dialplan's. A
// dialplan request carries some 180, each of which would cost a node and
// two strings to keep.
const FormNames& ReadFields() {
  static const FormNames kNames = [] {
    std::vector<std::string> names = {"section", "action", "purpose", "key_value",
                                      "user",    "domain", "profile"};
    for (const char* variable : dialplan_keeper::kRequestVariables) {
      names.emplace_back(variable);
      names.push_back(std::string("variable_") + variable);
    }
    return FormNames(std::move(names));
  }();
  return kNames;
}

// Set on the work queue while a batch of routed work runs: where an answer
// leaves the gate to wake at the batch's end.
thread_local std::shared_ptr<HttpServerGate>* t_batch_gate = nullptr;

std::string Declared(const std::string& outerXml) {
  return fsxml::kXmlDeclaration + outerXml;
}

}  // namespace

struct HttpServer::connection_tuple_type {
  struct Answer {
    unsigned code;
    std::string body;
  };

  // The body's reader: ours for the form FreeSWITCH posts, libmicrohttpd's
  // for a multipart one.
  std::optional<FormReader> form;
  MHD_PostProcessor* post_processor = nullptr;
  // The request's headers as one text, made only for a trace line.
  std::string traced_headers;
  FormFields fields;
  std::string request_type = "unhandled";

  // The field whose value arrives in pieces, and whether this occurrence is
  // the one kept (a repeated name keeps its first occurrence).
  std::string piece_name;
  bool piece_kept = false;

  std::size_t body_bytes = 0;
  bool too_large = false;
  // Headers named Content-Length: libmicrohttpd reads the first and ignores
  // the others, so a second one could frame the body differently for
  // someone else.
  unsigned content_lengths = 0;
  // A NUL byte in the body, raw or encoded: a name or value would be cut
  // short where it is read.
  bool has_nul = false;
  // The form parser gave up on the body: it is fed no more of it.
  bool malformed = false;
  // How much of "%00" the body read so far ends with, for one split between
  // reads (libmicrohttpd hands names over already cut at a NUL).
  int encoded_nul_progress = 0;
  bool routed = false;
  std::optional<Answer> answer;  // set by a processor while suspended
};

// The C entry points libmicrohttpd calls; no exception leaves them.
struct HttpServer::Callbacks {
  static MHD_Result Access(void* cls, MHD_Connection* connection, const char* url, const char* method,
                           const char*, const char* uploadData, size_t* uploadDataSize, void** conCls) {
    auto* server = static_cast<HttpServer*>(cls);
    try {
      return static_cast<MHD_Result>(
          server->handle_request_callback(connection, url, method, uploadData, uploadDataSize, conCls));
    } catch (...) {
      qv::LogCaughtException("intercom_nl", "HttpServer::handle_request_callback");
    }
    return static_cast<MHD_Result>(server->answer_failure_(connection));
  }

  static void Notify(void* cls, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code) {
    try {
      static_cast<HttpServer*>(cls)->connection_notice_(connection, code == MHD_CONNECTION_NOTIFY_STARTED);
    } catch (...) {
    }
  }

  static void Completed(void* cls, MHD_Connection* connection, void** conCls, MHD_RequestTerminationCode) {
    try {
      static_cast<HttpServer*>(cls)->request_complete(connection, conCls);
    } catch (...) {
      // The record leaks rather than an exception reaching C code.
    }
  }

  static MHD_Result Post(void* cls, MHD_ValueKind kind, const char* key, const char*, const char*,
                         const char*, const char* data, uint64_t off, size_t size) {
    if (kind != MHD_POSTDATA_KIND || !key) return MHD_YES;
    try {
      auto& record = *static_cast<connection_tuple_type*>(cls);
      // A decoded "%00".
      if (data && size && std::memchr(data, '\0', size)) record.has_nul = true;
      if (off == 0) {
        record.piece_kept =
            ReadFields().Contains(key) && record.fields.try_emplace(key, UploadText(data, size)).second;
        if (record.piece_kept) record.piece_name = key;
      } else if (record.piece_kept && record.piece_name == key) {
        if (data && size) record.fields[key].append(data, size);  // the rest of a value split across reads
      }
      return MHD_YES;
    } catch (...) {
      return MHD_NO;
    }
  }

  static MHD_Result Header(void* cls, MHD_ValueKind, const char* key, const char* value) {
    try {
      if (!key) return MHD_YES;
      auto& record = *static_cast<connection_tuple_type*>(cls);
      if (Log().isEnabledFor(log4cplus::TRACE_LOG_LEVEL)) {
        record.traced_headers += std::string("[") + key + ": " + (value ? value : "") + "]";
      }
      if (strcasecmp(key, MHD_HTTP_HEADER_CONTENT_LENGTH) == 0) ++record.content_lengths;
      return MHD_YES;
    } catch (...) {
      return MHD_NO;
    }
  }

  // libmicrohttpd calls this when its own state is broken; it must not go
  // on afterwards, so the line is logged and the process ends.
  static void Panic(void*, const char* file, unsigned int line, const char* reason) {
    try {
      LOG4CPLUS_ERROR(Log(), "A serious error occurred in the Communication Agent HTTPD server [file: "
                                 << (file ? file : "") << "][line: " << line
                                 << "]: " << (reason ? reason : ""));
    } catch (...) {
    }
    std::abort();
  }

  static void Logger(void*, const char* format, va_list arguments) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    try {
      std::string line(text);
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      LOG4CPLUS_WARN(Log(), "HttpServer: libmicrohttpd: " << line);
    } catch (...) {
    }
  }
};

std::string PrintableText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += qv::crypto::toHex(&c, 1, qv::crypto::HexCase::kUpper);
    }
  }
  return out;
}

// Jumps from '%' to '%'.
bool HoldsNul(const char* data, std::size_t size, int& progress) {
  if (size == 0) return false;
  if (std::memchr(data, '\0', size)) return true;
  std::size_t i = 0;
  // The rest of a "%00" begun before.
  while (progress > 0 && progress < 3 && i < size) {
    if (data[i] != '0') {
      progress = 0;
      break;
    }
    ++progress;
    ++i;
  }
  if (progress == 3) return true;
  while (i < size) {
    const void* percent = std::memchr(data + i, '%', size - i);
    if (!percent) return false;
    i = static_cast<std::size_t>(static_cast<const char*>(percent) - data) + 1;
    progress = 1;
    while (progress < 3 && i < size && data[i] == '0') {
      ++progress;
      ++i;
    }
    if (progress == 3) return true;
    if (i < size) progress = 0;  // not "%00"; a piece ending in "%" or "%0" carries it
  }
  return false;
}

const std::string& HttpServer::NotFoundDocument() {
  static const std::string kText =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
      "  <document type=\"freeswitch/xml\">\r\n"
      "    <section name=\"result\">\r\n"
      "    <result status=\"not found\" />\r\n"
      "  </section>\r\n"
      "</document>";
  return kText;
}

// The whole answer the gate writes itself to what is not HTTP.
std::string HttpServer::BadRequestAnswer() {
  const std::string page = ErrorPage("400 - Bad Request");
  return "HTTP/1.1 400 Bad Request\r\nContent-Type: text/xml\r\nContent-Length: " +
         std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
}

std::string HttpServer::ErrorPage(const std::string& title) {
  // clang-format off
  return "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\" lang=\"en\">\r\n"
         "  <head>\r\n"
         "    <title>" + title + "</title>\r\n"
         "  </head>\r\n"
         "  <body>\r\n"
         "    <h1>" + title + "</h1>\r\n"
         "  </body>\r\n"
         "</html>\r\n";
  // clang-format on
}

std::shared_ptr<HttpServer> HttpServer::Create(std::weak_ptr<IConfigurationDocuments> documents,
                                               qv::WorkQueue& queue, qv::Clock& clock, Settings settings) {
  return std::shared_ptr<HttpServer>(new HttpServer(std::move(documents), queue, clock, std::move(settings)));
}

HttpServer::HttpServer(std::weak_ptr<IConfigurationDocuments> documents, qv::WorkQueue& queue,
                       qv::Clock& clock, Settings settings)
    : documents_(std::move(documents)),
      queue_(queue),
      clock_(clock),
      settings_(std::move(settings)),
      complaints_(clock) {}

HttpServer::~HttpServer() {
  try {
    stop();
  } catch (...) {
  }
}

bool HttpServer::start() {
  LOG4CPLUS_INFO(Log(), "Starting the Communication Agent HTTPD Server on port: " << settings_.port);
  std::unique_lock<std::mutex> lock(mutex_);
  if (daemon_) return true;
  allow_ = std::make_unique<PeerAllowList>(settings_.allow, clock_);
  for (const std::string& entry : allow_->Invalid()) {
    LOG4CPLUS_ERROR(Log(), "HttpServer::start: http_allow entry \""
                               << entry << "\" is neither an address nor a CIDR; ignored");
  }
  HttpServerGate::Hooks hooks;
  hooks.admit = [this](const sockaddr* address) { return accept_policy_(address) == MHD_YES; };
  hooks.bad_request = BadRequestAnswer();
  gate_ = std::make_shared<HttpServerGate>(clock_, settings_.limits, std::move(hooks));
  // The logger comes first so that libmicrohttpd's own complaints about the
  // other options reach our log as well.
  daemon_ =
      MHD_start_daemon(kDaemonFlags, 0, nullptr, nullptr, &Callbacks::Access, this,
                       MHD_OPTION_EXTERNAL_LOGGER, &Callbacks::Logger, nullptr, MHD_OPTION_NOTIFY_COMPLETED,
                       &Callbacks::Completed, this, MHD_OPTION_NOTIFY_CONNECTION, &Callbacks::Notify, this,
                       // The gate keeps the count; this is only a backstop, with
                       // room for the connections it has cut that are closing.
                       MHD_OPTION_CONNECTION_LIMIT, 2 * settings_.limits.total,
                       MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemoryBytes,
                       // Idle connections go, so that nobody can hold every socket.
                       MHD_OPTION_CONNECTION_TIMEOUT, kConnectionTimeoutSeconds, MHD_OPTION_END);
  const MHD_DaemonInfo* polling = daemon_ ? MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_EPOLL_FD) : nullptr;
  if (polling) {
    MHD_Daemon* daemon = daemon_;
    gate_->set_hand_over([daemon](int fd, const sockaddr* address, socklen_t length) {
      return MHD_add_connection(daemon, fd, address, length) == MHD_YES;
    });
    gate_->set_driven(HttpServerGate::Driven{polling->epoll_fd, [this, daemon]() -> long {
                                               MHD_run(daemon);
                                               post_routed_();
                                               MHD_UNSIGNED_LONG_LONG wait = 0;
                                               if (MHD_get_timeout(daemon, &wait) != MHD_YES) return -1;
                                               return static_cast<long>(
                                                   std::min<MHD_UNSIGNED_LONG_LONG>(wait, 60 * 1000));
                                             }});
  }
  if (!polling || !gate_->Open(settings_.port)) {
    LOG4CPLUS_ERROR(Log(), "Failed to start the Communication Agent HTTPD server");
    MHD_Daemon* daemon = std::exchange(daemon_, nullptr);
    std::shared_ptr<HttpServerGate> gate = std::move(gate_);
    running_ = false;
    // The gate's thread and libmicrohttpd's call back into this server,
    // which takes the lock: they are waited for without it.
    lock.unlock();
    gate->Close();
    if (daemon) MHD_stop_daemon(daemon);
    return false;
  }
  MHD_set_panic_func(&Callbacks::Panic, nullptr);
  bound_port_ = gate_->port();
  running_ = true;
  std::lock_guard<std::mutex> jobs(jobs_mutex_);
  jobs_open_ = true;
  return true;
}

void HttpServer::stop() {
  MHD_Daemon* daemon = nullptr;
  std::map<MHD_Connection*, Suspended> suspended;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!daemon_) return;
    LOG4CPLUS_INFO(Log(), "Stopping the Communication Agent HTTPD server...");
    running_ = false;
    // libmicrohttpd must not be stopped with suspended connections; they
    // come back without an answer and are closed. Their processors find
    // nothing to answer any more.
    for (auto& entry : suspended_) MHD_resume_connection(entry.first);
    suspended.swap(suspended_);
    routed_.clear();
    std::swap(daemon, daemon_);
    bound_port_ = 0;
  }
  for (auto& entry : suspended) entry.second.processor->cancel();
  qv::Thread jobThread;
  bool jobUnderWay = false;
  {
    // Jobs not begun belong to connections resumed above: they never run.
    std::lock_guard<std::mutex> lock(jobs_mutex_);
    jobs_open_ = false;
    jobs_.clear();
    jobThread = std::move(job_thread_);
    job_thread_ended_ = false;
    jobUnderWay = job_running_;
  }
  jobs_changed_.notify_all();
  if (jobUnderWay) LOG4CPLUS_INFO(Log(), "Waiting for the access-list job under way");
  // Outside the server's lock, which the job's answer takes. Only the job
  // under way is waited for, so that none outlives the server.
  jobThread.Join();
  // No connection is handed over once the daemon is going.
  gate_->Close();
  MHD_stop_daemon(daemon);
  gate_.reset();
  LOG4CPLUS_INFO(Log(), "The Communication Agent HTTPD server has stopped");
}

bool HttpServer::running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

std::uint16_t HttpServer::port() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bound_port_;
}

std::size_t HttpServer::suspended_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return suspended_.size();
}

std::size_t HttpServer::connection_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return daemon_ ? gate_->open_count() : 0;
}

std::size_t HttpServer::unfinished_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return daemon_ ? gate_->unfinished_count() : 0;
}

void HttpServer::check_deadlines() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (daemon_) gate_->Wake();
}

void HttpServer::connection_notice_(MHD_Connection* connection, bool started) {
  if (!started) {
    gate_->Closed(connection);
    return;
  }
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  if (info) gate_->Started(connection, info->connect_fd);
}

int HttpServer::accept_policy_(const void* address) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!running_) return MHD_NO;
  const auto* peer = static_cast<const sockaddr*>(address);
  if (allow_->Allows(peer)) return MHD_YES;
  const std::string text = PeerAddressText(peer);
  ++counters_.refused;
  auto& peers = counters_.refused_peers;
  peers.erase(std::remove(peers.begin(), peers.end(), text), peers.end());
  peers.insert(peers.begin(), text);
  if (peers.size() > kRefusedPeersKept) peers.pop_back();
  if (std::size_t heldBack = 0; complaints_.Allow("not allowed", text, &heldBack)) {
    LOG4CPLUS_WARN(
        Log(), "HttpServer::accept_policy_: refused a connection from "
                   << text << ": not in http_allow (further refusals of this peer are logged once a minute)"
                   << HeldBackText(heldBack));
  }
  return MHD_NO;
}

int HttpServer::handle_request_callback(MHD_Connection* connection, const char* url, const char* method,
                                        const char* uploadData, std::size_t* uploadDataSize, void** conCls) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!running_) return MHD_NO;
  const std::string methodText = method ? method : "";
  const std::string urlText = url ? url : "";

  if (methodText != MHD_HTTP_METHOD_POST) {
    if (std::size_t heldBack = 0; complain_(connection, "unsupported", &heldBack)) {
      LOG4CPLUS_WARN(Log(), "Received unsupported request [method: "
                                << methodText << "][url: " << urlText
                                << "][data: " << RedactSecrets(UploadText(uploadData, *uploadDataSize)) << "]"
                                << HeldBackText(heldBack));
      LOG4CPLUS_WARN(Log(), "Returning 404 Not Found");
    }
    *uploadDataSize = 0;
    // MHD_YES: a connection closed with MHD_NO would never send the page.
    answer_(connection, "unhandled", MHD_HTTP_NOT_FOUND, ErrorPage("404 - Not Found"));
    return MHD_YES;
  }

  auto* record = static_cast<connection_tuple_type*>(*conCls);
  if (!record) {
    LOG4CPLUS_TRACE(Log(), "HttpServer::handle_request_callback: Handling incoming request [method: "
                               << methodText << "][url: " << urlText << "]");
    auto created = std::make_unique<connection_tuple_type>();
    MHD_get_connection_values(connection, MHD_HEADER_KIND, &Callbacks::Header, created.get());
    LOG4CPLUS_TRACE(Log(), "HTTP Headers: " << RedactSecrets(created->traced_headers));
    if (created->content_lengths > 1) {
      *conCls = created.release();
      return refuse_(connection, *static_cast<connection_tuple_type*>(*conCls),
                     "more than one Content-Length header");
    }
    const char* length =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    if (length && std::strtoull(length, nullptr, 10) > kMaxBodyBytes) {
      if (std::size_t heldBack = 0; complain_(connection, "too large", &heldBack)) {
        LOG4CPLUS_WARN(Log(), "HttpServer::handle_request_callback: refusing a body of "
                                  << length << " bytes" << HeldBackText(heldBack));
      }
      *conCls = created.release();
      answer_(connection, "unhandled", MHD_HTTP_CONTENT_TOO_LARGE, ErrorPage("413 - Content Too Large"));
      return MHD_YES;
    }
    const char* type = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_TYPE);
    if (type && strncasecmp(type, MHD_HTTP_POST_ENCODING_FORM_URLENCODED,
                            sizeof MHD_HTTP_POST_ENCODING_FORM_URLENCODED - 1) == 0) {
      created->form.emplace(ReadFields(), kPostBufferBytes);
    } else {
      created->post_processor =
          MHD_create_post_processor(connection, kPostBufferBytes, &Callbacks::Post, created.get());
    }
    if (!created->form && !created->post_processor) {
      if (std::size_t heldBack = 0; complain_(connection, "not a form", &heldBack)) {
        LOG4CPLUS_ERROR(Log(),
                        "Failed to create post processor for request; returning 500 Internal Server Error"
                            << HeldBackText(heldBack));
      }
      answer_(connection, "unhandled", MHD_HTTP_INTERNAL_SERVER_ERROR,
              ErrorPage("500 - Internal Server Error"));
      return MHD_YES;
    }
    *conCls = created.release();
    return MHD_YES;
  }

  if (*uploadDataSize != 0) {
    LOG4CPLUS_TRACE(Log(), "HttpServer::handle_request_callback: Handling incoming request [data: "
                               << RedactSecrets(UploadText(uploadData, *uploadDataSize)) << "]");
    record->body_bytes += *uploadDataSize;
    if (HoldsNul(uploadData, *uploadDataSize, record->encoded_nul_progress)) record->has_nul = true;
    // Past the limit the rest is read but not kept, and refused at the end.
    if (record->body_bytes > kMaxBodyBytes) record->too_large = true;
    // Once the form is broken, what follows is not read as fields either.
    if (!record->too_large && !record->has_nul && !record->malformed) {
      // Until it is routed the record is this thread's alone: the answers
      // from the work queue need not wait for the form parser.
      lock.unlock();
      const bool parsed =
          record->form ? record->form->Feed(std::string_view(uploadData, *uploadDataSize), record->fields)
                       : MHD_post_process(record->post_processor, uploadData, *uploadDataSize) == MHD_YES;
      lock.lock();
      record->malformed = !parsed;
      if (std::size_t heldBack = 0; !parsed && complain_(connection, "malformed", &heldBack)) {
        LOG4CPLUS_WARN(Log(),
                       "HttpServer::handle_request_callback: malformed form data" << HeldBackText(heldBack));
      }
    }
    *uploadDataSize = 0;
    return MHD_YES;
  }

  if (record->answer) {
    const connection_tuple_type::Answer answer = std::move(*record->answer);
    record->answer.reset();
    // The work queue is done with the record, and the connection is this
    // thread's: the other answers need not wait while this one is queued.
    lock.unlock();
    return answer_(connection, record->request_type, answer.code, answer.body);
  }
  if (record->routed) return MHD_NO;  // resumed without an answer
  record->routed = true;
  if (record->form && !record->malformed) record->form->Finish(record->fields);
  if (record->has_nul) return refuse_(connection, *record, "a NUL byte in the form");
  if (record->too_large) {
    if (std::size_t heldBack = 0; complain_(connection, "too large", &heldBack)) {
      LOG4CPLUS_WARN(Log(), "HttpServer::handle_request_callback: refusing a body of more than "
                                << kMaxBodyBytes << " bytes" << HeldBackText(heldBack));
    }
    return answer_(connection, record->request_type, MHD_HTTP_CONTENT_TOO_LARGE,
                   ErrorPage("413 - Content Too Large"));
  }
  return route_request_(connection, *record, lock);
}

int HttpServer::route_request_(MHD_Connection* connection, connection_tuple_type& record,
                               std::unique_lock<std::mutex>& lock) {
  if (!running_) return MHD_NO;
  if (record.fields.empty()) {
    record.request_type = "unhandled";
    return answer_(connection, record.request_type, MHD_HTTP_OK, NotFoundDocument());
  }
  check_caller_address_(connection);

  const std::string& section = Field(record.fields, "section");
  if (section == "directory") {
    const std::string& action = Field(record.fields, "action");
    if (action == "sip_auth" || action == "user_call") return handle_get_sip_user(connection, record, lock);
    const std::string& purpose = Field(record.fields, "purpose");
    if (purpose == "gateways") return handle_get_fs_gateways(connection, record);
    record.request_type = purpose == "network-list" ? purpose : action;
    return answer_(connection, record.request_type, MHD_HTTP_OK, NotFoundDocument());
  }
  if (section == "dialplan") return handle_dialplan(connection, record);
  if (section == "configuration") {
    const std::string& name = Field(record.fields, "key_value");
    if (name == "acl.conf") return handle_get_acl_addrs(connection, record);
    if (name == "sofia.conf") return handle_get_sofia_config(connection, record);
    return answer_(connection, record.request_type, MHD_HTTP_OK, NotFoundDocument());
  }
  record.request_type = "unhandled";
  return answer_(connection, record.request_type, MHD_HTTP_OK, NotFoundDocument());
}

void HttpServer::check_caller_address_(MHD_Connection* connection) {
  const char* agent = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_USER_AGENT);
  if (!agent || strncasecmp(agent, kFreeswitchAgent, sizeof kFreeswitchAgent - 1) != 0) return;
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  const std::string address = info ? PeerAddressText(info->client_addr) : std::string();
  if (address.empty() || address == last_freeswitch_address_) return;
  last_freeswitch_address_ = address;
  LOG4CPLUS_DEBUG(Log(), "HttpServer::check_caller_address_: FreeSWITCH calls from " << address);
  // Until the agent has moved to the address, lookups go through the queue.
  DirectoryChanges::Note();
  routed_.push_back([documents = documents_, address] {
    try {
      if (auto target = documents.lock()) target->SetSipProxyIP(address);
    } catch (const std::exception& e) {
      LOG4CPLUS_ERROR(
          Log(), "HttpServer::check_caller_address_: SetSipProxyIP(" << address << ") failed: " << e.what());
    } catch (...) {
      LOG4CPLUS_ERROR(Log(), "HttpServer::check_caller_address_: SetSipProxyIP(" << address << ") failed");
    }
  });
}

int HttpServer::handle_get_sip_user(MHD_Connection* connection, connection_tuple_type& record,
                                    std::unique_lock<std::mutex>& lock) {
  record.request_type = "get_sip_user";
  const std::string aor = Field(record.fields, "user") + "@" + Field(record.fields, "domain");
  // Most lookups are answered here: two thread wake-ups are most of what a
  // lookup costs through the queue. The record is routed and this thread's:
  // the answers of other requests need not wait for this one.
  if (std::shared_ptr<IConfigurationDocuments> documents = documents_.lock()) {
    std::optional<std::string> answer;
    lock.unlock();
    try {
      answer = documents->SipUserNow(aor);
    } catch (const std::exception& e) {
      LOG4CPLUS_WARN(Log(), "HttpServer::handle_get_sip_user: " << e.what() << "; asking the agent");
    } catch (...) {
      LOG4CPLUS_WARN(Log(), "HttpServer::handle_get_sip_user: failed; asking the agent");
    }
    documents.reset();
    lock.lock();
    if (!running_) return MHD_NO;
    if (answer) return answer_(connection, record.request_type, MHD_HTTP_OK, Declared(*answer));
  }
  return suspend_(
      connection, record, "handle_get_sip_user",
      std::make_shared<http_server_request_proc>(
          "get_sip_user_request_proc", weak_from_this(), documents_, connection, record.request_type,
          [aor](IConfigurationDocuments& agent) { return Declared(agent.SipUser(aor)); }));
}

int HttpServer::handle_get_fs_gateways(MHD_Connection* connection, connection_tuple_type& record) {
  record.request_type = "get_fs_gateways";
  const std::string profile = Field(record.fields, "profile");
  return suspend_(
      connection, record, "handle_get_fs_gateways",
      std::make_shared<http_server_request_proc>(
          "get_fs_gateways_request_proc", weak_from_this(), documents_, connection, record.request_type,
          [profile](IConfigurationDocuments& agent) { return Declared(agent.Gateways(profile)); }));
}

int HttpServer::handle_dialplan(MHD_Connection* connection, connection_tuple_type& record) {
  record.request_type = "get_dialplan";
  // Some 180 fields: moved, not copied; routing is done with them.
  FormFields fields = std::move(record.fields);
  const std::string from = DialplanField(fields, dialplan_keeper::kFromUser) + "@" +
                           DialplanField(fields, dialplan_keeper::kFromHost);
  // The caller lookup runs on the work queue with the rest (it reads agent
  // state); the snapshot itself never runs on this thread.
  return suspend_(connection, record, "handle_dialplan",
                  std::make_shared<get_dialplan_request_proc>(weak_from_this(), documents_, connection,
                                                              std::move(fields), from));
}

int HttpServer::handle_get_sofia_config(MHD_Connection* connection, connection_tuple_type& record) {
  record.request_type = "get_sofia_config";
  return suspend_(
      connection, record, "handle_get_sofia_config",
      std::make_shared<http_server_request_proc>(
          "get_sofia_config_request_proc", weak_from_this(), documents_, connection, record.request_type,
          [](IConfigurationDocuments& agent) { return Declared(agent.SofiaConfig()); }));
}

int HttpServer::handle_get_acl_addrs(MHD_Connection* connection, connection_tuple_type& record) {
  record.request_type = "get_acl_addrs";
  return suspend_(connection, record, "handle_get_acl_addrs",
                  std::make_shared<get_acl_addrs_request_proc>(weak_from_this(), documents_, connection));
}

int HttpServer::suspend_(MHD_Connection* connection, connection_tuple_type& record, const char* handler,
                         std::shared_ptr<http_server_request_proc> processor) {
  if (!running_) return MHD_NO;
  LOG4CPLUS_TRACE(Log(), "HttpServer::" << handler << ": Handling request: " << record.request_type);
  // Kept first: if that fails the connection is closed, not stranded.
  routed_.push_back([processor] { processor->invoke(); });
  gate_->Received(connection);
  MHD_suspend_connection(connection);
  suspended_[connection] = Suspended{std::move(processor), &record};
  return MHD_YES;
}

void HttpServer::post_routed_() {
  std::vector<std::function<void()>> routed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (routed_.empty()) return;
    routed.swap(routed_);
  }
  auto batch = std::make_shared<std::vector<std::function<void()>>>(std::move(routed));
  try {
    queue_.Post([batch] {
      // The answers given meanwhile wake the gate once, at the end.
      std::shared_ptr<HttpServerGate> gate;
      t_batch_gate = &gate;
      for (const std::function<void()>& work : *batch) {
        try {
          work();
        } catch (...) {
          qv::LogCaughtException("intercom_nl", "HttpServer: routed work");
        }
      }
      t_batch_gate = nullptr;
      if (gate) gate->Wake();
    });
  } catch (...) {
    // Out of memory: tried again after the next round.
    std::lock_guard<std::mutex> lock(mutex_);
    routed_.insert(routed_.begin(), batch->begin(), batch->end());
    qv::LogCaughtException("intercom_nl", "HttpServer::post_routed_");
  }
}

int HttpServer::enqueue_response(MHD_Connection* connection, const std::string& requestType, unsigned code,
                                 std::string body, bool resume) {
  std::shared_ptr<HttpServerGate> gate;
  // Freed after the lock, which the gate's thread waits for meanwhile.
  decltype(suspended_)::node_type done;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) return MHD_NO;
    if (!resume) return answer_(connection, requestType, code, body);
    auto found = suspended_.find(connection);
    if (found == suspended_.end()) return MHD_NO;
    found->second.record->answer = connection_tuple_type::Answer{code, std::move(body)};
    done = suspended_.extract(found);
    LOG4CPLUS_TRACE(
        Log(), "HttpServer::enqueue_response: Resuming connection: " << static_cast<const void*>(connection));
    MHD_resume_connection(connection);
    gate = gate_;
  }
  // libmicrohttpd runs on the gate's thread, and its own wake-up channel is
  // not among the descriptors that thread waits on. A gate closed meanwhile
  // ignores the call.
  if (t_batch_gate) {
    *t_batch_gate = std::move(gate);
  } else {
    gate->Wake();
  }
  return MHD_YES;
}

int HttpServer::refuse_(MHD_Connection* connection, connection_tuple_type& record, const char* why) {
  if (std::size_t heldBack = 0; complain_(connection, why, &heldBack)) {
    LOG4CPLUS_WARN(Log(), "HttpServer::handle_request_callback: answering 400 to a request with "
                              << why << HeldBackText(heldBack));
  }
  record.routed = true;
  return answer_(connection, record.request_type, MHD_HTTP_BAD_REQUEST, ErrorPage("400 - Bad Request"));
}

bool HttpServer::complain_(MHD_Connection* connection, const char* kind, std::size_t* heldBack) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  return complaints_.Allow(kind, info ? PeerAddressText(info->client_addr) : std::string(), heldBack);
}

int HttpServer::answer_(MHD_Connection* connection, const std::string& requestType, unsigned code,
                        const std::string& body) {
  gate_->Received(connection);
  LOG4CPLUS_TRACE(Log(), "HttpServer::enqueue_response: Enqueueing response [request: "
                             << requestType << "][code: " << code << "]");
  LOG4CPLUS_TRACE(Log(), "HttpServer::enqueue_response: Enqueueing response [data: "
                             << PrintableText(RedactSecrets(body)) << "]");
  MHD_Response* response =
      MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  if (!response) return MHD_NO;
  // libmicrohttpd writes Content-Length itself, from the body's size.
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/xml");
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
  const MHD_Result result = MHD_queue_response(connection, code, response);
  MHD_destroy_response(response);
  if (result == MHD_YES) ++(code == MHD_HTTP_OK ? answered_ : errors_);
  return result;
}

HttpServer::Counters HttpServer::counters() const {
  std::lock_guard<std::mutex> lock(mutex_);
  Counters counters = counters_;
  counters.answered = answered_;
  counters.errors = errors_;
  return counters;
}

void HttpServer::request_complete(MHD_Connection* connection, void** conCls) {
  std::shared_ptr<http_server_request_proc> orphan;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto* record = static_cast<connection_tuple_type*>(*conCls);
    if (!record) return;
    // Only a stopping daemon ends a suspended request; its processor must
    // not find the record any more.
    if (auto found = suspended_.find(connection); found != suspended_.end()) {
      orphan = std::move(found->second.processor);
      suspended_.erase(found);
    }
    LOG4CPLUS_TRACE(Log(), "HttpServer::request_complete: Request complete: " << record->request_type);
    if (record->post_processor) MHD_destroy_post_processor(record->post_processor);
    delete record;
    *conCls = nullptr;
  }
  if (orphan) orphan->cancel();
}

int HttpServer::answer_failure_(MHD_Connection* connection) noexcept {
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) return MHD_NO;
    return answer_(connection, "unhandled", MHD_HTTP_INTERNAL_SERVER_ERROR,
                   ErrorPage("500 - Internal Server Error"));
  } catch (...) {
    return MHD_NO;  // closes the connection
  }
}

bool HttpServer::run_job(std::function<void()> job) {
  std::lock_guard<std::mutex> lock(jobs_mutex_);
  if (!jobs_open_) return false;
  if (job_thread_ended_) {
    // It let go of the lock for good when it ended: only its return is left.
    job_thread_.Join();
    job_thread_ended_ = false;
  }
  if (!job_thread_.Joinable()) {
    try {
      std::function<void()> body = [this] { run_jobs_(); };
      job_thread_ =
          thread_starter_ ? thread_starter_(std::move(body)) : qv::Thread("vi.http.acl", std::move(body));
    } catch (const std::exception& e) {
      LOG4CPLUS_ERROR(Log(), "HttpServer::run_job: cannot start the access-list thread: " << e.what());
      return false;
    } catch (...) {
      LOG4CPLUS_ERROR(Log(), "HttpServer::run_job: cannot start the access-list thread");
      return false;
    }
  }
  jobs_.push_back(std::move(job));
  jobs_changed_.notify_one();
  return true;
}

void HttpServer::run_jobs_() {
  std::unique_lock<std::mutex> lock(jobs_mutex_);
  while (true) {
    if (!jobs_changed_.wait_for(lock, job_idle_limit_, [this] { return !jobs_open_ || !jobs_.empty(); })) {
      job_thread_ended_ = true;
      return;
    }
    if (!jobs_open_) return;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    job_running_ = true;
    lock.unlock();
    try {
      job();
    } catch (...) {
      LOG4CPLUS_ERROR(Log(), "HttpServer::run_jobs_: an access-list job failed");
    }
    job = nullptr;  // what it holds goes before the lock is taken again
    lock.lock();
    job_running_ = false;
  }
}

void HttpServer::set_job_idle_limit(std::chrono::milliseconds limit) {
  std::lock_guard<std::mutex> lock(jobs_mutex_);
  job_idle_limit_ = limit;
}

bool HttpServer::job_thread_alive() const {
  std::lock_guard<std::mutex> lock(jobs_mutex_);
  return job_thread_.Joinable() && !job_thread_ended_;
}

void HttpServer::set_thread_starter(ThreadStarter starter) {
  std::lock_guard<std::mutex> lock(jobs_mutex_);
  thread_starter_ = std::move(starter);
}

}  // namespace qv_videointercom
