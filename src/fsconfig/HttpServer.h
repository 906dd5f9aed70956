#pragma once
// The HTTP endpoint FreeSWITCH's mod_xml_curl fetches its configuration
// from: form-encoded POSTs routed by their fields to a request processor.
// A configuration request is suspended while its document is produced on
// the agent's work queue (acl.conf on a worker thread) and resumed with the
// answer. It also notices the address FreeSWITCH calls from.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fsconfig/HttpServerGate.h"
#include "fsconfig/IConfigurationDocuments.h"
#include "kestrin/Thread.h"

struct MHD_Connection;
struct MHD_Daemon;

namespace qv {
class Clock;
class WorkQueue;
}  // namespace qv

namespace qv_videointercom {

class PeerAllowList;
class http_server_request_proc;

// |text| with every byte outside printable ASCII written as "\xHH".
std::string PrintableText(const std::string& text);

// Whether a piece of a form body holds a NUL byte, raw or as "%00";
// |progress| (0 at the body's start) carries a "%00" cut between pieces.
bool HoldsNul(const char* data, std::size_t size, int& progress);

class HttpServer : public std::enable_shared_from_this<HttpServer> {
 public:
  struct Settings {
    std::uint16_t port = 8095;  // 0: any free port (tests)
    std::string allow;          // the "http_allow" setting
    HttpServerGate::Limits limits = HttpServerGate::DefaultLimits();
  };

  // FreeSWITCH never sends more; a larger body is refused, not buffered.
  static constexpr std::size_t kMaxBodyBytes = 1024 * 1024;

  // The answer to an unknown item, and the HTML pages of errors.
  static const std::string& NotFoundDocument();
  static std::string ErrorPage(const std::string& title);
  // The whole response to what is not an HTTP request at all.
  static std::string BadRequestAnswer();

  // The server reaches the agent only through |documents| (not owned: a
  // request whose agent is gone gets the not-found document) and |queue|,
  // which must outlive the server.
  static std::shared_ptr<HttpServer> Create(std::weak_ptr<IConfigurationDocuments> documents,
                                            qv::WorkQueue& queue, qv::Clock& clock, Settings settings);
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  virtual ~HttpServer();

  bool start();
  // Resumes every suspended request without an answer, drops the acl.conf
  // jobs not yet begun, waits for the one under way and stops the daemon.
  void stop();

  bool running() const;
  // The port the daemon listens on; 0 when stopped.
  std::uint16_t port() const;
  std::size_t suspended_count() const;
  // Connections open at the moment, and those of them whose request has
  // begun to arrive but not ended; 0 when stopped.
  std::size_t connection_count() const;
  std::size_t unfinished_count() const;
  // Since the server was made: requests answered (200, and any other
  // status), connections refused because the peer is not in http_allow,
  // and the last few peers refused so (newest first).
  struct Counters {
    std::uint64_t answered = 0;
    std::uint64_t errors = 0;
    std::uint64_t refused = 0;
    std::vector<std::string> refused_peers;
  };
  static constexpr std::size_t kRefusedPeersKept = 8;
  Counters counters() const;
  // Makes the server look at the requests' deadlines now (tests move the clock).
  void check_deadlines();

  // Answers |connection|. From a processor (|resume| true) the answer is
  // handed to the suspended connection, which is resumed and answered on
  // libmicrohttpd's thread; a connection that is no longer suspended (stop
  // came first) is left alone.
  int enqueue_response(MHD_Connection* connection, const std::string& requestType, unsigned code,
                       std::string body, bool resume);

  // Queues |job| for the acl.conf thread, which runs one job at a time and
  // is started with the first one; stop() joins it. False when stopped or
  // when the thread cannot be started: |job| then never runs.
  bool run_job(std::function<void()> job);

  // How long the acl.conf thread waits for another job before it ends:
  // FreeSWITCH asks for acl.conf when it starts and on "reloadacl", and a
  // thread kept between would be kept for nothing. The next job starts
  // another.
  static constexpr std::chrono::milliseconds kJobThreadIdle{60 * 1000};
  void set_job_idle_limit(std::chrono::milliseconds limit);  // tests
  // Whether the acl.conf thread is there and has not ended idle.
  bool job_thread_alive() const;

  // How the acl.conf thread is started ("vi.http.acl" by default): tests
  // make it fail or count the threads.
  using ThreadStarter = std::function<qv::Thread(std::function<void()>)>;
  void set_thread_starter(ThreadStarter starter);

  struct connection_tuple_type;

 private:
  struct Callbacks;
  struct Suspended {
    std::shared_ptr<http_server_request_proc> processor;
    connection_tuple_type* record;
  };

  HttpServer(std::weak_ptr<IConfigurationDocuments> documents, qv::WorkQueue& queue, qv::Clock& clock,
             Settings settings);

  int handle_request_callback(MHD_Connection* connection, const char* url, const char* method,
                              const char* uploadData, std::size_t* uploadDataSize, void** conCls);
  int accept_policy_(const void* address);
  void request_complete(MHD_Connection* connection, void** conCls);
  void connection_notice_(MHD_Connection* connection, bool started);
  int refuse_(MHD_Connection* connection, connection_tuple_type& record, const char* why);
  // Whether a complaint of |kind| about the peer of |connection| may be
  // logged now; |heldBack| gets how many were held back since the last.
  bool complain_(MHD_Connection* connection, const char* kind, std::size_t* heldBack);
  // A 500 for a request whose handling failed; MHD_NO when even that fails.
  int answer_failure_(MHD_Connection* connection) noexcept;

  // |lock| holds mutex_; a handler may let go of it while it waits for an answer.
  int route_request_(MHD_Connection* connection, connection_tuple_type& record,
                     std::unique_lock<std::mutex>& lock);
  void check_caller_address_(MHD_Connection* connection);
  int handle_get_sip_user(MHD_Connection* connection, connection_tuple_type& record,
                          std::unique_lock<std::mutex>& lock);
  int handle_get_fs_gateways(MHD_Connection* connection, connection_tuple_type& record);
  int handle_dialplan(MHD_Connection* connection, connection_tuple_type& record);
  int handle_get_sofia_config(MHD_Connection* connection, connection_tuple_type& record);
  int handle_get_acl_addrs(MHD_Connection* connection, connection_tuple_type& record);
  int suspend_(MHD_Connection* connection, connection_tuple_type& record, const char* handler,
               std::shared_ptr<http_server_request_proc> processor);
  // Needs no lock of its own: nothing it touches is guarded by mutex_.
  int answer_(MHD_Connection* connection, const std::string& requestType, unsigned code,
              const std::string& body);
  void run_jobs_();
  // After a round of libmicrohttpd on the gate's thread: what the round
  // routed goes to the work queue as one item.
  void post_routed_();

  std::weak_ptr<IConfigurationDocuments> documents_;
  qv::WorkQueue& queue_;
  qv::Clock& clock_;
  Settings settings_;

  // Guards everything below and every entry into the callbacks. Never held
  // while waiting for libmicrohttpd's or the gate's thread, which take it,
  // nor across a call into a processor.
  mutable std::mutex mutex_;
  bool running_ = false;
  MHD_Daemon* daemon_ = nullptr;
  std::uint16_t bound_port_ = 0;
  std::map<MHD_Connection*, Suspended> suspended_;
  // Work for the queue routed in the current round, in order: one wake-up
  // of the queue per round, however many requests it routed.
  std::vector<std::function<void()>> routed_;
  std::unique_ptr<PeerAllowList> allow_;
  // Lives from start() until the daemon has stopped.
  // Shared with a processor's answer, which wakes it after letting go of
  // mutex_ (the gate's thread wants mutex_ as soon as it wakes).
  std::shared_ptr<HttpServerGate> gate_;
  std::string last_freeswitch_address_;
  Counters counters_;  // refusals; the answers are counted below
  // Counted without the lock: a resumed request is answered outside it.
  std::atomic<std::uint64_t> answered_{0};
  std::atomic<std::uint64_t> errors_{0};
  PeerComplaints complaints_;

  // The acl.conf jobs. One thread, however many requests come at once:
  // name resolution may block it, and a burst of "reloadacl" must not
  // become a burst of threads.
  mutable std::mutex jobs_mutex_;
  std::condition_variable jobs_changed_;
  bool jobs_open_ = false;  // from start() to stop()
  std::deque<std::function<void()>> jobs_;
  bool job_running_ = false;  // a job taken from jobs_ has not returned yet
  qv::Thread job_thread_;
  bool job_thread_ended_ = false;  // ended idle; joined by the next job or stop()
  std::chrono::milliseconds job_idle_limit_ = kJobThreadIdle;
  ThreadStarter thread_starter_;
};

}  // namespace qv_videointercom
