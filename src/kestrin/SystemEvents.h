/*
 * Defines the numeric codes of host system events and the payload classes that travel with them. A
 * listener implements ISystemEventCallback; each call gives it a response, whose GetEvent names
 * the event, and a pointer to the payload's base class.
 */
#pragma once
// Host system events and the data objects that come with them.

#include <string>

#include "kestrin/Api.h"

namespace qv {

// Every value is given explicitly, so reordering the entries does not change any code.
enum KESTRIN_EVENT : int {
  KE_PROJECT_LOADED = 5,
  KE_ITEM_NAME_CHANGED = 8,
  KE_ITEM_REMOVED = 11,
  KE_ITEM_MOVED = 12,
  KE_IP_ADDRESS_CHANGED = 90,
};

using ItemType = int;

class QV_API SystemEventData {
 public:
  // The virtual destructor lets a payload be deleted through a SystemEventData pointer, and gives
  // the classes the RTTI that dynamic_cast needs.
  virtual ~SystemEventData();
};

// The meaning of the values belongs to the host; listeners compare them.
class QV_API ItemRemovedData : public SystemEventData {
 public:
  ItemRemovedData(unsigned firstValue, unsigned secondValue, ItemType itemType, unsigned fourthValue)
      : first(firstValue), second(secondValue), type(itemType), fourth(fourthValue) {}
  unsigned first;
  unsigned second;
  ItemType type;
  unsigned fourth;
};

class QV_API ItemNameChangedData : public SystemEventData {
 public:
  ItemNameChangedData(unsigned firstValue, std::string newName, ItemType itemType, unsigned fourthValue)
      : first(firstValue), name(std::move(newName)), type(itemType), fourth(fourthValue) {}
  unsigned first;
  std::string name;
  ItemType type;
  unsigned fourth;
};

class QV_API ItemMovedData : public SystemEventData {
 public:
  ItemMovedData(unsigned firstValue, unsigned secondValue, unsigned thirdValue, unsigned fourthValue)
      : first(firstValue), second(secondValue), third(thirdValue), fourth(fourthValue) {}
  unsigned first;
  unsigned second;
  unsigned third;
  unsigned fourth;
};

class QV_API IpAddressChangedData : public SystemEventData {
 public:
  // explicit keeps a plain string from converting silently into this payload.
  explicit IpAddressChangedData(std::string newAddress) : address(std::move(newAddress)) {}
  std::string address;
};

// It carries no values; its class alone is the information.
class QV_API ProjectLoadedData : public SystemEventData {};

namespace response {
class QV_API IResponse {
 public:
  virtual ~IResponse();
  virtual KESTRIN_EVENT GetEvent() const = 0;
};
}  // namespace response

class QV_API ISystemEventCallback {
 public:
  virtual ~ISystemEventCallback();
  // |data| has the base type; the listener must pick the concrete class, for example with
  // dynamic_cast, before reading any fields.
  virtual void OnSystemEvent(const response::IResponse& response, const SystemEventData* data) = 0;
};

}  // namespace qv
