#include "kestrin/CmdMessage.h"
#include "kestrin/Dispatchers.h"

#include <gtest/gtest.h>

namespace {

TEST(CmdMessage, XmlRoundTripKeepsNameTypesAndValues) {
  qv::CmdMessage message("SEND_REMOTE_EVENT");
  message.AddParam("name", "STRING", "Gate <A> & \"B\"");
  message.AddParam("id", "INTEGER", "500001");
  message.AddParam("flag", "BOOL", "true");
  message.AddParam("empty", "STRING", "");

  auto parsed = qv::CmdMessage::FromXml(message.ToXml());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->GetName(), "SEND_REMOTE_EVENT");
  ASSERT_EQ(parsed->Params().size(), 4u);
  EXPECT_EQ(parsed->Params()[1].type, "INTEGER");
  EXPECT_EQ(parsed->GetParamString("name"), "Gate <A> & \"B\"");
  EXPECT_EQ(parsed->GetParamNumber("id"), 500001);
  EXPECT_TRUE(parsed->GetParamBool("flag"));
  EXPECT_TRUE(parsed->ParamExists("empty"));
  EXPECT_EQ(parsed->ToXml(), message.ToXml());
}

TEST(CmdMessage, WireFormHasCommandParamsNameValueStatic) {
  qv::CmdMessage message("X");
  message.AddParam("a", "STRING", "1");
  EXPECT_EQ(
      message.ToXml(),
      "<message><command>X</command><params><param><name>a</name><value type=\"STRING\"><static>1</static>"
      "</value></param></params></message>");
}

TEST(CmdMessage, AbsentAndMalformed) {
  qv::CmdMessage message("X");
  message.AddParam("n", "STRING", "12abc");
  EXPECT_EQ(message.GetParamNumber("n"), 12);
  EXPECT_EQ(message.GetParamNumber("missing"), 0);
  EXPECT_EQ(message.GetParamString("missing"), "");
  EXPECT_FALSE(message.GetParamBool("missing"));
  for (const char* text : {"", "not xml", "<a/>", "<message><params/></message>"}) {
    EXPECT_EQ(qv::CmdMessage::FromXml(text), nullptr) << text;
  }
}

TEST(Dispatchers, RegistrationOrderReplacementAndDispatch) {
  qv::UICmdDispatcher ui;
  qv::CmdDispatcher cmd;
  int ran = 0;
  ui.RegisterUICmd("B", [](const qv::ICmdMessage&) { return qv::CreateXmlNode("first"); });
  ui.RegisterUICmd("A", [](const qv::ICmdMessage&) { return qv::CreateXmlNode("a"); });
  ui.RegisterUICmd("B", [](const qv::ICmdMessage&) { return qv::CreateXmlNode("second"); });
  cmd.RegisterCmd1("C", [&](const qv::ICmdMessage&) { ++ran; });
  EXPECT_EQ(ui.UICmdNames(), (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(ui.DispatchUICmd(qv::CmdMessage("B"))->GetName(), "second");
  EXPECT_EQ(ui.DispatchUICmd(qv::CmdMessage("none")), nullptr);
  EXPECT_TRUE(cmd.DispatchCmd(qv::CmdMessage("C")));
  EXPECT_FALSE(cmd.DispatchCmd(qv::CmdMessage("B")));
  EXPECT_EQ(ran, 1);
}

}  // namespace
