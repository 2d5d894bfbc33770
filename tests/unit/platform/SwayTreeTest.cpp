#include <gtest/gtest.h>

#include "platform/linux/wayland/wlroots/SwayIpc.h"
#include "platform/linux/wayland/wlroots/WlrootsToplevels.h"

namespace orvo::platform::wlroots {
namespace {

// A get_tree reply as sway 1.7 gives it, cut to what the host reads: one output with a
// workspace holding a tiled terminal (its title bar, 25 px, above `rect`; 2 px borders), a
// split container with two views (one an Xwayland window), and a floating view on a
// hidden workspace.
constexpr const char* kTree = R"({
  "id": 1, "type": "root", "name": "root", "rect": {"x": 0, "y": 0, "width": 1280, "height": 800},
  "nodes": [
    {"id": 2, "type": "output", "name": "__i3", "nodes": [], "floating_nodes": []},
    {"id": 3, "type": "output", "name": "HEADLESS-1", "rect": {"x": 0, "y": 0, "width": 1280, "height": 800},
     "nodes": [
      {"id": 4, "type": "workspace", "name": "1", "visible": true, "floating_nodes": [], "nodes": [
        {"id": 5, "type": "con", "name": "Term", "app_id": "foot", "pid": 100, "shell": "xdg_shell",
         "focused": false, "visible": true,
         "rect": {"x": 0, "y": 25, "width": 640, "height": 775},
         "window_rect": {"x": 2, "y": 0, "width": 636, "height": 773},
         "deco_rect": {"x": 0, "y": 0, "width": 640, "height": 25}, "nodes": [], "floating_nodes": []},
        {"id": 6, "type": "con", "name": null, "layout": "splitv", "rect": {"x": 640, "y": 0, "width": 640, "height": 800},
         "nodes": [
          {"id": 7, "type": "con", "name": "Notes", "app_id": "gedit", "pid": 200, "shell": "xdg_shell",
           "focused": true, "visible": true,
           "rect": {"x": 640, "y": 25, "width": 640, "height": 375},
           "window_rect": {"x": 0, "y": 0, "width": 640, "height": 375},
           "deco_rect": {"x": 0, "y": 0, "width": 640, "height": 25}, "nodes": [], "floating_nodes": []},
          {"id": 8, "type": "con", "name": "xclock", "app_id": null, "pid": 300, "shell": "xwayland",
           "window_properties": {"class": "XClock"}, "focused": false, "visible": true,
           "rect": {"x": 640, "y": 400, "width": 640, "height": 400},
           "window_rect": {"x": 0, "y": 0, "width": 640, "height": 400}, "nodes": [], "floating_nodes": []}
         ], "floating_nodes": []}
      ]},
      {"id": 9, "type": "workspace", "name": "2", "visible": false, "nodes": [], "floating_nodes": [
        {"id": 10, "type": "floating_con", "name": "Term", "app_id": "foot", "pid": 101, "shell": "xdg_shell",
         "focused": false, "visible": false,
         "rect": {"x": 100, "y": 100, "width": 300, "height": 200},
         "window_rect": {"x": 0, "y": 0, "width": 300, "height": 200}, "nodes": [], "floating_nodes": []}
      ]}
    ]}
  ]
})";

TEST(SwayTreeTest, ViewsCarryTheirSurfaceAndContainerRectanglesFocusedFirst) {
  const auto tree = json::parse(kTree);
  ASSERT_TRUE(tree);
  const auto views = SwayIpc::parseTree(*tree);
  ASSERT_EQ(views.size(), 4u);
  // The focused view leads; the others keep the tree's order. Split containers are no views.
  EXPECT_EQ(views[0].id, 7);
  EXPECT_EQ(views[1].id, 5);
  EXPECT_EQ(views[2].id, 8);
  EXPECT_EQ(views[3].id, 10);

  EXPECT_EQ(views[1].appId, "foot");
  EXPECT_EQ(views[1].pid, 100);
  EXPECT_EQ(views[1].frame, (Rect{0, 0, 640, 800}));     // title bar included
  EXPECT_EQ(views[1].content, (Rect{2, 25, 636, 773}));  // below the title bar, inside the borders
  EXPECT_EQ(views[0].frame, (Rect{640, 0, 640, 400}));
  EXPECT_EQ(views[0].content, (Rect{640, 25, 640, 375}));
  EXPECT_EQ(views[2].frame, views[2].content);  // no title bar, no borders
  EXPECT_EQ(views[1].output, "HEADLESS-1");
  EXPECT_EQ(views[2].appId, "XClock");  // an Xwayland window's class stands in for its app id
  EXPECT_FALSE(views[3].visible);
}

TEST(SwayTreeTest, MalformedRepliesGiveWhatCanBeRead) {
  for (const char* text : {"[]", "{}", R"({"nodes": 5})", R"({"nodes": [{"type": "con", "shell": "xdg_shell"}]})",
                           R"({"nodes": [{"type": "con", "shell": "xdg_shell", "rect": "x", "pid": "1"}]})"}) {
    const auto tree = json::parse(text);
    ASSERT_TRUE(tree) << text;
    for (const auto& view : SwayIpc::parseTree(*tree)) {
      EXPECT_EQ(view.frame, Rect{}) << text;
      EXPECT_FALSE(view.pid) << text;
    }
  }
  const auto outputs = json::parse(R"([{"name": "A", "active": true, "rect": {"x": 0, "y": 0, "width": 10, "height": 5}},
                                      {"name": "B", "active": false}, 7])");
  ASSERT_TRUE(outputs);
  const auto list = SwayIpc::parseOutputs(*outputs);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "A");
  EXPECT_EQ(list[0].rect, (Rect{0, 0, 10, 5}));
}

TEST(SwayTreeTest, ListedWindowsFindTheirViewsByAppIdAndTitleInTheOrderMade) {
  const auto views = SwayIpc::parseTree(*json::parse(kTree));
  const std::vector<Toplevel> toplevels = {
      {1, "Notes", "gedit", true, false},
      {2, "Term", "foot", false, false},   // made first of the two terminals: container 5
      {3, "Term", "foot", false, false},   // container 10
      {4, "Gone", "foot", false, false},   // no view of that title
      {5, "xclock", "XClock", false, false},
  };
  const auto matched = matchViews(toplevels, views);
  ASSERT_EQ(matched.size(), toplevels.size());
  ASSERT_TRUE(matched[0] && matched[1] && matched[2] && matched[4]);
  EXPECT_EQ(matched[0]->id, 7);
  EXPECT_EQ(matched[1]->id, 5);
  EXPECT_EQ(matched[2]->id, 10);
  EXPECT_FALSE(matched[3]);
  EXPECT_EQ(matched[4]->id, 8);
}

}  // namespace
}  // namespace orvo::platform::wlroots
