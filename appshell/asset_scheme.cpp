// The local asset scheme: serves the application's asset table, with no
// content-security policy of its own.
#include <string_view>

#include "appshell/core.h"
#include "appshell/glib_ptr.h"

namespace appshell {

namespace {

std::string mime_for(std::string_view path) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},        {".htm", "text/html"},         {".js", "text/javascript"},
      {".mjs", "text/javascript"},   {".css", "text/css"},          {".json", "application/json"},
      {".svg", "image/svg+xml"},     {".png", "image/png"},         {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},       {".gif", "image/gif"},         {".webp", "image/webp"},
      {".ico", "image/x-icon"},      {".wasm", "application/wasm"}, {".txt", "text/plain"},
      {".woff", "font/woff"},        {".woff2", "font/woff2"},      {".ttf", "font/ttf"},
  };
  std::string lower(path);
  for (auto& c : lower) c = g_ascii_tolower(c);
  // Each suffix begins with its only dot, so at most one entry can match and the order of the
  // table does not matter. "/App.JS" is lowered to "/app.js" and gives "text/javascript;
  // charset=utf-8".
  for (auto [suffix, type] : kTypes) {
    if (!lower.ends_with(suffix)) continue;
    // The asset table holds UTF-8 text; say so rather than let the page guess.
    if (type.starts_with("text/") || type == "application/json" || type == "image/svg+xml")
      return std::string(type) + "; charset=utf-8";
    return std::string(type);
  }
  return "application/octet-stream";
}

void respond(WebKitURISchemeRequest* request, int status, const char* reason, const std::string& type,
             std::string_view body) {
  // g_bytes_new copies the body and the stream holds its own reference to the bytes, so the
  // temporary may go at once and WebKit can read the stream after this function has returned.
  auto stream = GRef<GInputStream>::adopt(
      g_memory_input_stream_new_from_bytes(GBytesPtr(g_bytes_new(body.data(), body.size())).get()));
  auto response = GRef<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
  webkit_uri_scheme_response_set_status(response.get(), status, reason);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  // Pages read the type from the headers too (fetch, XHR).
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// WebKit calls this from C code, so exceptions are caught here rather than allowed to unwind into
// it.
void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  try {
    auto& assets = static_cast<AppCore*>(data)->context.assets;
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    std::string path = raw_path && *raw_path ? raw_path : "/";
    // The table is searched by decoded path: "/a%20b.png" finds "/a b.png". Unescaping yields null
    // for a broken escape or an encoded NUL, and the path then stays as it came.
    if (GMem<gchar> unescaped{g_uri_unescape_string(path.c_str(), nullptr)}) path = unescaped.get();
    if (path == "/") path = "/index.html";
    // A URI that does not parse leaves the host empty, which ends in the 404 below.
    Owned<GUri, g_uri_unref> uri(g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr));
    std::string host = uri && g_uri_get_host(uri.get()) ? g_uri_get_host(uri.get()) : "";
    auto it = assets.find(path);
    if (host != "localhost" || it == assets.end()) {
      respond(request, 404, "Not Found", "text/plain", "not found");
      return;
    }
    // The type comes from the path after the index substitution, so a request for "/" is served as
    // HTML.
    respond(request, 200, "OK", mime_for(path), it->second);
  } catch (const std::exception& e) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, e.what()));
    webkit_uri_scheme_request_finish_error(request, error.get());
  } catch (...) {
  }
}

}  // namespace

// The handler gets the core as a bare pointer with no destroy callback, so the core must outlive
// every request the context can still make. Registering the scheme as secure keeps WebKit from
// treating its content as insecure, for instance as mixed content in an HTTPS page.
void register_asset_scheme(AppCore& core, WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kAssetScheme, on_asset_request, &core, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
}

}  // namespace appshell
