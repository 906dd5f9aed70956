#pragma once
// Fetching one snapshot from a door station's camera into a local file, and
// keeping the snapshot directory from filling up.

#include <atomic>
#include <cstdint>
#include <string>

#include "cloud/CameraData.h"

namespace qv_videointercom {

struct SnapshotLimits {
  long connectTimeoutMs = 3000;
  long totalTimeoutMs = 10000;
  std::uint64_t maxBytes = 8 * 1024 * 1024;  // a camera JPEG is far smaller
  int maxRedirects = 3;                      // on the camera's own host only
  std::string caFile;                        // for https cameras; empty: the system's
};

// Downloads |camera|.imageUri into |path|, created anew with mode 0600.
// False, with |error| set, when the file cannot be created (nothing is
// fetched then), on a scheme other than http or https, an HTTP status other
// than 2xx, a redirect to another host, a time-out, more than the size cap,
// or once |stop| is raised; a partial file is removed.
bool DownloadSnapshot(const CameraData& camera, const std::string& path, const SnapshotLimits& limits,
                      const std::atomic<bool>& stop, std::string& error);

// A snapshot file name: a random version-4 UUID and ".jpg".
std::string NewSnapshotFileName();
// Removes every snapshot file (as NewSnapshotFileName names them) in |dir|:
// those left behind by an earlier run.
void RemoveStaleSnapshots(const std::string& dir);

}  // namespace qv_videointercom
