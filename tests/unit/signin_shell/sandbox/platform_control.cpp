/*
 * Talks over libcurl to the control address taken from FAKE_PLATFORM_CONTROL. The three public
 * functions all go through control, which posts JSON when given a body and otherwise sends a GET.
 * A failed transfer or a status other than 200 becomes an exception, so a test cannot carry on
 * with a route that was not set.
 */
#include "platform_control.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include <curl/curl.h>

namespace platform {

namespace {

// libcurl aborts the transfer if the returned count differs from the bytes it handed over.
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

std::string control(const std::string& path, const std::string* post_body) {
  const char* base = std::getenv("FAKE_PLATFORM_CONTROL");
  if (!base) throw std::runtime_error("FAKE_PLATFORM_CONTROL is not set: run inside tests/e2e/sandbox.sh");
  std::unique_ptr<CURL, CurlFree> c(curl_easy_init());
  std::unique_ptr<curl_slist, CurlFree> headers(curl_slist_append(nullptr, "Content-Type: application/json"));
  std::string out;
  std::string url = std::string(base) + path;
  curl_easy_setopt(c.get(), CURLOPT_URL, url.c_str());
  // The asterisk turns off proxies for every host, including those set through environment
  // variables.
  curl_easy_setopt(c.get(), CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c.get(), CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &out);
  if (post_body) {
    // libcurl keeps only the pointer, so the caller's string must live until the transfer is done.
    curl_easy_setopt(c.get(), CURLOPT_POSTFIELDS, post_body->c_str());
    curl_easy_setopt(c.get(), CURLOPT_HTTPHEADER, headers.get());
  }
  CURLcode rc = curl_easy_perform(c.get());
  long status = 0;
  curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK || status != 200)
    throw std::runtime_error("fake platform control " + path + " failed: " + curl_easy_strerror(rc) + " " + out);
  return out;
}

}  // namespace

void reset() {
  std::string empty = "{}";
  control("/reset", &empty);
}

void route(const Json& spec) {
  std::string body = spec.dump();
  control("/route", &body);
}

std::vector<Json> requests_to(const std::string& path) {
  std::vector<Json> out;
  for (const Json& e : Json::parse(control("/log", nullptr)))
    if (e.value("path", "") == path) out.push_back(e);
  return out;
}

}  // namespace platform
