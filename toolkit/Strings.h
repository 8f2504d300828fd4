// A list of strings that tells its owner when it changes.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tk {

class TStrings {
 public:
  int Count() const { return static_cast<int>(FItems.size()); }
  const std::string& operator[](int Index) const { return FItems.at(Index); }
  int Add(const std::string& S);
  void Insert(int Index, const std::string& S);
  void Delete(int Index);
  // Replaces one line; ERangeError when there is no such line.
  void Put(int Index, const std::string& S);
  void Clear();
  void Assign(const std::vector<std::string>& Items);
  int IndexOf(const std::string& S) const;
  const std::vector<std::string>& Items() const { return FItems; }
  // Lines joined with line breaks, as a multi-line text shows them.
  std::string Text() const;

  std::function<void()> OnChange;

 private:
  void Changed() {
    if (OnChange) OnChange();
  }
  std::vector<std::string> FItems;
};

}  // namespace tk
