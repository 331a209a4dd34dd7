/*
 * Answers the web view's requests for the page's scheme while the main thread stays free.
 * onRequest copies the method, URI and Range header into a description and gives it to a pool
 * task, which asks the asset server; the answer then travels back to the main thread, where finish
 * turns it into a WebKit response. When the pool takes no task, onRequest fails the request
 * itself, so the page is not left waiting.
 */
#include "shell/gtk/scheme_handler.hpp"

#include <libsoup/soup.h>

#include <string>
#include <utility>

#include "shell/assets/page_origin.hpp"
#include "shell/glib/gobject_ptr.hpp"
#include "shell/glib/main_thread.hpp"

namespace shell::gtk {
namespace {

glib::GBytesPtr bodyBytes(const AssetResponse& response) {
  // The body points into the tree or into what keepAlive holds: lend it to
  // GLib and drop our hold when WebKit is done with the bytes.
  auto* holder = new std::shared_ptr<const void>(response.keepAlive);
  // GLib's free function gets a single pointer, so the shared_ptr is copied to the heap and
  // deleting that copy gives up our share. The body itself is not copied.
  return glib::GBytesPtr(g_bytes_new_with_free_func(
      response.body.data(), response.body.size(),
      [](gpointer data) { delete static_cast<std::shared_ptr<const void>*>(data); }, holder));
}

void finish(WebKitURISchemeRequest* request, const AssetResponse& answer) {
  glib::requireMainThread("an asset response");
  const glib::GBytesPtr bytes = bodyBytes(answer);
  const glib::GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  // The response holds the stream and the stream holds the bytes, so the local pointers may let go
  // when finish returns.
  const glib::GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), gint64(answer.body.size())));
  webkit_uri_scheme_response_set_status(response.get(), guint(answer.status), nullptr);
  if (!answer.contentType.empty()) {
    webkit_uri_scheme_response_set_content_type(response.get(), answer.contentType.c_str());
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  // The type set above is only WebKit's MIME type; scripts reading the
  // response's headers see the header fields.
  if (!answer.contentType.empty()) {
    // Replacing instead of appending keeps the field single even if the answer's own headers
    // already brought a Content-Type.
    soup_message_headers_replace(headers, "Content-Type", answer.contentType.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

std::string rangeHeader(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* range = headers ? soup_message_headers_get_one(headers, "Range") : nullptr;
  // Building a std::string from a null pointer is undefined, hence the fallback.
  return range ? range : "";
}

}  // namespace

void SchemeHandler::registerOn(WebKitWebContext* context) {
  const std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &SchemeHandler::onRequest, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void SchemeHandler::onRequest(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<SchemeHandler*>(data);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  auto described = describeRequest(
      method ? method : "GET", webkit_uri_scheme_request_get_uri(request), rangeHeader(request));
  // The task holds its own share of the server and its own reference to the request, which keeps
  // both alive after this callback returns. It must be mutable: from a const capture std::move
  // would only copy, and the last reference could then be dropped on the task's thread.
  const bool taken = self->tasks_.start([server = self->server_, described = std::move(described),
                                         request = glib::retain(request)]() mutable {
    auto answer = server->answer(described);
    // The request object belongs to the main thread: it is finished and
    // released there.
    glib::invokeOnMain([request = std::move(request), answer = std::move(answer)] {
      finish(request.get(), answer);
    });
  });
  if (!taken) {
    const glib::GErrorPtr error(
        g_error_new_literal(G_IO_ERROR, G_IO_ERROR_BUSY, "too many requests in progress"));
    webkit_uri_scheme_request_finish_error(request, error.get());
  }
}

}  // namespace shell::gtk
