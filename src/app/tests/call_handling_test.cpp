#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>

#include "app_context.h"
#include "calls.h"
#include "dispatcher.h"

using namespace quillory;

namespace {

struct Answer {
  bool settled = false, ok = false;
  std::string value;
};

struct RecordingResponder : qhost::Responder {
  std::shared_ptr<Answer> answer = std::make_shared<Answer>();
  int answers = 0;
  void resolve(std::string json) override { set(true, std::move(json)); }
  void reject(std::string json) override { set(false, std::move(json)); }
  void set(bool ok, std::string json) {
    ++answers;
    *answer = {true, ok, std::move(json)};
  }
};

struct FakeWindow : qhost::WindowControl {
  std::vector<std::string> calls;
  bool button_down = true;
  qhost::WindowState s;
  FakeWindow() {
    s.title = "Quillory";
    s.inner_x = 10, s.inner_y = 20, s.inner_width = 1440, s.inner_height = 920;
    s.outer_x = 10, s.outer_y = 20, s.outer_width = 1440, s.outer_height = 920;
    s.visible = true;
  }
  qhost::WindowState state() override { return s; }
  std::vector<qhost::Monitor> monitors() override {
    return {{"primary", 0, 0, 1920, 1200, 0, 0, 1920, 1170, 1}, {"side", 1920, 0, 1280, 1024, 1920, 0, 1280, 1024, 2}};
  }
  int current_monitor() override { return 0; }
  std::pair<int, int> cursor_position() override { return {5, 6}; }
  void close() override { calls.push_back("close"); }
  void minimize() override { calls.push_back("minimize"); }
  void toggle_maximize() override {
    calls.push_back("toggle_maximize");
    s.maximized = !s.maximized;
  }
  bool is_maximized() override { return s.maximized; }
  bool start_dragging() override {
    calls.push_back("start_dragging");
    return button_down;
  }
};

struct Host {
  AppContext app = build_app_context(AssetTable{});
  std::string key = "0123456789abcdefghij";
  FakeWindow window;
  std::deque<std::function<void()>> queue;  // the worker pool, run by hand
  qhost::CallEnv env{key, &window, [this](std::function<void()> task) { queue.push_back(std::move(task)); },
                     "2.50.6"};

  std::shared_ptr<Answer> call(const std::string& command, const std::string& body = "{}",
                               const std::string& origin = qhost::kPageOrigin, std::string key_sent = "") {
    auto responder = std::make_shared<RecordingResponder>();
    qhost::Call c{command, origin, key_sent.empty() ? key : key_sent, body, true, "main", "main"};
    handle_call(app, env, std::move(c), responder);
    return responder->answer;
  }
  void drain() {
    while (!queue.empty()) {
      auto task = std::move(queue.front());
      queue.pop_front();
      task();
    }
  }
};

}  // namespace

TEST(CallHandling, WrongOrMissingKeyDropsTheCallWithoutLoggingKeys) {
  Host host;
  for (const char* sent : {"wrong-key-wrong-key!", "missing"}) {
    auto responder = std::make_shared<RecordingResponder>();
    qhost::Call c{"save_backup_bundle", qhost::kPageOrigin, sent == std::string("missing") ? "" : sent, "{}",
                  true, "main", "main"};
    testing::internal::CaptureStderr();
    handle_call(host.app, host.env, std::move(c), responder);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(responder->answers, 0);
    EXPECT_TRUE(host.queue.empty());
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.find(host.key), std::string::npos) << err;
    if (sent != std::string("missing")) {
      EXPECT_EQ(err.find(sent), std::string::npos) << err;
    }
  }
}

TEST(CallHandling, AnswersOfTheGateAndTheGroups) {
  Host host;
  struct Case {
    const char* command;
    const char* body;
    const char* origin;
    bool ok;
    const char* value;
  };
  const Case cases[] = {
      {"save_backup_bundle ", "{}", qhost::kPageOrigin, false, "\"Command save_backup_bundle  not found\""},
      {"Save_backup_bundle", "{}", qhost::kPageOrigin, false, "\"Command Save_backup_bundle not found\""},
      {"save_backup_bundle", "{}", "https://evil.example", false,
       "\"Command save_backup_bundle not allowed by ACL\""},
      {"plugin:window|set_size", "{}", qhost::kPageOrigin, false,
       "\"Command plugin:window|set_size not allowed by ACL\""},
      {"plugin:tray|new", "{}", qhost::kPageOrigin, false, "\"Command new not found\""},
      {"plugin:event|listen", "{}", qhost::kPageOrigin, false, "\"Command listen not found\""},
      {"plugin:window|is_maximized", "{}", qhost::kPageOrigin, true, "false"},
      {"plugin:window|title", "{\"label\":\"main\"}", qhost::kPageOrigin, true, "\"Quillory\""},
      {"plugin:window|title", "{\"label\":\"other\"}", qhost::kPageOrigin, false, "\"window not found\""},
      {"plugin:window|inner_size", "{}", qhost::kPageOrigin, true, "{\"height\":920,\"width\":1440}"},
      {"plugin:window|outer_position", "{}", qhost::kPageOrigin, true, "{\"x\":10,\"y\":20}"},
      {"plugin:window|is_visible", "{}", qhost::kPageOrigin, true, "true"},
      {"plugin:window|get_all_windows", "{}", qhost::kPageOrigin, true, "[\"main\"]"},
      {"plugin:window|cursor_position", "{}", qhost::kPageOrigin, true, "{\"x\":5,\"y\":6}"},
      {"plugin:window|monitor_from_point", "{\"x\":2000,\"y\":10}", qhost::kPageOrigin, true,
       "{\"name\":\"side\",\"position\":{\"x\":1920,\"y\":0},\"scaleFactor\":2.0,\"size\":{\"height\":1024,\"width\":"
       "1280},\"workArea\":{\"position\":{\"x\":1920,\"y\":0},\"size\":{\"height\":1024,\"width\":1280}}}"},
      {"plugin:window|monitor_from_point", "{\"x\":\"a\",\"y\":10}", qhost::kPageOrigin, false,
       "\"invalid args `x` for command `plugin:window|monitor_from_point`: invalid type: string \\\"a\\\", expected "
       "f64\""},
      {"plugin:app|name", "{}", qhost::kPageOrigin, true, "\"Quillory\""},
      {"plugin:app|version", "{}", qhost::kPageOrigin, true, "\"0.1.0\""},
      {"plugin:app|identifier", "{}", qhost::kPageOrigin, true, "\"com.dravik.quillory\""},
      {"plugin:app|toolkit_version", "{}", qhost::kPageOrigin, true, "\"2.50.6\""},
      {"plugin:path|basename", "{\"path\":\"/a/b.txt\",\"ext\":\".txt\"}", qhost::kPageOrigin, true, "\"b\""},
      {"plugin:path|join", "{\"paths\":[\"a\",\"b\",\"../c\"]}", qhost::kPageOrigin, true, "\"a/c\""},
      {"plugin:__QUILLORY_CHANNEL__|fetch", "{}", "https://evil.example", false, "\"data channel not found\""},
  };
  for (const auto& c : cases) {
    auto answer = host.call(c.command, c.body, c.origin);
    ASSERT_TRUE(answer->settled) << c.command;
    EXPECT_EQ(answer->ok, c.ok) << c.command;
    EXPECT_EQ(answer->value, c.value) << c.command;
  }
  EXPECT_TRUE(host.queue.empty());  // nothing of the above reached the worker pool
}

TEST(CallHandling, WindowFunctions) {
  Host host;
  for (const char* command : {"close", "minimize", "toggle_maximize", "start_dragging"})
    EXPECT_TRUE(host.call(std::string("plugin:window|") + command)->ok) << command;
  EXPECT_EQ(host.call("plugin:window|is_maximized")->value, "true");
  host.window.button_down = false;
  EXPECT_FALSE(host.call("plugin:window|start_dragging")->ok);
  host.window.s.resizable = false;  // double click on a fixed-size window does nothing
  EXPECT_TRUE(host.call("plugin:window|internal_toggle_maximize")->ok);
  host.window.s.resizable = true;
  EXPECT_TRUE(host.call("plugin:window|internal_toggle_maximize")->ok);
  EXPECT_EQ(host.window.calls, (std::vector<std::string>{"close", "minimize", "toggle_maximize", "start_dragging",
                                                         "start_dragging", "toggle_maximize"}));
}

TEST(CallHandling, CommandsRunAsTasksAndAnswerOnce) {
  Host host;
  auto missing = host.call("save_backup_bundle", R"({"excelBytes":[80,75,3,4],"fileStem":"ledger-a"})");
  EXPECT_FALSE(missing->settled);  // the dispatcher answered; the task has not run yet
  ASSERT_EQ(host.queue.size(), 1u);
  host.drain();
  ASSERT_TRUE(missing->settled);
  EXPECT_FALSE(missing->ok);
  EXPECT_EQ(missing->value,
            "\"invalid args `sql` for command `save_backup_bundle`: command save_backup_bundle missing required key "
            "sql\"");

  auto bad = host.call("save_excel_backup", R"({"bytes":[1,2,3,4],"extra":1})");
  host.drain();
  EXPECT_EQ(bad->value, "\"Invalid Excel workbook\"");
}

TEST(Dispatcher, TakesOnlyTheExactNames) {
  std::vector<std::function<void()>> tasks;
  Spawner spawn = [&](std::function<void()> t) { tasks.push_back(std::move(t)); };
  for (const char* name : {"save_backup_bundle", "save_excel_backup"}) {
    qhost::Call call{name, "", "", "{}", true, "main", "main"};
    qhost::ResponderPtr responder = std::make_shared<RecordingResponder>();
    EXPECT_TRUE(dispatch_command(std::move(call), std::move(responder), spawn)) << name;
  }
  for (const std::string& name : {std::string("save_backup_bundle "), std::string(" save_backup_bundle"),
                                  std::string("SAVE_EXCEL_BACKUP"), std::string("save_backup"), std::string(),
                                  std::string("save_backup_bundle\0x", 20)}) {
    qhost::Call call{name, "", "", "{}", true, "main", "main"};
    auto recording = std::make_shared<RecordingResponder>();
    qhost::ResponderPtr responder = recording;
    EXPECT_FALSE(dispatch_command(std::move(call), std::move(responder), spawn)) << name;
    EXPECT_EQ(call.command, name);  // left untouched
    EXPECT_EQ(responder, recording);
  }
  EXPECT_EQ(tasks.size(), 2u);
}
