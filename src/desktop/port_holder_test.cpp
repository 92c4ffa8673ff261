/*
 * Checks the port lookup against a real listener and the naming rules against hand-made holders.
 * The listener lives in a forked child, since FindPortHolder skips the calling process. The child
 * sends its port through a pipe; the parent looks it up while the child still runs, then kills and
 * reaps it and expects the port to be free.
 */
#include "desktop/port_holder.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tessarine::desktop {
namespace {

// A listening socket on a free loopback port; returns the port.
int listenSomewhere(int& fd) {
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still 0, so the kernel picks a free port, read back below.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
  if (::listen(fd, 4) != 0) return -1;
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

TEST(PortHolder, NamesTheProcessThatListens) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fd;
    int port = listenSomewhere(fd);
    (void)!::write(fds[1], &port, sizeof port);
    for (;;) ::pause();
  }
  int port = 0;
  // Blocks until the child has written, which comes after its listen call, so the lookup cannot
  // run too early.
  ASSERT_EQ(::read(fds[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  ASSERT_GT(port, 0);
  auto holder = FindPortHolder(port);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(holder.has_value());
  EXPECT_EQ(holder->pid, child);
  EXPECT_FALSE(holder->name.empty());
  // The child was forked without an exec, so its executable is this test's.
  EXPECT_FALSE(IsProductProcess(*holder));
  EXPECT_EQ(DescribePortHolder(holder), holder->name + " (process " + std::to_string(child) + ")");
  // Once it is gone, nothing listens there.
  EXPECT_FALSE(FindPortHolder(port).has_value());
}

TEST(PortHolder, ProductExecutablesAndUnseenHolders) {
  // The name is cut to 15 characters, as the kernel does; only the executable's path decides.
  EXPECT_TRUE(IsProductProcess({.pid = 5, .name = "tessarine-deskt", .exe = "/usr/bin/tessarine-desktop"}));
  EXPECT_TRUE(IsProductProcess({.pid = 5, .name = "x", .exe = "/opt/b/tessarine-server (deleted)"}));
  EXPECT_FALSE(IsProductProcess({.pid = 5, .name = "nginx", .exe = "/usr/sbin/nginx"}));
  EXPECT_FALSE(IsProductProcess({.pid = 5, .name = "x", .exe = "/usr/bin/tessarine-desktop-old"}));
  EXPECT_EQ(DescribePortHolder(std::nullopt), "another program");
  EXPECT_EQ(DescribePortHolder(PortHolder{}), "another program");
}

}  // namespace
}  // namespace tessarine::desktop
