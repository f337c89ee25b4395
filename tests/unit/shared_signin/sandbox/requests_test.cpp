/*
 * Checks the four sign-in requests from both ends: what the client returns, and what the fake
 * platform logged as received. A test sets the platform's answer with a route, makes the request,
 * then reads the outcome and often the log; the fixture clears both routes and log first, so
 * counts concern one test only. Time-outs are provoked with named holds that keep back headers or
 * body until released. Connection failures need another network, so those tests run this binary
 * again as a child in its own namespace and judge the lines it prints.
 */
#include <chrono>
#include <sstream>
#include <vector>

#include "fixture.h"
#include "shared_signin/net.h"

using namespace std::chrono_literals;
using fake::Json;
using signin::NetError;

namespace {

class Requests : public ::testing::Test {
 protected:
  void SetUp() override { fake::reset(); }
  // Built anew for each test with the production settings; tests that need another deadline make
  // their own client.
  signin::HttpClient client = signin::signin_http_client();
};

// A client whose request time-out is `limit`: the behaviour at a deadline is
// the same whatever its figure.
signin::HttpClient client_with_request_timeout(std::chrono::milliseconds limit) {
  // Only the request time-out is replaced; the connect time-out keeps its default.
  signin::HttpSettings settings;
  settings.request_timeout = limit;
  return signin::HttpClient(settings);
}

// Far above every deadline under test: reached only when one is not kept.
constexpr auto kNever = 30s;

// The one request to `path`; fails the test when there is not exactly one.
Json only_request(const std::string& path) {
  auto r = fake::requests_to(path);
  EXPECT_EQ(r.size(), 1u) << path;
  // EXPECT_EQ does not end the function, so an empty list still gets here and front() must not be
  // called on it.
  return r.empty() ? Json::object() : r.front();
}

// Holds for every request kind alike. A missing header reads as an empty string and so shows up as
// a plain mismatch.
void expect_common_headers(const Json& req) {
  EXPECT_EQ(req["method"], "POST");
  EXPECT_EQ(req["host"], "app.vesko.io");
  EXPECT_EQ(req["headers"].value("User-Agent", ""), "VeskoDesktop-Signin/0.1.0");
  EXPECT_EQ(req["headers"].value("Content-Type", ""), "application/json");
}

// The quote in the token must arrive escaped while / + = stay as they are: the body is compared as
// text, so even a harmless change of JSON style fails. The unknown member x in the reply must not
// matter.
TEST_F(Requests, RefreshSendsItsBodyAndGivesBothTokens) {
  fake::route({{"path", "/api/auth/refresh"}, {"json", {{"token", "acc-1"}, {"refreshToken", "ref-1"}, {"x", 1}}}});
  auto r = signin::request_refresh(client, "tok\"en/+=");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->token, "acc-1");
  EXPECT_EQ(r->refresh_token, "ref-1");
  Json req = only_request("/api/auth/refresh");
  expect_common_headers(req);
  EXPECT_EQ(req["body"], "{\"refreshToken\":\"tok\\\"en/+=\"}");
}

// Status 500 with a body that is not JSON must do no harm. The text comparison also fixes the
// member order, which a comparison of parsed JSON would not notice.
TEST_F(Requests, LogoutBodyHasEverywhereFirstAndIgnoresTheReply) {
  fake::route({{"path", "/api/auth/logout"}, {"status", 500}, {"body", "oops"}});
  signin::request_logout(client, kToken);
  Json req = only_request("/api/auth/logout");
  expect_common_headers(req);
  EXPECT_EQ(req["body"], "{\"everywhere\":true,\"refreshToken\":\"" + kToken + "\"}");
}

// The logged header has two spaces after Bearer: one belongs to the scheme, the other is the
// token's own first character. Trimming at either end of the token would fail here.
TEST_F(Requests, TicketSendsTheBearerTokenExactlyAsGiven) {
  fake::route({{"path", "/api/sso/ticket"}, {"json", {{"ticket", "0123456789abcdef"}}}});
  auto r = signin::request_ticket(client, " acc-with-spaces ");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "0123456789abcdef");
  Json req = only_request("/api/sso/ticket");
  expect_common_headers(req);
  EXPECT_EQ(req["body"], "{\"panel\":\"wyla-desktop\"}");
  EXPECT_EQ(req["headers"].value("Authorization", ""), "Bearer  acc-with-spaces ");
}

// A line break inside a token would start a new header line. The whole request is dropped, not
// just the header, which the empty log proves; the caller sees the same kind as for an unreachable
// platform.
TEST_F(Requests, TokenUnfitForAHeaderSendsNothing) {
  for (std::string token : {std::string("acc\nInjected: 1"), std::string("acc\r"), std::string("a\x7f"), std::string("a\x01")}) {
    auto r = signin::request_ticket(client, token);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), NetError::Unavailable);
  }
  EXPECT_TRUE(fake::log().empty());
  // A tab is fine in a header value.
  EXPECT_TRUE(signin::request_ticket(client, "acc\tx"));
}

TEST_F(Requests, ClientSessionSendsTheTicketAndGivesTheSession) {
  fake::route({{"path", "/api/sso/client-session"},
               {"json", {{"user", {{"id", "u-7"}, {"name", "n"}}}, {"token", ""}, {"refreshToken", "r-7"}}}});
  // The ticket holds a single backslash, which JSON must carry as two.
  auto r = signin::request_client_session(client, "tic\\ket");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->user_id, "u-7");
  EXPECT_EQ(r->token, "");  // an empty access token is accepted
  EXPECT_EQ(r->refresh_token, "r-7");
  Json req = only_request("/api/sso/client-session");
  expect_common_headers(req);
  EXPECT_EQ(req["body"], "{\"ticket\":\"tic\\\\ket\"}");
}

// One row of the reply table: the answer the platform gives on a path and the error kind the
// client must make of it.
struct ReplyCase {
  const char* name;
  const char* path;
  Json route;  // merged into {"path": path}
  std::optional<NetError> error;  // nullopt: success
};

class ReplyKinds : public Requests, public ::testing::WithParamInterface<ReplyCase> {};

// The three requests return different types, so each result is cut down to its error kind, with
// nullopt for success. A path that is neither refresh nor ticket counts as the client session.
std::optional<NetError> outcome(signin::HttpClient& client, const std::string& path) {
  auto kind = [](const auto& r) { return r ? std::nullopt : std::optional<NetError>(r.error()); };
  if (path == "/api/auth/refresh") return kind(signin::request_refresh(client, kToken));
  if (path == "/api/sso/ticket") return kind(signin::request_ticket(client, "access"));
  return kind(signin::request_client_session(client, "ticket"));
}

TEST_P(ReplyKinds, FallIntoTheirKind) {
  // A copy, because the parameter is shared and const while the path still has to be added.
  Json answer = GetParam().route;
  answer["path"] = GetParam().path;
  fake::route(answer);
  EXPECT_EQ(outcome(client, GetParam().path), GetParam().error);
}

const char* kRefresh = "/api/auth/refresh";
const char* kTicket = "/api/sso/ticket";
const char* kSession = "/api/sso/client-session";
// Also sent along with 401, 402 and 500, to show that a usable body does not rescue a failing
// status.
const Json kGoodRefresh = {{"token", "a"}, {"refreshToken", "r"}};

// The status is judged first: 401 and 403 are Refused, any other status tried outside the 2xx
// range is Unavailable, and a 2xx whose body cannot be used is BadReply. So 204 is a BadReply for
// want of a body, and 302 is Unavailable since its Location is not followed. A ticket needs 16
// characters and must be a string: the 19-digit number is long enough but still refused. An empty
// user id is refused too.
INSTANTIATE_TEST_SUITE_P(
    Table, ReplyKinds,
    ::testing::Values(
        ReplyCase{"refresh_401", kRefresh, {{"status", 401}, {"json", kGoodRefresh}}, NetError::Refused},
        ReplyCase{"refresh_403", kRefresh, {{"status", 403}, {"body", "nope"}}, NetError::Refused},
        ReplyCase{"refresh_402", kRefresh, {{"status", 402}, {"json", kGoodRefresh}}, NetError::Unavailable},
        ReplyCase{"refresh_404", kRefresh, {{"status", 404}}, NetError::Unavailable},
        ReplyCase{"refresh_429", kRefresh, {{"status", 429}}, NetError::Unavailable},
        ReplyCase{"refresh_500", kRefresh, {{"status", 500}, {"json", kGoodRefresh}}, NetError::Unavailable},
        ReplyCase{"refresh_302_not_followed", kRefresh,
                  {{"status", 302}, {"headers", {{"Location", "/api/auth/other"}}}}, NetError::Unavailable},
        ReplyCase{"refresh_200_empty", kRefresh, {{"status", 200}, {"body", ""}}, NetError::BadReply},
        ReplyCase{"refresh_204", kRefresh, {{"status", 204}}, NetError::BadReply},
        ReplyCase{"refresh_200_not_json", kRefresh, {{"body", "<html>"}}, NetError::BadReply},
        ReplyCase{"refresh_byte_order_mark", kRefresh,
                  {{"body", "\xEF\xBB\xBF{\"token\":\"a\",\"refreshToken\":\"r\"}"}}, NetError::BadReply},
        ReplyCase{"refresh_201_good", kRefresh, {{"status", 201}, {"json", kGoodRefresh}}, std::nullopt},
        ReplyCase{"refresh_json_with_white_space", kRefresh,
                  {{"body", " \n{\"token\":\"a\",\"refreshToken\":\"r\"}\n "}}, std::nullopt},
        ReplyCase{"refresh_missing_token", kRefresh, {{"json", {{"refreshToken", "r"}}}}, NetError::BadReply},
        ReplyCase{"refresh_token_not_string", kRefresh, {{"json", {{"token", 1}, {"refreshToken", "r"}}}},
                  NetError::BadReply},
        ReplyCase{"refresh_array", kRefresh, {{"json", Json::array({"a", "r"})}}, NetError::BadReply},
        ReplyCase{"ticket_15", kTicket, {{"json", {{"ticket", "0123456789abcde"}}}}, NetError::BadReply},
        ReplyCase{"ticket_16", kTicket, {{"json", {{"ticket", "0123456789abcdef"}}}}, std::nullopt},
        ReplyCase{"ticket_number", kTicket, {{"json", {{"ticket", 1234567890123456789}}}}, NetError::BadReply},
        ReplyCase{"ticket_401", kTicket, {{"status", 401}}, NetError::Refused},
        ReplyCase{"ticket_500", kTicket, {{"status", 500}}, NetError::Unavailable},
        ReplyCase{"session_id_number", kSession,
                  {{"json", {{"user", {{"id", 7}}}, {"token", "t"}, {"refreshToken", "r"}}}}, NetError::BadReply},
        ReplyCase{"session_id_empty", kSession,
                  {{"json", {{"user", {{"id", ""}}}, {"token", "t"}, {"refreshToken", "r"}}}}, NetError::BadReply},
        ReplyCase{"session_user_not_object", kSession,
                  {{"json", {{"user", "u"}, {"token", "t"}, {"refreshToken", "r"}}}}, NetError::BadReply},
        ReplyCase{"session_missing_refresh", kSession, {{"json", {{"user", {{"id", "u"}}}, {"token", "t"}}}},
                  NetError::BadReply},
        ReplyCase{"session_array", kSession, {{"json", Json::array({1, 2})}}, NetError::BadReply},
        ReplyCase{"session_403", kSession, {{"status", 403}}, NetError::Refused}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

// The status line and headers arrive and only the body is held, so the client already knows it has
// a success; that is why this ends as BadReply and not as Unavailable.
TEST_F(Requests, BodyStallingPastTheDeadlineIsABadReply) {
  fake::route({{"path", kTicket}, {"json", {{"ticket", "0123456789abcdef"}}}, {"hold_body", "body"}});
  auto quick = client_with_request_timeout(1s);
  auto start = std::chrono::steady_clock::now();
  auto r = signin::request_ticket(quick, "access");
  auto elapsed = std::chrono::steady_clock::now() - start;
  // Released before the assertions, because a failing ASSERT leaves the test at once and the
  // answer would stay held.
  fake::release("body");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), NetError::BadReply);
  // The lower bound shows that the deadline ended the wait, not some earlier failure.
  EXPECT_GE(elapsed, 1s);
  EXPECT_LT(elapsed, kNever);
}

TEST_F(Requests, BodyWithinItsOwnDeadlineAfterSlowHeadersIsRead) {
  // 2.2 s to the headers and 2.2 s more for the body: each phase has its own 4 s.
  fake::route({{"path", kTicket}, {"json", {{"ticket", "0123456789abcdef"}}},
               {"delay_headers_ms", 2200}, {"delay_body_ms", 2200}});
  // Together the phases take 4.4 s, so a single 4 s deadline over the whole request would fail
  // here, while 2.2 s fits into each phase's own.
  auto four = client_with_request_timeout(4s);
  EXPECT_TRUE(signin::request_ticket(four, "access"));
}

// The production client's 8 s, kept here: the one test of its figure.
TEST_F(Requests, HeadersStallingPastTheDeadlineAreUnavailable) {
  // Nothing of the answer gets out, not even the status, so the result is Unavailable, unlike a
  // body that stalls after good headers.
  fake::route({{"path", kRefresh}, {"json", kGoodRefresh}, {"hold_headers", "headers"}});
  auto start = std::chrono::steady_clock::now();
  auto r = signin::request_refresh(client, kToken);
  auto elapsed = std::chrono::steady_clock::now() - start;
  fake::release("headers");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), NetError::Unavailable);
  EXPECT_GE(elapsed, 8s);
  EXPECT_LT(elapsed, kNever);
}

// The body never comes while the client runs. A client that waited for it would need its full 60
// s, twice the bound checked below, so returning sooner means that the headers were enough.
TEST_F(Requests, LogoutReturnsOnceTheHeadersAreIn) {
  fake::route({{"path", "/api/auth/logout"}, {"json", Json::object()}, {"hold_body", "logout"}});
  // Waiting for the body would take this client's whole request time-out.
  auto patient = client_with_request_timeout(2 * kNever);
  auto start = std::chrono::steady_clock::now();
  signin::request_logout(patient, kToken);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kNever);
  // Must be asked before the release: it proves that the answer had got as far as its body and was
  // still stuck there when the client returned.
  EXPECT_EQ(fake::held("logout")["waiting"], 1) << "the body was still held back";
  fake::release("logout");
}

// No route is set, so the platform's default answers are used. The requests differ in path, body
// and headers, and nothing left on the client by one may spoil the next.
TEST_F(Requests, OneClientServesSeveralRequests) {
  EXPECT_TRUE(signin::request_ticket(client, "access"));
  EXPECT_TRUE(signin::request_client_session(client, "ticket"));
  EXPECT_TRUE(signin::request_refresh(client, kToken));
}

// The scenarios below run in a network namespace of their own, where the
// platform's name leads nowhere useful.
std::string own_network(const std::string& setup) {
  // rerun_as_child appends the binary and its --child argument after this text, and sh takes them
  // as $0 and $@; exec then puts the binary in the shell's place, so its exit status is the one
  // reported. The set-up sits inside single quotes and so must not contain any, and unless empty
  // it must end in && to link up with exec. The separate mount namespace keeps a bind mount made
  // in the set-up away from the other tests.
  return "unshare --mount --net sh -c 'ip link set lo up && ip addr add 127.0.0.2/8 dev lo && " + setup +
         " exec \"$0\" \"$@\"'";
}

// The child's lines "<request>: <kind> <ms>ms", checked for the kind and
// for a time within [at_least, below).
void expect_requests(const sandbox::Run& r, std::chrono::milliseconds at_least, std::chrono::milliseconds below) {
  ASSERT_EQ(r.status, 0) << r.out;
  std::istringstream lines(r.out);
  std::vector<std::string> names;
  std::string name, kind;
  long long ms = 0;
  // A line such as "ticket: unavailable 12 ms" gives name "ticket:", kind "unavailable" and ms 12;
  // the colon stays on the name. Reading stops at the first line of another shape, for example an
  // error message, since the child's standard error is mixed in.
  while (lines >> name >> kind >> ms) {
    names.push_back(name);
    std::string unit;
    lines >> unit;
    EXPECT_EQ(unit, "ms") << r.out;
    EXPECT_EQ(kind, name == "logout:" ? "returned" : "unavailable") << name;
    EXPECT_GE(ms, at_least.count()) << name;
    EXPECT_LT(ms, below.count()) << name;
  }
  // Catches what the loop cannot: a missing line, an additional one or a changed order.
  EXPECT_EQ(names, (std::vector<std::string>{"refresh:", "ticket:", "client-session:", "logout:"})) << r.out;
}

// Settings that would wait half a minute: giving up at once is the
// connection's doing.
const std::string kPatient = "requests:30000:30000";

// Nothing listens in the fresh namespace, so the kernel refuses the connection directly. The 15 s
// bound is half the child's time-outs, so waiting for one of those would fail.
TEST(RequestsElsewhere, RefusedConnectionIsUnavailableAtOnce) {
  expect_requests(sandbox::rerun_as_child(kPatient, own_network("")), 0ms, 15s);
}

// The production client's connect time-out, 4 s; its request time-out is
// made long, so that only the connect time-out can end the wait this soon.
TEST(RequestsElsewhere, UnansweredConnectGivesUpAfterFourSeconds) {
  // SYNs to 10.9.9.2 leave through a veth whose peer never answers.
  TempDir dir;
  std::string hosts = (dir.path() / "hosts").string();
  std::ofstream(hosts) << "10.9.9.2 app.vesko.io\n";
  // The fixed neighbour entry spares the kernel an address lookup that nobody would answer and
  // that could end the connect early with an error of its own. The mounted hosts file leads the
  // platform's name to the silent address.
  auto r = sandbox::rerun_as_child(
      "requests:4000:60000",
      own_network("ip link add v0 type veth peer name v1 && ip addr add 10.9.9.1/24 dev v0 && "
                  "ip link set v0 up && ip neigh add 10.9.9.2 lladdr 02:00:00:00:00:02 dev v0 && "
                  "mount --bind " + hosts + " /etc/hosts &&"));
  // The lower bound leaves 100 ms of slack under the 4 s; the upper one is half the 60 s request
  // time-out, so it tells the two apart.
  expect_requests(r, 3900ms, 30s);
}

TEST(RequestsElsewhere, CertificateFromAnUnknownIssuerIsUnavailable) {
  TempDir dir;
  std::string d = dir.path().string();
  // The certificate carries the right host name and is within its validity, so that only its
  // unknown issuer is left as a reason to refuse it.
  auto made = sandbox::sh("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=app.vesko.io "
                          "-addext subjectAltName=DNS:app.vesko.io -keyout " + d + "/k.pem -out " + d +
                          "/c.pem 2>&1");
  ASSERT_EQ(made.status, 0) << made.out;
  // The ready file is made after the server's constructor has bound and opened the port, so
  // whoever sees it can connect.
  std::ofstream(dir.path() / "serve.py")
      << "import http.server, ssl\n"
         "s = http.server.HTTPServer(('127.0.0.1', 443), http.server.BaseHTTPRequestHandler)\n"
         "c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
         "c.load_cert_chain('" << d << "/c.pem', '" << d << "/k.pem')\n"
         "s.socket = c.wrap_socket(s.socket, server_side=True)\n"
         "open('" << d << "/ready', 'w').close()\n"
         "s.serve_forever()\n";
  // The server's output goes to /dev/null because it would otherwise keep the pipe to sandbox::sh
  // open, and reading would not end before the server did. The loop waits about 60 s at most (1200
  // times 0.05 s), and the last check makes the command fail if the file never came, instead of
  // testing a refused connection by mistake. The 120 s limit ends the server, which nothing else
  // stops.
  auto r = sandbox::rerun_as_child(
      kPatient, own_network("(timeout 120 /usr/bin/python3 " + d + "/serve.py </dev/null >/dev/null 2>&1 &) && "
                            "for i in $(seq 1200); do [ -e " + d + "/ready ] && break; sleep 0.05; done && "
                            "[ -e " + d + "/ready ] &&"));
  expect_requests(r, 0ms, 15s);
}

}  // namespace
