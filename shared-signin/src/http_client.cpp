// The sign-in HTTP client on libcurl. A request is driven through a multi
// handle so that it can stop once the reply's status and headers are in
// (the head deadline) and read the body later under a deadline of its own.

#include <algorithm>
#include <mutex>

#include <sys/socket.h>

#include <curl/curl.h>

#include "config/constants.h"
#include "shared_signin/net.h"

namespace signin {

using Clock = std::chrono::steady_clock;

std::string_view net_error_text(NetError e) {
  switch (e) {
    case NetError::Refused: return "refused";
    case NetError::Unavailable: return "unavailable";
    case NetError::BadReply: return "bad-reply";
  }
  return "unavailable";
}

std::string platform_base_url() { return "https://" + std::string(vesko::kPlatformHost); }

struct HttpClient::Impl {
  CURLM* multi = nullptr;
  ~Impl() {
    if (multi) curl_multi_cleanup(multi);
  }
};

struct HttpReply::Transfer {
  CURLM* multi = nullptr;  // the client's
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string request_body;
  std::string response_body;
  bool headers_done = false;
  // The body is, or was announced as, longer than kMaxReplyBytes.
  bool too_large = false;
  bool finished = false;
  CURLcode result = CURLE_OK;

  ~Transfer() {
    if (easy) {
      if (multi) curl_multi_remove_handle(multi, easy);
      curl_easy_cleanup(easy);
    }
    if (headers) curl_slist_free_all(headers);
  }

  enum class Stop { Headers, Finished, Deadline };

  // Drives the transfer until the headers are in (when asked), it ends, or
  // the deadline passes.
  Stop pump(Clock::time_point deadline, bool until_headers) {
    for (;;) {
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        finished = true;
        result = CURLE_FAILED_INIT;
      }
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
          finished = true;
          result = msg->data.result;
        }
      }
      if (finished && result == CURLE_OK) headers_done = true;
      if (until_headers && headers_done) return Stop::Headers;
      if (finished) return Stop::Finished;
      auto now = Clock::now();
      if (now >= deadline) return Stop::Deadline;
      auto left_ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::min<long long>(left_ms, 100)), nullptr);
    }
  }

  static size_t on_header(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    size_t n = size * count;
    std::string_view line(data, n);
    if (line == "\r\n" || line == "\n") {
      // The end of a header block; informational (1xx) blocks come first.
      long code = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
      if (code >= 200) {
        t->headers_done = true;
        curl_off_t length = -1;
        if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
            length > static_cast<curl_off_t>(kMaxReplyBytes))
          t->too_large = true;
      }
    }
    return n;
  }

  // Refusing a piece ends the transfer: nothing past the cap is read, also
  // when no length was announced.
  static size_t on_body(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    size_t n = size * count;
    if (t->too_large || n > kMaxReplyBytes - t->response_body.size()) {
      t->too_large = true;
      return 0;
    }
    t->response_body.append(data, n);
    return n;
  }
};

HttpReply::HttpReply(std::unique_ptr<Transfer> t) : t_(std::move(t)) {}
HttpReply::HttpReply(HttpReply&&) noexcept = default;
HttpReply& HttpReply::operator=(HttpReply&&) noexcept = default;
HttpReply::~HttpReply() = default;

long HttpReply::status() const {
  long code = 0;
  curl_easy_getinfo(t_->easy, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

std::optional<std::string> HttpReply::read_body(std::chrono::milliseconds deadline) {
  if (t_->too_large) return std::nullopt;
  if (!t_->finished && t_->pump(Clock::now() + deadline, false) == Transfer::Stop::Deadline) return std::nullopt;
  if (t_->too_large || t_->result != CURLE_OK) return std::nullopt;
  return std::move(t_->response_body);
}

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The connection to the platform stays ours: no child the program starts
// while a request is in flight may inherit it.
curl_socket_t open_socket_close_on_exec(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// A header value may hold tab and visible bytes, not other control bytes.
bool fit_for_header(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7F;
  });
}

}  // namespace

HttpClient::HttpClient(HttpSettings settings) : settings_(std::move(settings)), impl_(std::make_unique<Impl>()) {
  global_init();
  impl_->multi = curl_multi_init();
}

HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

HttpClient signin_http_client() { return HttpClient(HttpSettings{}); }

std::expected<HttpReply, NetError> HttpClient::post_json(std::string_view path, std::string body,
                                                         std::optional<std::string_view> bearer) {
  auto start = Clock::now();
  if (bearer && !fit_for_header(*bearer)) return std::unexpected(NetError::Unavailable);
  if (!impl_ || !impl_->multi) return std::unexpected(NetError::Unavailable);

  auto t = std::make_unique<HttpReply::Transfer>();
  t->multi = impl_->multi;
  t->easy = curl_easy_init();
  if (!t->easy) return std::unexpected(NetError::Unavailable);
  t->request_body = std::move(body);

  std::string address = platform_base_url() + std::string(path);
  t->headers = curl_slist_append(t->headers, "Content-Type: application/json");
  // No "Expect: 100-continue" pause for larger bodies.
  t->headers = curl_slist_append(t->headers, "Expect:");
  if (bearer) {
    std::string auth = "Authorization: Bearer " + std::string(*bearer);
    t->headers = curl_slist_append(t->headers, auth.c_str());
  }

  CURL* e = t->easy;
  curl_easy_setopt(e, CURLOPT_URL, address.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_POST, 1L);
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->request_body.data());
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->request_body.size()));
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout.count()));
  if (!settings_.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, settings_.user_agent.c_str());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &HttpReply::Transfer::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &HttpReply::Transfer::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &open_socket_close_on_exec);
  if (curl_multi_add_handle(impl_->multi, e) != CURLM_OK) return std::unexpected(NetError::Unavailable);

  if (t->pump(start + settings_.request_timeout, true) != HttpReply::Transfer::Stop::Headers)
    return std::unexpected(NetError::Unavailable);
  return HttpReply(std::move(t));
}

}  // namespace signin
