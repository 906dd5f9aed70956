#pragma once
// The host process: builds the host from a world, loads the agent library
// like the real host, runs the lifecycle, persists the agent's state and
// answers the control socket.

#include <signal.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ControlServer.h"
#include "World.h"
#include "kestrin/Kestrin.h"
#include "kestrin/QVBaseDriver.h"

namespace qv_videointercom {
class IIntercomAgent;
}

namespace intercomd {

struct Options {
  std::string config_path;  // empty: the embedded demo world
  std::string executable_dir;
  // Flags that override settings, by setting name.
  std::vector<std::pair<std::string, std::string>> overrides;
  std::string ipv4;  // --ip
  // --check as the service runs: its user (--user), its unit's sandbox
  // (--unit).
  std::string check_user;
  std::string check_unit;
};

// The file the state is kept in: |path| once links are followed. False with
// |error| set when the start must refuse it (a link another user owns).
bool ResolveStateFile(const std::string& path, std::string* target, std::string* error);
// Why the start refuses a state file that exists but cannot be read
// (|error| an errno): the defaults would replace it.
std::string UnreadableState(const std::string& path, int error);

class Daemon {
 public:
  explicit Daemon(Options options);
  ~Daemon();

  // Starts everything; on failure returns false with a one-line |error|.
  bool Start(std::string* error);
  // After a failed Start: it failed because the HTTP port or the control
  // socket is in use, which may pass; the world is not at fault.
  bool Busy() const { return busy_; }
  // Saves changes made by events and timers every two seconds until one of
  // |signals| (blocked in every thread) arrives, and returns it. Run on the
  // main thread, which would otherwise only wait.
  int RunUntil(const sigset_t& signals);
  // Runs the shut-down: final state, OnDestroy, drivers, library. False when
  // the final state could not be written.
  bool Stop();

  // One control request and its answer (ControlProtocol.h). The answer goes
  // out once the agent's state after the request is on disk; when it cannot
  // be written the answer is an error naming why.
  std::string Handle(const std::string& request);

 private:
  bool LoadAgent(std::string* error);
  // False with |error| set when a state exists but cannot be read.
  bool ReadState(qv::XmlNode::Ptr* state, std::string* error);
  // Writes the agent's state when it differs from what is on disk; false
  // with |problem| set when it cannot be written.
  bool PersistIfChanged(std::string* problem = nullptr);
  bool Save(const std::string& text, std::string* problem);  // persist_mutex_ held
  std::string HandleMessage(const std::shared_ptr<qv::CmdMessage>& message);
  std::string HandleControl(const qv::XmlNode::Ptr& control);
  std::string RaiseEvent(const std::string& name, const std::vector<std::string>& args);
  std::string SendDtmf(const std::string& aor, const std::string& tones);
  std::string JournalText() const;
  // What FreeSWITCH's own files need of the settings (intercomctl
  // freeswitch-config); the event socket's password included.
  qv::XmlNode::Ptr FreeswitchSettings() const;
  // The agent's health (intercomctl status).
  std::string Status();
  // The interface the agent published; null when it is not running.
  qv_videointercom::IIntercomAgent* AgentInterface() const;

  Options options_;
  World world_;
  std::unique_ptr<qv::Kestrin> host_;
  void* library_ = nullptr;
  qv::QVBaseDriver* agent_ = nullptr;
  qv::ID::Device agent_id_ = 0;
  std::string state_path_;
  std::unique_ptr<ControlServer> control_;

  // One snapshot and write at a time, so that an older state never replaces
  // a newer one.
  std::mutex persist_mutex_;
  // What is on disk, by digest: the text itself is large at many devices.
  struct StateDigest {
    std::string sha256;  // hexadecimal
    std::size_t length;
    bool operator==(const StateDigest& other) const {
      return length == other.length && sha256 == other.sha256;
    }
  };
  // None when it cannot be computed: the state is then written regardless.
  static std::optional<StateDigest> Digest(const std::string& text);
  std::optional<StateDigest> last_state_;
  std::string last_problem_;  // logged once until it changes
  bool started_ = false;      // the drivers went through Initialize
  bool busy_ = false;
  std::atomic<bool> stopping_{false};
};

}  // namespace intercomd
