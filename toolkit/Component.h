// The base of everything that can live in a stored layout: owner, name, state, owned components.
#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Messages.h"
#include "Types.h"

namespace tk {

enum class TComponentStateItem : uint8_t { csLoading, csReading, csDesigning, csDestroying };
using enum TComponentStateItem;
using TComponentState = TSet<TComponentStateItem>;

enum class TOperation : uint8_t { opInsert, opRemove };
using enum TOperation;

// Declares the class name that the layout reader and the partner lookups see.
#define TK_CLASS_NAME(Name)                                         \
 public:                                                            \
  static const char* StaticClassName() { return #Name; }            \
  std::string ClassName() const override { return #Name; }         \
                                                                    \
 private:

class TComponent {
 public:
  explicit TComponent(TComponent* AOwner);
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  static const char* StaticClassName() { return "TComponent"; }
  virtual std::string ClassName() const { return "TComponent"; }

  TComponent* Owner() const { return FOwner; }
  const std::string& Name() const { return FName; }
  // Raises EComponentError when the owner already has a component of that name.
  void SetName(const std::string& Value);

  // Letter case is ignored, as in every name lookup of the toolkit.
  TComponent* FindComponent(const std::string& AName) const;

  bool IsLoading() const { return FComponentState.Contains(csLoading); }
  bool IsDesigning() const { return FComponentState.Contains(csDesigning); }
  bool IsDestroying() const { return FComponentState.Contains(csDestroying); }
  void SetDesigning(bool Value);
  // The layout reader marks a component as loading before it applies the stored properties.
  void BeginLoading() { FComponentState.Include(csLoading); }
  // Called once every component of a layout has its stored properties and references.
  virtual void Loaded();
  // The layout reader places a component read inside another one: a control in its parent
  // window, a menu item in its menu.
  virtual void SetParentComponent(TComponent*) {}

  intptr_t Tag() const { return FTag; }
  void SetTag(intptr_t Value) { FTag = Value; }

  // Asks to be told when AComponent goes, so that a plain reference to it can be cleared.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  // Handlers by name, for binding the event properties of a stored layout.
  const std::any* MethodAddress(const std::string& AName) const;

  // Runs the component's handler for a message synchronously and returns its result.
  intptr_t Perform(uint32_t Msg, uintptr_t WParam = 0, intptr_t LParam = 0);
  // False once the component is destroyed, for code that must hold on to it across handlers.
  std::shared_ptr<const bool> AliveFlag() const { return FAlive; }
  // Queues the message: the component handles it from the loop later, if it still exists.
  void PostMessage(uint32_t Msg, uintptr_t WParam = 0, intptr_t LParam = 0);

 protected:
  virtual void Notification(TComponent* AComponent, TOperation Operation);
  virtual void WndProc(TMessage& Message);
  void RegisterMethod(const std::string& AName, std::any Event) { FMethods[AName] = std::move(Event); }
  void InsertComponent(TComponent* AComponent);
  void RemoveComponent(TComponent* AComponent);
  // Frees the owned components, newest first, while the derived object is still whole.
  void DestroyComponents();
  void MarkDestroying() { FComponentState.Include(csDestroying); }

 private:
  TComponent* FOwner = nullptr;
  std::string FName;
  std::vector<TComponent*> FComponents;
  std::vector<TComponent*> FFreeNotifies;
  TComponentState FComponentState;
  intptr_t FTag = 0;
  std::map<std::string, std::any> FMethods;
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

}  // namespace tk
