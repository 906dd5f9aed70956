// intercomd serves every device from one small pool: its threads do not
// grow with the world.

#include <dirent.h>

#include <string>

#include "support/IntercomdFixture.h"

namespace testing_support {
namespace {

int ThreadsOf(pid_t pid) {
  DIR* tasks = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (!tasks) return -1;
  int count = 0;
  while (dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
  closedir(tasks);
  return count;
}

TEST_F(IntercomdFixture, ThreadsDoNotGrowWithTheWorld) {
  std::string devices;
  for (int i = 1; i <= 150; ++i) {
    const std::string room = std::to_string(1000 + 2 * i);
    devices += "<device id=\"" + room + "\" type=\"6\" name=\"Room " + std::to_string(i) + "\"/>";
    devices += "<device id=\"" + std::to_string(1001 + 2 * i) + "\" type=\"7\" parent=\"" + room +
               "\" driver=\"intercom.qvi\" name=\"Panel " + std::to_string(i) + "\" sip_user=\"p" +
               std::to_string(i) + "\" sip_secret=\"s\"/>";
  }
  Start(World(devices));
  const int threads = ThreadsOf(daemon_->pid());
  // The pool, the control socket, the state writer, the event link, the
  // HTTP server and the main thread; 300 devices once took a thread each.
  EXPECT_GT(threads, 0);
  EXPECT_LE(threads, 16) << Log();
  ProcessResult devicesReply = Ctl({"GET_DEVICES"});
  EXPECT_EQ(devicesReply.status, 0);
  EXPECT_NE(devicesReply.out.find("p150"), std::string::npos);
  EXPECT_EQ(Stop(), 0);
}

}  // namespace
}  // namespace testing_support
