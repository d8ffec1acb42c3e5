/*
 * Serves the zelvo scheme from the context's asset table. For each request, on_scheme_request runs
 * serve. serve refuses an address that is not the launcher's own page or has no asset at its path.
 * Otherwise it decompresses the asset and answers with a memory stream over the bytes, the content
 * type, no-store caching and, when one is set, the Content-Security-Policy. register_page_scheme
 * attaches the handler to the web context with the context as its data, and marks the scheme
 * secure and CORS-enabled.
 */
#include "shell/scheme.hpp"

#include <libsoup/soup.h>

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>

#include "platform/gobject_ref.hpp"
#include "shell/gtk_support.hpp"
#include "shell/navigation.hpp"

namespace zelvo::shell {

namespace {

using platform::GObjectRef;

void serve(WebKitURISchemeRequest* request, const Context& context) {
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  // Every refusal, a failed decompression included, is logged and finished as
  // G_IO_ERROR_NOT_FOUND.
  const auto refuse = [&](const std::string& why) {
    log::warn(log_target, "{}", why);
    ErrorHandle error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why.c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
  };
  // The path is resolved only for own-page addresses; any other zelvo address skips the table and
  // is refused.
  const Asset* asset =
      is_own_page(uri) ? context.assets.resolve(webkit_uri_scheme_request_get_path(request)) : nullptr;
  if (asset == nullptr) {
    refuse(fmt::format("nothing is served at {}", uri));
    return;
  }
  auto body = decompress(*asset);
  if (!body) {
    refuse(body.error());
    return;
  }
  // Read before the move and given as the stream's length.
  const auto size = static_cast<gint64>(body->size());
  // The text goes to GLib with the bytes, which free it once WebKit has read the response.
  auto* owned = new std::string(std::move(*body));
  // The GBytes points into the heap string without a copy; its free function deletes the string
  // once the last reference goes.
  auto bytes = platform::Handle<GBytes, g_bytes_unref>(g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer text) { delete static_cast<std::string*>(text); }, owned));
  auto stream = GObjectRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response =
      GObjectRef<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), size));
  const std::string_view type = content_type(asset->path);
  // WebKit's content type is the part before any parameters: "text/html; charset=utf-8" gives
  // "text/html", while the header below keeps the full text.
  const std::string mime(type.substr(0, type.find(';')));
  webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", std::string(type).c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (!context.content_security_policy.empty()) {
    soup_message_headers_append(headers, "Content-Security-Policy", context.content_security_policy.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer context) {
  guarded([&] { serve(request, *static_cast<const Context*>(context)); });
}

}  // namespace

void register_page_scheme(WebKitWebContext* web_context, const Context& context) {
  webkit_web_context_register_uri_scheme(web_context, "zelvo", on_scheme_request,
                                         const_cast<Context*>(&context), nullptr);
  auto* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "zelvo");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "zelvo");
}

}  // namespace zelvo::shell
