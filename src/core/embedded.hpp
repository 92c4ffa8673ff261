// Files compiled into the program: the web client's dist folder, the schema DDL files and
// the resources folder. Each table is sorted by path; paths are relative and use "/".
#pragma once

#include <span>
#include <string_view>

namespace tessarine::embedded {

struct EmbeddedFile {
  std::string_view path;  // relative to the tree's root, e.g. "assets/index-1a2b.js"
  std::string_view data;  // the file's bytes; static storage, never freed
};

std::span<const EmbeddedFile> Dist();
// Compressed variants of Dist's files, made at build time: "<path>.gz" and "<path>.br", each
// present only when smaller than the file itself.
std::span<const EmbeddedFile> DistEncoded();
std::span<const EmbeddedFile> Schema();
std::span<const EmbeddedFile> Resources();

// The file at `path` in `tree`, or nullptr. Binary search; thread-safe.
const EmbeddedFile* Find(std::span<const EmbeddedFile> tree, std::string_view path);

}  // namespace tessarine::embedded
