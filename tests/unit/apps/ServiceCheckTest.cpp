// What "intercomd --check" takes from a unit: the paths its sandbox lets
// the service write, from `systemctl show`.

#include <string>

#include <gtest/gtest.h>

#include "ServiceCheck.h"

namespace {

// As systemd 252 shows the packaged unit.
constexpr const char* kPackagedUnit =
    "LoadState=loaded\n"
    "User=intercom\n"
    "ProtectSystem=strict\n"
    "ReadWritePaths=-/var/log/intercom -/mnt/internal\n"
    "StateDirectory=intercom intercom/snapshots\n"
    "RuntimeDirectory=intercom\n"
    "LogsDirectory=\n"
    "CacheDirectory=\n"
    "PrivateTmp=yes\n"
    "WorkingDirectory=/var/lib/intercom\n";

TEST(ServiceCheckTest, TheSandboxOfAUnitDecidesWhatTheServiceMayWrite) {
  intercomd::ServiceView view;
  view.unit = "intercomd.service";
  std::string error;
  // Reads `systemctl show` key=value lines into the view. The "-" before a ReadWritePaths entry
  // marks it optional and is not part of the path.
  ASSERT_TRUE(intercomd::ParseUnitProperties(kPackagedUnit, &view, &error)) << error;
  EXPECT_EQ(view.user, "intercom");
  EXPECT_EQ(view.workingDirectory, "/var/lib/intercom");
  struct Case {
    const char* path;
    bool writable;
  };
  // Matching goes by whole path components: /var/lib/intercom-other is not under
  // /var/lib/intercom. The ".." cases show the path is normalized before it is matched, and a
  // relative path is resolved against WorkingDirectory first. /tmp is writable through PrivateTmp,
  // and /run/intercom through RuntimeDirectory.
  const Case cases[] = {
      {"/var/lib/intercom", true},
      {"/var/lib/intercom/snapshots/", true},
      {"/mnt/internal/camera", true},
      {"/run/intercom", true},
      {"/tmp", true},
      {"snapshots", true},  // relative to the working directory
      {"/var/lib/intercom-other", false},
      {"/var/lib", false},
      {"/etc/freeswitch/tls", false},
      {"/srv/intercom", false},
      {"/var/lib/intercom/../other", false},
      {"../../../etc", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // An empty string means the sandbox allows the write; otherwise it holds the reason.
    const std::string refused = intercomd::SandboxRefuses(view, c.path);
    EXPECT_EQ(refused.empty(), c.writable) << refused;
  }
  // What systemd makes at each start need not exist before.
  EXPECT_TRUE(intercomd::MadeByTheUnit(view, "/run/intercom"));
  EXPECT_TRUE(intercomd::MadeByTheUnit(view, "/var/lib/intercom/snapshots"));
  // A ReadWritePaths entry is only opened to the service; it is not created, so it must exist
  // beforehand.
  EXPECT_FALSE(intercomd::MadeByTheUnit(view, "/mnt/internal"));
  // What to change is named.
  EXPECT_NE(intercomd::SandboxRefuses(view, "/srv/intercom/")
                .find("`systemctl edit intercomd.service`: [Service] ReadWritePaths=/srv/intercom "),
            std::string::npos);

  intercomd::ServiceView full;
  full.unit = "other.service";
  // Under ProtectSystem=full, /etc is read-only while /srv stays writable.
  ASSERT_TRUE(intercomd::ParseUnitProperties("LoadState=loaded\nProtectSystem=full\n", &full, &error));
  EXPECT_FALSE(intercomd::SandboxRefuses(full, "/etc/intercom").empty());
  EXPECT_TRUE(intercomd::SandboxRefuses(full, "/srv/intercom").empty());
}

TEST(ServiceCheckTest, AGivenUserWinsAndAnUnknownUnitIsAnError) {
  intercomd::ServiceView view;
  view.unit = "intercomd.service";
  view.user = "root";
  std::string error;
  // A user already set in the view is not overwritten by the unit's User=.
  ASSERT_TRUE(intercomd::ParseUnitProperties(kPackagedUnit, &view, &error));
  EXPECT_EQ(view.user, "root");

  intercomd::ServiceView missing;
  missing.unit = "nothing.service";
  // Any LoadState other than loaded is an error naming the unit and its state.
  EXPECT_FALSE(intercomd::ParseUnitProperties("LoadState=not-found\nUser=\n", &missing, &error));
  EXPECT_EQ(error, "unit nothing.service is not loaded (not-found)");
  // No unit: nothing is refused.
  EXPECT_TRUE(intercomd::SandboxRefuses(intercomd::ServiceView{}, "/etc").empty());
}

}  // namespace
