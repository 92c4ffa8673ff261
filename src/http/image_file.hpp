// Bodies stored in the running executable (the embedded client files), sent to a socket with
// sendfile(2) straight from the page cache instead of being copied through user memory.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tessarine::http::detail {

// The running executable as a file. Only read-only loaded segments are used: their bytes in
// memory are the file's bytes. Built once, on first use; thread-safe after that.
class ImageFile {
 public:
  static const ImageFile& Get();

  // The file offset of [p, p + n) when it lies in one read-only segment of the image.
  std::optional<off_t> OffsetOf(const char* p, size_t n) const;

 private:
  friend int sendFromImage(int socket, off_t& offset, size_t& left, size_t& sent);
  struct Segment {
    uintptr_t start, end;  // addresses of the file-backed part
    uintptr_t offset;      // file offset of start
  };
  ImageFile();

  int fd_ = -1;
  std::vector<Segment> segments_;
};

// Sends the image's bytes [offset, offset + left) to the non-blocking `socket` until they are
// all sent or the socket is full (then left > 0), advancing `offset`, lessening `left` and
// adding to `sent` what went. Returns 0, or the errno of a failed send.
int sendFromImage(int socket, off_t& offset, size_t& left, size_t& sent);

}  // namespace tessarine::http::detail
