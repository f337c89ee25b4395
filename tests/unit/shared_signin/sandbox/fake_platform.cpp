/*
 * Drives the fake platform over HTTP and runs shell commands for the sandbox tests. Each call on
 * the platform goes through one blocking helper, which throws unless the answer is status 200, so
 * a broken set-up cannot pass for a test result. The process helpers throw nothing of their own
 * and report through the exit status instead.
 */
#include "fake_platform.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include <curl/curl.h>

namespace fake {

namespace {

// libcurl may deliver a body in several pieces; returning anything but the full byte count would
// abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

std::string control(const std::string& method, const std::string& path, const std::string& body = {}) {
  const char* base = std::getenv("FAKE_PLATFORM_CONTROL");
  if (!base) throw std::runtime_error("FAKE_PLATFORM_CONTROL is not set: run inside tests/e2e/sandbox.sh");
  CURL* c = curl_easy_init();
  std::string out;
  std::string url = std::string(base) + path;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Keeps proxy settings in the environment from diverting control calls.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &out);
  if (method == "POST") {
    // Makes the request a POST. libcurl keeps only the pointer, so body must live until the
    // transfer ends.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  }
  CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(c);
  curl_slist_free_all(headers);
  if (rc != CURLE_OK || status != 200)
    throw std::runtime_error("fake platform control " + path + " failed: " + curl_easy_strerror(rc) + " " + out);
  return out;
}

}  // namespace

void reset() { control("POST", "/reset"); }
void route(const Json& answer) { control("POST", "/route", answer.dump()); }
Json log() { return Json::parse(control("GET", "/log")); }

void release(const std::string& hold) { control("POST", "/release", Json{{"name", hold}}.dump()); }

Json held(const std::string& hold) {
  CURL* c = curl_easy_init();
  // Escaped so that a space or & in the name stays part of the query value.
  char* name = curl_easy_escape(c, hold.c_str(), static_cast<int>(hold.size()));
  std::string path = std::string("/held?name=") + name;
  curl_free(name);
  curl_easy_cleanup(c);
  return Json::parse(control("GET", path));
}

std::vector<Json> requests_to(const std::string& path) {
  std::vector<Json> out;
  for (const Json& e : log())
    if (e.value("path", "") == path) out.push_back(e);
  return out;
}

}  // namespace fake

namespace sandbox {

Run sh(const std::string& command) {
  Run r{-1, {}};
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int status = ::pclose(p);
  // A child ended by a signal has no exit code and gives -1, as a failed popen does.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

Run rerun_as_child(const std::string& mode, const std::string& prefix) {
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {-1, {}};
  // readlink writes no terminator; the buffer size passed above leaves room for it.
  self[n] = 0;
  return sh(prefix + " '" + std::string(self) + "' --child=" + mode + " 2>&1");
}

}  // namespace sandbox
