#include "installer/caller_page.h"

#include <memory>

CallerPage caller_page(const appshell::Window& window) {
  const uint64_t page = window.page();
  std::weak_ptr<appshell::WindowState> state = window.state();
  return CallerPage{page, [state, page] {
                      appshell::Window w(state.lock());
                      return w.alive() && w.page() == page;
                    }};
}
