/*
 * Lists GPIO chips, reads their lines' info and holds requested lines through ioctls on two kinds
 * of descriptor. A chip's descriptor serves queries and the making of a request; the kernel
 * answers that with a second descriptor, through which levels, settings and edges then pass. Each
 * class owns one descriptor, with -1 for none, and closes it when destroyed. Line settings go
 * through one function that packs them into the kernel's form, both for a new request and for a
 * later change, so a request has to succeed before the lines can be read, set or reconfigured.
 */
#include "Chips.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

namespace velodrvd {

namespace {

// A call cut short by a signal is made again. The errno comes back as the result, so callers can
// test and return it in one line.
int Ioctl(int Fd, unsigned long Request, void* Arg) {
  int R;
  do R = ::ioctl(Fd, Request, Arg);
  while (R < 0 && errno == EINTR);
  return R < 0 ? errno : 0;
}

// The kernel's names are fixed-size arrays: strnlen stops at the field's end even when no zero is
// found.
std::string Text(const char* Field, size_t Size) { return std::string(Field, strnlen(Field, Size)); }

// The flag attributes of a configuration: lines that share flags share one attribute, so that
// eight lines of at most eight kinds always fit the kernel's ten attributes, with the output
// values as one more.
void Fill(gpio_v2_line_config& C, const std::vector<LineConfig>& Lines, uint64_t Values, EdgeClock Clock) {
  std::memset(&C, 0, sizeof C);
  std::map<uint64_t, uint64_t> MaskOf;  // flags -> lines
  uint64_t Outputs = 0;
  for (size_t I = 0; I < Lines.size(); ++I) {
    uint64_t F = Lines[I].Flags();
    // Flags() sets the rising and falling bits together, so testing one finds each line that
    // reports edges.
    if ((F & GPIO_V2_LINE_FLAG_EDGE_RISING) && Clock == EdgeClock::Realtime) F |= GPIO_V2_LINE_FLAG_EVENT_CLOCK_REALTIME;
    MaskOf[F] |= uint64_t{1} << I;
    if (Lines[I].Output) Outputs |= uint64_t{1} << I;
  }
  // The most common flags are the request's own; the others are exceptions to them.
  auto Common = std::max_element(MaskOf.begin(), MaskOf.end(), [](const auto& A, const auto& B) {
    return __builtin_popcountll(A.second) < __builtin_popcountll(B.second);
  });
  C.flags = Common->first;
  for (const auto& [Flags, Mask] : MaskOf) {
    if (Flags == C.flags) continue;
    gpio_v2_line_config_attribute& A = C.attrs[C.num_attrs++];
    A.attr.id = GPIO_V2_LINE_ATTR_ID_FLAGS;
    A.attr.flags = Flags;
    A.mask = Mask;
  }
  if (Outputs) {
    gpio_v2_line_config_attribute& A = C.attrs[C.num_attrs++];
    A.attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
    // Bits of inputs are dropped: with Outputs 0x0F, Values 0xF3 goes down as 0x03.
    A.attr.values = Values & Outputs;
    A.mask = Outputs;
  }
}

}  // namespace

bool LineInfo::Used() const { return Flags & GPIO_V2_LINE_FLAG_USED; }
bool LineInfo::Output() const { return Flags & GPIO_V2_LINE_FLAG_OUTPUT; }

uint64_t LineConfig::Flags() const {
  uint64_t F = Output ? GPIO_V2_LINE_FLAG_OUTPUT : GPIO_V2_LINE_FLAG_INPUT;
  if (ActiveLow) F |= GPIO_V2_LINE_FLAG_ACTIVE_LOW;
  F |= BiasFlag;
  // The kernel refuses a drive setting on an input, and edges on an output.
  if (Output) F |= DriveFlag;
  else if (Edges) F |= GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING;
  return F;
}

std::vector<ChipInfo> ListChips(const std::string& Dir, std::vector<std::string>* Unreadable) {
  std::vector<std::pair<long, ChipInfo>> Found;
  DIR* D = ::opendir(Dir.c_str());
  if (!D) {
    if (Unreadable) Unreadable->push_back(Dir + ": " + std::strerror(errno));
    return {};
  }
  while (dirent* E = ::readdir(D)) {
    const std::string Name = E->d_name;
    // The prefix is 8 characters long, so a bare "gpiochip" and "gpiochip1a" are passed over, and
    // std::stol below gets digits only.
    if (Name.rfind("gpiochip", 0) != 0 || Name.size() == 8 || Name.find_first_not_of("0123456789", 8) != std::string::npos) continue;
    const std::string Path = Dir + "/" + Name;
    struct stat St;
    if (::stat(Path.c_str(), &St) != 0 || !S_ISCHR(St.st_mode)) continue;
    Chip C;
    if (int E2 = C.Open(Path)) {
      if (Unreadable) Unreadable->push_back(Path + ": " + std::strerror(E2));
      continue;
    }
    ChipInfo Info;
    if (int E2 = C.Info(Info)) {
      if (Unreadable) Unreadable->push_back(Path + ": " + std::strerror(E2));
      continue;
    }
    Info.Path = Path;
    // The number is kept beside the info because names sort as text, which would put gpiochip10
    // before gpiochip2.
    Found.emplace_back(std::stol(Name.substr(8)), Info);
  }
  ::closedir(D);
  std::sort(Found.begin(), Found.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
  std::vector<ChipInfo> Out;
  for (auto& F : Found) Out.push_back(std::move(F.second));
  return Out;
}

Chip::~Chip() { Close(); }
Chip::Chip(Chip&& Other) noexcept : Fd(std::exchange(Other.Fd, -1)) {}
Chip& Chip::operator=(Chip&& Other) noexcept {
  // Without the self check, Close would drop the very descriptor being moved.
  if (this != &Other) Close(), Fd = std::exchange(Other.Fd, -1);
  return *this;
}

// The old descriptor goes first, so a failed open leaves the chip closed, not on its former
// device.
int Chip::Open(const std::string& Path) {
  Close();
  Fd = ::open(Path.c_str(), O_RDWR | O_CLOEXEC);
  return Fd < 0 ? errno : 0;
}

void Chip::Close() {
  if (Fd >= 0) ::close(Fd);
  Fd = -1;
}

int Chip::Info(ChipInfo& Out) const {
  gpiochip_info I;
  std::memset(&I, 0, sizeof I);
  if (int E = Ioctl(Fd, GPIO_GET_CHIPINFO_IOCTL, &I)) return E;
  Out.Name = Text(I.name, sizeof I.name);
  Out.Label = Text(I.label, sizeof I.label);
  Out.Lines = I.lines;
  return 0;
}

int Chip::Line(uint32_t Offset, LineInfo& Out) const {
  gpio_v2_line_info I;
  std::memset(&I, 0, sizeof I);
  I.offset = Offset;
  if (int E = Ioctl(Fd, GPIO_V2_GET_LINEINFO_IOCTL, &I)) return E;
  Out.Offset = I.offset;
  Out.Name = Text(I.name, sizeof I.name);
  Out.Consumer = Text(I.consumer, sizeof I.consumer);
  Out.Flags = I.flags;
  return 0;
}

// On an error, the entries before the failing line are filled and the rest keep their defaults,
// Offset 0 included.
int Chip::Lines(uint32_t Count, std::vector<LineInfo>& Out) const {
  Out.assign(Count, LineInfo{});
  for (uint32_t I = 0; I < Count; ++I)
    if (int E = Line(I, Out[I])) return E;
  return 0;
}

LineRequest::~LineRequest() { Release(); }
LineRequest::LineRequest(LineRequest&& Other) noexcept : Fd(std::exchange(Other.Fd, -1)) {}
LineRequest& LineRequest::operator=(LineRequest&& Other) noexcept {
  if (this != &Other) Release(), Fd = std::exchange(Other.Fd, -1);
  return *this;
}

int LineRequest::Request(const Chip& On, const std::vector<uint32_t>& Offsets, const std::vector<LineConfig>& Config,
                         uint64_t Values, const char* Consumer, uint32_t EventBuffer, EdgeClock Clock) {
  // Lines this object still holds would be refused as busy if asked for again. If the new request
  // fails, nothing is held.
  Release();
  gpio_v2_line_request R;
  std::memset(&R, 0, sizeof R);
  for (size_t I = 0; I < Offsets.size(); ++I) R.offsets[I] = Offsets[I];
  R.num_lines = static_cast<uint32_t>(Offsets.size());
  // The last byte stays zero from the memset, so a longer name is cut but still terminated.
  std::strncpy(R.consumer, Consumer, sizeof R.consumer - 1);
  R.event_buffer_size = EventBuffer;
  Fill(R.config, Config, Values, Clock);
  if (int E = Ioctl(On.Descriptor(), GPIO_V2_GET_LINE_IOCTL, &R)) return E;
  Fd = R.fd;
  // Kept so that Reconfigure asks for the same clock again.
  Stamps = Clock;
  ::fcntl(Fd, F_SETFD, FD_CLOEXEC);
  // Edges are read by the owner's one thread between requests: a read must never wait.
  ::fcntl(Fd, F_SETFL, ::fcntl(Fd, F_GETFL) | O_NONBLOCK);
  return 0;
}

// The whole configuration is sent, not a difference: Config must list the lines in Request's
// order, and Values must carry the level of each output, changed or not.
int LineRequest::Reconfigure(const std::vector<LineConfig>& Config, uint64_t Values) {
  gpio_v2_line_config C;
  Fill(C, Config, Values, Stamps);
  return Ioctl(Fd, GPIO_V2_LINE_SET_CONFIG_IOCTL, &C);
}

int LineRequest::ReadEdges(std::vector<Edge>& Out) const {
  gpio_v2_line_event Events[64];
  for (;;) {
    const ssize_t N = ::read(Fd, Events, sizeof Events);
    if (N < 0 && errno == EINTR) continue;
    // The descriptor is non-blocking, so EAGAIN means the queue is empty, which is the normal end.
    if (N < 0) return errno == EAGAIN ? 0 : errno;
    if (N == 0) return 0;
    for (size_t I = 0; I < size_t(N) / sizeof Events[0]; ++I)
      Out.push_back(Edge{Events[I].timestamp_ns, Events[I].offset, Events[I].id == GPIO_V2_LINE_EVENT_RISING_EDGE,
                         Events[I].line_seqno});
    // A part-filled buffer means the queue ran dry: 70 waiting edges come as 64 and then 6, with
    // no third read.
    if (size_t(N) < sizeof Events) return 0;
  }
}

int LineRequest::Get(uint64_t Mask, uint64_t& Values) const {
  gpio_v2_line_values V{0, Mask};
  if (int E = Ioctl(Fd, GPIO_V2_LINE_GET_VALUES_IOCTL, &V)) return E;
  // Written only on success, so a failed read leaves the caller's value as it was.
  Values = V.bits;
  return 0;
}

int LineRequest::Set(uint64_t Mask, uint64_t Values) {
  gpio_v2_line_values V{Values, Mask};
  return Ioctl(Fd, GPIO_V2_LINE_SET_VALUES_IOCTL, &V);
}

// Closing the descriptor gives the lines back to the kernel; the -1 makes a second call, such as
// the destructor's, do nothing.
void LineRequest::Release() {
  if (Fd >= 0) ::close(Fd);
  Fd = -1;
}

}  // namespace velodrvd
