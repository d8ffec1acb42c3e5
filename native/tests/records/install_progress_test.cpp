#include "records/install_progress.hpp"

#include <gtest/gtest.h>

namespace zelvo::records {
namespace {

TEST(InstallProgressWriter, WritesCompactJsonInFieldOrder) {
  struct Case {
    InstallProgress progress;
    std::string_view json;
  };
  const Case cases[] = {
      {{2048, 10240, InstallProgressState::Downloading, "zelvo-mod.exe", 0},
       R"({"current_downloaded":2048,"total_size":10240,"state":"Downloading","file":"zelvo-mod.exe","total_size_remaining":0})"},
      {{0, 0, InstallProgressState::Done, "", 0},
       R"({"current_downloaded":0,"total_size":0,"state":"Done","file":"","total_size_remaining":0})"},
      {{0, 0, InstallProgressState::Extracting, "a \"b\"\\c", 18446744073709551615u},
       R"({"current_downloaded":0,"total_size":0,"state":"Extracting","file":"a \"b\"\\c","total_size_remaining":18446744073709551615})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(serialize_install_progress(c.progress), c.json);
  }
}

}  // namespace
}  // namespace zelvo::records
