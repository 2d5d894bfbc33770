#include "platform/linux/wayland/wlroots/SwayIpc.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/linux/dbus/SdBusHandles.h"

namespace orvo::platform::wlroots {
namespace {

constexpr char kMagic[] = "i3-ipc";
constexpr std::size_t kMagicLength = 6;
constexpr std::size_t kHeaderLength = kMagicLength + 8;
constexpr std::uint32_t kGetOutputs = 3;
constexpr std::uint32_t kGetTree = 4;
// A reply larger than this is not sway's (a tree of a few hundred windows is ~1 MiB).
constexpr std::uint32_t kMaxReply = 64u << 20;

bool sendAll(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t sent = ::send(fd, data, length, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    length -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool receiveAll(int fd, char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t got = ::recv(fd, data, length, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    data += got;
    length -= static_cast<std::size_t>(got);
  }
  return true;
}

Rect rectOf(const json::Value& node, const char* key) {
  const auto it = node.find(key);
  if (it == node.end() || !it->is_object()) return {};
  auto number = [&](const char* name) {
    const auto field = it->find(name);
    return field != it->end() && field->is_number() ? field->get<double>() : 0.0;
  };
  return Rect{number("x"), number("y"), number("width"), number("height")};
}

std::string stringOf(const json::Value& node, const char* key) {
  const auto it = node.find(key);
  return it != node.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool isView(const json::Value& node) {
  const std::string type = stringOf(node, "type");
  if (type != "con" && type != "floating_con") return false;
  // A view has a shell; a container of other containers has none.
  const auto shell = node.find("shell");
  return shell != node.end() && shell->is_string();
}

void collect(const json::Value& node, const std::string& output, std::vector<SwayView>& views, int depth) {
  if (depth > 64 || !node.is_object()) return;
  const std::string here = stringOf(node, "type") == "output" ? stringOf(node, "name") : output;
  if (isView(node)) {
    SwayView view;
    if (const auto id = node.find("id"); id != node.end() && id->is_number_integer()) view.id = id->get<std::int64_t>();
    view.title = stringOf(node, "name");
    view.appId = stringOf(node, "app_id");
    if (view.appId.empty()) {
      if (const auto properties = node.find("window_properties"); properties != node.end() && properties->is_object()) {
        view.appId = stringOf(*properties, "class");
      }
    }
    if (const auto pid = node.find("pid"); pid != node.end() && pid->is_number_integer()) {
      view.pid = pid->get<std::int32_t>();
    }
    // `rect` is the container below its title bar (borders included), `window_rect` the
    // surface within it, `deco_rect` the title bar above it (placed relative to the parent,
    // so only its height is read).
    const Rect container = rectOf(node, "rect");
    const Rect inner = rectOf(node, "window_rect");
    const Rect title = rectOf(node, "deco_rect");
    view.content = Rect{container.x + inner.x, container.y + inner.y, inner.width, inner.height};
    view.frame = Rect{container.x, container.y - title.height, container.width, container.height + title.height};
    if (const auto focused = node.find("focused"); focused != node.end() && focused->is_boolean()) {
      view.focused = focused->get<bool>();
    }
    if (const auto visible = node.find("visible"); visible != node.end() && visible->is_boolean()) {
      view.visible = visible->get<bool>();
    }
    view.output = here;
    views.push_back(std::move(view));
  }
  for (const char* children : {"nodes", "floating_nodes"}) {
    const auto it = node.find(children);
    if (it == node.end() || !it->is_array()) continue;
    for (const auto& child : *it) collect(child, here, views, depth + 1);
  }
}

}  // namespace

std::optional<std::string> SwayIpc::socketFromEnvironment() {
  const char* path = std::getenv("SWAYSOCK");
  if (!path || !*path) return std::nullopt;
  return std::string(path);
}

std::optional<json::Value> SwayIpc::ask(std::uint32_t type, std::string* error) const {
  auto fail = [&](const std::string& why) -> std::optional<json::Value> {
    if (error) *error = why;
    return std::nullopt;
  };
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath_.size() >= sizeof(address.sun_path)) return fail("the sway socket's path is too long");
  std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
  const dbus::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return fail(std::string("socket: ") + std::strerror(errno));
  const timeval timeout{1, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return fail("cannot reach sway at " + socketPath_ + ": " + std::strerror(errno));
  }
  char header[kHeaderLength];
  std::memcpy(header, kMagic, kMagicLength);
  const std::uint32_t length = 0;
  std::memcpy(header + kMagicLength, &length, 4);  // sway's byte order is the host's
  std::memcpy(header + kMagicLength + 4, &type, 4);
  if (!sendAll(fd.get(), header, sizeof header)) return fail("sway closed its socket");
  if (!receiveAll(fd.get(), header, sizeof header) || std::memcmp(header, kMagic, kMagicLength) != 0) {
    return fail("sway did not answer");
  }
  std::uint32_t replyLength = 0;
  std::memcpy(&replyLength, header + kMagicLength, 4);
  if (replyLength > kMaxReply) return fail("sway's answer is too large");
  std::string reply(replyLength, '\0');
  if (!receiveAll(fd.get(), reply.data(), reply.size())) return fail("sway's answer was cut short");
  std::string why;
  auto value = json::parse(reply, &why);
  if (!value) return fail("sway's answer is not JSON: " + why);
  return value;
}

std::optional<std::vector<SwayView>> SwayIpc::views(std::string* error) const {
  const auto tree = ask(kGetTree, error);
  if (!tree) return std::nullopt;
  return parseTree(*tree);
}

std::optional<std::vector<SwayOutput>> SwayIpc::outputs(std::string* error) const {
  const auto outputs = ask(kGetOutputs, error);
  if (!outputs) return std::nullopt;
  return parseOutputs(*outputs);
}

std::vector<SwayView> SwayIpc::parseTree(const json::Value& tree) {
  std::vector<SwayView> views;
  collect(tree, {}, views, 0);
  std::stable_partition(views.begin(), views.end(), [](const SwayView& view) { return view.focused; });
  return views;
}

std::vector<SwayOutput> SwayIpc::parseOutputs(const json::Value& outputs) {
  std::vector<SwayOutput> list;
  if (!outputs.is_array()) return list;
  for (const auto& output : outputs) {
    if (!output.is_object()) continue;
    const auto active = output.find("active");
    if (active != output.end() && active->is_boolean() && !active->get<bool>()) continue;
    list.push_back({stringOf(output, "name"), rectOf(output, "rect")});
  }
  return list;
}

}  // namespace orvo::platform::wlroots
