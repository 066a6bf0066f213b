/*
 * Keeps registered classes in a deque guarded by one mutex, in registration order. Registering a
 * name that SameText already matches replaces its category and factory in place, so its position
 * stays the same.
 */
#include "vg_registry.h"
#include "vg_text.h"

#include <deque>
#include <mutex>

namespace {

std::mutex GLock;

std::deque<TRegisteredClass>& Classes() {
  static std::deque<TRegisteredClass> List;
  return List;
}

}  // namespace

void RegisterClass(const std::string& Name, const std::string& Category, TPersistentFactory Factory) {
  std::lock_guard<std::mutex> L(GLock);
  for (auto& C : Classes())
    if (SameText(C.Name, Name)) {
      C.Category = Category;
      C.Create = std::move(Factory);
      return;
    }
  // Appending to a deque leaves existing entries where they are, so pointers returned earlier stay
  // valid.
  Classes().push_back({Name, Category, std::move(Factory)});
}

const TRegisteredClass* FindClass(const std::string& Name) {
  std::lock_guard<std::mutex> L(GLock);
  for (const auto& C : Classes())
    if (SameText(C.Name, Name)) return &C;
  return nullptr;
}

std::vector<const TRegisteredClass*> RegisteredClasses(const std::string& Category) {
  std::lock_guard<std::mutex> L(GLock);
  std::vector<const TRegisteredClass*> Result;
  for (const auto& C : Classes())
    if (Category.empty() || C.Category == Category) Result.push_back(&C);
  return Result;
}
