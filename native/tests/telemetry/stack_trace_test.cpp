/*
 * Checks the stack-trace helpers against the running test program: debug_id's text form, this
 * executable's entry among the loaded images, and a captured stack that starts inside it.
 */
#include "telemetry/stack_trace.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace zelvo::telemetry {
namespace {

TEST(StackTrace, DebugIdsAndTheProgramsOwnImage) {
  // The expected form keeps the first 16 of the 20 bytes and reverses the bytes of the first three
  // groups, for example f1c3bcc0 to c0bcc3f1.
  EXPECT_EQ(debug_id("f1c3bcc0279865fe3058404b2831d9e64135386c"), "c0bcc3f1-9827-fe65-3058-404b2831d9e6");
  EXPECT_EQ(debug_id(""), "");

  const auto images = loaded_images();
  ASSERT_FALSE(images.empty());
  const auto program = std::filesystem::canonical("/proc/self/exe").string();
  const auto own =
      std::find_if(images.begin(), images.end(), [&](const Image& i) { return i.code_file == program; });
  ASSERT_NE(own, images.end());
  EXPECT_EQ(own->code_id, read_build_id(program));
  EXPECT_FALSE(own->code_id.empty());
  // The caller's own return address lies in the program's image.
  const auto stack = capture_stack();
  ASSERT_FALSE(stack.empty());
  EXPECT_GE(stack.front(), own->address);
  EXPECT_LT(stack.front(), own->address + own->size);
}

}  // namespace
}  // namespace zelvo::telemetry
