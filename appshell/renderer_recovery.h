// What a window does when its web process dies without being asked to (a
// crash, or WebKit's memory limit): it loads its page again; when the
// process keeps dying, it gives up and shows a plain local page that says so.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace appshell {

class RendererRecovery {
 public:
  // This many deaths within kWithinMicroseconds end the reloading.
  static constexpr std::size_t kDeathsToGiveUp = 3;
  static constexpr std::int64_t kWithinMicroseconds = 60'000'000;
  // The address the local page is shown under: it has no origin of its own
  // that a grant could match, and it is no page of the program's.
  static constexpr std::string_view kGaveUpAddress = "about:blank";

  struct Step {
    enum class Kind {
      Reload,         // load `address`
      GiveUp,         // show the local page
      ShowLocalPage,  // the local page's own process died: show it again
      Stay,           // it died before the local page even showed: do nothing more
    } kind = Kind::Stay;
    std::string address;
  };

  // `first`: the address the window opened first. `first_stand_in`: what a
  // reload loads when the page to reload is that first load (empty: the
  // first address itself), for a first address that works only once.
  RendererRecovery(std::string first, std::string first_stand_in);

  // A page load committed with this address.
  void committed(std::string_view address);
  // The web process died at `now` (a monotonic clock in microseconds).
  Step died(std::int64_t now);

 private:
  enum class Shows { Pages, LocalPageLoading, LocalPage };

  std::string first_;
  std::string first_stand_in_;
  std::optional<std::string> last_;  // the last committed page, once one has committed
  bool last_is_first_load_ = true;
  std::deque<std::int64_t> deaths_;  // within the last kWithin
  Shows shows_ = Shows::Pages;
};

// The local page: a title and what happened, as HTML text.
std::string gave_up_page(std::string_view title);

}  // namespace appshell
