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
  // The form of the program that is or was last active.
  TCustomForm* ActiveForm() const { return FActiveForm; }
  void SetActiveForm(TCustomForm* Form) { FActiveForm = Form; }

 private:
  std::vector<TCustomForm*> FForms;
  TCustomForm* FActiveForm = nullptr;
};

extern TScreen* Screen;

}  // namespace tk
