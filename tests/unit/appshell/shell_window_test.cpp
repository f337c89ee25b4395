// The shell with a real window and webview. GTK starts once per process, so
// each scenario runs in a child process that reports through a pipe; the
// test then checks the child's lines and its exit status.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include <webkit2/webkit2.h>

#include "appshell/app.h"

namespace appshell {
namespace {

using namespace std::chrono_literals;

int g_out = -1;  // the child's end of the pipe

// dump() escapes newlines inside strings, so the one added here marks the end of a record for
// run_child(). Text and newline leave in a single write, which keeps short lines from different
// threads apart.
void say(const Json& line) {
  std::string text = line.dump() + "\n";
  (void)!::write(g_out, text.data(), text.size());
}

// What the parent learns about a scenario: how its process ended and which records it sent.
struct ChildResult {
  int exit_code = -1;
  std::map<std::string, Json> lines;  // by "what"
};

// Forks before GTK has been started in this process, so each child can start it afresh. The parent
// reads until the pipe ends and only then waits for the child; the other way round, a child
// blocked on a full pipe would never finish. The pipe ends only when all writing ends are closed,
// so the parent closes its own copy first.
ChildResult run_child(const std::function<void()>& scenario) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  // The child never goes back into the test runner. A scenario normally ends the process from
  // within, so exit code 99 means that it returned instead.
  if (pid == 0) {
    ::close(fds[0]);
    g_out = fds[1];
    // A scenario that hangs must not hang the test.
    ::alarm(60);
    scenario();
    ::_exit(99);
  }
  ::close(fds[1]);
  std::string all;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) all.append(buffer, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ChildResult out;
  // An end by signal is reported as 128 plus its number, as shells do. The alarm's SIGALRM is 14
  // and gives 142, which no scenario uses as its own code.
  out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  size_t start = 0;
  // Only text closed by a newline is taken, so a record cut off by the child's end is dropped.
  for (size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
    // The last argument turns exceptions off: a bad line becomes a discarded value, fails
    // is_object() and is skipped. A later record with the same "what" replaces the earlier one.
    Json line = Json::parse(all.substr(start, end - start), nullptr, false);
    if (line.is_object() && line.contains("what")) out.lines[line["what"].get<std::string>()] = line;
  }
  return out;
}

// Grants the test commands and the event commands to local pages in the windows "main" and
// "closer". What is left out matters as much: the window "other" has no grant, and
// "window.set_size" is in no permission. "nope" is granted although the handler does not know it,
// so that its call gets past the permission check and fails as not found.
Acl test_acl() {
  Json manifests = {
      {"__app__",
       {{"permissions",
         {{"allow-test", {{"commands", {{"allow", {"probe", "report", "drop", "slow", "nope", "close_me"}}}}}}}}}},
      {"event",
       {{"default", {"allow-listen", "allow-emit"}},
        {"permissions",
         {{"allow-listen", {{"commands", {{"allow", {"listen", "unlisten"}}}}}},
          {"allow-emit", {{"commands", {{"allow", {"emit", "emit_to"}}}}}}}}}},
  };
  Json capabilities = Json::array({{{"identifier", "local"},
                                    {"windows", {"main", "closer"}},
                                    {"local", true},
                                    {"permissions", {"allow-test", "event:default"}}}});
  auto acl = Acl::build(manifests, capabilities);
  // A broken set of permissions is a fault of the test itself, so the child stops here.
  if (!acl) fatal("test permissions", acl.error());
  return *acl;
}

// Asks every 50 ms until fn() holds, and once more after the limit so that a change during the
// last sleep still counts. The scenarios call it from threads of their own, because sleeping on
// the main thread would hold up the loop that brings about the change.
template <class Fn>
bool eventually(Fn fn, std::chrono::milliseconds limit = 60000ms) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (fn()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return fn();
}

// The title of the page, not of the window. The callback fills a local variable that is returned
// right after, so it has to have run by the time with_webview() returns. WebKit gives null while
// there is no title, which becomes an empty text.
std::string document_title(Window& w) {
  std::string title;
  (void)w.with_webview([&](WebKitWebView* view) {
    const char* t = webkit_web_view_get_title(view);
    title = t ? t : "";
  });
  return title;
}

// The title of the window itself, or null if the query fails.
Json title_of(Window& w) {
  auto t = w.query("title");
  return t ? *t : Json();
}

// ---- Scenario: the script bridge on local pages ----------------------------

constexpr const char* kBridgePage = R"(<!doctype html><html><head><meta charset="utf-8"></head><body><script>
(async () => {
  const S = window.__VESKO_SHELL__;
  const R = {what: 'page'};
  try {
    R.echo = await S.invoke('probe', {a: [1, 'é'], s: '"\\'});
    try { await S.invoke('probe', {n: 5n}); R.big = 'resolved'; } catch (e) { R.big = typeof e; }
    try { await S.invoke('drop'); } catch (e) { R.drop = e; }
    R.slow = await S.invoke('slow');
    try { await S.invoke('nope'); } catch (e) { R.nope = e; }
    try { await S.invoke('window.set_size', {}); } catch (e) { R.stock_refused = e; }
    R.bytes = await S.invoke('probe', new Uint8Array([0, 255, 7]).buffer);
    const got = new Promise((resolve) => S.event.listen('test://ping', (ev) => resolve(ev.payload)));
    await S.invoke('probe', {emit: true});
    R.event = await got;
    let r = await fetch('/missing.css');
    R.missing = r.status;
    r = await fetch('/index.html');
    R.csp = r.headers.get('content-security-policy');
    R.type = r.headers.get('content-type');
    R.href = location.href;
    R.init = window.__INIT_SAW;
  } catch (e) { R.fault = String(e); }
  await S.invoke('report', R);
})();
</script></body></html>)";

// Asks to have its own window closed; the answer comes after the window is gone.
constexpr const char* kCloserPage = R"(<!doctype html><html><body><script>
window.__VESKO_SHELL__.invoke('close_me', {});
</script></body></html>)";

// This page has no right to call "report", so it leaves the outcome in its title, where the
// program can read it from outside.
constexpr const char* kRefusedPage = R"(<!doctype html><html><body><script>
window.__VESKO_SHELL__.invoke('probe', {}).then(() => { document.title = 'allowed'; },
                                                (e) => { document.title = e; });
</script></body></html>)";

// Set once the closer window's call has closed it and said so.
std::atomic<bool> closer_done{false};

// Answers the commands of the three bridge pages. Returning true means the call was taken, even if
// the answer comes later from another thread; returning false makes it fail as not found. Threads
// take copies of the answer handle, which keeps the call open after this function has returned.
bool bridge_handler(Invoke& call) {
  if (call.name == "probe") {
    // Null for a byte body, so args may be dereferenced only where raw_body() was found false, as
    // in the last branch.
    const Json* args = call.raw_body() ? nullptr : &std::get<Json>(call.body);
    if (args && args->contains("emit")) {
      // Events sent from another thread reach the listening page.
      std::thread([app = call.app, answer = call.answer] {
        // The payload holds text that would end a script element and a line separator that older
        // script engines did not accept inside a string. Both have to reach the page unchanged.
        auto sent = app->emit("test://ping", Json{{"from", "thread"}, {"text", "</script>\u2028"}});
        answer.resolve(sent ? Json(true) : Json(sent.error()));
      }).detach();
      return true;
    }
    if (call.raw_body()) call.answer.resolve(Json(std::get<std::vector<uint8_t>>(call.body)));
    else call.answer.resolve(*args);
    return true;
  }
  // Takes the call but neither answers nor keeps the handle, so dropping its last copy has to
  // produce the rejection that the page records as "drop".
  if (call.name == "drop") return true;
  if (call.name == "close_me") {
    // The window is closed while its page still waits for this answer, and the answer is given
    // afterwards on purpose. The flag is set last, so that the exit, which waits for it, cannot
    // overtake the "closed" record.
    std::thread([window = call.window, answer = call.answer]() mutable {
      auto closed = window.close();
      answer.resolve(true);
      say(Json{{"what", "closed"}, {"ok", bool(closed)}, {"alive", window.alive()}});
      closer_done = true;
    }).detach();
    return true;
  }
  // Holds the answer for 100 ms beyond the end of the handler, to show that a late answer still
  // reaches the page.
  if (call.name == "slow") {
    std::thread([answer = call.answer] {
      std::this_thread::sleep_for(100ms);
      answer.resolve("late");
    }).detach();
    return true;
  }
  // The page's results already carry "what": "page", so they go to the parent as they are. This is
  // the last call of the page and starts the end of the scenario: wait for the other window's
  // title, then for the closer window, then exit with 5.
  if (call.name == "report") {
    Json line = std::get<Json>(call.body);
    say(line);
    call.answer.resolve(nullptr);
    std::thread([app = call.app] {
      auto other = app->window("other");
      std::string title;
      if (other) eventually([&] { return !(title = document_title(*other)).empty(); });
      say(Json{{"what", "other"}, {"title", title}});
      // The closer window's page runs on its own: the exit waits for it.
      eventually([] { return closer_done.load(); });
      (void)app->exit(5);
    }).detach();
    return true;
  }
  return false;
}

// Serves three pages from memory and opens a window for each during setup. The pages drive the
// rest through bridge_handler(), and the thread started by "report" ends the run. An error
// returned from setup stops the scenario from counting as a success.
void bridge_scenario() {
  Context context;
  context.product_name = "Shell test";
  context.assets["/index.html"] = kBridgePage;
  context.assets["/other.html"] = kRefusedPage;
  context.assets["/closer.html"] = kCloserPage;
  context.acl = test_acl();
  Builder builder;
  builder.invoke_handler(bridge_handler);
  builder.setup([](App& app) -> Status {
    // The label decides what a page may do, since the permissions name windows and not pages.
    for (auto [label, page] : {std::pair{"closer", "closer.html"}, std::pair{"main", "index.html"},
                               std::pair{"other", "other.html"}}) {
      WindowOptions options;
      options.label = label;
      options.external = false;
      options.address = page;
      options.inner_size = Size{640, 480};
      // Runs before the page's scripts and after the shell's interface.
      options.init_scripts.push_back({"window.__INIT_SAW = typeof window.__VESKO_SHELL__;", true});
      auto window = app.build_window(options);
      if (!window) return std::unexpected(window.error());
    }
    return {};
  });
  auto app = builder.build(std::move(context));
  if (!app) fatal("build", app.error());
  run(*app);
}

// Exit code 5 shows that the scenario reached its own end. The expected values follow the order of
// the calls in the page's script.
TEST(ShellWindow, BridgeAnswersChecksAndServesLocalPages) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
  ChildResult child = run_child(bridge_scenario);
  EXPECT_EQ(child.exit_code, 5);
  ASSERT_TRUE(child.lines.contains("page"));
  const Json& page = child.lines["page"];
  // "fault" is set only when something threw outside the inner try blocks; in that case the later
  // members are missing.
  EXPECT_FALSE(page.contains("fault")) << page;
  EXPECT_EQ(page["echo"], Json({{"a", {1, "é"}}, {"s", "\"\\"}}));
  // JSON has no form for a BigInt, so the call fails in the page already, and the failure arrives
  // as plain text like any other rejection.
  EXPECT_EQ(page["big"], "string");
  EXPECT_EQ(page["drop"], "command ended without an answer");
  EXPECT_EQ(page["slow"], "late");
  EXPECT_EQ(page["nope"], "Command nope not found");
  // Built-in commands need a grant as well; the refusal comes before the missing size argument is
  // looked at.
  EXPECT_EQ(page["stock_refused"], "Command window.set_size not allowed by ACL");
  // The bytes sent as a buffer come back as a list of numbers, because the handler answers with
  // JSON.
  EXPECT_EQ(page["bytes"], Json({0, 255, 7}));
  EXPECT_EQ(page["event"], Json({{"from", "thread"}, {"text", "</script>\u2028"}}));
  EXPECT_EQ(page["missing"], 404);
  // headers.get() gives null for a header that is not there, and the scenario sets no policy.
  EXPECT_TRUE(page["csp"].is_null()) << page["csp"];
  EXPECT_TRUE(page["type"].is_string() && page["type"].get<std::string>().starts_with("text/html")) << page;
  EXPECT_EQ(page["href"], "veskoapp://localhost/index.html");
  // The init script ran before the page's own scripts and already found the shell's interface,
  // whose typeof is "object".
  EXPECT_EQ(page["init"], "object");
  // A window closed while its call was open; the late answer harms nothing.
  ASSERT_TRUE(child.lines.contains("closed"));
  EXPECT_EQ(child.lines["closed"]["ok"], true);
  EXPECT_EQ(child.lines["closed"]["alive"], false);
  // Same local page, but a window label that no grant names.
  ASSERT_TRUE(child.lines.contains("other"));
  EXPECT_EQ(child.lines["other"]["title"], "Command probe not allowed by ACL");
}

// ---- Scenario: window operations from another thread ------------------------

void window_scenario() {
  Context context;
  context.assets["/blank.html"] = "<!doctype html><title>blank</title>";
  context.assets["/second.html"] = "<!doctype html><title>second</title>";
  // 32 by 32 pixels with four bytes each, 4096 bytes in all.
  context.icon_rgba.assign(32 * 32 * 4, 0x80);
  Builder builder;
  builder.setup([](App& app) -> Status {
    WindowOptions options;
    options.label = "main";
    options.title = "first";
    options.external = false;
    options.address = "blank.html";
    options.inner_size = Size{1280, 800};
    options.min_inner_size = Size{480, 360};
    // The window starts maximized, so the sizes above can be observed only after it has been
    // restored.
    options.maximized = true;
    auto window = app.build_window(options);
    if (!window) return std::unexpected(window.error());
    // The same options and so the same label a second time; this has to fail without disturbing
    // the first window.
    auto twin = app.build_window(options);
    // A hidden second window. It keeps the program running after "main" is closed, so that the
    // thread can still check what a closed window answers.
    WindowOptions spare_options;
    spare_options.label = "spare";
    spare_options.external = true;
    spare_options.address = "about:blank";
    spare_options.visible = false;
    auto spare = app.build_window(spare_options);
    if (!spare) return std::unexpected(spare.error());
    say(Json{{"what", "duplicate"}, {"built", bool(twin)}, {"error", twin ? "" : twin.error()}});
    // No value of this type was ever stored, and the error is expected to name the type.
    auto unknown = app.state<std::string>();
    say(Json{{"what", "state"}, {"error", unknown ? "" : unknown.error()}});

    // Works on copies of the handles, since setup returns while the thread goes on. The order
    // matters: the window is restored before it is resized, the address is read before the
    // navigation, and all records are sent before the last window closes.
    std::thread([app = app, w = *window, spare = *spare]() mutable {
      Json r = {{"what", "ops"}};
      // The fallback is chosen so that a failed query never ends the wait: false here, and true in
      // the wait for the restored state below.
      r["maximized"] = eventually([&] { return w.query("is_maximized").value_or(false) == true; });
      r["unmaximize"] = bool(w.unmaximize());
      eventually([&] { return w.query("is_maximized").value_or(true) == false; });
      // Asks for less than the minimum of 480 by 360, so the window has to stop at the minimum.
      r["resize"] = bool(w.set_inner_size(Size{200, 100}));
      Json wanted = {{"width", 480}, {"height", 360}};
      Json scale = w.query("scale_factor").value_or(Json(1));
      // The query answers in device pixels while the options are in logical ones: at a scale of 2
      // the minimum reads as 960 by 720.
      if (scale == Json(2.0)) wanted = {{"width", 960}, {"height", 720}};
      r["minimum_held"] = eventually([&] { return w.query("inner_size").value_or(Json()) == wanted; });
      r["inner_size"] = w.query("inner_size").value_or(Json());
      r["set_title"] = bool(w.set_title("second title"));
      r["title"] = title_of(w);
      r["url"] = w.current_url().value_or("");
      r["navigate"] = bool(w.navigate("veskoapp://localhost/second.html"));
      r["navigated"] = eventually([&] { return w.current_url().value_or("").ends_with("/second.html"); });
      auto cleared = w.clear_browsing_data();
      r["clear_thread"] = cleared ? "ok" : cleared.error();
      // On the main thread the clearing would have to wait by running the
      // loop inside its caller: it is refused instead.
      std::string on_main;
      (void)app.run_on_main([&] {
        auto c = w.clear_browsing_data();
        on_main = c ? "ok" : c.error();
      });
      r["clear_main"] = on_main;
      r["by_label"] = app.window("main").has_value();
      // Shared ownership, because the listener may still be held after this thread has finished.
      // Hiding, showing and focusing the window below is meant to bring about the event.
      auto focused = std::make_shared<std::atomic<int>>(0);
      r["listen"] = bool(w.on_event([focused](const WindowEvent& e) {
        if (e.kind == WindowEvent::Kind::Focused && e.focused) ++*focused;
      }));
      (void)w.hide();
      (void)w.show();
      (void)w.set_focus();
      r["focus_event"] = eventually([&] { return *focused > 0; });
      r["close"] = bool(w.close());
      // The handle outlives its window: operations on it return an error and do nothing else.
      auto shown = w.show();
      r["show_after_close"] = shown ? "ok" : shown.error();
      r["alive"] = w.alive();
      r["remaining"] = app.windows().size();
      // Sent before the spare window is closed, since closing the last window ends the process.
      say(r);
      (void)spare.close();
    }).detach();
    return {};
  });
  auto app = builder.build(std::move(context));
  if (!app) fatal("build", app.error());
  run(*app);
}

// The permissions are left out of this scenario, as its pages make no calls; everything is done
// through the window handles.
TEST(ShellWindow, OperationsFromAnotherThreadAndExitWithTheLastWindow) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
  ChildResult child = run_child(window_scenario);
  // The last window closed: the process ends with 0.
  EXPECT_EQ(child.exit_code, 0);
  EXPECT_EQ(child.lines["duplicate"]["built"], false);
  EXPECT_EQ(child.lines["duplicate"]["error"], "a window labelled main already exists");
  // The exact name of the type depends on the standard library, so only its namespace is looked
  // for.
  EXPECT_NE(child.lines["state"]["error"].get<std::string>().find("std::"), std::string::npos)
      << child.lines["state"];
  ASSERT_TRUE(child.lines.contains("ops"));
  const Json& ops = child.lines["ops"];
  EXPECT_EQ(ops["maximized"], true);
  EXPECT_EQ(ops["unmaximize"], true);
  EXPECT_EQ(ops["resize"], true);
  // If this fails, the message shows the size that was last seen.
  EXPECT_EQ(ops["minimum_held"], true) << ops["inner_size"];
  EXPECT_EQ(ops["title"], "second title");
  EXPECT_EQ(ops["url"], "veskoapp://localhost/blank.html");
  EXPECT_EQ(ops["navigated"], true);
  EXPECT_EQ(ops["clear_thread"], "ok");
  EXPECT_EQ(ops["clear_main"], "this call waits for a later answer and cannot be made on the main thread");
  EXPECT_EQ(ops["by_label"], true);
  EXPECT_EQ(ops["listen"], true);
  EXPECT_EQ(ops["focus_event"], true);
  EXPECT_EQ(ops["close"], true);
  EXPECT_EQ(ops["show_after_close"], "the window main is closed");
  EXPECT_EQ(ops["alive"], false);
  // Only the spare window is left in the list.
  EXPECT_EQ(ops["remaining"], 1);
}

// ---- Scenario: a call made while the window already heads elsewhere ---------

// A server that takes connections and never answers: a navigation to it
// stays under way.
int silent_server_port() {
  // The socket is neither accepted from nor closed. The kernel completes connections for the
  // listen queue by itself, so a client connects, sends its request and waits.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) return -1;
  // The port was left at 0, which lets the system choose a free one; this reads back which one it
  // took.
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// Gives success to every "probe" that gets past the permission check, so the page's title shows
// "allowed" if the check lets it through.
bool navigation_handler(Invoke& call) {
  if (call.name != "probe") return false;
  call.answer.resolve(nullptr);
  return true;
}

// A local page without a grant makes a call while its window is already on the way to an address
// that has one. The silent server keeps the navigation open, so both facts hold at the same time.
void navigation_scenario() {
  const int port = silent_server_port();
  const std::string granted = "http://127.0.0.1:" + std::to_string(port);
  Json manifests = {{"__app__", {{"permissions", {{"allow-probe", {{"commands", {{"allow", {"probe"}}}}}}}}}}};
  // Only the address being loaded is granted, not the local page that calls.
  Json capabilities = Json::array({{{"identifier", "remote"},
                                    {"windows", {"main"}},
                                    {"remote", {{"urls", {granted}}}},
                                    {"permissions", {"allow-probe"}}}});
  auto acl = Acl::build(manifests, capabilities);
  if (!acl) fatal("test permissions", acl.error());
  Context context;
  context.acl = *acl;
  // The page reports "ready" at once and calls a second later. That leaves time for the thread,
  // which looks every 50 ms, to see the title and start the navigation first.
  context.assets["/index.html"] = R"(<!doctype html><html><body><script>
    const S = window.__VESKO_SHELL__;
    document.title = 'ready';
    setTimeout(() => S.invoke('probe', {}).then(() => { document.title = 'allowed'; },
                                                (e) => { document.title = e; }), 1000);
  </script></body></html>)";
  Builder builder;
  builder.invoke_handler(navigation_handler);
  builder.setup([granted](App& app) -> Status {
    WindowOptions options;
    options.label = "main";
    options.external = false;
    options.address = "index.html";
    auto window = app.build_window(options);
    if (!window) return std::unexpected(window.error());
    std::thread([app, w = *window, granted]() mutable {
      std::string title;
      // The navigation must not start earlier, or the local page might never get to run its
      // script.
      eventually([&] { return document_title(w) == "ready"; });
      // The local page stays on screen while the granted page never arrives.
      (void)w.navigate(granted + "/never");
      // Either outcome changes the title, so the wait ends with "allowed" as well as with a
      // refusal.
      eventually([&] { return (title = document_title(w)) != "ready"; });
      say(Json{{"what", "race"}, {"title", title}, {"url", w.current_url().value_or("")}});
      (void)app.exit(0);
    }).detach();
    return {};
  });
  auto app = builder.build(std::move(context));
  if (!app) fatal("build", app.error());
  run(*app);
}

// The permission has to follow the document that made the call, not the address the webview shows.
TEST(ShellWindow, CallFromTheOldDocumentDuringNavigationIsRefused) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
  ChildResult child = run_child(navigation_scenario);
  EXPECT_EQ(child.exit_code, 0);
  ASSERT_TRUE(child.lines.contains("race"));
  const Json& race = child.lines["race"];
  // The webview's address already names the granted page...
  EXPECT_TRUE(race["url"].get<std::string>().ends_with("/never")) << race;
  // ...but the call came from the local page, which nothing grants.
  EXPECT_EQ(race["title"], "Command probe not allowed by ACL");
}

// ---- Scenario: exit with a code, and calls after the loop ended --------------

void exit_scenario() {
  // One hidden window is enough here, as it gives the program something to run for until the
  // thread asks for the exit.
  Builder builder;
  builder.setup([](App& app) -> Status {
    WindowOptions options;
    options.label = "main";
    options.external = true;
    options.address = "about:blank";
    options.visible = false;
    auto window = app.build_window(options);
    if (!window) return std::unexpected(window.error());
    // Once the request is in, the process may end at any moment: nothing
    // may be said after it, and a refused request ends the process itself.
    std::thread([app] () mutable {
      // Sent before the request, so the parent knows that the thread got this far.
      say(Json{{"what", "exit"}});
      auto status = app.exit(7);
      if (!status) {
        say(Json{{"what", "refused"}, {"error", status.error()}});
        ::_exit(3);
      }
    }).detach();
    return {};
  });
  auto app = builder.build(Context{});
  if (!app) fatal("build", app.error());
  run(*app);
}

// Code 7 can come only from the request: a refusal would end with 3 and a scenario that returned
// with 99.
TEST(ShellWindow, ExitEndsTheProcessWithItsCode) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
  ChildResult child = run_child(exit_scenario);
  EXPECT_EQ(child.exit_code, 7);
  EXPECT_TRUE(child.lines.contains("exit"));
  EXPECT_FALSE(child.lines.contains("refused")) << child.lines["refused"];
}

}  // namespace
}  // namespace appshell
