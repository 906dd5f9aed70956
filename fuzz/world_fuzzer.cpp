// The world file intercomd starts from. A world is either refused with a
// reason or read whole: ids above 0 and used once, an agent library, and
// only settings whose values pass the same checks as the flags.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "FuzzCheck.h"
#include "World.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::QuietLogging();
  const std::string text = fuzzing::Text(data, size);
  intercomd::World world;
  std::string error;
  if (!intercomd::ParseWorld(text, &world, &error)) {
    if (error.empty()) fuzzing::Fail("a world refused without a reason");
    return 0;
  }
  if (!error.empty()) fuzzing::Fail("a world read with an error: " + error);
  std::set<qv::ID::Device> ids = {world.controller.id, world.agent.id};
  if (world.controller.id == 0 || world.agent.id == 0 || ids.size() != 2)
    fuzzing::Fail("bad controller or agent id");
  if (world.agent.library.empty()) fuzzing::Fail("an agent without a library");
  for (const auto& device : world.devices) {
    if (device.id == 0 || !ids.insert(device.id).second) fuzzing::Fail("a device id 0 or used twice");
    if (!device.attributes.Find("id")) fuzzing::Fail("a device without its id attribute");
  }
  std::string problem;
  for (const auto& [name, value] : world.settings) {
    if (!intercomd::CheckSetting(name, value, &problem))
      fuzzing::Fail("setting " + name + " kept: " + problem);
  }
  if (!world.controller.ipv4.empty() && !intercomd::CheckIpv4(world.controller.ipv4, &problem))
    fuzzing::Fail("a bad controller address kept");
  return 0;
}
