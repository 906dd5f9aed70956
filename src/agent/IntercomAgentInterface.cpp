// The interface the intercom drivers call. Directory operations join as the
// directory is wired in; until then they answer as for an empty directory.

#include "agent/IntercomAgent.h"
#include "agent/Log.h"

namespace qv_videointercom {
namespace {
qv::XmlNode::Ptr Fail() { return qv::CreateXmlNode("fail"); }
}  // namespace

void IntercomAgent::AddIntercomProxy(qv::IIntercomProxy*) {}
bool IntercomAgent::RemoveSipDevice(qv::ID::Device) { return false; }
IIntercomAgent::Reply IntercomAgent::OnReqGetCustomButtons(const IIntercomAgent::Message&) { return Fail(); }
void IntercomAgent::OnCmdCustomButtonPressed(const IIntercomAgent::Message&) {}
void IntercomAgent::OnCmdCustomButtonReleased(const IIntercomAgent::Message&) {}
IIntercomAgent::Reply IntercomAgent::OnReqGetGroups(const IIntercomAgent::Message&) { return Fail(); }
IIntercomAgent::Reply IntercomAgent::OnReqGetDevices(const IIntercomAgent::Message&) { return Fail(); }
IIntercomAgent::Reply IntercomAgent::OnReqGetDeviceList(const IIntercomAgent::Message&) { return Fail(); }
IIntercomAgent::Reply IntercomAgent::OnReqGetExDevices(const IIntercomAgent::Message&) { return Fail(); }
IIntercomAgent::Reply IntercomAgent::OnReqGetExDeviceList(const IIntercomAgent::Message&) { return Fail(); }
IIntercomAgent::Reply IntercomAgent::get_exdevices() { return Fail(); }
IIntercomAgent::Reply IntercomAgent::OnReqGetEndpointList(const IIntercomAgent::Message&) { return Fail(); }
IIntercomAgent::Reply IntercomAgent::OnReqAddExDevice(const IIntercomAgent::Message&) { return Fail(); }
IIntercomAgent::Reply IntercomAgent::OnReqEditExDevice(const IIntercomAgent::Message&) { return Fail(); }
IIntercomAgent::Reply IntercomAgent::OnReqRemoveExDevice(const IIntercomAgent::Message&) { return Fail(); }
IIntercomAgent::Reply IntercomAgent::OnReqAddMobileUser(const IIntercomAgent::Message&) { return Fail(); }
IIntercomAgent::Reply IntercomAgent::OnReqSetupMobileUser(const IIntercomAgent::Message&) { return Fail(); }
IIntercomAgent::Reply IntercomAgent::OnReqGetGroupDevices(const IIntercomAgent::Message&) { return Fail(); }
IIntercomAgent::Reply IntercomAgent::OnReqGetStateList(const IIntercomAgent::Message&) { return Fail(); }
IIntercomAgent::Reply IntercomAgent::OnReqGetTimeout(const IIntercomAgent::Message&) {
  return on_queue_([this] {
    auto reply = qv::CreateXmlNode("timeout");
    reply->AddChild("value", popup_timeout_);
    return reply;
  });
}
IIntercomAgent::Reply IntercomAgent::OnReqCreateGroup(const IIntercomAgent::Message&) { return Fail(); }
IIntercomAgent::Reply IntercomAgent::OnReqCreateCustomGroup(const IIntercomAgent::Message&) { return Fail(); }
IIntercomAgent::Reply IntercomAgent::OnReqDeleteGroup(const IIntercomAgent::Message&) { return Fail(); }
IIntercomAgent::Reply IntercomAgent::OnReqRenameGroup(const IIntercomAgent::Message&) { return Fail(); }
IIntercomAgent::Reply IntercomAgent::SetGroupState(const IIntercomAgent::Message&) { return Fail(); }
IIntercomAgent::Reply IntercomAgent::SetGroupMembers(const IIntercomAgent::Message&) { return Fail(); }
IIntercomAgent::Reply IntercomAgent::OnReqGetCommserverMode(const IIntercomAgent::Message&) { return Fail(); }
IIntercomAgent::Reply IntercomAgent::OnReqGetCommserverControllers(const IIntercomAgent::Message&) { return Fail(); }
IIntercomAgent::Reply IntercomAgent::OnReqAddDeviceToGroup(const IIntercomAgent::Message&) { return Fail(); }
IIntercomAgent::Reply IntercomAgent::OnReqDeleteDeviceFromGroup(const IIntercomAgent::Message&) { return Fail(); }
std::string IntercomAgent::GetDeviceKey(qv::ID::Device) { return {}; }
int IntercomAgent::GetDeviceIdByKey(const std::string&) { return -1; }
std::string IntercomAgent::GetExDeviceAor(qv::ID::Device) { return {}; }
int IntercomAgent::GetExDeviceIdByAor(const std::string&) { return -1; }
bool IntercomAgent::IsValidDevice(qv::ID::Device) const { return false; }
bool IntercomAgent::IsValidExDevice(qv::ID::Device) const { return false; }
bool IntercomAgent::HasIndoorPanel() { return false; }
std::vector<qv::ID::Device> IntercomAgent::GetGroupDeviceIds(int) { return {}; }
qv::IIntercomProxy* IntercomAgent::GetDeviceProxy(qv::ID::Device) { return nullptr; }
std::string IntercomAgent::GetExDeviceSipUser(qv::ID::Device) { return {}; }
std::string IntercomAgent::GetExDeviceSipSecret(qv::ID::Device) { return {}; }
std::string IntercomAgent::GetExDeviceEmail(qv::ID::Device) { return {}; }
std::string IntercomAgent::GetExDeviceDisplayName(qv::ID::Device) { return {}; }
std::string IntercomAgent::GetExDeviceFullName(qv::ID::Device) { return {}; }
std::string IntercomAgent::GetExDeviceRoom(qv::ID::Device) { return {}; }
int IntercomAgent::GetExDeviceCurrentState(qv::ID::Device) { return 1; }
bool IntercomAgent::GetExDeviceIsDoorStation(qv::ID::Device) { return false; }
bool IntercomAgent::GetExDeviceIsMobileUser(qv::ID::Device) { return true; }
// The constants a mobile device reports: device flag set, further values 0, 0, 5.
int IntercomAgent::GetExDeviceFlag(qv::ID::Device) { return 1; }
int IntercomAgent::GetExDeviceFurtherValue1(qv::ID::Device) { return 0; }
int IntercomAgent::GetExDeviceFurtherValue2(qv::ID::Device) { return 0; }
int IntercomAgent::GetExDeviceFurtherValue3(qv::ID::Device) { return 5; }
int IntercomAgent::GetPopupTimeout() {
  return on_queue_([this] { return popup_timeout_; });
}
std::string IntercomAgent::GetProxyServerAddress() {
  return on_queue_([this] { return proxy_server_ip_; });
}
IIntercomAgent::Reply IntercomAgent::OnReqGetSipProxyIP(const IIntercomAgent::Message&) {
  LOG4CPLUS_TRACE(Log(), "IntercomAgent::OnReqGetSipProxyIP called.");
  return on_queue_([this] { return qv::CreateXmlNode("sipproxyip", proxy_server_ip_); });
}
IIntercomAgent::Reply IntercomAgent::OnReqGetDeviceState(const IIntercomAgent::Message&) { return Fail(); }
IIntercomAgent::Reply IntercomAgent::OnReqGetExDeviceInfo(const IIntercomAgent::Message&) { return Fail(); }
IIntercomAgent::Reply IntercomAgent::OnReqGetGroup(const IIntercomAgent::Message&) { return Fail(); }
void IntercomAgent::Unused(const std::string&, const std::string&) {}
IIntercomAgent::Reply IntercomAgent::OnReqGetUser(const IIntercomAgent::Message&) { return Fail(); }
bool IntercomAgent::GetExDeviceUseAltCamera(qv::ID::Device) { return false; }
std::string IntercomAgent::GetExDeviceAltCameraName(qv::ID::Device) { return {}; }
qv::ID::Device IntercomAgent::GetExDeviceAltCameraDevId(qv::ID::Device) { return 0; }
qv::ID::Device IntercomAgent::GetExDeviceAltCameraProxyId(qv::ID::Device) { return 0; }
// SendDtmf (slot 66): IntercomAgentChannels.cpp.

}  // namespace qv_videointercom
