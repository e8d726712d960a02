// The virtual modem's dial strings, phone book and telnet layer on their own.
#include <gtest/gtest.h>

#include <string>

#include "platform/phone_book.h"
#include "platform/telnet_link.h"

namespace platform::modem {
namespace {

// Table-driven checks of three pieces that need no socket: dial string parsing, phone book look-up
// on text held in memory, and the telnet byte filter. Each table row pairs an input with its
// expected result, and the failure message carries the input or the row's name. The telnet tests
// call Start first, then pass network bytes in and typed bytes out through one link, whose state
// carries over from call to call. Two helpers build byte strings and feed them in chosen pieces.
TEST(DialStringTest, WhatADialStringMeans) {
  struct Case {
    const char* text;
    DialKind kind;
    const char* number_or_host;
    // Compared for kHost rows only; the 0 in the other rows is a filler.
    uint16_t port;
  };
  // Separators vanish from numbers, so "T 0,1234;" gives 01234, while * and # stay. A host without
  // a port gets 23; ports 0 and 65536 fall just outside the accepted range.
  const Case cases[] = {
      {"P5551234", DialKind::kNumber, "5551234", 0},
      {"T 0,1234;", DialKind::kNumber, "01234", 0},
      {"(01) 234-567", DialKind::kNumber, "01234567", 0},
      {"*70#", DialKind::kNumber, "*70#", 0},
      {"T bbs.example.org", DialKind::kHost, "bbs.example.org", 23},
      {"Tbbs.example.org:2323", DialKind::kHost, "bbs.example.org", 2323},
      {" 127.0.0.1:6502 ", DialKind::kHost, "127.0.0.1", 6502},
      {"T[::1]:23", DialKind::kHost, "::1", 23},
      {"", DialKind::kEmpty, "", 0},
      {"T", DialKind::kEmpty, "", 0},
      {",,,", DialKind::kEmpty, "", 0},
      {"host:0", DialKind::kInvalid, "", 0},
      {"host:65536", DialKind::kInvalid, "", 0},
      {"host:", DialKind::kInvalid, "", 0},
      {"host:23x", DialKind::kInvalid, "", 0},
      {"-oProxyCommand=x", DialKind::kInvalid, "", 0},
      {"host;reboot", DialKind::kInvalid, "", 0},
      {"$(id)", DialKind::kInvalid, "", 0},
      {"a/b", DialKind::kInvalid, "", 0},
      {"[::1", DialKind::kInvalid, "", 0},
      {"[::1]x", DialKind::kInvalid, "", 0},
      {"[evil]:23", DialKind::kInvalid, "", 0},
  };
  for (const Case& c : cases) {
    DialTarget t = ParseDialString(c.text);
    EXPECT_EQ(t.kind, c.kind) << c.text;
    if (c.kind == DialKind::kNumber) {
      EXPECT_EQ(t.number, c.number_or_host) << c.text;
    }
    if (c.kind == DialKind::kHost) {
      EXPECT_EQ(t.address.host, c.number_or_host) << c.text;
      EXPECT_EQ(t.address.port, c.port) << c.text;
    }
  }
  // The host limit is 253 characters, the longest DNS name in text form. The leading T is the dial
  // prefix and does not count towards it.
  EXPECT_EQ(ParseDialString("T" + std::string(253, 'a')).kind, DialKind::kHost);
  EXPECT_EQ(ParseDialString("T" + std::string(254, 'a')).kind, DialKind::kInvalid);
}

TEST(DialStringTest, PhoneBookLookUp) {
  // Commented-out entries carry the number looked up below, so reading them by mistake would
  // return a wrong.example host. The 999 entry sits behind one space more than the line limit,
  // which makes the whole line too long.
  const std::string book =
      "# comment 5551234 wrong.example:1\n"
      "  ; 5551234 wrong.example:2\n"
      "\n"
      "555-1234\tbbs.example.org:2323   trailing words\r\n"
      "5551234 second.example:9\n"
      "777 not:a:port\n"
      "777 fallback.example\n"
      "888\n" +
      std::string(kPhoneBookMaxLine + 1, ' ') + "999 long.example\n";
  struct Case {
    const char* number;
    LookupResult result;
    const char* host;
    uint16_t port;
  };
  const Case cases[] = {
      {"5551234", LookupResult::kFound, "bbs.example.org", 2323},  // the first entry wins
      {"555 12 34", LookupResult::kFound, "bbs.example.org", 2323},
      {"777", LookupResult::kFound, "fallback.example", 23},  // a bad entry is skipped
      {"888", LookupResult::kNotListed, "", 0},
      {"999", LookupResult::kNotListed, "", 0},  // its line is over the limit
      {"1", LookupResult::kNotListed, "", 0},
      {"", LookupResult::kNotListed, "", 0},
  };
  for (const Case& c : cases) {
    HostPort hp;
    EXPECT_EQ(LookUpNumber(book, c.number, hp), c.result) << c.number;
    if (c.result == LookupResult::kFound) {
      EXPECT_EQ(hp.host, c.host) << c.number;
      EXPECT_EQ(hp.port, c.port) << c.number;
    }
  }
  // A book that cannot be opened gives kNoBook, distinct from kNotListed for a readable book
  // without the number.
  HostPort hp;
  EXPECT_EQ(LookUpNumberInFile("/nonexistent/PHONE.BOOK", "1", hp), LookupResult::kNoBook);
}

// Appending byte by byte keeps zero bytes, which a C string literal passed to std::string would
// end at.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += char(c);
  return s;
}

// Feeds network input split into the given pieces; returns the terminal data.
std::string FeedPieces(TelnetLink& link, const std::vector<std::string>& pieces, std::string& to_net) {
  // Each piece is one FromNet call, like one network read, so a command cut between pieces tests
  // what the link remembers.
  std::string data;
  for (const std::string& p : pieces)
    link.FromNet(reinterpret_cast<const uint8_t*>(p.data()), p.size(), data, to_net);
  return data;
}

TEST(TelnetLinkTest, RawUntilTheRemoteSpeaksTelnet) {
  const std::string iac_do_sga = Bytes({255, 253, 3});
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::string data;
    bool telnet;
  };
  // 255 241 would be a telnet NOP, yet before telnet has begun it must pass as two data bytes.
  // Once kTelnetDetectBytes of plain data have gone by, even a genuine DO SGA stays data.
  const Case cases[] = {
      {"plain text", {"hello"}, "hello", false},
      {"0xFF with a data byte", {Bytes({'a', 255, 'b'})}, Bytes({'a', 255, 'b'}), false},
      {"0xFF at the end of a read", {Bytes({'a', 255}), "b"}, Bytes({'a', 255, 'b'}), false},
      {"0xFF before CP437 0xF1", {Bytes({255, 241, 255, 249})}, Bytes({255, 241, 255, 249}), false},
      {"a command", {"hi" + iac_do_sga + "there"}, "hithere", true},
      {"a command split after IAC", {Bytes({'h', 255}), Bytes({253, 3}) + "x"}, "hx", true},
      {"a doubled IAC after telnet began",
       {iac_do_sga + Bytes({'a', 255, 255, 'b'})},
       Bytes({'a', 255, 'b'}),
       true},
      {"a command past the opening stretch",
       {std::string(kTelnetDetectBytes, 'x'), iac_do_sga},
       std::string(kTelnetDetectBytes, 'x') + iac_do_sga,
       false},
  };
  for (const Case& c : cases) {
    TelnetLink link;
    std::string to_net;
    link.Start(TelnetLink::Role::kCaller, to_net);
    EXPECT_EQ(to_net, "") << c.name << ": a caller waits for the remote";
    EXPECT_EQ(FeedPieces(link, c.pieces, to_net), c.data) << c.name;
    EXPECT_EQ(link.telnet(), c.telnet) << c.name;
    std::string out;
    // A typed 255 is doubled only in telnet mode, where a single one would start a command.
    const uint8_t ff[] = {'z', 255};
    link.ToNet(ff, 2, out);
    EXPECT_EQ(out, c.telnet ? Bytes({'z', 255, 255}) : Bytes({'z', 255})) << c.name;
  }
}

TEST(TelnetLinkTest, CarriageReturnsOutsideBinaryMode) {
  TelnetLink link;
  std::string to_net;
  link.Start(TelnetLink::Role::kCaller, to_net);
  // Telnet, but the remote refuses binary: NVT rules apply both ways.
  std::string data = FeedPieces(link, {Bytes({255, 251, 1}), Bytes({255, 252, 0, 255, 254, 0})}, to_net);
  // 255 252 0 is WONT BINARY and 255 254 0 is DONT BINARY, one refusal for each direction.
  EXPECT_FALSE(link.we_binary());
  EXPECT_FALSE(link.they_binary());
  // The second CR and its NUL arrive in different reads and must still collapse to one CR; CR LF
  // stays as both bytes.
  data = FeedPieces(link, {Bytes({'a', '\r', 0, 'b', '\r'}), Bytes({0, '\r', '\n'})}, to_net);
  EXPECT_EQ(data, "a\rb\r\r\n");
  std::string out;
  // A CR without LF goes out as CR NUL, including the last one, which is completed at once instead
  // of waiting for more input.
  const uint8_t typed[] = {'x', '\r', 'y', '\r', '\n', '\r'};
  link.ToNet(typed, sizeof typed, out);
  EXPECT_EQ(out, Bytes({'x', '\r', 0, 'y', '\r', '\n', '\r', 0}));
}

TEST(TelnetLinkTest, AnsweringSideOffersEchoAndCharacterMode) {
  TelnetLink link;
  std::string to_net;
  link.Start(TelnetLink::Role::kAnswerer, to_net);
  // The answerer is in telnet mode from Start, before the remote has sent anything.
  EXPECT_TRUE(link.telnet());
  EXPECT_NE(to_net.find(Bytes({255, 251, 1})), std::string::npos);  // WILL ECHO
  EXPECT_NE(to_net.find(Bytes({255, 251, 3})), std::string::npos);  // WILL SGA
  EXPECT_NE(to_net.find(Bytes({255, 253, 0})), std::string::npos);  // DO BINARY
  // A fresh string keeps the opening offers out of the exact comparison with the reply.
  std::string reply;
  std::string data = FeedPieces(link, {Bytes({255, 253, 24}) + "name"}, reply);  // DO TTYPE
  EXPECT_EQ(data, "name");
  EXPECT_EQ(reply, Bytes({255, 252, 24})) << "the answering side has no terminal type to give";
  std::string out;
  // 255 243 is the telnet BRK command.
  link.SendBreak(out);
  EXPECT_EQ(out, Bytes({255, 243}));
}

}  // namespace
}  // namespace platform::modem
