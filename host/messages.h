// The message base: MESSAGE.IDX (headerless 142-byte records in posting
// order; a message's 1-based place is the number callers use) and one text
// file per message in the HostMessagePath; the messages menu, the reader with
// its MAIL, FIND and READ menus, replies, kills and the log-on mail check.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr size_t kMessageRecordSize = 142;

struct MessageRecord {
  uint16_t number = 0;  // file number of the text
  uint16_t thread = 0;  // the number of the message that started the conversation
  uint32_t date = 0;    // (year - 1900) * 10000 + month * 100 + day
  uint32_t time = 0;    // seconds since midnight
  char from[41] = {};
  char to[41] = {};
  char subject[41] = {};
  uint8_t isPrivate = 0;
  uint8_t received = 0;
  uint8_t newMessage = 0;
  uint16_t reserved1 = 0, reserved2 = 0;
};

MessageRecord DecodeMessage(const uint8_t* bytes);  // kMessageRecordSize bytes
std::string EncodeMessage(const MessageRecord& r);

struct MessageBaseRec {
  long Count = 0;
  long LastNumber = 0;
  MessageRecord Working;
  std::string FindFrom = "*", FindTo = "*", FindSubject = "*";
};
extern MessageBaseRec MessageBase;

// Who may see and kill what. name: the caller's record name.
bool MayReadMessage(const MessageRecord& r, const std::string& name, bool sysop);
bool MayKillMessage(const MessageRecord& r, const std::string& name, bool sysop);

// The whole index (a short tail is left out); false when it cannot be read.
// The menus read it a record or a block at a time, and write a changed
// record in place and a new one at the end (platform/record_file.h).
bool ReadMessageIndex(std::vector<MessageRecord>& out);
std::string MessageTextPath(long number);

void RefreshMessageCount();
bool AppendIndexRecord();
void MessagesMenu();
void PostMessage(bool to_sysop);
void ReadMessages(long start, bool mail, bool find);
void ReplyToMessage(const MessageRecord& r);
bool KillMessage(long position);
void ScanMessages();
long FirstNewMessage();
bool EnterFindMasks();
void CheckPersonalMail();
bool MessagesToMailbag(long first, long last);
// The header lines of the reader; only the first when full is false.
void SendMessageHeader(long position, const MessageRecord& r, bool full);
