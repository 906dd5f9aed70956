#pragma once
// The host's XML layer: shared-pointer nodes over pugixml trees.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "kestrin/Api.h"

namespace qv {

class QV_API XmlNode {
 public:
  using Ptr = std::shared_ptr<XmlNode>;

  // Iterates over the element children of a node.
  class QV_API Iterator {
   public:
    bool HasNext() const { return !current_.empty(); }
    Ptr Next();

   private:
    friend class XmlNode;
    Iterator(std::shared_ptr<pugi::xml_document> doc, pugi::xml_node first);
    std::shared_ptr<pugi::xml_document> doc_;
    pugi::xml_node current_;
  };

  XmlNode(std::shared_ptr<pugi::xml_document> doc, pugi::xml_node node);

  const std::string GetName() const { return node_.name(); }

  // Appends |child| and moves it into this tree: |child| then refers to the
  // appended node, so later changes through it show here.
  Ptr AddChild(const Ptr& child);
  Ptr AddChild(const std::string& name);
  Ptr AddChild(const std::string& name, const std::string& text);
  Ptr AddChild(const std::string& name, const char* text);
  Ptr AddChild(const std::string& name, bool value);
  Ptr AddChild(const std::string& name, int value);
  Ptr AddChild(const std::string& name, unsigned value);
  Ptr AddChild(const std::string& name, std::int64_t value);
  Ptr AddChild(const std::string& name, std::uint64_t value);

  // Null when there is no element child of that name.
  Ptr GetChild(const std::string& name) const;
  Ptr GetFirstChild() const;
  bool ChildExists(const std::string& name) const;
  std::size_t GetChildCount() const;
  Iterator GetIterator() const;
  std::vector<Ptr> GetChildren() const;
  bool RemoveChild(const std::string& name);

  // Child data: an absent child reads as the empty text, 0 or false.
  std::string GetChildData(const std::string& name) const;
  int GetChildDataNumber(const std::string& name) const;
  bool GetChildDataBool(const std::string& name) const;
  std::uint32_t GetChildDataUInt(const std::string& name) const;
  std::uint64_t GetChildDataUINT64(const std::string& name) const;

  std::string GetData() const;
  // The text of the child |name|; the same as GetChildData.
  std::string GetData(const std::string& name) const { return GetChildData(name); }
  int GetDataNumber() const;
  int GetDataNumber(const std::string& name) const { return GetChildDataNumber(name); }
  void SetData(const std::string& text);

  std::string GetAttribute(const std::string& name) const;
  int GetAttributeNumber(const std::string& name) const;
  bool HasAttribute(const std::string& name) const;
  // Every attribute as name and value, in document order.
  std::vector<std::pair<std::string, std::string>> GetAttributes() const;
  void SetAttribute(const std::string& name, const std::string& value);

  Ptr Clone() const;
  std::string InnerXml() const;
  std::string OuterXml() const;

 private:
  std::shared_ptr<pugi::xml_document> doc_;
  pugi::xml_node node_;
};

// A parsed document; its root is null when the text held no element.
class QV_API XmlDocument {
 public:
  using Ptr = std::shared_ptr<XmlDocument>;
  explicit XmlDocument(std::shared_ptr<pugi::xml_document> doc);
  XmlNode::Ptr GetRoot() const;

 private:
  std::shared_ptr<pugi::xml_document> doc_;
};

QV_API XmlNode::Ptr CreateXmlNode(const std::string& name, const std::string& text = std::string());
QV_API XmlNode::Ptr CreateXmlNode(const std::string& name, const char* text);
QV_API XmlNode::Ptr CreateXmlNode(const std::string& name, int value);
// Null when |text| is not well-formed XML. No DTD, no entity expansion.
QV_API XmlDocument::Ptr CreateXmlDocument(const std::string& text);
// Where and why |text| is not well-formed XML ("line 3, column 7: ..."),
// counting lines and bytes from 1; empty when it is.
QV_API std::string XmlProblem(const std::string& text);

// Texts of the host's XML layer for booleans and numbers.
QV_API const char* BoolText(bool value);
QV_API bool ParseBool(const std::string& text);
// Leading decimal digits like strtol; 0 when there are none, clamped to the type.
QV_API int ParseInt(const std::string& text);
QV_API std::int64_t ParseInt64(const std::string& text);
// The integer a text starts with, as strtoll reads it; none when the text
// does not start with one or it does not fit.
QV_API std::optional<std::int64_t> ParseLeadingInt64(const std::string& text);

}  // namespace qv
