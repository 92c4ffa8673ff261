// Lookup in the embedded file tables.
#include "core/embedded.hpp"

#include <algorithm>

namespace tessarine::embedded {

const EmbeddedFile* Find(std::span<const EmbeddedFile> tree, std::string_view path) {
  auto it = std::lower_bound(tree.begin(), tree.end(), path,
                             [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
  // lower_bound gives the first entry not less than `path`, which may be the end or another file,
  // so both are ruled out.
  if (it == tree.end() || it->path != path) return nullptr;
  return &*it;
}

}  // namespace tessarine::embedded
