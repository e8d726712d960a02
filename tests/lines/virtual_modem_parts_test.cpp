// The virtual modem's dial strings, phone book and telnet layer on their own.
#include <gtest/gtest.h>

#include <string>

#include "lines/phone_book.h"
#include "lines/telnet_link.h"

namespace lines::modem {
namespace {

// Runs a table through ParseDialString. A string sorts into number, host, empty or invalid, and
// the kind decides which fields of the result are compared.
TEST(DialStringTest, WhatADialStringMeans) {
  struct Case {
    const char* text;
    DialKind kind;
    const char* number_or_host;
    uint16_t port;
  };
  // Number rows lose their dial prefix and punctuation but keep * and #, so "T 0,1234;" gives
  // "01234". A host without a port gets 23. Ports 0 and 65536, one past what uint16_t holds, are
  // refused, not wrapped or replaced by the default. Shell characters and a leading dash are
  // refused as well, so such text never comes out as a host.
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
    // For empty and invalid rows the kind alone is checked; the "" and 0 in those rows are
    // fillers.
    if (c.kind == DialKind::kNumber) {
      EXPECT_EQ(t.number, c.number_or_host) << c.text;
    }
    if (c.kind == DialKind::kHost) {
      EXPECT_EQ(t.address.host, c.number_or_host) << c.text;
      EXPECT_EQ(t.address.port, c.port) << c.text;
    }
  }
  // The limit is 253 characters of host name, with the leading T not counted: 253 pass and 254
  // fail.
  EXPECT_EQ(ParseDialString("T" + std::string(253, 'a')).kind, DialKind::kHost);
  EXPECT_EQ(ParseDialString("T" + std::string(254, 'a')).kind, DialKind::kInvalid);
  // In brackets too: a longer one would not parse again without them.
  EXPECT_EQ(ParseDialString("T[" + std::string(253, 'a') + "]").kind, DialKind::kHost);
  // Both bracket checks use the letter a, a hex digit, because a name such as "evil" is refused in
  // brackets whatever its length. With other letters the 253 case would fail for the wrong reason.
  EXPECT_EQ(ParseDialString("T[" + std::string(254, 'a') + "]").kind, DialKind::kInvalid);
}

// Covers addresses with a scheme and a user. A result has to carry scheme, user, host and port
// together, since the default port follows from the scheme.
TEST(DialStringTest, SshAndRloginAddresses) {
  struct Case {
    const char* text;
    bool ok;
    Scheme scheme;
    const char* user;
    const char* host;
    uint16_t port;
  };
  // Without a port, ssh gets 22, rlogin 513 and a plain host 23. The upper-case SSH row shows that
  // the scheme's case does not matter. A user that is empty, starts with a dash, or contains a
  // space or a second @ makes the whole string invalid.
  const Case cases[] = {
      {"ssh://bbs.example.org", true, Scheme::kSsh, "", "bbs.example.org", 22},
      {"SSH://sysop@bbs.example.org:2222", true, Scheme::kSsh, "sysop", "bbs.example.org", 2222},
      {"ssh://a.b_c-d@[::1]", true, Scheme::kSsh, "a.b_c-d", "::1", 22},
      {"ssh://u@[::1]:2022", true, Scheme::kSsh, "u", "::1", 2022},
      {"rlogin://door@doors.example", true, Scheme::kRlogin, "door", "doors.example", 513},
      {"rlogin://door@doors.example:5130", true, Scheme::kRlogin, "door", "doors.example", 5130},
      {"bbs.example.org:2323", true, Scheme::kTcp, "", "bbs.example.org", 2323},
      {"rlogin://doors.example", false, Scheme::kTcp, "", "", 0},  // rlogin cannot ask for a user
      {"ssh://@host", false, Scheme::kTcp, "", "", 0},
      {"ssh://-oProxyCommand=x@host", false, Scheme::kTcp, "", "", 0},
      {"ssh://a@b@host", false, Scheme::kTcp, "", "", 0},
      {"ssh://u ser@host", false, Scheme::kTcp, "", "", 0},
      {"ssh://host:0", false, Scheme::kTcp, "", "", 0},
      {"ssh://", false, Scheme::kTcp, "", "", 0},
      {"user@host", false, Scheme::kTcp, "", "", 0},  // a user only with a scheme
      {"telnet://host", false, Scheme::kTcp, "", "", 0},
  };
  for (const Case& c : cases) {
    DialTarget t = ParseDialString(std::string("T") + c.text);
    // An assertion, because the address fields compared below mean nothing if the kind is wrong.
    ASSERT_EQ(t.kind, c.ok ? DialKind::kHost : DialKind::kInvalid) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(t.address.scheme, c.scheme) << c.text;
    EXPECT_EQ(t.address.user, c.user) << c.text;
    EXPECT_EQ(t.address.host, c.host) << c.text;
    EXPECT_EQ(t.address.port, c.port) << c.text;
  }
  // A user name may have 32 characters; the 33rd makes the dial string invalid.
  EXPECT_EQ(ParseDialString("Tssh://" + std::string(32, 'u') + "@h").kind, DialKind::kHost);
  EXPECT_EQ(ParseDialString("Tssh://" + std::string(33, 'u') + "@h").kind, DialKind::kInvalid);
  // A phone book line may name the same forms.
  HostPort hp;
  // The port is given as 2222, not ssh's default of 22, so the check below shows that it was read
  // from the line.
  ASSERT_EQ(LookUpNumber("555 ssh://sysop@bbs.example.org:2222\n", "555", hp), LookupResult::kFound);
  EXPECT_EQ(hp.scheme, Scheme::kSsh);
  EXPECT_EQ(hp.user, "sysop");
  EXPECT_EQ(hp.port, 2222);
}

TEST(DialStringTest, PhoneBookLookUp) {
  // Each line is there for one rule: both comment marks (one of them indented), a blank line, a
  // number with a hyphen and a tab after it, trailing words with CR LF, a duplicate, an unusable
  // address and a number without any address. The last line has one space more than the limit
  // before its number, so 999 must not be found although its entry is well formed.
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
  // The book has 555-1234 while the queries are "5551234" and "555 12 34", so punctuation must be
  // ignored on both sides. For 777 the search has to go on after "not:a:port" fails and take the
  // next line with that number. An empty query must not match the blank line.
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
    // Declared inside the loop so that an address found for one row cannot satisfy the next.
    HostPort hp;
    EXPECT_EQ(LookUpNumber(book, c.number, hp), c.result) << c.number;
    if (c.result == LookupResult::kFound) {
      EXPECT_EQ(hp.host, c.host) << c.number;
      EXPECT_EQ(hp.port, c.port) << c.number;
    }
  }
  HostPort hp;
  // A book that cannot be opened has its own result, distinct from a number that is not in the
  // book.
  EXPECT_EQ(LookUpNumberInFile("/nonexistent/PHONE.BOOK", "1", hp), LookupResult::kNoBook);
}

// Takes ints so that 255 can be written plainly in a braced list. The result is a std::string with
// its own length, so zero bytes, which telnet uses, are kept.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += char(c);
  return s;
}

// Feeds network input split into the given pieces; returns the terminal data.
std::string FeedPieces(TelnetLink& link, const std::vector<std::string>& pieces, std::string& to_net) {
  std::string data;
  // One FromNet call stands for one network read, so the link must remember a half-received
  // command between calls. Terminal data collects over the pieces, while replies are added to the
  // caller's string, which is not cleared here.
  for (const std::string& p : pieces)
    link.FromNet(reinterpret_cast<const uint8_t*>(p.data()), p.size(), data, to_net);
  return data;
}

// The first bytes from the remote decide the mode: an opening negotiation or subnegotiation turns
// telnet on, and ordinary data first leaves the link raw, even if a valid command follows.
TEST(TelnetLinkTest, RawUntilTheRemoteSpeaksTelnet) {
  const std::string iac_do_sga = Bytes({255, 253, 3});
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::string data;
    bool telnet;
  };
  // A 0xFF that ends a read is undecided until the next byte. With 253, 3 after it, it was a
  // command and disappears; with 'b' after it, it was data and must still be delivered, ahead of
  // the 'b'. In that last row the later 255, 253, 0 stays data too, because the choice has been
  // made.
  const Case cases[] = {
      {"plain text", {"hello"}, "hello", false},
      {"0xFF with a data byte", {Bytes({'a', 255, 'b'})}, Bytes({'a', 255, 'b'}), false},
      {"0xFF at the end of a read", {Bytes({'a', 255}), "b"}, Bytes({'a', 255, 'b'}), false},
      {"0xFF before CP437 0xF1", {Bytes({255, 241, 255, 249})}, Bytes({255, 241, 255, 249}), false},
      {"a command at the start", {iac_do_sga + "there"}, "there", true},
      {"a command split after IAC", {Bytes({255}), Bytes({253, 3}) + "x"}, "x", true},
      {"a subnegotiation at the start", {Bytes({255, 250, 24, 1, 255, 240}) + "x"}, "x", true},
      {"a doubled IAC after telnet began",
       {iac_do_sga + Bytes({'a', 255, 255, 'b'})},
       Bytes({'a', 255, 'b'}),
       true},
      // Raw art: a non-breaking space before a block is 0xFF 0xFE.
      {"a command after data", {"hi" + iac_do_sga + "there"}, "hi" + iac_do_sga + "there", false},
      {"art with 0xFF 0xFE", {Bytes({'a', 255, 254, 'b'})}, Bytes({'a', 255, 254, 'b'}), false},
      {"a first 0xFF then data",
       {Bytes({255}), Bytes({'b', 255, 253, 0})},
       Bytes({255, 'b', 255, 253, 0}),
       false},
  };
  for (const Case& c : cases) {
    // The mode lasts as long as the link, so each row needs a new one.
    TelnetLink link;
    std::string to_net;
    link.Start(TelnetLink::Role::kCaller, to_net);
    EXPECT_EQ(to_net, "") << c.name << ": a caller waits for the remote";
    EXPECT_EQ(FeedPieces(link, c.pieces, to_net), c.data) << c.name;
    EXPECT_EQ(link.telnet(), c.telnet) << c.name;
    std::string out;
    // The outgoing side must follow the same decision: 0xFF is doubled for a telnet remote and
    // sent as it is on a raw call, where doubling would corrupt the data.
    const uint8_t ff[] = {'z', 255};
    link.ToNet(ff, 2, out);
    EXPECT_EQ(out, c.telnet ? Bytes({'z', 255, 255}) : Bytes({'z', 255})) << c.name;
  }
}

// Turns pairs of hex digits into bytes, so "fffa56" gives 255, 250, 86. Both characters of a pair
// are tested before use, so an odd last digit is ignored and nothing past the terminator is read.
std::string Hex(const char* hex) {
  std::string s;
  for (size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2)
    s += char(std::stoi(std::string(hex + i, 2), nullptr, 16));
  return s;
}

// Subnegotiations reach libtelnet only for options in effect: an unsolicited
// SB COMPRESS2 switched its decompression on, and the inflated NEW-ENVIRON
// request that followed ended in a write through a freed zlib stream.
TEST(TelnetLinkTest, SubnegotiationsOnlyForAgreedOptions) {
  // IAC SB TTYPE IS, the name, IAC SE. One row requires this reply after DO TTYPE was agreed, and
  // another forbids it when the same request comes without that agreement.
  const std::string ttype_is = Bytes({255, 250, 24, 0}) + "ANSI" + Bytes({255, 240});
  struct Case {
    const char* name;
    std::string in;
    std::string data;
    std::string reply_has;  // in our replies
    std::string reply_lacks;
  };
  // The deflated bytes arrive as data (their 0xFF pairs read as commands): compression stays off.
  const Case cases[] = {
      {"SB COMPRESS2 then deflated NEW-ENVIRON SEND",
       Hex("fffa56fff078dafbff4b9df1ff87080012d80469") + "hello", Hex("78dafb9df1080012d80469") + "hello", "",
       ""},
      {"WILL COMPRESS2 is refused and its SB dropped",
       Bytes({255, 251, 86, 255, 250, 86, 255, 240}) + "plain", "plain", Bytes({255, 254, 86}), ""},
      {"TTYPE SEND once we agreed to TTYPE", Bytes({255, 253, 24, 255, 250, 24, 1, 255, 240}) + "x", "x",
       ttype_is, ""},
      {"TTYPE SEND never asked for", Bytes({255, 251, 3, 255, 250, 24, 1, 255, 240}) + "x", "x", "",
       ttype_is},
      {"IAC IAC inside a dropped SB", Bytes({255, 251, 3, 255, 250, 39, 255, 255, 240, 255, 240}) + "y", "y",
       "", ""},
      {"a command ends a dropped SB", Bytes({255, 251, 3, 255, 250, 39, 1, 255, 253, 24}) + "z", "z",
       Bytes({255, 251, 24}), ""},
      {"option 255 in a negotiation", Bytes({255, 251, 3, 255, 251, 255, 255, 250, 86, 255, 240}) + "w", "w",
       "", ""},
  };
  for (const Case& c : cases) {
    // Whole and then one byte per read: the results must be the same wherever a read happens to
    // split a command or a subnegotiation.
    for (bool bytewise : {false, true}) {
      TelnetLink link;
      std::string to_net;
      link.Start(TelnetLink::Role::kCaller, to_net);
      std::vector<std::string> pieces;
      if (bytewise) {
        for (char ch : c.in) pieces.push_back(std::string(1, ch));
      } else {
        pieces.push_back(c.in);
      }
      std::string data = FeedPieces(link, pieces, to_net);
      std::string where = std::string(c.name) + (bytewise ? " (byte by byte)" : "");
      EXPECT_TRUE(link.telnet()) << where;
      EXPECT_EQ(data, c.data) << where;
      if (!c.reply_has.empty()) EXPECT_NE(to_net.find(c.reply_has), std::string::npos) << where;
      // The guard is needed because find() reports an empty string at position 0, which would fail
      // the rows that forbid nothing.
      if (!c.reply_lacks.empty()) EXPECT_EQ(to_net.find(c.reply_lacks), std::string::npos) << where;
      // Later text still passes as plain data: no decompression is in effect.
      to_net.clear();
      // Uses the same link, so a subnegotiation left open or a decoder left on by the row would
      // swallow or change this text.
      EXPECT_EQ(FeedPieces(link, {"after"}, to_net), "after") << where;
    }
  }
}

TEST(TelnetLinkTest, CarriageReturnsOutsideBinaryMode) {
  TelnetLink link;
  std::string to_net;
  link.Start(TelnetLink::Role::kCaller, to_net);
  // Telnet, but the remote refuses binary: NVT rules apply both ways.
  std::string data = FeedPieces(link, {Bytes({255, 251, 1}), Bytes({255, 252, 0, 255, 254, 0})}, to_net);
  // WILL ECHO started telnet; DONT BINARY then settles our direction and WONT BINARY the remote's.
  EXPECT_FALSE(link.we_binary());
  EXPECT_FALSE(link.they_binary());
  // The second carriage return ends one read and its padding zero begins the next, so the zero
  // must be dropped across the boundary. The last CR LF passes unchanged.
  data = FeedPieces(link, {Bytes({'a', '\r', 0, 'b', '\r'}), Bytes({0, '\r', '\n'})}, to_net);
  EXPECT_EQ(data, "a\rb\r\r\n");
  std::string out;
  const uint8_t typed[] = {'x', '\r', 'y', '\r', '\n', '\r'};
  link.ToNet(typed, sizeof typed, out);
  // A carriage return gets a zero after it unless a line feed follows. The one that ends the
  // buffer gets its zero at once instead of waiting for more typing.
  EXPECT_EQ(out, Bytes({'x', '\r', 0, 'y', '\r', '\n', '\r', 0}));
}

// Unlike a caller, the answering side speaks first: Start itself writes the offers and telnet is
// on before the remote has sent anything.
TEST(TelnetLinkTest, AnsweringSideOffersEchoAndCharacterMode) {
  TelnetLink link;
  std::string to_net;
  link.Start(TelnetLink::Role::kAnswerer, to_net);
  EXPECT_TRUE(link.telnet());
  EXPECT_NE(to_net.find(Bytes({255, 251, 1})), std::string::npos);  // WILL ECHO
  EXPECT_NE(to_net.find(Bytes({255, 251, 3})), std::string::npos);  // WILL SGA
  EXPECT_NE(to_net.find(Bytes({255, 253, 0})), std::string::npos);  // DO BINARY
  // Kept apart from the opening offers so that the answer can be compared exactly.
  std::string reply;
  std::string data = FeedPieces(link, {Bytes({255, 253, 24}) + "name"}, reply);  // DO TTYPE
  EXPECT_EQ(data, "name");
  EXPECT_EQ(reply, Bytes({255, 252, 24})) << "the answering side has no terminal type to give";
  std::string out;
  link.SendBreak(out);
  // IAC BRK goes out as a command, so its 255 is not doubled as a typed one would be.
  EXPECT_EQ(out, Bytes({255, 243}));
}

}  // namespace
}  // namespace lines::modem
