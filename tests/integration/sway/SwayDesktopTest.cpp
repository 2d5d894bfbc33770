// The host on a wlroots desktop: a private headless sway started by
// tests/wayland/sway_desktop.py (every window floating, with sway's title bar above its
// client area), GTK 4 windows that log what reaches them, `orvo-host` on the wlroots
// backend and `orvo-client` as the client.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

#include "support/ChildProcess.h"
#include "support/DecodedJpeg.h"
#include "support/TempDir.h"
#include "support/Unavailable.h"
#include "support/WaitUntil.h"

namespace orvo::testing {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// The test window's quadrants (tests/wayland/test_window.py): top left, top right, bottom
// left, bottom right.
constexpr std::uint32_t kQuadrants[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};

bool near(std::uint32_t a, std::uint32_t b) { return nearColour(a, b, 40); }

struct Listed {
  std::uint32_t id = 0;
  std::string size;
  std::string title;
};

// A number the client printed as NAME=VALUE.
std::optional<double> field(const std::string& output, const std::string& name) {
  std::smatch match;
  if (!std::regex_search(output, match, std::regex("\\b" + name + "=([0-9.]+)"))) return std::nullopt;
  return std::stod(match[1]);
}

// What reached a test window, in order: typed text as it is, an editing key as <Name>.
std::string typedInto(const std::string& log) {
  std::string typed;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("text ")) typed += line.substr(5);
    if (line.starts_with("key ")) typed += "<" + line.substr(4) + ">";
  }
  return typed;
}

class SwayDesktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* program : {"/usr/bin/sway", "/usr/bin/swaymsg", "/usr/bin/grim"}) {
      if (::access(program, X_OK) != 0) {
        unavailable = std::string(program) + " is not installed (scripts/setup.sh installs it)";
        return;
      }
    }
    desktop = std::make_unique<ChildProcess>(
        std::vector<std::string>{"python3", std::string(ORVO_SOURCE_DIR) + "/tests/wayland/sway_desktop.py", "start"});
    if (!waitUntil([] { return lineAfter(0, "ready") || lineAfter(0, "error:"); }, 60s) || !lineAfter(0, "ready")) {
      unavailable = "the private sway desktop did not start: " + desktop->output();
      return;
    }
    std::istringstream lines(desktop->output());
    for (std::string line; std::getline(lines, line);) {
      const auto eq = line.find('=');
      if (eq != std::string::npos && eq > 0 && std::isupper(static_cast<unsigned char>(line[0]))) {
        environment[line.substr(0, eq)] = line.substr(eq + 1);
      }
    }
    // The desktop's user runs the host from the desktop's directory: the build tree may sit
    // under a directory only its owner can enter (a clone in /root or a mktemp directory).
    hostPath = environment.at("ORVO_DESKTOP_DIR") + "/orvo-host";
    std::error_code error;
    std::filesystem::copy_file(ORVO_HOST_PATH, hostPath, std::filesystem::copy_options::overwrite_existing, error);
    if (error) unavailable = "cannot copy orvo-host for the desktop's user: " + error.message();
  }
  static void TearDownTestSuite() {
    if (desktop) desktop->write("quit\n");
    if (desktop) waitUntil([] { return desktop->exitStatus().has_value(); }, 20s);
    desktop.reset();
  }

  void SetUp() override {
    if (!unavailable.empty()) ORVO_UNAVAILABLE(unavailable);
  }
  void TearDown() override {
    stopHost();
    for (const auto& title : opened) tell("close " + title, {"closed", "error:"});
  }

  // Whether `line` is a whole line of the rig's output after byte `mark`.
  static bool lineAfter(std::size_t mark, const std::string& line) {
    const std::string& out = desktop->output();
    for (std::size_t at = out.find(line, mark); at != std::string::npos; at = out.find(line, at + 1)) {
      if ((at == 0 || out[at - 1] == '\n') && (line.back() == ':' || out.compare(at + line.size(), 1, "\n") == 0)) {
        return true;
      }
    }
    return false;
  }
  // Sends a command to the rig and waits for one of `answers`; the answer given.
  static std::string tell(const std::string& command, const std::vector<std::string>& answers,
                          std::chrono::seconds timeout = 30s) {
    const auto mark = desktop->output().size();
    desktop->write(command + "\n");
    std::string answer;
    waitUntil([&] {
      for (const auto& candidate : answers) {
        if (lineAfter(mark, candidate)) return !(answer = candidate).empty();
      }
      return false;
    }, timeout);
    return answer;
  }

  // Opens a test window whose container (title bar included) has its top left corner at
  // x, y; its log's path.
  std::string openWindow(const std::string& title, int width, int height, int x, int y, bool animate = false) {
    const std::string log = environment.at("ORVO_DESKTOP_DIR") + "/" + title + ".log";
    const std::string command = "window " + title + " " + log + " " + std::to_string(width) + " " +
                                std::to_string(height) + " " + std::to_string(x) + " " + std::to_string(y) +
                                (animate ? " animate" : "");
    const std::string answer = tell(command, {"mapped", "error:"});
    EXPECT_EQ(answer, "mapped") << desktop->output();
    if (answer == "mapped") opened.insert(title);
    return log;
  }
  void closeWindow(const std::string& title) {
    ASSERT_EQ(tell("close " + title, {"closed", "error:"}), "closed") << desktop->output();
    opened.erase(title);
  }

  // A command as the desktop's user, with the desktop's environment (and `extra`).
  static std::vector<std::string> asDesktopUser(const std::vector<std::string>& command,
                                                const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv;
    const passwd* me = ::getpwuid(::geteuid());
    const std::string user = environment.at("ORVO_DESKTOP_USER");
    if (!me || user != me->pw_name) {
      argv = {"setpriv", "--reuid=" + user, "--regid=" + user, "--init-groups", "--"};
    }
    argv.push_back("env");
    for (const auto& [name, value] : environment) argv.push_back(name + "=" + value);
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
  }

  // The host on the wlroots backend (unless `backend` is empty: then it chooses), remote
  // control allowed.
  void startHost(const std::string& backend = "wlroots") {
    std::vector<std::string> extra = {"ORVO_BIND_ADDRESS=127.0.0.1"};
    if (!backend.empty()) extra.push_back("ORVO_BACKEND=" + backend);
    host = std::make_unique<ChildProcess>(asDesktopUser({hostPath, "--headless"}, extra));
    ASSERT_TRUE(waitUntil([&] { return ctl({"status"}).exitCode == 0; }, 20s)) << host->output();
    ASSERT_EQ(ctl({"allow-control", "on"}).exitCode, 0) << host->output();
    ASSERT_TRUE(waitUntil([&] { return ctl({"status"}).output.find("Remote control: on\n") != std::string::npos; }))
        << ctl({"status"}).output << host->output();
  }
  void stopHost() {
    if (!host) return;
    ::kill(host->pid(), SIGTERM);
    waitUntil([&] { return host->exitStatus().has_value(); });
    host.reset();
  }
  Outcome ctl(const std::vector<std::string>& args, std::chrono::milliseconds timeout = 30s) const {
    std::vector<std::string> command = {hostPath, "ctl"};
    command.insert(command.end(), args.begin(), args.end());
    return runToEnd(asDesktopUser(command), timeout);
  }
  Outcome client(std::vector<std::string> args) {
    if (!paired) {
      const Outcome token = ctl({"token"});
      const Outcome pairing = runToEnd(clientCommand({"pair", "--token", token.output}));
      EXPECT_EQ(pairing.exitCode, 0) << pairing.output;
      paired = true;
    }
    std::smatch port;
    const std::string status = ctl({"status"}).output;
    if (std::regex_search(status, port, std::regex("session port ([0-9]+)"))) {
      args.insert(args.end(), {"--host", "127.0.0.1:" + port[1].str()});
    }
    return runToEnd(clientCommand(args));
  }
  std::vector<std::string> clientCommand(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"env", "XDG_CONFIG_HOME=" + home.file("client-config"),
                                     "XDG_DATA_HOME=" + home.file("client-data"), ORVO_CLIENT_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  // The listed windows (lines "ID\tSIZE\tAPP\tTITLE...").
  std::vector<Listed> windows() {
    std::vector<Listed> list;
    std::istringstream lines(client({"windows"}).output);
    for (std::string line; std::getline(lines, line);) {
      std::smatch match;
      if (std::regex_search(line, match, std::regex("^([0-9]+)\t([0-9]+x[0-9]+)\t[^\t]*\t([^\t]*)"))) {
        list.push_back({static_cast<std::uint32_t>(std::stoul(match[1])), match[2], match[3]});
      }
    }
    return list;
  }
  std::optional<Listed> listed(const std::string& title) {
    for (const auto& window : windows()) {
      if (window.title == title) return window;
    }
    return std::nullopt;
  }
  std::string log() { return host ? host->output() : std::string(); }

  static inline std::string unavailable;
  static inline std::unique_ptr<ChildProcess> desktop;
  static inline std::map<std::string, std::string> environment;
  static inline std::string hostPath;  // orvo-host, where the desktop's user can run it
  TempDir home;
  std::unique_ptr<ChildProcess> host;
  std::set<std::string> opened;  // titles of the test's windows still open
  bool paired = false;
};

TEST_F(SwayDesktop, ListsEachWindowWithItsClientAreaUnderTheDesktopsName) {
  struct Case {
    std::string title;
    int width, height, x, y;
  };
  const std::vector<Case> cases = {{"Alpha", 320, 240, 100, 100}, {"Beta", 400, 300, 600, 200}};
  for (const auto& c : cases) openWindow(c.title, c.width, c.height, c.x, c.y);
  startHost();
  EXPECT_THAT(ctl({"status"}).output, HasSubstr("\nDesktop: Wayland (wlroots)\n"));

  // The client area: what the window drew, without sway's title bar and border.
  ASSERT_TRUE(waitUntil([&] { return listed("Alpha") && listed("Beta"); }, 20s)) << client({"windows"}).output << log();
  for (const auto& c : cases) {
    EXPECT_EQ(listed(c.title)->size, std::to_string(c.width) + "x" + std::to_string(c.height)) << c.title;
  }
}

TEST_F(SwayDesktop, IsChosenOnItsOwnOnASwayDisplay) {
  startHost("");
  EXPECT_THAT(ctl({"status"}).output, HasSubstr("\nDesktop: Wayland (wlroots)\n")) << log();
}

TEST_F(SwayDesktop, StreamsEachWindowsOwnPixels) {
  struct Case {
    std::string title;
    int width, height, x, y;
  };
  const std::vector<Case> cases = {{"Gamma", 320, 240, 60, 80}, {"Delta", 200, 160, 700, 300}};
  for (const auto& c : cases) openWindow(c.title, c.width, c.height, c.x, c.y);
  startHost();
  ASSERT_TRUE(waitUntil([&] { return listed("Gamma") && listed("Delta"); }, 20s)) << log();

  const std::string frames = home.file("frames");
  for (const auto& c : cases) {
    const auto id = std::to_string(listed(c.title)->id);
    const Outcome streamed = client({"stream", "--window", id, "--frames", "3", "--out", frames});
    ASSERT_EQ(streamed.exitCode, 0) << streamed.output << log();
    const auto frame = decodeJpegFile(frames + "/window-" + id + "-3.jpg");
    ASSERT_TRUE(frame) << c.title;
    ASSERT_EQ(frame->width, c.width) << c.title;
    ASSERT_EQ(frame->height, c.height) << c.title;
    // The quadrants' centres, and their corners a pixel in: a frame taken a title bar or a
    // border off shows sway's decoration or the background there.
    const auto centres = frame->quadrantCentres();
    const int right = c.width - 2;
    const int bottom = c.height - 2;
    const std::uint32_t corners[4] = {frame->at(1, 1), frame->at(right, 1), frame->at(1, bottom),
                                      frame->at(right, bottom)};
    for (int q = 0; q < 4; ++q) {
      EXPECT_TRUE(near(centres[q], kQuadrants[q])) << c.title << " centre " << q << std::hex << " " << centres[q];
      EXPECT_TRUE(near(corners[q], kQuadrants[q])) << c.title << " corner " << q << std::hex << " " << corners[q];
    }
  }
}

TEST_F(SwayDesktop, AStillWindowIsAnsweredFromItsKeptFrameABusyOneWithNewPictures) {
  openWindow("Still", 320, 240, 60, 80);
  openWindow("Busy", 320, 240, 600, 80, true);
  startHost();
  ASSERT_TRUE(waitUntil([&] { return listed("Still") && listed("Busy"); }, 20s)) << log();

  // A still window's requests are held until it draws or 100 ms pass, then its kept frame
  // goes again, byte for byte: 20 frames take about 2 s and repeat. A window that draws
  // every frame is never held, and each frame is a new picture.
  constexpr int kFrames = 20;
  for (const std::string title : {"Still", "Busy"}) {
    const Outcome streamed =
        client({"stream", "--window", std::to_string(listed(title)->id), "--frames", std::to_string(kFrames)});
    ASSERT_EQ(streamed.exitCode, 0) << streamed.output << log();
    const auto fps = field(streamed.output, "fps");
    const auto repeats = field(streamed.output, "repeats");
    ASSERT_TRUE(fps && repeats) << streamed.output;
    if (title == "Still") {
      EXPECT_EQ(*repeats, kFrames - 1) << streamed.output;
      EXPECT_LE(*fps, 12) << streamed.output;
    } else {
      EXPECT_LE(*repeats, kFrames / 4) << streamed.output;
    }
  }
}

TEST_F(SwayDesktop, TypedTextAndEditingKeysArriveExactlyInTheFocusedWindow) {
  const std::string typedLog = openWindow("Epsilon", 320, 240, 60, 80);
  const std::string otherLog = openWindow("Zeta", 320, 240, 600, 80);
  startHost();
  ASSERT_EQ(tell("focus Epsilon", {"focused", "error:"}), "focused") << desktop->output();

  // Latin with letters the "us" layout lacks, Cyrillic and CJK, then every editing key
  // the client offers.
  const std::string text = "Grüße Привет 你好";
  const Outcome typed = client({"type", text});
  ASSERT_EQ(typed.exitCode, 0) << typed.output << log();
  std::string expected = text;
  const std::vector<std::pair<std::string, std::string>> keys = {
      {"backspace", "BackSpace"}, {"enter", "Return"},    {"leftArrow", "Left"}, {"rightArrow", "Right"},
      {"upArrow", "Up"},          {"downArrow", "Down"}, {"escape", "Escape"}};
  for (const auto& [command, keysym] : keys) {
    const Outcome key = client({"key", command});
    ASSERT_EQ(key.exitCode, 0) << command << ": " << key.output << log();
    expected += "<" + keysym + ">";
  }
  EXPECT_TRUE(waitUntil([&] { return typedInto(readFile(typedLog)) == expected; }))
      << "expected " << expected << "\nthe window's log:\n" << readFile(typedLog) << log();
  EXPECT_EQ(typedInto(readFile(otherLog)), "") << readFile(otherLog);
}

TEST_F(SwayDesktop, AClickFocusesTheClickedWindowAtThatPoint) {
  const std::map<std::string, std::string> logs = {{"Eta", openWindow("Eta", 320, 240, 60, 80)},
                                                   {"Theta", openWindow("Theta", 400, 300, 600, 200)}};
  startHost();
  ASSERT_TRUE(waitUntil([&] { return listed("Eta") && listed("Theta"); }, 20s)) << log();

  // Theta, opened last, has the focus: Eta first, then back to Theta. The point is in the
  // window's coordinates (its client area's), as GTK reports it.
  struct Case {
    std::string title, other;
    double x, y;  // fractions of the window
    double wantX, wantY;
  };
  const std::vector<Case> cases = {{"Eta", "Theta", 0.25, 0.75, 80, 180}, {"Theta", "Eta", 0.5, 0.1, 200, 30}};
  for (const auto& c : cases) {
    const auto mark = readFile(logs.at(c.title)).size();
    const auto otherMark = readFile(logs.at(c.other)).size();
    const Outcome click = client({"click", "--window", std::to_string(listed(c.title)->id), "--x",
                                  std::to_string(c.x), "--y", std::to_string(c.y)});
    ASSERT_EQ(click.exitCode, 0) << click.output << log();
    std::string clicked;
    ASSERT_TRUE(waitUntil([&] {
      const std::string after = readFile(logs.at(c.title)).substr(mark);
      std::smatch line;
      if (std::regex_search(after, line, std::regex("click 1 [0-9.]+ [0-9.]+\n"))) clicked = line[0];
      return !clicked.empty() && after.find("active 1\n") != std::string::npos;
    })) << c.title << "'s log after the click:\n" << readFile(logs.at(c.title)).substr(mark) << log();
    double x = 0;
    double y = 0;
    ASSERT_EQ(std::sscanf(clicked.c_str(), "click 1 %lf %lf", &x, &y), 2) << clicked;
    EXPECT_NEAR(x, c.wantX, 1.0) << clicked;
    EXPECT_NEAR(y, c.wantY, 1.0) << clicked;
    EXPECT_TRUE(waitUntil([&] { return readFile(logs.at(c.other)).substr(otherMark).find("active 0\n") != std::string::npos; }))
        << c.other << " kept the focus:\n" << readFile(logs.at(c.other));
  }
}

TEST_F(SwayDesktop, AClosedWindowLeavesTheList) {
  openWindow("Iota", 320, 240, 60, 80);
  openWindow("Kappa", 320, 240, 600, 80);
  startHost();
  ASSERT_TRUE(waitUntil([&] { return listed("Iota") && listed("Kappa"); }, 20s)) << log();
  const auto kept = listed("Kappa")->id;

  closeWindow("Iota");
  ASSERT_TRUE(waitUntil([&] { return !listed("Iota"); }, 20s)) << client({"windows"}).output << log();
  const auto still = listed("Kappa");
  ASSERT_TRUE(still) << client({"windows"}).output;
  EXPECT_EQ(still->id, kept);
}

}  // namespace
}  // namespace orvo::testing
