// A request on intercomd's control socket, answered the way the daemon
// answers it, by an agent on the fuzz host (no daemon, socket or state file
// per input): a <control> operation or a command message. Every answer must
// read back whole on the client's side, as the same kind and text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ControlProtocol.h"
#include "FuzzHost.h"
#include "feature/IIntercomAgent.h"
#include "kestrin/CmdMessage.h"

namespace {

using intercom_control::Answer;
using qv_videointercom::IntercomAgent;

// What Handle predicts the client will read back: the kind of answer and its text, before any
// encoding.
struct Expected {
  Answer::Kind kind;
  std::string text;
};

// Turns the prediction into wire text. Any kind other than reply or no-reply is encoded as an
// error carrying the text.
std::string Encode(const Expected& expected) {
  switch (expected.kind) {
    case Answer::kReply:
      return intercom_control::ReplyAnswer(expected.text);
    case Answer::kNoReply:
      return intercom_control::NoReplyAnswer();
    default:
      return intercom_control::ErrorAnswer(expected.text);
  }
}

// A null node still gives a reply, with empty text, not an error.
Expected Reply(const qv::XmlNode::Ptr& node) {
  return {Answer::kReply, node ? node->OuterXml() : std::string()};
}

// "state" replies with the persisted state, "event" only looks at its <arg> children, and "dtmf"
// goes to the agent's interface. Any other op is an error.
Expected Control(IntercomAgent& agent, const qv::XmlNode::Ptr& control) {
  const std::string op = control->GetAttribute("op");
  if (op == "state") return Reply(agent.GetPersistState(0));
  if (op == "event") {
    std::vector<std::string> args;
    for (const auto& arg : control->GetChildren()) {
      if (arg->GetName() == "arg") args.push_back(arg->GetData());
    }
    // The parsed values are discarded. Only whether any <arg> exists decides the answer.
    for (const auto& arg : args) (void)qv::ParseInt64(arg);
    // For example, <control op="event" name="x"/> with no <arg> children gives an error naming
    // "x".
    if (args.empty()) return {Answer::kError, "\"" + control->GetAttribute("name") + "\" needs an argument"};
    return {Answer::kNoReply, ""};
  }
  if (op == "dtmf") {
    const std::string aor = control->GetAttribute("aor");
    const std::string tones = control->GetAttribute("tones");
    if (aor.empty()) return {Answer::kError, "dtmf needs an address of record"};
    // The tones are checked here, so only text that IsDtmf accepts reaches SendDtmf.
    if (!intercom_control::IsDtmf(tones)) return {Answer::kError, "\"" + tones + "\" is not DTMF"};
    const bool sent = agent.intercom_interface().SendDtmf(aor, tones);
    return Reply(sent ? qv::CreateXmlNode("success") : qv::CreateXmlNode("fail", "no live call for " + aor));
  }
  return {Answer::kError, "unknown control operation \"" + op + "\""};
}

Expected Handle(IntercomAgent& agent, const std::string& request) {
  // Text that does not parse, or parses without a root, is an error before any command lookup.
  auto document = qv::CreateXmlDocument(request);
  const qv::XmlNode::Ptr root = document ? document->GetRoot() : nullptr;
  if (!root) return {Answer::kError, "the request is not XML"};
  // The root's name decides: "control" always takes the control path.
  if (root->GetName() == "control") return Control(agent, root);
  auto message = qv::CmdMessage::FromXml(request);
  if (!message) return {Answer::kError, "the request is neither a command message nor a control request"};
  // UI commands are tried first and reply with what they return. Other commands give no reply when
  // DispatchCmd accepts them.
  if (agent.HasUICmd(message->GetName())) return Reply(agent.DispatchUICmd(*message));
  if (agent.DispatchCmd(*message)) return {Answer::kNoReply, ""};
  return {Answer::kError, "unknown command " + message->GetName()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Empty state text, so every new agent starts with no saved state. Being static, it is kept
  // across inputs.
  static fuzzing::ReusedAgent reused("");
  const std::string request = fuzzing::Text(data, size);

  const Expected expected = Handle(reused.agent(), request);
  // Settled right after handling, before the answer is encoded and checked.
  reused.Settle();
  const std::string wire = Encode(expected);
  Answer answer;
  if (!intercom_control::ParseAnswer(wire, &answer))
    fuzzing::Fail("an answer the client cannot read:\n" + wire);
  // Error text is compared with line breaks turned into spaces, so "a\nb" must read back as "a b".
  // Reply text must match unchanged.
  std::string text = expected.text;
  if (expected.kind == Answer::kError) {
    for (char& c : text) {
      if (c == '\n' || c == '\r') c = ' ';
    }
  }
  if (answer.kind != expected.kind || answer.text != text)
    fuzzing::Fail("the answer reads back differently:\n" + wire);
  return 0;
}
