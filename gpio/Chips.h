// The kernel's GPIO character devices, through its v2 interface (<linux/gpio.h>): the chips
// present, their lines, and one request that holds a card's lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velodrvd {

struct ChipInfo {
  std::string Path;   // /dev/gpiochipN
  std::string Name;   // gpiochipN
  std::string Label;  // the driver's label, by which a card names its chip
  uint32_t Lines = 0;
};

struct LineInfo {
  uint32_t Offset = 0;
  std::string Name;
  std::string Consumer;  // who holds it, when someone does
  uint64_t Flags = 0;    // GPIO_V2_LINE_FLAG_*
  bool Used() const;
  bool Output() const;
};

// The chips under Dir whose character devices can be opened, in the order of their numbers.
// Those that cannot be opened are put in Unreadable with why.
std::vector<ChipInfo> ListChips(const std::string& Dir, std::vector<std::string>* Unreadable = nullptr);

// An open chip: its lines' info is read through it. Errors are errno values, 0 for none.
class Chip {
 public:
  Chip() = default;
  ~Chip();
  Chip(Chip&& Other) noexcept;
  Chip& operator=(Chip&& Other) noexcept;
  Chip(const Chip&) = delete;
  Chip& operator=(const Chip&) = delete;

  int Open(const std::string& Path);
  bool IsOpen() const { return Fd >= 0; }
  void Close();
  int Info(ChipInfo& Out) const;
  int Line(uint32_t Offset, LineInfo& Out) const;
  // All lines; stops at the first that cannot be read.
  int Lines(uint32_t Count, std::vector<LineInfo>& Out) const;
  int Descriptor() const { return Fd; }

 private:
  int Fd = -1;
};

// How one line of a request is to be set.
struct LineConfig {
  bool Output = false;
  bool ActiveLow = false;
  uint64_t BiasFlag = 0;   // one GPIO_V2_LINE_FLAG_BIAS_*, or 0 to leave it as it is
  uint64_t DriveFlag = 0;  // GPIO_V2_LINE_FLAG_OPEN_DRAIN/SOURCE for an output, or 0
  // Both edges reported, for an input (the kernel refuses edges on an output), stamped by the
  // clock that Stamps names.
  bool Edges = false;
  uint64_t Flags() const;
};

// Which clock the kernel stamps edges with: the realtime clock where it can (from Linux 5.11),
// the monotonic one before, to be brought to the realtime clock by the reader.
enum class EdgeClock { Realtime, Monotonic };

// One edge as the kernel reported it.
struct Edge {
  uint64_t TimeNs = 0;   // by the request's EdgeClock
  uint32_t Offset = 0;   // the line's offset on its chip
  bool Rising = false;   // the level the kernel read after it (1 for rising)
  uint32_t LineSeqno = 0;  // the line's count of its edges, from 1: a gap is edges the kernel dropped
};

// The lines of one request, held for as long as the object lives: the kernel keeps an output's
// level only while its request is held. Bit i of a mask or value is the request's line i.
class LineRequest {
 public:
  LineRequest() = default;
  ~LineRequest();
  LineRequest(LineRequest&& Other) noexcept;
  LineRequest& operator=(LineRequest&& Other) noexcept;
  LineRequest(const LineRequest&) = delete;
  LineRequest& operator=(const LineRequest&) = delete;

  // Requests Offsets on the open chip, each as Config says, outputs driving Values from the
  // start (so that no output shows another level first).
  // EventBuffer is how many edges the kernel keeps for the reader (0: its default, 16 a line).
  int Request(const Chip& On, const std::vector<uint32_t>& Offsets, const std::vector<LineConfig>& Config,
              uint64_t Values, const char* Consumer, uint32_t EventBuffer = 0, EdgeClock Clock = EdgeClock::Realtime);
  int Reconfigure(const std::vector<LineConfig>& Config, uint64_t Values);
  int Get(uint64_t Mask, uint64_t& Values) const;
  int Set(uint64_t Mask, uint64_t Values);
  // The edges waiting, oldest first, without waiting for more: 0 when the kernel has none left
  // (Out may still have some), else an errno.
  int ReadEdges(std::vector<Edge>& Out) const;
  bool IsHeld() const { return Fd >= 0; }
  // Readable (poll's POLLIN) when edges wait.
  int Descriptor() const { return Fd; }
  EdgeClock Clock() const { return Stamps; }
  void Release();

 private:
  int Fd = -1;
  EdgeClock Stamps = EdgeClock::Realtime;
};

}  // namespace velodrvd
