#include <gtest/gtest.h>

#include <algorithm>

#include "shell/app_context.h"
#include "config/constants.h"

namespace {

class AppContext : public testing::Test {
 protected:
  static void SetUpTestSuite() { ctx_ = new appshell::Context(build_app_context(embedded_assets())); }
  static void TearDownTestSuite() {
    delete ctx_;
    ctx_ = nullptr;
  }
  static inline appshell::Context* ctx_ = nullptr;
};

TEST_F(AppContext, Identity) {
  EXPECT_EQ(ctx_->product_name, "Vesko-sleep");
  EXPECT_EQ(ctx_->version, "1.0.0");
  EXPECT_EQ(ctx_->identifier, "io.vesko.desktop.sleep");
  EXPECT_TRUE(ctx_->global_script_interface);
}

TEST_F(AppContext, PackageRecord) {
  const auto& p = ctx_->package;
  EXPECT_EQ(p.name, ctx_->product_name);
  EXPECT_EQ(p.major, 1);
  EXPECT_EQ(p.minor, 0);
  EXPECT_EQ(p.patch, 0);
  EXPECT_EQ(p.pre_release, "");
  EXPECT_EQ(p.build, "");
  EXPECT_EQ(p.authors, "Vesko");
  EXPECT_EQ(p.description, "Vesko desktop standalone \xE2\x80\x94 sleep");
  EXPECT_EQ(p.description.size(), 34u);
  EXPECT_EQ(p.package_name, "vesko_sleep");
}

TEST_F(AppContext, PlaceholderPageIsTheOnlyAsset) {
  ASSERT_EQ(ctx_->assets.size(), 1u);
  ASSERT_TRUE(ctx_->assets.contains("/index.html"));
  const std::string& page = ctx_->assets.at("/index.html");
  EXPECT_TRUE(page.starts_with("<!doctype html>\n<!--\n"));
  EXPECT_TRUE(page.ends_with("-->\n<html><body></body></html>\n"));
  EXPECT_EQ(std::count(page.begin(), page.end(), '\n'), 9);  // doctype, seven comment lines, the document
  // Nothing runs or shows: after the one comment comes only the empty document.
  EXPECT_EQ(page.substr(page.find("-->")), "-->\n<html><body></body></html>\n");
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("-->"), page.rfind("-->"));  // one comment
}

TEST_F(AppContext, TheAssetTableIsTakenOver) {
  auto ctx = build_app_context({{"/other.html", "x"}});
  ASSERT_EQ(ctx.assets.size(), 1u);
  EXPECT_EQ(ctx.assets.at("/other.html"), "x");
}

TEST_F(AppContext, WindowIcon) {
  ASSERT_EQ(ctx_->icon_width, 32);
  ASSERT_EQ(ctx_->icon_height, 32);
  ASSERT_EQ(ctx_->icon_rgba.size(), 4096u);
  size_t clear = 0;
  for (size_t i = 3; i < ctx_->icon_rgba.size(); i += 4) clear += ctx_->icon_rgba[i] == 0;
  // About two thirds of the pixels are fully transparent.
  EXPECT_GT(clear, 1024u * 55 / 100);
  EXPECT_LT(clear, 1024u * 75 / 100);
}

TEST_F(AppContext, PermissionTablesAreBuilt) {
  EXPECT_EQ(ctx_->acl.granted().size(), 118u);
  EXPECT_EQ(ctx_->acl.permission_count("__app__"), 52u);
  const std::string panel(vesko::kPanelUrl);
  EXPECT_TRUE(ctx_->acl.allowed("vesko_app_ready", "main", appshell::Origin{false, panel}));
  EXPECT_TRUE(ctx_->acl.allowed("tts_available", "main", appshell::Origin{true, ""}));
  EXPECT_FALSE(ctx_->acl.allowed("tts_available", "vesko-game", appshell::Origin{false, panel}));
}

}  // namespace
