// The executable's read-only segments as file ranges, and sendfile(2) from them.
#include "http/image_file.hpp"

#include <fcntl.h>
#include <link.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>

namespace tessarine::http::detail {

// Finds where bytes in the running executable's memory lie in its file, and sends them from there.
// The first Get() records the segments and opens the file; OffsetOf then supplies the starting
// offset that sendFromImage needs.
const ImageFile& ImageFile::Get() {
  static const ImageFile image;
  return image;
}

ImageFile::ImageFile() {
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* self) {
        auto* image = static_cast<ImageFile*>(self);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const auto& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W) != 0) continue;
          uintptr_t start = info->dlpi_addr + ph.p_vaddr;
          // p_filesz leaves out any zero-filled tail, which has no bytes in the file.
          image->segments_.push_back(Segment{start, start + ph.p_filesz, ph.p_offset});
        }
        return 1;  // the first entry is the executable itself
      },
      this);
  if (!segments_.empty()) fd_ = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
}

std::optional<off_t> ImageFile::OffsetOf(const char* p, size_t n) const {
  if (fd_ < 0) return std::nullopt;
  auto a = reinterpret_cast<uintptr_t>(p);
  for (const auto& s : segments_) {
    // With start 0x1000 and offset 0x400, address 0x1010 gives 0x410.
    if (a >= s.start && a + n <= s.end) return static_cast<off_t>(s.offset + (a - s.start));
  }
  return std::nullopt;
}

int sendFromImage(int socket, off_t& offset, size_t& left, size_t& sent) {
  int image = ImageFile::Get().fd_;
  while (left > 0) {
    // sendfile advances offset itself, so only the two counts are updated below.
    ssize_t n = ::sendfile(socket, image, &offset, left);
    if (n > 0) {
      left -= static_cast<size_t>(n);
      sent += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return 0;
    } else {
      // Zero with bytes still due means the file ended early; EIO prevents an endless loop.
      return n < 0 ? errno : EIO;
    }
  }
  return 0;
}

}  // namespace tessarine::http::detail
