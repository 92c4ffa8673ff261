// Bodies sent from the executable image: where the embedded client files lie in its file.
#include "http/image_file.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/embedded.hpp"

namespace tessarine::http::detail {
namespace {

// Every embedded file is found in the image; one of 64 KiB or more starts on a page of the
// file, where sendfile(2) of it costs the kernel about half as much as from part way in.
TEST(ImageFileTest, EmbeddedFilesLieInTheImageTheLargeOnesOnAPage) {
  constexpr size_t kPage = 4096;
  for (auto tree : {embedded::Dist(), embedded::DistEncoded()}) {
    for (const auto& f : tree) {
      if (f.data.empty()) continue;
      auto offset = ImageFile::Get().OffsetOf(f.data.data(), f.data.size());
      ASSERT_TRUE(offset.has_value()) << f.path;
      if (f.data.size() >= (64u << 10)) {
        EXPECT_EQ(*offset % kPage, 0u) << f.path << " (" << f.data.size() << " bytes)";
      }
    }
  }
  // Memory outside the image is not.
  std::string heap(1000, 'h');
  EXPECT_FALSE(ImageFile::Get().OffsetOf(heap.data(), heap.size()).has_value());
}

}  // namespace
}  // namespace tessarine::http::detail
