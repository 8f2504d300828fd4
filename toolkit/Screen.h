// The screen: its size and every form of the program, hidden ones included.
#pragma once

#include <vector>

#include "Types.h"

namespace tk {

class TCustomForm;

class TScreen {
 public:
  int Width() const;
  int Height() const;
  int FormCount() const { return static_cast<int>(FForms.size()); }
  TCustomForm* Forms(int Index) const { return FForms.at(Index); }
  void AddForm(TCustomForm* Form) { FForms.push_back(Form); }
  void RemoveForm(TCustomForm* Form);

 private:
  std::vector<TCustomForm*> FForms;
};

extern TScreen* Screen;

}  // namespace tk
