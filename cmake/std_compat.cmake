# clang 14 with libstdc++ 12 has <expected> and <source_location> but cannot compile them
# (the first needs conditionally trivial destructors, the second a newer built-in). When a
# probe fails, fuzz/compat goes first on the include path: its headers stand in with the
# part of each interface our code uses.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS "-std=c++2b")
check_cxx_source_compiles([[
#include <expected>
#include <source_location>
#include <string>
std::expected<std::string, std::string> f() { return std::unexpected(std::string("e")); }
int main() { return f().has_value() ? 1 : std::source_location::current().line(); }
]] TESSARINE_HAVE_STD_HEADERS)
unset(CMAKE_REQUIRED_FLAGS)
if(NOT TESSARINE_HAVE_STD_HEADERS)
  include_directories(BEFORE ${CMAKE_SOURCE_DIR}/fuzz/compat)
endif()
