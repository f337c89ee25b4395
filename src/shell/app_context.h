// The application context, assembled from the configuration compiled into
// the binary (config/, desktop-icons/, dist-stub/).
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "appshell/app.h"

// The local files the shell serves: the placeholder page as "/index.html".
std::map<std::string, std::string> embedded_assets();

// Builds the context around `assets`. A version that is not a semantic
// version, or a permission table that does not build, is a fatal fault.
appshell::Context build_app_context(std::map<std::string, std::string> assets);

struct SemanticVersion {
  int major = 0, minor = 0, patch = 0;
  std::string pre_release, build;  // without the "-" and "+"
};

// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]" (no leading zeros, no "v").
std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);
