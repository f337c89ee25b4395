#include "shell/window_part.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "appshell/app.h"
#include "appshell/unicode.h"
#include "shell/context_thread.h"
#include "shell/dispatcher.h"
#include "shell/setup.h"
#include "shell/start_address.h"
#include "shell/title.h"

void run_window_part(int argc, char** argv) {
  // Before anything else of the window part, on a thread of its own.
  appshell::Context context = context_on_own_thread();

  // An argument that is not UTF-8 text cannot be a panel address.
  std::optional<std::string_view> first;
  if (argc > 1 && argv[1] != nullptr && text::valid_utf8(argv[1])) first = argv[1];
  std::string start = choose_start_address(first);

  SetupCapture capture{window_title_for_locale(), std::move(start)};

  appshell::Builder builder;
  builder.invoke_handler(invoke_handler);
  builder.setup([capture = std::move(capture)](appshell::App& app) mutable {
    return setup_app(app, std::move(capture));
  });
  auto app = builder.build(std::move(context));
  if (!app) appshell::fatal("error while running vesko desktop shell", app.error());
  appshell::run(std::move(*app));
}
