/*
 * Keeps the lines in a vector and calls OnChange once a change is complete, so that a handler
 * reads the new contents.
 */
#include "Strings.h"

#include "Exceptions.h"

namespace tk {

int TStrings::Add(const std::string& S) {
  FItems.push_back(S);
  Changed();
  return Count() - 1;
}

void TStrings::Insert(int Index, const std::string& S) {
  // An Index equal to Count() is allowed and appends.
  if (Index < 0 || Index > Count()) throw ERangeError();
  FItems.insert(FItems.begin() + Index, S);
  Changed();
}

void TStrings::Delete(int Index) {
  if (Index < 0 || Index >= Count()) throw ERangeError();
  FItems.erase(FItems.begin() + Index);
  Changed();
}

void TStrings::Put(int Index, const std::string& S) {
  if (Index < 0 || Index >= Count()) throw ERangeError();
  // Equal text is no change, so OnChange is not called.
  if (FItems[Index] == S) return;
  FItems[Index] = S;
  Changed();
}

void TStrings::Clear() {
  if (FItems.empty()) return;
  FItems.clear();
  Changed();
}

void TStrings::Assign(const std::vector<std::string>& Items) {
  FItems = Items;
  Changed();
}

int TStrings::IndexOf(const std::string& S) const {
  for (int I = 0; I < Count(); ++I)
    if (FItems[I] == S) return I;
  return -1;
}

std::string TStrings::Text() const {
  std::string T;
  // The last line gets its break too: "a" and "b" give "a\nb\n", and an empty list gives empty
  // text.
  for (const auto& S : FItems) T += S + "\n";
  return T;
}

}  // namespace tk
