#pragma once
// The host process: builds the host from a world, loads the agent library
// like the real host, runs the lifecycle, persists the agent's state and
// answers the control socket.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ControlServer.h"
#include "World.h"
#include "kestrin/Kestrin.h"
#include "kestrin/QVBaseDriver.h"

namespace intercomd {

struct Options {
  std::string configPath;  // empty: the embedded demo world
  std::string executableDir;
  // Flags that override settings, by setting name.
  std::vector<std::pair<std::string, std::string>> overrides;
  std::string ipv4;  // --ip
};

class Daemon {
 public:
  explicit Daemon(Options options);
  ~Daemon();

  // Starts everything; on failure returns false with a one-line |error|.
  bool Start(std::string* error);
  // Runs the shut-down: final state, OnDestroy, drivers, library.
  void Stop();

  // One control request; the answer starts with "REPLY\n", "NOREPLY\n" or
  // "ERROR <text>\n".
  std::string Handle(const std::string& request);

 private:
  bool LoadAgent(std::string* error);
  // False with |error| set when a state exists but cannot be read.
  bool ReadState(qv::XmlNode::Ptr* state, std::string* error);
  void PersistIfChanged();
  void PersisterLoop();
  std::string HandleMessage(const std::shared_ptr<qv::CmdMessage>& message);
  std::string HandleControl(const qv::XmlNode::Ptr& control);
  std::string RaiseEvent(const std::string& name, const std::vector<std::string>& args);
  std::string JournalText() const;

  Options options_;
  World world_;
  std::unique_ptr<qv::Kestrin> host_;
  void* library_ = nullptr;
  qv::QVBaseDriver* agent_ = nullptr;
  qv::ID::Device agentId_ = 0;
  std::string statePath_;
  std::unique_ptr<ControlServer> control_;

  std::mutex persistMutex_;
  std::string lastState_;
  bool started_ = false;  // the drivers went through Initialize
  std::atomic<bool> stopping_{false};
  std::mutex persisterMutex_;
  std::condition_variable persisterCv_;
  std::thread persister_;
};

}  // namespace intercomd
