// Where log lines go: the journal's priorities under systemd, and log files
// that cannot be written refused before the first line is lost.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include "kestrin/Logging.h"
#include "support/TempDir.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Standard error goes to a file that JOURNAL_STREAM names, as systemd sets
// it up for a service; undone at the end of the test.
class JournalStderr {
 public:
  explicit JournalStderr(const std::string& path) : saved_(::dup(STDERR_FILENO)) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
    struct stat status {};
    ::fstat(STDERR_FILENO, &status);
    const std::string stream =
        std::to_string(static_cast<unsigned long long>(status.st_dev)) + ":" + std::to_string(status.st_ino);
    ::setenv("JOURNAL_STREAM", stream.c_str(), 1);
  }
  ~JournalStderr() {
    ::unsetenv("JOURNAL_STREAM");
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  JournalStderr(const JournalStderr&) = delete;
  JournalStderr& operator=(const JournalStderr&) = delete;

 private:
  int saved_;
};

TEST(Logging, UnderTheJournalEachLineCarriesItsPriorityAndNoTimeStamp) {
  const testing_support::TempDir temp("journal");
  const std::string path = temp.Path("stderr");
  {
    JournalStderr journal(path);
    ASSERT_TRUE(qv::LogToJournal());
    ASSERT_TRUE(qv::ConfigureLogging("", "trace", nullptr));
    const log4cplus::Logger log = log4cplus::Logger::getInstance("intercom_nl");
    LOG4CPLUS_ERROR(log, "Daemon::Start - broken");
    LOG4CPLUS_WARN(log, "Link::Lost - late");
    LOG4CPLUS_INFO(log, "Agent::Start - up");
    LOG4CPLUS_DEBUG(log, "Agent::Detail - more");
  }
  const std::string lines = ReadAll(path);
  EXPECT_NE(lines.find("<3>ERROR Daemon::Start - broken\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("<4>WARN  Link::Lost - late\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("<6>INFO  Agent::Start - up\n"), std::string::npos) << lines;
  // Debug names the thread and the call site.
  EXPECT_NE(lines.find("<7>DEBUG ["), std::string::npos) << lines;
  EXPECT_NE(lines.find("LoggingTest.cpp:"), std::string::npos) << lines;
  // No time stamp: every line opens with its priority and its level.
  std::istringstream each(lines);
  for (std::string line; std::getline(each, line);) {
    EXPECT_TRUE(line.size() > 3 && line[0] == '<' && line[2] == '>' &&
                std::isupper(static_cast<unsigned char>(line[3])))
        << line;
  }
}

TEST(Logging, AStreamThatIsNotTheJournalKeepsTheConsoleForm) {
  ::setenv("JOURNAL_STREAM", "1:1", 1);
  EXPECT_FALSE(qv::LogToJournal());
  ::setenv("JOURNAL_STREAM", "garbage", 1);
  EXPECT_FALSE(qv::LogToJournal());
  ::unsetenv("JOURNAL_STREAM");
  EXPECT_FALSE(qv::LogToJournal());
}

TEST(Logging, ALogFileThatCannotBeOpenedIsRefusedAtConfiguration) {
  const testing_support::TempDir temp("logconfig");
  const std::string config = temp.Path("log4cplus.properties");
  // A directory where the file should be: no user, root included, opens it.
  const std::string file = temp.Path("taken");
  ASSERT_EQ(::mkdir(file.c_str(), 0700), 0);
  std::ofstream(config) << "log4cplus.rootLogger=INFO, file\n"
                        << "log4cplus.appender.file=log4cplus::RollingFileAppender\n"
                        << "log4cplus.appender.file.File=" << file << "\n"
                        << "log4cplus.appender.file.layout=log4cplus::PatternLayout\n"
                        << "log4cplus.appender.file.layout.ConversionPattern=%m%n\n";
  const std::string problem = qv::LogConfigProblem(config);
  EXPECT_NE(problem.find("log file " + file + " (appender file) cannot be opened: Is a directory"),
            std::string::npos)
      << problem;
  std::string error;
  EXPECT_FALSE(qv::ConfigureLogging(config, "info", &error));
  EXPECT_EQ(error, problem);

  ASSERT_EQ(::rmdir(file.c_str()), 0);
  EXPECT_EQ(qv::LogConfigProblem(config), "");
  EXPECT_NE(qv::LogConfigProblem(temp.Path("absent")).find("cannot be read"), std::string::npos);
}

}  // namespace
