/*
 * Keeps the agent's ordered vector of shared SIP device records and answers lookups by id, key and
 * driver-reported id, each a linear scan that returns the first match or null. Add, Remove,
 * Reorder and Clear call DirectoryChanges::Note only once the list has actually changed, so a
 * refused add or an unknown id notes nothing. UpdateSipInfo only forwards a new domain and realm
 * to each record and notes nothing itself. Order matters beyond display: key lookups return the
 * first of equal keys, so Reorder also decides which duplicate is served.
 */
#include "directory/SipDeviceList.h"

#include <algorithm>

#include "directory/DirectoryChanges.h"
#include "directory/SipIdentity.h"
#include "kestrin/Log.h"

namespace qv_videointercom {

// The checks run in this order and the first failing one alone is logged; the null check must come
// first because the later ones dereference the device.
bool SipDeviceList::Add(const SharedSipDevice& device) {
  if (!device) {
    LOG4CPLUS_ERROR(Log(), "SipDeviceList::Add - Unable to add one of the SIP devices.");
    return false;
  }
  if (!device->Driver() && !device->MirrorsExternalDevice()) {
    LOG4CPLUS_WARN(Log(), "SipDeviceList::Add - Cannot add a non-proxy non-mobile device to the device list");
    return false;
  }
  // Ids stay unique in the list, which keeps FindById and Remove unambiguous; keys are not checked
  // here, so two records may share one.
  if (FindById(device->Id())) {
    LOG4CPLUS_WARN(Log(), "SipDeviceList::Add - Device " << device->Id() << " is already in the list");
    return false;
  }
  devices_.push_back(device);
  DirectoryChanges::Note();
  return true;
}

// Add keeps ids unique, so at most one record matches; an absent id returns false and notes
// nothing.
bool SipDeviceList::Remove(qv::ID::Device id) {
  auto it = std::find_if(devices_.begin(), devices_.end(), [id](const auto& d) { return d->Id() == id; });
  if (it == devices_.end()) return false;
  devices_.erase(it);
  DirectoryChanges::Note();
  return true;
}

SharedSipDevice SipDeviceList::FindById(qv::ID::Device id) const {
  for (const auto& device : devices_) {
    if (device->Id() == id) return device;
  }
  return nullptr;
}

SharedSipDevice SipDeviceList::FindByKey(const std::string& key) const {
  for (const auto& device : devices_) {
    if (device->Key() == key) return device;
  }
  return nullptr;
}

// Compares the id the driver reports, not the record's own id, and skips records without a driver.
SharedSipDevice SipDeviceList::FindByDriverDeviceId(qv::ID::Device id) const {
  for (const auto& device : devices_) {
    if (device->Driver() && device->Driver()->GetProxyDeviceId() == id) return device;
  }
  return nullptr;
}

SharedSipDevice SipDeviceList::At(std::size_t index) const {
  return index < devices_.size() ? devices_[index] : nullptr;
}

// One unowned pointer per driver-backed record, in list order; mirror records add nothing.
std::vector<qv::IIntercomProxy*> SipDeviceList::Drivers() const {
  std::vector<qv::IIntercomProxy*> drivers;
  for (const auto& device : devices_) {
    if (device->Driver()) drivers.push_back(device->Driver());
  }
  return drivers;
}

// Example: list [A=1, B=2, C=3] and children naming 3, 9, 3, 1 give [C, A] after the first loop,
// with 9 counted unknown and the second 3 skipped; the second loop appends B, giving [C, A, B],
// and the message is logged because 2 of 3 were named.
bool SipDeviceList::Reorder(const qv::XmlNode::Ptr& devices) {
  if (!devices) {
    LOG4CPLUS_WARN(Log(), "SipDeviceList::Reorder - No device order given");
    return false;
  }
  std::vector<SharedSipDevice> ordered;
  ordered.reserve(devices_.size());
  std::size_t unknown = 0;
  for (const auto& child : devices->GetChildren()) {
    if (child->GetName() != "device") continue;
    // Values outside ToDeviceId's range become 0 and are then looked up like any other id.
    SharedSipDevice device = FindById(ToDeviceId(qv::ParseInt64(child->GetChildData("deviceId"))));
    if (!device) ++unknown;
    if (device && std::find(ordered.begin(), ordered.end(), device) == ordered.end())
      ordered.push_back(device);
  }
  const std::size_t named = ordered.size();
  // Devices the order does not name (new since, or a mirror it lost) keep
  // their places among themselves, after the named ones.
  for (const auto& device : devices_) {
    // Only the named prefix is searched, so records appended here are never compared with each
    // other; each appears once because Add never lets the same id in twice.
    if (std::find(ordered.begin(), ordered.begin() + named, device) == ordered.begin() + named)
      ordered.push_back(device);
  }
  if (unknown > 0 || named < devices_.size()) {
    LOG4CPLUS_INFO(Log(), "SipDeviceList::Reorder - Order names " << named << " of " << devices_.size()
                                                                  << " devices; " << unknown
                                                                  << " unknown id(s) skipped");
  }
  devices_ = std::move(ordered);
  // The first of two devices of one key is the one served.
  DirectoryChanges::Note();
  return true;
}

void SipDeviceList::Clear() {
  devices_.clear();
  DirectoryChanges::Note();
}

void SipDeviceList::UpdateSipInfo(const std::string& domain, const std::string& realm) {
  for (const auto& device : devices_) device->UpdateSipInfo(domain, realm);
}

// The driver is asked directly, so mirror records, which have none, never count.
bool SipDeviceList::HasIndoorPanel() const {
  return std::any_of(devices_.begin(), devices_.end(), [](const SharedSipDevice& d) {
    return d->SipUser() != kAdminUser && d->Driver() && !d->Driver()->IsDoorStation() &&
           d->Driver()->GetFurtherValue(3) < 2;
  });
}

}  // namespace qv_videointercom
