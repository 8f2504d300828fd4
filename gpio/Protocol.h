// What the GPIO driver library and velodrvd say to each other over the owner's socket: one
// fixed-size request, answered by one fixed-size reply, on a seqpacket socket (so a message
// arrives whole or not at all, and a short or long one is a peer that speaks something else).
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/LineWatch.h"

namespace velodrvd {

// Changes whenever a message's layout or meaning changes: a library and an owner of different
// builds refuse each other instead of misreading each other's fields.
constexpr uint32_t ProtocolMagic = 0x32524456;  // "VDR2"

// Where the owner listens unless told otherwise, and the variable that tells the library.
constexpr const char* DefaultSocket = "/run/velodrv/socket";
constexpr const char* SocketEnv = "VELODRV_SOCKET";

enum class Op : uint32_t {
  Count = 1,        // GetNumCards: Value is the count
  Info = 2,         // QueryCardInfo of Card: DeviceId, Name, NameLength
  Read = 3,         // Width bytes from Offset, composed low byte first
  Write = 4,        // Width bytes of Value to Offset
  MaskedWrite = 5,  // the bits of Mask in the byte at Offset set to those of Value, in one step
  Watch = 6,        // a WatchRequest, answered by a WatchReply: the changes of Card after After
};

enum class Status : int32_t {
  Ok = 0,
  NoCard = 1,     // not configured, its chip absent, or its lines held by someone else
  NotTaken = 2,   // made, but the lines did not all take it (Value holds what they took)
  BadRequest = 3, // a request this owner cannot understand
  Refused = 4,    // the peer may not use the lines
  Failed = 5,     // the kernel refused the change; nothing can be said of the lines
};

constexpr size_t NameCapacity = 256;    // with its terminating zero, as QueryCardInfo's buffer
constexpr size_t MessageCapacity = 160; // one line that says why, for the library's stderr

struct Request {
  uint32_t Magic;
  uint32_t Operation;  // an Op
  int32_t Card;
  int32_t Offset;
  uint32_t Width;  // 1, 2 or 4
  uint32_t Value;
  uint32_t Mask;
  uint32_t Reserved;  // 0
};

struct Reply {
  uint32_t Magic;
  int32_t Result;  // a Status
  uint32_t Value;
  uint32_t DeviceId;
  uint32_t NameLength;  // bytes of Name, without its terminating zero
  char Name[NameCapacity];
  char Message[MessageCapacity];  // zero-terminated; empty when there is nothing to say
};

// A watch: the changes of the card after the one numbered After (UINT64_MAX: from now on), up to
// Max of them, waiting up to TimeoutMs (at most MostWatchMs; 0: no wait) for the first. The owner
// answers other requests meanwhile; the client's connection waits, so a library that watches
// gives each watch a connection of its own.
struct WatchRequest {
  uint32_t Magic;
  uint32_t Operation;  // Op::Watch
  int32_t Card;
  int32_t TimeoutMs;
  uint64_t After;
  uint32_t Max;
  uint32_t Reserved;  // 0
};

// Changes copied at most per reply; a watcher asks again for more.
constexpr size_t WatchCapacity = 16;
// The longest one watch request waits: a client learns within this that the owner still answers.
constexpr int32_t MostWatchMs = 1000;

struct WatchReply {
  uint32_t Magic;
  int32_t Result;  // a Status: NoCard when the card is not there, or went away while waited for
  uint32_t Count;
  uint32_t Reserved;
  uint64_t Latest;  // the card's latest Sequence when answered: where a watch from now stands
  VelodrvChange Changes[WatchCapacity];
  char Message[MessageCapacity];
};

static_assert(sizeof(Request) == 32, "the request's layout is the protocol");
static_assert(sizeof(WatchRequest) == sizeof(Request), "a watch is read as any request is");
static_assert(sizeof(WatchReply) == 24 + WatchCapacity * sizeof(VelodrvChange) + MessageCapacity,
              "the watch reply's layout is the protocol");
static_assert(sizeof(Reply) == 20 + NameCapacity + MessageCapacity, "the reply's layout is the protocol");

// Register offsets a card decodes; any other reads as an undecoded byte.
constexpr int32_t LineRegister = 16;
constexpr int32_t DirectionRegister = 17;
constexpr uint8_t UndecodedByte = 0xFF;
// A read of a card that is not there, as an unanswered bus read.
constexpr uint16_t AbsentValue = 0xFFFF;

}  // namespace velodrvd
