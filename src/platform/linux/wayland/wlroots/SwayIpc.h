#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Json.h"
#include "platform/Geometry.h"

namespace orvo::platform::wlroots {

// A window as sway's tree shows it, in the layout's global coordinates.
struct SwayView {
  std::int64_t id = 0;
  std::string appId;  // app_id, or the X11 class of an Xwayland window
  std::string title;
  std::optional<std::int32_t> pid;
  Rect frame;    // the whole container: title bar and borders included
  Rect content;  // the window's own surface
  bool focused = false;
  bool visible = false;
  std::string output;
};

struct SwayOutput {
  std::string name;
  Rect rect;
};

// Where sway keeps its windows and outputs, asked over its IPC socket ($SWAYSOCK). Each
// question opens a connection of its own, so any thread may ask; a sway that does not
// answer within a second gives nothing.
class SwayIpc {
 public:
  explicit SwayIpc(std::string socketPath) : socketPath_(std::move(socketPath)) {}
  // $SWAYSOCK, when set.
  static std::optional<std::string> socketFromEnvironment();

  // The windows, the focused one first and the others in the tree's order.
  std::optional<std::vector<SwayView>> views(std::string* error = nullptr) const;
  std::optional<std::vector<SwayOutput>> outputs(std::string* error = nullptr) const;

  // The windows of a get_tree reply.
  static std::vector<SwayView> parseTree(const json::Value& tree);
  static std::vector<SwayOutput> parseOutputs(const json::Value& outputs);

 private:
  std::optional<json::Value> ask(std::uint32_t type, std::string* error) const;

  std::string socketPath_;
};

}  // namespace orvo::platform::wlroots
