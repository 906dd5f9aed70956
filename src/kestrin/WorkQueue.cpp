#include "kestrin/WorkQueue.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include "kestrin/System.h"

namespace qv {

WorkQueue::WorkQueue() = default;

WorkQueue::~WorkQueue() { Stop(); }

void WorkQueue::Post(std::function<void()> work) { boost::asio::post(context_, std::move(work)); }

bool WorkQueue::OnThisQueue() const {
  return const_cast<boost::asio::io_context&>(context_).get_executor().running_in_this_thread();
}

void WorkQueue::StartThread(const std::string& name) {
  if (threaded_) return;
  guard_ = std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
      context_.get_executor());
  threaded_ = true;
  thread_ = std::thread([this] {
    // A work item that throws is logged; the queue goes on with the next.
    for (;;) {
      try {
        context_.run();
        return;
      } catch (const std::exception& e) {
        LOG4CPLUS_ERROR(log4cplus::Logger::getInstance("kestrin"), "work item failed: " << e.what());
      } catch (...) {
        LOG4CPLUS_ERROR(log4cplus::Logger::getInstance("kestrin"), "work item failed");
      }
    }
  });
  KernelX::SetThreadDescription(thread_, name);
}

void WorkQueue::Stop() {
  if (!threaded_) return;
  guard_.reset();
  context_.stop();
  if (thread_.joinable()) thread_.join();
  threaded_ = false;
}

}  // namespace qv
