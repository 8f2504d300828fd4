// Errors the system reports, in the words the user reads in the error box.
#include "Win32Private.h"

#include <string>

namespace tk {

namespace win32 {

namespace {

// The system's own text for an error code, in the user's language, without its closing full
// stop and line break (the error box ends the whole message); empty where it has none.
std::string SystemText(DWORD Code) {
  wchar_t* Text = nullptr;
  const DWORD Length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     Code, 0, reinterpret_cast<wchar_t*>(&Text), 0, nullptr);
  std::wstring Wide(Text ? Text : L"", Text ? Length : 0);
  LocalFree(Text);
  while (!Wide.empty() && (Wide.back() == L'\n' || Wide.back() == L'\r' || Wide.back() == L' ' || Wide.back() == L'.'))
    Wide.pop_back();
  if (Wide.empty()) return {};
  const int Size = static_cast<int>(Wide.size());
  const int Bytes = WideCharToMultiByte(CP_UTF8, 0, Wide.data(), Size, nullptr, 0, nullptr, nullptr);
  std::string Out(static_cast<size_t>(Bytes > 0 ? Bytes : 0), '\0');
  if (Bytes > 0) WideCharToMultiByte(CP_UTF8, 0, Wide.data(), Size, Out.data(), Bytes, nullptr, nullptr);
  return Out;
}

}  // namespace

std::string SystemError(const char* What, DWORD Code) {
  const std::string Reason = SystemText(Code);
  return std::string(What) + (Reason.empty() ? "" : ": " + Reason) + " (error " + std::to_string(Code) + ")";
}

}  // namespace win32

}  // namespace tk
