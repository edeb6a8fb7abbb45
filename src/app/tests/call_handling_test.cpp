/*
 * Drives handle_call and dispatch_command through fakes of the host: FakeWindow records window
 * actions and reports fixed geometry and monitors, FakeServices records page scripts, shown menus
 * and opened folders, and Host holds the app context, builtin state, call key and two task queues
 * standing in for the worker pool and the main thread. Answers arrive through RecordingResponder,
 * whose shared Answer outlives it. Nothing runs by itself: tests drain the queues by hand, which
 * lets them check which step runs on which queue and in what order. The cases cover the key and
 * origin gate, built-in window, app, path, event, image and menu commands, backup commands and
 * framed bodies.
 */
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>

#include "app_context.h"
#include "calls.h"
#include "dispatcher.h"
#include "home_at.h"
#include "menu_model.h"

using namespace quillory;

namespace {

// settled stays false until a responder answers, so a test can tell a pending call from an
// answered one; value keeps the JSON text exactly as given.
struct Answer {
  bool settled = false, ok = false;
  std::string value;
};

// The Answer is shared, so a test still reads it after handle_call drops the responder; answers
// counts every resolve or reject, and a dropped call leaves it at 0.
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

// Reports fixed geometry, the inner and outer rectangles alike, and records each action by name;
// button_down decides what start_dragging returns.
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
    // The second monitor starts at x 1920, so the point (2000, 10) asked of monitor_from_point
    // falls on it and comes back with scale factor 2.0.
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

// The host's services, recorded: scripts for the page and shown menus.
struct FakeServices : qhost::HostServices {
  std::vector<std::string> scripts;
  std::vector<qhost::MenuEntry> popped, window_menu;
  qhost::MenuActivated activate;
  void run_in_page(const std::string&, const std::string& script) override { scripts.push_back(script); }
  // Decoding always fails with this text, which image|from_bytes passes on in its error.
  bool decode_picture(std::span<const std::uint8_t>, qhost::Picture&, std::string& error) override {
    error = "not decoded in tests";
    return false;
  }
  // Popups and the window menu share one activate slot, so the callback handed over last is the
  // one a test can fire.
  void popup_menu(std::vector<qhost::MenuEntry> entries, std::optional<std::pair<double, double>>,
                  qhost::MenuActivated activated) override {
    popped = std::move(entries);
    activate = std::move(activated);
  }
  void set_window_menu(std::vector<qhost::MenuEntry> entries, qhost::MenuActivated activated) override {
    window_menu = std::move(entries);
    activate = std::move(activated);
  }
  bool show_folder(const std::string& path, std::string&) override {
    shown_folders.push_back(path);
    return true;
  }
  std::vector<std::string> shown_folders;
};

// One app built from an empty asset table with its builtin state, the call key, the fakes and two
// queues; env hands worker tasks to queue and main-thread tasks to main_queue, and reports
// "2.50.6" as toolkit_version.
struct Host {
  AppContext app = build_app_context(AssetTable{});
  BuiltinState state;
  std::string key = "0123456789abcdefghij";
  FakeWindow window;
  FakeServices services;
  std::deque<std::function<void()>> queue;       // the worker pool, run by hand
  std::deque<std::function<void()>> main_queue;  // tasks sent back to the main thread
  qhost::CallEnv env{key,
                     &window,
                     [this](std::function<void()> task) { queue.push_back(std::move(task)); },
                     "2.50.6",
                     [this](std::function<void()> task) { main_queue.push_back(std::move(task)); },
                     &services};

  // An empty key_sent sends the right key; framed marks the call framed and clears the flag before
  // it. For calls that need the queues, the returned Answer fills in only as they are drained.
  std::shared_ptr<Answer> call(const std::string& command, qhost::CallBody body = "{}",
                               const std::string& origin = qhost::kPageOrigin, std::string key_sent = "",
                               bool framed = false) {
    auto responder = std::make_shared<RecordingResponder>();
    qhost::Call c{command, origin, key_sent.empty() ? key : key_sent, std::move(body), !framed, "main", "main", framed};
    handle_call(app, state, env, std::move(c), responder);
    return responder->answer;
  }
  // Worker tasks run before main-thread ones, and the loop repeats because a task may queue
  // another, as a worker that reads a body and hands over to the main thread does.
  void drain() {
    while (!queue.empty() || !main_queue.empty()) {
      auto& from = queue.empty() ? main_queue : queue;
      auto task = std::move(from.front());
      from.pop_front();
      task();
    }
  }
};

// One call after another on the same host, each with its answer.
struct Step {
  const char* command;
  const char* body;
  bool ok;
  const char* value;
};

// The steps share one host, so resource ids and listener ids carry over from step to step.
void run_steps(Host& host, const std::string& prefix, std::span<const Step> steps) {
  for (const auto& s : steps) {
    auto answer = host.call(prefix + s.command, s.body);
    EXPECT_EQ(answer->ok, s.ok) << s.command << " " << s.body;
    EXPECT_EQ(answer->value, s.value) << s.command << " " << s.body;
  }
}

}  // namespace

// With a wrong or empty key the call is dropped: no answer, no task, and exactly one stderr line
// that shows neither the real key nor the one sent.
TEST(CallHandling, WrongOrMissingKeyDropsTheCallWithoutLoggingKeys) {
  Host host;
  for (const char* sent : {"wrong-key-wrong-key!", "missing"}) {
    auto responder = std::make_shared<RecordingResponder>();
    qhost::Call c{"save_backup_bundle", qhost::kPageOrigin, sent == std::string("missing") ? "" : sent, "{}",
                  true, "main", "main"};
    testing::internal::CaptureStderr();
    handle_call(host.app, host.state, host.env, std::move(c), responder);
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
  // Names must match exactly, spaces and case included; another origin is refused by the ACL, and
  // an unknown plugin is named by its part after the bar. The data channel answers "not found" to
  // a foreign origin. These bodies are already text, so each answer comes before call returns and
  // settled is checked at once.
  const Case cases[] = {
      {"save_backup_bundle ", "{}", qhost::kPageOrigin, false, "\"Command save_backup_bundle  not found\""},
      {"Save_backup_bundle", "{}", qhost::kPageOrigin, false, "\"Command Save_backup_bundle not found\""},
      {"save_backup_bundle", "{}", "https://evil.example", false,
       "\"Command save_backup_bundle not allowed by ACL\""},
      {"plugin:window|set_size", "{}", qhost::kPageOrigin, false,
       "\"Command plugin:window|set_size not allowed by ACL\""},
      {"plugin:tray|new", "{}", qhost::kPageOrigin, false, "\"Command new not found\""},
      {"plugin:event|listen", "{}", qhost::kPageOrigin, false,
       "\"invalid args `event` for command `plugin:event|listen`: command plugin:event|listen missing required key "
       "event\""},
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

// internal_toggle_maximize answers ok either way but toggles only a resizable window, and
// start_dragging fails once no button is down; the recorded list shows both.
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

// The backup commands go to the worker pool: call returns unanswered with one queued task, and
// draining answers it once. The second call's extra key is ignored, and four bytes not led by "PK"
// fail the workbook check.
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

// Only the three exact names are taken, each spawning one task. A leading or trailing space, other
// case, a shorter form, the empty name, or bytes after an embedded NUL all give false, and the
// call and responder are left as they were although passed with std::move.
TEST(Dispatcher, TakesOnlyTheExactNames) {
  std::vector<std::function<void()>> tasks;
  Spawner spawn = [&](std::function<void()> t) { tasks.push_back(std::move(t)); };
  for (const char* name : {"save_backup_bundle", "save_excel_backup", "open_downloads_folder"}) {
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
  EXPECT_EQ(tasks.size(), 3u);
}

// The backup call as the backup worker frames it: the workbook's own bytes
// beside the JSON, the dump packed; the pair on disk is the plain call's.
TEST(CallHandling, AFramedBackupCallWritesThePairOfThePlainCall) {
  // The body is a description line, a newline, the args JSON, then each section's bytes in the
  // order and size the description lists: the workbook raw, then the dump as a JSON literal. The
  // pair lands in home.root's Documents folder. A body with no newline is refused as having no
  // description line.
  HomeAt home;
  Host host;
  const std::string workbook("PK\x03\x04\xff\x00", 6);
  const std::string sql = "-- QUILLORY_SQL_BACKUP\nINSERT INTO t VALUES ('\xe5\xbc\xa0');\n";
  const std::string literal = json_quote(sql);
  const std::string args = R"({"fileStem":"ledger-framed","retention":5})";
  const std::string description = "{\"args\":" + std::to_string(args.size()) +
                                  R"(,"sections":[{"key":"excelBytes","kind":"bytes","size":)" +
                                  std::to_string(workbook.size()) + R"(},{"key":"sql","kind":"json","size":)" +
                                  std::to_string(literal.size()) + "}]}\n";
  auto saved = host.call("save_backup_bundle", description + args + workbook + literal, qhost::kPageOrigin, "", true);
  host.drain();
  ASSERT_TRUE(saved->ok) << saved->value;
  const auto folder = home.root / "Documents" / "Quillory" / "backups";
  auto read = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(read(folder / "ledger-framed.xlsx"), workbook);
  EXPECT_EQ(read(folder / "ledger-framed.sql"), sql);

  auto refused = host.call("save_backup_bundle", "{}", qhost::kPageOrigin, "", true);
  host.drain();
  EXPECT_EQ(refused->value, "\"invalid call frame: no description line\"");
}

// The worker task only reads the body and posts to the main queue; the folder is made if missing
// and shown from the main thread, and the answer is its quoted path.
TEST(CallHandling, TheDownloadsFolderOpensFromTheMainThread) {
  HomeAt home;
  Host host;
  auto opened = host.call("open_downloads_folder");
  ASSERT_EQ(host.queue.size(), 1u);
  host.queue.front()();  // the worker reads the body, then hands over
  host.queue.pop_front();
  EXPECT_TRUE(host.services.shown_folders.empty());
  EXPECT_FALSE(opened->settled);
  host.drain();
  const std::string folder = (home.root / "Downloads").string();
  EXPECT_EQ(host.services.shown_folders, std::vector<std::string>{folder});
  EXPECT_TRUE(std::filesystem::is_directory(folder));  // made when missing
  EXPECT_EQ(opened->value, json_quote(folder));
}

// Bodies are functions that count their reads. A built-in reads its body on a worker and answers
// from the main queue; a refused call answers without reading, and a command reads once when its
// worker task runs.
TEST(CallHandling, BodiesAreReadOnTheWorkerPoolOnly) {
  Host host;
  int reads = 0;
  auto unread = [&reads](std::string text) {
    return qhost::CallBody(std::function<std::string()>([&reads, text] {
      ++reads;
      return text;
    }));
  };
  // A built-in command: read on a worker, then run on the main thread.
  auto title = host.call("plugin:window|title", unread(R"({"label":"main"})"));
  EXPECT_EQ(reads, 0);
  EXPECT_FALSE(title->settled);
  ASSERT_EQ(host.queue.size(), 1u);
  auto read = std::move(host.queue.front());
  host.queue.pop_front();
  read();
  EXPECT_EQ(reads, 1);
  EXPECT_FALSE(title->settled);  // answered from the main thread's queue
  host.drain();
  EXPECT_EQ(title->value, "\"Quillory\"");
  // A refused call and a command: nothing is read on the main thread.
  auto refused = host.call("plugin:window|set_size", unread("{}"));
  auto command = host.call("save_excel_backup", unread(R"({"bytes":[1,2,3,4]})"));
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(refused->value, "\"Command plugin:window|set_size not allowed by ACL\"");
  host.drain();
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(command->value, "\"Invalid Excel workbook\"");
}

// Listeners get ids 1 to 3 in order. A plain emit reaches 7 and 8; emit_to window "other" reaches
// only 7, which has no target; emit_to the main webview reaches 9, whose AnyLabel target is main.
// After id 1 is unlistened, saved reaches 8 alone, and a missing payload arrives as null.
TEST(CallHandling, EventsReachTheListenersThatHearThem) {
  Host host;
  const Step steps[] = {
      {"listen", R"({"event":"saved","handler":7})", true, "1"},
      {"listen", R"({"event":"saved","target":{"kind":"Window","label":"main"},"handler":8})", true, "2"},
      {"listen", R"({"event":"other","target":{"kind":"AnyLabel","label":"main"},"handler":9})", true, "3"},
      {"listen", R"({"event":"bad name","handler":1})", false,
       "\"invalid args `event` for command `plugin:event|listen`: an event name holds only letters, digits, `-`, `/`, "
       "`:` and `_`\""},
      {"listen", R"({"event":"x","target":{"kind":"Window"},"handler":1})", false,
       "\"invalid args `target` for command `plugin:event|listen`: a target of kind Window needs a `label`\""},
      {"listen", R"({"event":"x","target":{"kind":"Tray"},"handler":1})", false,
       "\"invalid args `target` for command `plugin:event|listen`: unknown target kind \\\"Tray\\\"\""},
      {"emit", R"({"event":"saved","payload":{"n":1}})", true, "null"},
      {"emit_to", R"({"target":{"kind":"Window","label":"other"},"event":"saved","payload":2})", true, "null"},
      {"emit_to", R"({"target":{"kind":"Webview","label":"main"},"event":"other"})", true, "null"},
      {"unlisten", R"({"event":"saved","eventId":1})", true, "null"},
      {"emit", R"({"event":"saved"})", true, "null"},
  };
  run_steps(host, "plugin:event|", steps);
  const std::string run = "window.__QUILLORY_HOST_INTERNALS__.runCallback(";
  EXPECT_EQ(host.services.scripts,
            (std::vector<std::string>{
                run + R"(7,{"event":"saved","id":1,"payload":{"n":1}}))",
                run + R"(8,{"event":"saved","id":2,"payload":{"n":1}}))",
                run + R"(7,{"event":"saved","id":1,"payload":2}))",  // only the listener of any target
                run + R"(9,{"event":"other","id":3,"payload":null}))",
                run + R"(8,{"event":"saved","id":2,"payload":null}))",
            }));
}

// One counter numbers every resource: the image is 1, the menu's four items 2 to 5 and the menu 6,
// and a submenu made without an id is named from its id 7. The icon item refers to image 1.
// remove_at 3 takes out the separator and returns it; a submenu cannot hold itself and a menu
// cannot be an item. Closing image 1 frees its id, so the next close fails.
TEST(CallHandling, ImagesMenusAndResources) {
  Host host;
  const Step steps[] = {
      {"image|new", R"({"rgba":[1,2,3,4,5,6,7,8],"width":2,"height":1})", true, "1"},
      {"image|size", R"({"rid":1})", true, R"({"height":1,"width":2})"},
      {"image|rgba", R"({"rid":1})", true, "[1,2,3,4,5,6,7,8]"},
      {"image|new", R"({"rgba":[1,2,3],"width":1,"height":1})", false,
       "\"invalid image: 3 bytes of RGBA for 1x1 pixels, expected 4\""},
      {"image|from_bytes", R"({"bytes":[1,2]})", false, "\"invalid image: not decoded in tests\""},
      {"menu|new",
       R"({"kind":"Menu","handler":5,"options":{"id":"file","items":[
           {"kind":"MenuItem","id":"open","text":"打开","accelerator":"CmdOrCtrl+O"},
           {"kind":"Check","id":"wrap","text":"换行","checked":true},
           {"kind":"Icon","id":"pic","text":"图","icon":1},
           {"kind":"Predefined","item":"Separator"}]}})",
       true, R"([6,"file"])"},
      {"menu|items", R"({"rid":6,"kind":"Menu"})", true, R"([[2,"MenuItem"],[3,"Check"],[4,"Icon"],[5,"Predefined"]])"},
      {"menu|text", R"({"rid":2,"kind":"MenuItem"})", true, "\"打开\""},
      {"menu|text", R"({"rid":2,"kind":"Check"})", false,
       "\"invalid args `rid` for command `plugin:menu|text`: resource id 2 is not a \\\"Check\\\"\""},
      {"menu|set_text", R"({"rid":2,"kind":"MenuItem","text":"打开…"})", true, "null"},
      {"menu|is_checked", R"({"rid":3,"kind":"Check"})", true, "true"},
      {"menu|is_checked", R"({"rid":2,"kind":"MenuItem"})", false, "\"only a check item is checked\""},
      {"menu|set_enabled", R"({"rid":2,"kind":"MenuItem","enabled":false})", true, "null"},
      {"menu|is_enabled", R"({"rid":2,"kind":"MenuItem"})", true, "false"},
      {"menu|get", R"({"rid":6,"kind":"Menu","id":"wrap"})", true, R"([3,"Check"])"},
      {"menu|get", R"({"rid":6,"kind":"Menu","id":"none"})", true, "null"},
      {"menu|set_accelerator", R"({"rid":2,"kind":"MenuItem","accelerator":"Ctrl+Nope+X"})", false,
       "\"invalid args `accelerator` for command `plugin:menu|set_accelerator`: invalid accelerator \\\"Ctrl+Nope+X\\\"\""},
      {"menu|remove_at", R"({"rid":6,"kind":"Menu","position":3})", true, R"([5,"Predefined"])"},
      {"menu|new", R"({"kind":"Submenu","options":{"text":"更多"}})", true, R"([7,"menu-7"])"},
      {"menu|append", R"({"rid":6,"kind":"Menu","items":[7,"Submenu"]})", true, "null"},
      {"menu|append", R"({"rid":7,"kind":"Submenu","items":[[7,"Submenu"]]})", false,
       "\"invalid args `items` for command `plugin:menu|append`: a submenu cannot hold itself\""},
      {"menu|append", R"({"rid":7,"kind":"Submenu","items":[[6,"Menu"]]})", false,
       "\"invalid args `items` for command `plugin:menu|append`: a menu cannot be an item of another\""},
      {"menu|insert", R"({"rid":7,"kind":"Submenu","items":[{"kind":"Predefined","item":"Copy"}],"position":0})", true,
       "null"},
      {"menu|new", R"({"kind":"Predefined","options":{"item":"Nope"}})", false,
       "\"invalid args `options` for command `plugin:menu|new`: unknown predefined item \\\"Nope\\\"\""},
      {"menu|set_as_window_menu", R"({"rid":2})", false, "\"resource id 2 is not a menu\""},
      {"menu|set_as_window_menu", R"({"rid":6})", true, "null"},
      {"menu|set_as_help_menu_for_nsapp", R"({"rid":6})", true, "null"},
      {"menu|popup", R"({"rid":6,"kind":"Menu","at":{"x":10,"y":20}})", true, "null"},
      {"resources|close", R"({"rid":1})", true, "null"},
      {"image|size", R"({"rid":1})", false, "\"resource id 1 is not an image\""},
      {"resources|close", R"({"rid":1})", false, "\"resource id 1 not found\""},
      {"app|register_listener", R"({"event":"back-button","handler":3})", true, "null"},
      {"app|remove_listener", R"({"event":"back-button","handler":3})", true, "null"},
  };
  run_steps(host, "plugin:", steps);
  // Registering and then removing the same back-button listener leaves none.
  EXPECT_TRUE(host.state.app_listeners.empty());
  // The popup as the host got it.
  using Kind = qhost::MenuEntry::Kind;
  // The popup shows the menu after all steps: the separator gone, the submenu appended with its
  // inserted Copy item, and the first item renamed, disabled and with its accelerator in GTK form.
  const auto& popped = host.services.popped;
  ASSERT_EQ(popped.size(), 4u);
  EXPECT_EQ(popped[0].text, "打开…");
  EXPECT_EQ(popped[0].accelerator, "<Primary>o");
  EXPECT_FALSE(popped[0].enabled);
  EXPECT_EQ(popped[1].kind, Kind::check);
  EXPECT_TRUE(popped[1].checked);
  ASSERT_TRUE(popped[2].icon);
  EXPECT_EQ(popped[2].icon->width, 2);
  EXPECT_EQ(popped[3].kind, Kind::submenu);
  ASSERT_EQ(popped[3].children.size(), 1u);
  EXPECT_EQ(popped[3].children[0].predefined, "copy");
  EXPECT_EQ(host.services.window_menu.size(), 4u);  // the window menu as well
  // Activating the check item flips it and tells the page its id.
  host.services.activate(popped[1].token);
  EXPECT_EQ(host.call("plugin:menu|is_checked", R"({"rid":3,"kind":"Check"})")->value, "false");
  EXPECT_EQ(host.services.scripts.back(), "window.__QUILLORY_HOST_INTERNALS__.runCallback(5,\"wrap\")");
  // Closing the window menu takes the menu bar away.
  EXPECT_TRUE(host.call("plugin:resources|close", R"({"rid":6})")->ok);
  EXPECT_TRUE(host.services.window_menu.empty());
}

// CmdOrCtrl and CommandOrControl become <Primary>, letters are lower-cased, named keys take their
// GTK names, and in "Ctrl++" the second + is the key. An empty text, a modifier alone, two keys,
// an unknown modifier or F25 is refused.
TEST(Menus, AcceleratorsInGtkForm) {
  struct Case {
    const char* page;
    const char* gtk;  // empty: refused
  };
  for (auto [page, gtk] : {Case{"CmdOrCtrl+S", "<Primary>s"}, Case{"Ctrl+Shift+Z", "<Primary><Shift>z"},
                           Case{"Alt+F4", "<Alt>F4"}, Case{"Super+ArrowUp", "<Super>Up"}, Case{"Shift+Enter", "<Shift>Return"},
                           Case{"CommandOrControl+Plus", "<Primary>plus"}, Case{"Ctrl++", "<Primary>plus"},
                           Case{"F11", "F11"}, Case{"Ctrl+PageDown", "<Primary>Page_Down"}, Case{"", ""},
                           Case{"Ctrl", ""}, Case{"Ctrl+S+X", ""}, Case{"Hyper+S", ""}, Case{"F25", ""}})
    EXPECT_EQ(gtk_accelerator(page).value_or(""), gtk) << page;
}
