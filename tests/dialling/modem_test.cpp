// The modem reply buffer and the connect-reply test; the modem string notation.
#include "dialling/modem.h"

#include <gtest/gtest.h>

#include "settings/config.h"
#include "support/fake_pc.h"

namespace {

class ModemTest : public FakePcTest {
 protected:
  void SetUp() override {
    FakePcTest::SetUp();
    InitConfig();
    InitModem();
  }
  static void Reply(const std::string& text) {
    for (unsigned char c : text) AddResponse(c);
  }
};

TEST_F(ModemTest, RepliesAreMatchedWithoutCaseOrSurroundingBlanks) {
  ClearResponses();
  Reply("at\r\nok\r\n");
  EXPECT_TRUE(ResponseContains("OK"));
  EXPECT_TRUE(ResponseContains(" \tOk\t "));
  EXPECT_FALSE(ResponseContains("ERROR"));
  EXPECT_FALSE(ResponseContains(" \t ")) << "blanks trim to nothing, which is in every reply";
  // Only the last 50 characters are kept.
  Reply(std::string(kResponseBufferSize, 'x'));
  EXPECT_FALSE(ResponseContains("OK"));
  EXPECT_EQ(ModemState.ResponseBuffer.size(), kResponseBufferSize);
}

TEST_F(ModemTest, ConnectSpeedFindsTheConfiguredReply) {
  struct {
    const char* reply;
    uint16_t speed;
  } cases[] = {
      {"\r\nconnect 2400\r\n", 2400},
      {"\r\nCONNECT 1200\r\n", 1200},
      {"\r\nCONNECT\r\n", 300},  // "CONNECT^M": the CR follows the word
      {"\r\nNO CARRIER\r\n", 0},
  };
  for (const auto& c : cases) {
    ClearResponses();
    Reply(c.reply);
    uint16_t speed = 99;
    EXPECT_EQ(ConnectSpeed(speed), c.speed != 0) << c.reply;
    EXPECT_EQ(speed, c.speed) << c.reply;
  }
}

// With the factory strings every speed a modem reports connects: the listed
// ones with their speed, any other CONNECT line with none (0).
TEST_F(ModemTest, ConnectReplyTakesEveryConnectLine) {
  struct {
    const char* reply;
    bool connected;
    uint16_t speed;
  } cases[] = {
      {"\r\nCONNECT 9600\r\n", true, 9600},
      {"\r\nCONNECT 38400/ARQ\r\n", true, 38400},
      {"\r\nCONNECT 4800", true, 4800},
      {"\r\nCONNECT 14400\r\n", true, 0},
      {"CONNECT 115200\r", true, 0},
      {"\r\nCONNECT 1", false, 0},  // may still become CONNECT 1200
      {"\r\nNO CONNECTION\r\n", false, 0},
      {"\r\nCONNECTING\r\n", false, 0},
  };
  for (const auto& c : cases) {
    ClearResponses();
    Reply(c.reply);
    uint16_t speed = 99;
    EXPECT_EQ(ConnectReply(speed), c.connected) << c.reply;
    EXPECT_EQ(speed, c.speed) << c.reply;
  }
}

// A connect string of blanks (from a configuration file) is as good as
// none: it matches no reply and does not count as set.
TEST_F(ModemTest, BlankConnectStringsCountAsEmpty) {
  for (char(*f)[41] : {&Config.Connect300, &Config.Connect1200, &Config.Connect1275, &Config.Connect7512,
                       &Config.Connect2400, &Config.Connect4800, &Config.Connect9600, &Config.Connect19200,
                       &Config.Connect38400})
    SetFieldText(*f, "");
  EXPECT_FALSE(AnyConnectStringSet());
  SetFieldText(Config.Connect2400, "   ");
  EXPECT_FALSE(AnyConnectStringSet());
  ClearResponses();
  Reply("\r\nNO CARRIER\r\n");
  uint16_t speed = 99;
  EXPECT_FALSE(ConnectSpeed(speed));
  EXPECT_EQ(speed, 0);
  SetFieldText(Config.Connect2400, " CONNECT 2400 ");
  EXPECT_TRUE(AnyConnectStringSet());
  Reply("\r\nCONNECT 2400\r\n");
  EXPECT_TRUE(ConnectSpeed(speed));
  EXPECT_EQ(speed, 2400);
}

TEST_F(ModemTest, ModemStringNotation) {
  EXPECT_EQ(ModemStringBytes("AT|"), "AT\r");
  EXPECT_EQ(ModemStringBytes("^m^C^["), "\r\x03\x1b");
  EXPECT_EQ(ModemStringBytes("~+"), "~+");
}

}  // namespace
