/*
 * Wraps pugixml nodes in XmlNode objects that each hold a shared_ptr to their document, so any
 * node view keeps its whole tree alive; Iterator and XmlDocument share ownership the same way. The
 * factories and Clone each start a new document, while AddChild, GetChild and the iterator return
 * views into the same one. Text is read through child_value and printed without indentation or
 * declaration. The strtol-family helpers convert it by reading leading digits and saturating on
 * overflow.
 */
#include "kestrin/XmlNode.h"

#include <strings.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

namespace qv {
namespace {

std::shared_ptr<pugi::xml_document> NewDocument() {
  return std::make_shared<pugi::xml_document>();
}

// Replaces the value of the first text or CDATA child; otherwise prepends a text child ahead of
// any elements. Empty text on a node that has no text adds nothing.
void SetText(pugi::xml_node node, const char* text) {
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      child.set_value(text);
      return;
    }
  }
  if (*text != '\0') node.prepend_child(pugi::node_pcdata).set_value(text);
}

// Straight into a string: through a string stream, printing took most of
// the time of a small answer.
class StringWriter : public pugi::xml_writer {
 public:
  void write(const void* data, std::size_t size) override {
    text.append(static_cast<const char*>(data), size);
  }
  std::string text;
};

std::string Print(pugi::xml_node node) {
  StringWriter out;
  // format_raw writes no indentation or line breaks, e.g. <a><b>1</b></a>.
  node.print(out, "", pugi::format_raw | pugi::format_no_declaration);
  return std::move(out.text);
}

}  // namespace

const char* BoolText(bool value) {
  return value ? "true" : "false";
}

bool ParseBool(const std::string& text) {
  const char* t = text.c_str();
  // Accepts true or yes in any case, or any nonzero leading integer. TRUE, yes and -1 give true;
  // 0, no, abc and the empty text give false.
  return strcasecmp(t, "true") == 0 || strcasecmp(t, "yes") == 0 || std::strtol(t, nullptr, 10) != 0;
}

std::int64_t ParseInt64(const std::string& text) {
  errno = 0;
  // strtoll returns 0 when there are no digits, and LLONG_MAX or LLONG_MIN when the value
  // overflows.
  long long value = std::strtoll(text.c_str(), nullptr, 10);
  return static_cast<std::int64_t>(value);
}

std::optional<std::int64_t> ParseLeadingInt64(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  long long value = std::strtoll(text.c_str(), &end, 10);
  // end equal to the start means no digits were read. Leading whitespace is skipped, so " 42abc"
  // gives 42 and "abc" gives none.
  if (end == text.c_str() || errno == ERANGE) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

int ParseInt(const std::string& text) {
  std::int64_t value = ParseInt64(text);
  // Example: 3000000000 gives INT_MAX.
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

XmlNode::Iterator::Iterator(std::shared_ptr<pugi::xml_document> doc, pugi::xml_node first)
    : doc_(std::move(doc)), current_(first) {}

XmlNode::Ptr XmlNode::Iterator::Next() {
  // Returns the current element, then skips text, comments and other non-element siblings, so
  // HasNext stays true only while an element remains; gives null at the end.
  if (current_.empty()) return nullptr;
  auto node = std::make_shared<XmlNode>(doc_, current_);
  current_ = current_.next_sibling();
  while (!current_.empty() && current_.type() != pugi::node_element) current_ = current_.next_sibling();
  return node;
}

XmlNode::XmlNode(std::shared_ptr<pugi::xml_document> doc, pugi::xml_node node)
    : doc_(std::move(doc)), node_(node) {}

XmlNode::Ptr XmlNode::AddChild(const Ptr& child) {
  if (!child) return nullptr;
  // append_copy copies the whole subtree into this document and leaves the original tree as it
  // was.
  pugi::xml_node copy = node_.append_copy(child->node_);
  // Re-point the caller's node at the copy so that it stays a live view.
  child->doc_ = doc_;
  child->node_ = copy;
  return child;
}

XmlNode::Ptr XmlNode::AddChild(const std::string& name) {
  return std::make_shared<XmlNode>(doc_, node_.append_child(name.c_str()));
}

XmlNode::Ptr XmlNode::AddChild(const std::string& name, const std::string& text) {
  return AddChild(name, text.c_str());
}

XmlNode::Ptr XmlNode::AddChild(const std::string& name, const char* text) {
  pugi::xml_node child = node_.append_child(name.c_str());
  // Null or empty text adds no text node, giving <name/>.
  if (text && *text) child.append_child(pugi::node_pcdata).set_value(text);
  return std::make_shared<XmlNode>(doc_, child);
}

XmlNode::Ptr XmlNode::AddChild(const std::string& name, bool value) {
  return AddChild(name, BoolText(value));
}
XmlNode::Ptr XmlNode::AddChild(const std::string& name, int value) {
  return AddChild(name, std::to_string(value));
}
XmlNode::Ptr XmlNode::AddChild(const std::string& name, unsigned value) {
  return AddChild(name, std::to_string(value));
}
XmlNode::Ptr XmlNode::AddChild(const std::string& name, std::int64_t value) {
  return AddChild(name, std::to_string(value));
}
XmlNode::Ptr XmlNode::AddChild(const std::string& name, std::uint64_t value) {
  return AddChild(name, std::to_string(value));
}

XmlNode::Ptr XmlNode::GetChild(const std::string& name) const {
  pugi::xml_node child = node_.child(name.c_str());
  if (!child) return nullptr;
  return std::make_shared<XmlNode>(doc_, child);
}

XmlNode::Ptr XmlNode::GetFirstChild() const {
  for (pugi::xml_node child = node_.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element) return std::make_shared<XmlNode>(doc_, child);
  }
  return nullptr;
}

bool XmlNode::ChildExists(const std::string& name) const {
  return !node_.child(name.c_str()).empty();
}

std::size_t XmlNode::GetChildCount() const {
  std::size_t count = 0;
  // Only elements count: for <a>x<b/><!--c--><d/></a> the result is 2.
  for (pugi::xml_node child = node_.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element) ++count;
  }
  return count;
}

XmlNode::Iterator XmlNode::GetIterator() const {
  pugi::xml_node first = node_.first_child();
  while (!first.empty() && first.type() != pugi::node_element) first = first.next_sibling();
  return Iterator(doc_, first);
}

std::vector<XmlNode::Ptr> XmlNode::GetChildren() const {
  std::vector<Ptr> children;
  for (Iterator it = GetIterator(); it.HasNext();) children.push_back(it.Next());
  return children;
}

bool XmlNode::RemoveChild(const std::string& name) {
  // Removes only the first child of that name; returns false when there is none.
  return node_.remove_child(name.c_str());
}

std::string XmlNode::GetChildData(const std::string& name) const {
  // An absent child is pugixml's null node, whose child_value is the empty text.
  return node_.child(name.c_str()).child_value();
}

int XmlNode::GetChildDataNumber(const std::string& name) const {
  return ParseInt(GetChildData(name));
}

bool XmlNode::GetChildDataBool(const std::string& name) const {
  return ParseBool(GetChildData(name));
}

std::uint32_t XmlNode::GetChildDataUInt(const std::string& name) const {
  std::int64_t value = ParseInt64(GetChildData(name));
  // A negative value wraps through int32, so -1 gives 4294967295; values above UINT32_MAX clamp to
  // it.
  if (value < 0) return static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
  return value > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(value);
}

std::uint64_t XmlNode::GetChildDataUINT64(const std::string& name) const {
  // There is no clamp here: strtoull gives ULLONG_MAX on overflow and negates a leading minus, so
  // -1 also gives ULLONG_MAX.
  return std::strtoull(GetChildData(name).c_str(), nullptr, 10);
}

std::string XmlNode::GetData() const {
  // Only the first text or CDATA child is read: <a>x<b/>y</a> gives x.
  return node_.child_value();
}

int XmlNode::GetDataNumber() const {
  return ParseInt(GetData());
}

void XmlNode::SetData(const std::string& text) {
  SetText(node_, text.c_str());
}

std::string XmlNode::GetAttribute(const std::string& name) const {
  return node_.attribute(name.c_str()).value();
}

int XmlNode::GetAttributeNumber(const std::string& name) const {
  return ParseInt(GetAttribute(name));
}

bool XmlNode::HasAttribute(const std::string& name) const {
  return !node_.attribute(name.c_str()).empty();
}

std::vector<std::pair<std::string, std::string>> XmlNode::GetAttributes() const {
  std::vector<std::pair<std::string, std::string>> attributes;
  for (pugi::xml_attribute attribute : node_.attributes())
    attributes.emplace_back(attribute.name(), attribute.value());
  return attributes;
}

void XmlNode::SetAttribute(const std::string& name, const std::string& value) {
  pugi::xml_attribute attribute = node_.attribute(name.c_str());
  // An existing attribute is reused, so setting the same name again does not add a second one.
  if (!attribute) attribute = node_.append_attribute(name.c_str());
  attribute.set_value(value.c_str());
}

XmlNode::Ptr XmlNode::Clone() const {
  auto doc = NewDocument();
  // Makes a deep copy in a new document, so later changes to either side do not show in the other.
  pugi::xml_node copy = doc->append_copy(node_);
  return std::make_shared<XmlNode>(doc, copy);
}

std::string XmlNode::InnerXml() const {
  std::string inner;
  // Prints every child, text and comments included, and joins them; OuterXml also includes the
  // node's own tags.
  for (pugi::xml_node child = node_.first_child(); child; child = child.next_sibling()) inner += Print(child);
  return inner;
}

std::string XmlNode::OuterXml() const {
  return Print(node_);
}

XmlDocument::XmlDocument(std::shared_ptr<pugi::xml_document> doc) : doc_(std::move(doc)) {}

XmlNode::Ptr XmlDocument::GetRoot() const {
  // Null when the document holds no element.
  pugi::xml_node root = doc_->document_element();
  if (!root) return nullptr;
  return std::make_shared<XmlNode>(doc_, root);
}

XmlNode::Ptr CreateXmlNode(const std::string& name, const std::string& text) {
  return CreateXmlNode(name, text.c_str());
}

XmlNode::Ptr CreateXmlNode(const std::string& name, const char* text) {
  auto doc = NewDocument();
  pugi::xml_node node = doc->append_child(name.c_str());
  if (text && *text) node.append_child(pugi::node_pcdata).set_value(text);
  return std::make_shared<XmlNode>(doc, node);
}

XmlNode::Ptr CreateXmlNode(const std::string& name, int value) {
  return CreateXmlNode(name, std::to_string(value));
}

XmlDocument::Ptr CreateXmlDocument(const std::string& text) {
  auto doc = NewDocument();
  // Default parsing: predefined and numeric character references only; a
  // DOCTYPE is skipped, never expanded.
  pugi::xml_parse_result result = doc->load_buffer(text.data(), text.size(), pugi::parse_default);
  // Any parse error gives null without a reason; XmlProblem supplies the reason.
  if (!result) return nullptr;
  return std::make_shared<XmlDocument>(doc);
}

std::string XmlProblem(const std::string& text) {
  pugi::xml_document doc;
  const pugi::xml_parse_result result = doc.load_buffer(text.data(), text.size(), pugi::parse_default);
  if (result) return {};
  const std::size_t offset =
      std::min(static_cast<std::size_t>(std::max<std::ptrdiff_t>(result.offset, 0)), text.size());
  std::size_t line = 1;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(offset - lineStart + 1) + ": " +
         result.description();
}

}  // namespace qv
