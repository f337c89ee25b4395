#include "shell/init_script.h"

#include "common/page_script.h"
#include "common/script_literal.h"

std::string main_init_script(std::string_view start_url, std::string_view lang) {
  std::string script = "window.__QX_PANEL_URL=";
  script += quoted_literal(start_url);
  script += ";\nwindow.__QX_BOOT_LANG=";
  script += quoted_literal(lang);
  script += ";\n";
  script += page_script();
  return script;
}
