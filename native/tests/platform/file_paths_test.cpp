/*
 * Tests three path helpers, each with a table of cases. to_fs_path rewrites backslashes as forward
 * slashes. os_error_text formats an errno value or error_code as the system message followed by
 * "(os error N)". local_app_data and roaming_app_data resolve a folder from XDG_DATA_HOME and
 * HOME.
 */
#include "platform/file_paths.hpp"

#include <errno.h>
#include <gtest/gtest.h>

#include <future>
#include <ios>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/known_folders.hpp"
#include "platform/os_error.hpp"
#include "support/temp_dir.hpp"

namespace zelvo::platform {
namespace {

using zelvo::test::ScopedEnv;

TEST(ToFsPath, TakesEveryBackslashAsSeparatorAndChangesNothingElse) {
  struct Case {
    std::string_view text;
    std::string expected;
  };
  // Doubled and trailing backslashes stay doubled and trailing, dot segments and repeated slashes
  // are not normalised, and quotes, shell characters, UTF-8 bytes and the empty string pass
  // through unchanged.
  const std::vector<Case> cases = {
      {"C:\\Games\\MWR\\zelvo-mod.exe", "C:/Games/MWR/zelvo-mod.exe"},
      {"/home/player/MWR\\zone", "/home/player/MWR/zone"},
      {"a\\\\b\\", "a//b/"},
      {"./x/../y//z/", "./x/../y//z/"},
      {"name with blanks & ^ %PATH% \"'.txt", "name with blanks & ^ %PATH% \"'.txt"},
      {"jeux\\caf\xC3\xA9\\", "jeux/caf\xC3\xA9/"},
      {"", ""},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(to_fs_path(test.text).native(), test.expected) << test.text;
  }
}

TEST(OsErrorText, SystemMessageThenCode) {
  struct Case {
    int code;
    std::string expected;
  };
  // Numbers the system has no message for, the negative one included, still give text with the
  // number after it.
  const std::vector<Case> cases = {
      {ENOENT, "No such file or directory (os error 2)"},
      {EACCES, "Permission denied (os error 13)"},
      {0, "Success (os error 0)"},
      {99999, "Unknown error 99999 (os error 99999)"},
      {-1, "Unknown error -1 (os error -1)"},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(os_error_text(test.code), test.expected);
  }
}

// Codes from the generic category (through errc) and the system category both get the errno number
// appended; other categories such as iostream and future give only their own message.
TEST(OsErrorText, ErrorCodeUsesItsNumberOnlyForOperatingSystemCategories) {
  EXPECT_EQ(os_error_text(std::make_error_code(std::errc::no_such_file_or_directory)),
            "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(std::error_code(EACCES, std::system_category())),
            "Permission denied (os error 13)");
  const std::error_code stream = std::make_error_code(std::io_errc::stream);
  EXPECT_EQ(os_error_text(stream), stream.message());
  const std::error_code future = std::make_error_code(std::future_errc::no_state);
  EXPECT_EQ(os_error_text(future), future.message());
}

TEST(KnownFolders, DataHomeWhenAbsoluteElseUnderHomeReadAtEachCall) {
  struct Case {
    const char* data_home;
    const char* home;
    std::optional<std::string> expected;
  };
  // XDG_DATA_HOME counts only when it is absolute; otherwise the answer is .local/share under
  // HOME. When HOME is unset or empty, no folder is found unless XDG_DATA_HOME is absolute.
  const std::vector<Case> cases = {
      {"/data/xdg", "/home/player", "/data/xdg"},
      {"/data/xdg", nullptr, "/data/xdg"},
      {nullptr, "/home/player", "/home/player/.local/share"},
      {"", "/home/player", "/home/player/.local/share"},
      {"relative/xdg", "/home/player", "/home/player/.local/share"},
      {"relative/xdg", nullptr, std::nullopt},
      {nullptr, nullptr, std::nullopt},
      {nullptr, "", std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(testing::Message() << "XDG_DATA_HOME=" << (test.data_home ? test.data_home : "(unset)")
                                    << " HOME=" << (test.home ? test.home : "(unset)"));
    // The environment changes from case to case within one run, so matching answers show that both
    // helpers read it at each call.
    ScopedEnv data_home("XDG_DATA_HOME", test.data_home);
    ScopedEnv home("HOME", test.home);
    const auto local = local_app_data();
    EXPECT_EQ(local.has_value(), test.expected.has_value());
    if (local && test.expected) {
      EXPECT_EQ(local->native(), *test.expected);
    }
    // The roaming folder equals the local one in every case, including when neither exists.
    EXPECT_EQ(roaming_app_data(), local);
  }
}

}  // namespace
}  // namespace zelvo::platform
