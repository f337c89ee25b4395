// The reload-or-give-up rules of a window whose web process died.
#include <gtest/gtest.h>

#include "appshell/renderer_recovery.h"

namespace appshell {
namespace {

using Kind = RendererRecovery::Step::Kind;
// Times are in microseconds; the tests pass them in, so no real clock is involved.
constexpr std::int64_t kSecond = 1'000'000;

// The address from the latest commit wins, query included.
TEST(RendererRecovery, ReloadsTheLastCommittedPage) {
  RendererRecovery r("https://a.test/start", "");
  r.committed("https://a.test/start");
  r.committed("https://a.test/next?x=1");
  auto step = r.died(0);
  EXPECT_EQ(step.kind, Kind::Reload);
  EXPECT_EQ(step.address, "https://a.test/next?x=1");
}

TEST(RendererRecovery, TheFirstLoadIsReplacedByItsStandIn) {
  // Before anything committed, after the first load (redirects included),
  // and after the stand-in itself was loaded again.
  RendererRecovery before("https://a.test/once?ticket=t", "https://a.test/start");
  EXPECT_EQ(before.died(0).address, "https://a.test/start");

  RendererRecovery first("https://a.test/once?ticket=t", "https://a.test/start");
  first.committed("https://a.test/once?ticket=t");
  EXPECT_EQ(first.died(0).address, "https://a.test/start");

  RendererRecovery redirected("https://a.test/once?ticket=t", "https://a.test/start");
  redirected.committed("https://a.test/landed");
  EXPECT_EQ(redirected.died(0).address, "https://a.test/start");

  RendererRecovery later("https://a.test/once?ticket=t", "https://a.test/start");
  later.committed("https://a.test/once?ticket=t");
  later.committed("https://a.test/start");
  later.committed("https://a.test/other");
  EXPECT_EQ(later.died(0).address, "https://a.test/other");
}

// Nothing has committed yet, so the address from the constructor is the only one there is to load.
TEST(RendererRecovery, WithoutStandInTheFirstAddressIsLoadedAgain) {
  RendererRecovery r("veskoapp://localhost/index.html", "");
  EXPECT_EQ(r.died(0).address, "veskoapp://localhost/index.html");
}

// Deaths at 0 s, 30 s and one microsecond before 60 s all fall inside one minute. Commits between
// them do not reset the count.
TEST(RendererRecovery, TheThirdDeathWithinAMinuteGivesUp) {
  RendererRecovery r("https://a.test/", "");
  r.committed("https://a.test/");
  EXPECT_EQ(r.died(0).kind, Kind::Reload);
  r.committed("https://a.test/");
  EXPECT_EQ(r.died(30 * kSecond).kind, Kind::Reload);
  r.committed("https://a.test/");
  EXPECT_EQ(r.died(60 * kSecond - 1).kind, Kind::GiveUp);
}

// Deaths come every 30 s. At 60 s the one at 0 s is exactly a minute old and no longer counts, so
// no more than two are ever in the window. Together with the test above this fixes the limit at
// the microsecond.
TEST(RendererRecovery, DeathsAMinuteApartKeepReloading) {
  RendererRecovery r("https://a.test/", "");
  for (int i = 0; i < 10; ++i) {
    r.committed("https://a.test/");
    EXPECT_EQ(r.died(i * 30 * kSecond).kind, Kind::Reload) << i;
  }
}

TEST(RendererRecovery, TheLocalPageIsShownAgainOnlyOnceItShowed) {
  RendererRecovery r("https://a.test/", "");
  // Deaths at 0, 1 and 2 microseconds; the third makes it give up.
  for (int i = 0; i < 3; ++i) r.died(i);
  r.committed(RendererRecovery::kGaveUpAddress);
  EXPECT_EQ(r.died(10).kind, Kind::ShowLocalPage);
  // Its process died before the page committed: no loop of new processes.
  EXPECT_EQ(r.died(11).kind, Kind::Stay);
  EXPECT_EQ(r.died(12).kind, Kind::Stay);
}

// Giving up is not final. A commit of any ordinary page after the local one puts that page under
// recovery, and by 100 s the three early deaths are more than a minute old.
TEST(RendererRecovery, ANewPageAfterGivingUpIsRecoveredAgain) {
  RendererRecovery r("https://a.test/", "");
  r.committed("https://a.test/");
  for (int i = 0; i < 3; ++i) r.died(i);
  r.committed(RendererRecovery::kGaveUpAddress);
  r.committed("https://a.test/again");  // navigated elsewhere by the program
  auto step = r.died(100 * kSecond);
  EXPECT_EQ(step.kind, Kind::Reload);
  EXPECT_EQ(step.address, "https://a.test/again");
}

// The title is put into markup, so angle brackets, ampersands and both kinds of quotes have to
// arrive as entities. The first check alone would also pass if the title were left out, hence the
// second.
TEST(GaveUpPage, TheTitleIsEncodedForHtml) {
  std::string page = gave_up_page("<script>alert('x')</script> & \"q\"");
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;q&quot;"), std::string::npos);
}

}  // namespace
}  // namespace appshell
