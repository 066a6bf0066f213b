// The class registry: class names to factories, kept in registration order,
// each under a category ("Effects", the style and watermark items, ...).
// Component streams and the style file recreate objects through it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct TPropertyList;  // vg_typedstream.h

// Root of every class that can be created by name.
class TPersistent {
 public:
  virtual ~TPersistent() = default;
  virtual std::string ClassName() const = 0;
  // The properties that component streams write and read, in writing order;
  // nullptr for a class that has none.
  virtual const TPropertyList* StreamProperties() const { return nullptr; }
};

using TPersistentFactory = std::function<std::unique_ptr<TPersistent>()>;

struct TRegisteredClass {
  std::string Name;
  std::string Category;
  TPersistentFactory Create;
};

// Registering a name again replaces its factory and keeps its place.
void RegisterClass(const std::string& Name, const std::string& Category, TPersistentFactory Factory);
// nullptr when the name is not registered (names compare ignoring ASCII case).
const TRegisteredClass* FindClass(const std::string& Name);
// Every registered class of a category, in registration order (all when Category is empty).
std::vector<const TRegisteredClass*> RegisteredClasses(const std::string& Category = "");

template <class T>
void RegisterClassOf(const std::string& Name, const std::string& Category) {
  RegisterClass(Name, Category, [] { return std::unique_ptr<TPersistent>(new T()); });
}
