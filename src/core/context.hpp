// An immutable chain of keyed values carried by a request from the HTTP layer down to the
// domain code (the signed-in user, a transaction handle). Copying is cheap (shared tail).
#pragma once

#include <any>
#include <memory>
#include <optional>

namespace tessarine::core {

// A process-unique key. Define one as a static object and pass its address.
struct ContextKey {
  const char* name;
};

class Context {
 public:
  Context() = default;

  // A new context that answers `key` with `value` and everything else as this one does.
  [[nodiscard]] Context With(const ContextKey* key, std::any value) const {
    Context c;
    c.node_ = std::make_shared<const Node>(Node{key, std::move(value), node_});
    return c;
  }

  // The value stored under `key` by the nearest With, or nullptr when absent or of
  // another type.
  template <class T>
  const T* Get(const ContextKey* key) const {
    for (const Node* n = node_.get(); n != nullptr; n = n->parent.get()) {
      if (n->key == key) return std::any_cast<T>(&n->value);
    }
    return nullptr;
  }

 private:
  struct Node {
    const ContextKey* key;
    std::any value;
    std::shared_ptr<const Node> parent;
  };
  std::shared_ptr<const Node> node_;
};

}  // namespace tessarine::core
