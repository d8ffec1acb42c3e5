/*
 * Tests the app's command table as the page uses it. Each test builds a Call from text arguments,
 * dispatches it into a RecordingPage, and checks the reply together with the callback ids it was
 * sent to. CommandsTest owns a runtime, a context and a table filled by commands(). dispatch_now
 * expects an answer before dispatch returns, and dispatch_task waits for a task's answer from the
 * workers. The tests cover exact name matching, argument errors, the split between main-thread and
 * task commands, panics, unexpected task failures and single delivery of replies.
 */
#include "app/commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <set>

#include "bridge/command_table.hpp"
#include "net/runtime.hpp"
#include "support/recording_page.hpp"
#include "support/temp_dir.hpp"
#include "telemetry/panic.hpp"

namespace zelvo::app {
namespace {

using bridge::Call;
using bridge::CallbackId;
using bridge::Reply;
using bridge::Runs;
using test::RecordingPage;

// A call as the page would make it, its arguments given as text.
Call make_call(std::string name, std::string_view arguments, std::shared_ptr<bridge::Page> page,
               CallbackId success, CallbackId error) {
  return Call(std::move(name), records::Arguments::parse(arguments), std::move(page), success, error);
}

class CommandsTest : public ::testing::Test {
 protected:
  // The members are declared so that runtime_ exists before context_, which is built from it, and
  // the table is filled from that context.
  CommandsTest() { table_.add(commands(context_)); }

  // Dispatches and, for a command answered on the calling thread, gives its one answer.
  RecordingPage::Answer dispatch_now(std::string name, std::string_view arguments = "{}") {
    // The distinct ids 11 and 12 let callers check that the reply went to this call's own success
    // and error callbacks.
    table_.dispatch(make_call(std::move(name), arguments, window_, 11, 12));
    auto answers = window_->answers();
    EXPECT_EQ(answers.size(), 1u);
    // The EXPECT above does not stop the test, so an empty page yields a default Answer instead of
    // reading past the end.
    return answers.empty() ? RecordingPage::Answer{} : answers.back();
  }

  // Dispatches a task command and waits for its answer.
  Reply dispatch_task(std::string name, std::string_view arguments = "{}") {
    // The page may already hold answers from earlier dispatches in the same test, so this waits
    // for exactly one more.
    auto before = window_->answers().size();
    table_.dispatch(make_call(std::move(name), arguments, window_, 21, 22));
    auto answers = window_->wait_for_answers(before + 1);
    EXPECT_EQ(answers.size(), before + 1);
    return answers.empty() ? Reply{} : answers.back().reply;
  }

  net::Runtime runtime_{2, 1};
  CommandContext context_{runtime_, {}};
  std::shared_ptr<RecordingPage> window_ = std::make_shared<RecordingPage>();
  bridge::CommandTable table_;
};

TEST_F(CommandsTest, MatchesNamesExactly) {
  struct Case {
    std::string name;
    std::string error;
  };
  // Names differing by case, by a trailing space or by a few letters are all refused. Each name is
  // echoed verbatim in the error, which is why the trailing-space case shows two spaces.
  const Case cases[] = {
      {"Launch_zelvo", R"("command Launch_zelvo not found")"},
      {"launch_zelvo ", R"("command launch_zelvo  not found")"},
      {"launch_game", R"("command launch_game not found")"},
      {"get_host_o", R"("command get_host_o not found")"},
      {"", R"("command  not found")"},
      {"plugin:store|get", R"("command plugin:store|get not found")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh page for each case lets dispatch_now see exactly one answer.
    window_ = std::make_shared<RecordingPage>();
    auto answer = dispatch_now(c.name);
    EXPECT_FALSE(answer.reply.ok);
    EXPECT_EQ(answer.reply.value, c.error);
    EXPECT_EQ(answer.success, 11u);
    EXPECT_EQ(answer.error, 12u);
  }
}

TEST_F(CommandsTest, AnswersHostOsWhateverTheArguments) {
  auto answer = dispatch_now("get_host_os", R"({"anything":[1,2,3]})");
  EXPECT_TRUE(answer.reply.ok);
  EXPECT_EQ(answer.reply.value, R"("windows")");
}

TEST_F(CommandsTest, LaunchRefusesBadArgumentsAndUnknownInstallsWithoutStartingAnything) {
  const auto before = std::filesystem::current_path();
  struct Case {
    std::string arguments;
    std::string error;
  };
  // The unknown install type is refused, with or without an extra key, and the extra key is
  // ignored.
  const Case cases[] = {
      {"{}",
       R"("invalid args `gameInstall` for command `launch_zelvo`: command launch_zelvo missing required key gameInstall")"},
      {R"({"gameInstall":{"game_path":"D:\\Games\\MWR","install_type":"UNKNOWN"}})",
       R"("Not yet implemented for \"windows\" with MWR installed via \"UNKNOWN\"")"},
      {R"({"gameInstall":{"game_path":"D:\\Games\\MWR","install_type":"UNKNOWN"},"extra":true})",
       R"("Not yet implemented for \"windows\" with MWR installed via \"UNKNOWN\"")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    window_ = std::make_shared<RecordingPage>();
    auto answer = dispatch_now("launch_zelvo", c.arguments);
    EXPECT_FALSE(answer.reply.ok);
    EXPECT_EQ(answer.reply.value, c.error);
  }
  // The refused launches must leave the working directory as it was.
  EXPECT_EQ(std::filesystem::current_path(), before);
}

TEST_F(CommandsTest, FindAnswersTheFixedTextWithoutSteam) {
  test::TempDir home;
  // HOME points at an empty folder and XDG_DATA_HOME is unset, so the lookup cannot find the real
  // machine's Steam folders.
  test::ScopedEnv home_env("HOME", home.path().c_str());
  test::ScopedEnv data_env("XDG_DATA_HOME", nullptr);
  auto answer = dispatch_now("find_game_install_location");
  EXPECT_FALSE(answer.reply.ok);
  EXPECT_EQ(answer.reply.value,
            R"("Could not auto-detect game install location! Please enter it manually.")");
}

TEST_F(CommandsTest, FindAnswersTheGameInstallObject) {
  test::TempDir home;
  test::ScopedEnv home_env("HOME", home.path().c_str());
  test::ScopedEnv data_env("XDG_DATA_HOME", nullptr);
  const auto steam = home.path() / ".local/share/Steam";
  // Builds a Steam manifest naming the installdir MWR and the matching folder. The reply's
  // game_path is that folder and install_type is "STEAM".
  test::write_file(steam / "steamapps/appmanifest_393100.acf",
                   "\"AppState\"\n{\n\t\"appid\"\t\t\"393100\"\n\t\"installdir\"\t\t\"MWR\"\n}\n");
  std::filesystem::create_directories(steam / "steamapps/common/MWR");
  auto answer = dispatch_now("find_game_install_location");
  EXPECT_TRUE(answer.reply.ok);
  EXPECT_EQ(answer.reply.value,
            R"({"game_path":")" + (steam / "steamapps/common/MWR").string() + R"(","install_type":"STEAM"})");
}

TEST_F(CommandsTest, ForcePanicRaisesTheFailureAndLeavesTheCallUnanswered) {
  try {
    // The panic leaves dispatch as a telemetry::Panic exception, and the call is never answered.
    table_.dispatch(make_call("force_panic", "{}", window_, 1, 2));
    FAIL() << "force_panic returned";
  } catch (const telemetry::Panic& failure) {
    EXPECT_STREQ(failure.what(), "Force panicked!");
  }
  EXPECT_TRUE(window_->answers().empty());
}

TEST_F(CommandsTest, ReturnsBeforeATaskReadsItsArguments) {
  // Hold the only two workers, so that nothing the dispatcher starts can run before it returns.
  // The latches are shared with the workers: they may still be leaving wait() after the test.
  auto release = std::make_shared<std::latch>(1);
  auto held = std::make_shared<std::latch>(2);
  for (int i = 0; i < 2; ++i) {
    asio::post(runtime_.executor(), [release, held] {
      held->count_down();
      release->wait();
    });
  }
  held->wait();
  // The gameInstall argument of 5 must fail once the task reads it. An empty page right after
  // dispatch shows that dispatch returned before the task ran.
  table_.dispatch(make_call("check_is_zelvo_outdated", R"({"gameInstall":5})", window_, 21, 22));
  EXPECT_TRUE(window_->answers().empty());
  // Freeing the workers lets the queued task run and answer through ids 21 and 22.
  release->count_down();
  auto answers = window_->wait_for_answers(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].reply.ok);
  EXPECT_EQ(answers[0].success, 21u);
  EXPECT_EQ(answers[0].error, 22u);
}

TEST_F(CommandsTest, VerifyInstallLocationAnswersAFlagOrTheArgumentError) {
  test::TempDir game;
  test::write_file(game / "h1_mp64_ship.exe", "");
  // The folder holding h1_mp64_ship.exe gives "true", and a folder that does not exist gives
  // "false".
  EXPECT_EQ(dispatch_task("verify_install_location", R"({"gamePath":")" + game.path().string() + "\"}").value,
            "true");
  EXPECT_EQ(dispatch_task("verify_install_location", R"({"gamePath":"C:\\Games\\MWR"})").value, "false");
  auto missing = dispatch_task("verify_install_location", R"({"path":"x"})");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(
      missing.value,
      R"("invalid args `gamePath` for command `verify_install_location`: command verify_install_location missing required key gamePath")");
}

TEST_F(CommandsTest, IsDebugModeAnswersFalse) {
  auto reply = dispatch_task("is_debug_mode", R"({"x":1})");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.value, "false");
}

TEST_F(CommandsTest, TasksRunSideBySideAndEachAnswersItsOwnCallbacks) {
  // Ten calls get ids 100/101 up to 118/119. Each answer's error id must be its success id plus
  // one, and there must be ten distinct success ids.
  for (CallbackId id = 0; id < 20; id += 2) {
    table_.dispatch(make_call("is_debug_mode", "{}", window_, 100 + id, 101 + id));
  }
  auto answers = window_->wait_for_answers(10);
  ASSERT_EQ(answers.size(), 10u);
  std::set<CallbackId> seen;
  for (const auto& answer : answers) {
    EXPECT_EQ(answer.error, answer.success + 1);
    seen.insert(answer.success);
  }
  EXPECT_EQ(seen.size(), 10u);
}

TEST_F(CommandsTest, ATaskThatFailsUnexpectedlyIsReportedAndAnswered) {
  TaskBody failing =
      +[](const Call&, const records::Arguments&, const CommandContext&) -> asio::awaitable<Reply> {
    throw std::runtime_error("boom");
    co_return Reply::success("null");
  };
  auto reported = std::make_shared<std::vector<std::string>>();
  telemetry::add_panic_hook(
      [reported](const telemetry::PanicInfo& info) { reported->push_back(info.message); });
  // Spawned directly with the failing body, bypassing the table. The caller sees a fixed message,
  // while the panic hook receives the exception's own text.
  runtime_.spawn(
      run_command_task(make_call("get_server_player_count", "{}", window_, 1, 2), failing, context_));
  auto answers = window_->wait_for_answers(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].reply.value, R"("command get_server_player_count failed unexpectedly")");
  EXPECT_EQ(*reported, std::vector<std::string>{"boom"});
}

TEST(CommandTable, ListsTheTwelveCommandsWithOneBodyEach) {
  net::Runtime runtime{1, 1};
  const CommandContext context{runtime, {}};
  bridge::CommandTable table;
  table.add(commands(context));
  const std::set<std::string_view> on_main_thread{"launch_zelvo", "force_panic", "get_host_os",
                                                  "find_game_install_location"};
  std::set<std::string_view> names;
  for (const auto& command : table.rows()) {
    SCOPED_TRACE(command.name);
    names.insert(command.name);
    // Exactly the four listed commands run on the main thread; every other command runs as a task.
    EXPECT_EQ(command.runs == Runs::main_thread, on_main_thread.contains(command.name));
    EXPECT_TRUE(command.body != nullptr);
    // find must return the row itself, not a copy.
    EXPECT_EQ(table.find(command.name), &command);
  }
  EXPECT_EQ(names, (std::set<std::string_view>{"update_zelvo", "launch_zelvo", "force_panic", "get_host_os",
                                               "is_debug_mode", "show_notification", "install_zelvo_wrapper",
                                               "check_is_zelvo_outdated", "get_zelvo_version_number",
                                               "verify_install_location", "get_server_player_count",
                                               "find_game_install_location"}));
}

TEST(Call, DeliversOnlyTheFirstReply) {
  auto window = std::make_shared<RecordingPage>();
  auto invocation = make_call("x", "{}", window, 1, 2);
  // The second respond is dropped, so the page keeps only "1".
  invocation.respond(Reply::success("1"));
  invocation.respond(Reply::failure("again"));
  ASSERT_EQ(window->answers().size(), 1u);
  EXPECT_EQ(window->answers()[0].reply.value, "1");
}

}  // namespace
}  // namespace zelvo::app
