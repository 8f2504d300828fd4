#include "Component.h"

#include <algorithm>

#include "Exceptions.h"
#include "TextCompare.h"
#include "WidgetSet.h"

namespace tk {

TComponent::TComponent(TComponent* AOwner) {
  if (AOwner) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  *FAlive = false;
  FComponentState.Include(csDestroying);
  while (!FFreeNotifies.empty()) {
    TComponent* Other = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    // Both ends of the link are dropped before Other is told, so neither list keeps a pointer to
    // the component that goes.
    auto& Back = Other->FFreeNotifies;
    Back.erase(std::remove(Back.begin(), Back.end(), this), Back.end());
    Other->Notification(this, opRemove);
  }
  DestroyComponents();
  if (FOwner) FOwner->RemoveComponent(this);
}

void TComponent::DestroyComponents() {
  while (!FComponents.empty()) {
    TComponent* Child = FComponents.back();
    FComponents.pop_back();
    // Without an owner the child's destructor skips RemoveComponent, so it does not reach back
    // into this list.
    Child->FOwner = nullptr;
    delete Child;
  }
}

void TComponent::SetName(const std::string& Value) {
  if (Value == FName) return;
  if (!Value.empty() && FOwner) {
    TComponent* Other = FOwner->FindComponent(Value);
    // FindComponent ignores letter case, so renaming "ok" to "OK" finds this component itself,
    // which must be allowed.
    if (Other && Other != this) throw EComponentError("A component named " + Value + " already exists");
  }
  FName = Value;
}

TComponent* TComponent::FindComponent(const std::string& AName) const {
  if (AName.empty()) return nullptr;
  for (TComponent* C : FComponents)
    if (SameText(C->FName, AName)) return C;
  return nullptr;
}

void TComponent::SetDesigning(bool Value) {
  if (Value) FComponentState.Include(csDesigning);
  else FComponentState.Exclude(csDesigning);
}

void TComponent::Loaded() { FComponentState.Exclude(csLoading); }

void TComponent::FreeNotification(TComponent* AComponent) {
  if (!AComponent || AComponent == this) return;
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end()) {
    FFreeNotifies.push_back(AComponent);
    AComponent->FFreeNotifies.push_back(this);
  }
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (!AComponent) return;
  FFreeNotifies.erase(std::remove(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent), FFreeNotifies.end());
  auto& Back = AComponent->FFreeNotifies;
  Back.erase(std::remove(Back.begin(), Back.end(), this), Back.end());
}

const std::any* TComponent::MethodAddress(const std::string& AName) const {
  auto It = FMethods.find(AName);
  return It == FMethods.end() ? nullptr : &It->second;
}

intptr_t TComponent::Perform(uint32_t Msg, uintptr_t WParam, intptr_t LParam) {
  TMessage Message{Msg, WParam, LParam, 0};
  WndProc(Message);
  return Message.Result;
}

void TComponent::PostMessage(uint32_t Msg, uintptr_t WParam, intptr_t LParam) {
  if (!HasWidgetSet()) return;
  // The queued call holds its own share of the flag, which outlives the component; after
  // destruction it reads false and the message is dropped.
  WidgetSet().Post([this, Alive = FAlive, Msg, WParam, LParam] {
    if (*Alive) Perform(Msg, WParam, LParam);
  });
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
  // Removal travels down the ownership tree, so owned components hear of it without having asked
  // through FreeNotification.
  if (Operation == opRemove && !IsDestroying())
    for (TComponent* C : FComponents) C->Notification(AComponent, Operation);
}

void TComponent::WndProc(TMessage&) {}

void TComponent::InsertComponent(TComponent* AComponent) {
  FComponents.push_back(AComponent);
  AComponent->FOwner = this;
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  FComponents.erase(std::remove(FComponents.begin(), FComponents.end(), AComponent), FComponents.end());
  AComponent->FOwner = nullptr;
  if (!IsDestroying()) Notification(AComponent, opRemove);
}

}  // namespace tk
