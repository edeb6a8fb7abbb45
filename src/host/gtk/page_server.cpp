/*
 * Answers kPageScheme requests by running the PageServer callback on a worker thread and finishing
 * each request on the main thread.
 */
#include "page_server.h"

#include <memory>

#include "gobject_ptr.h"
#include "scheme_reply.h"
#include "worker_pool.h"

namespace qhost {

namespace {

void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* server = static_cast<const PageServer*>(data);
  // The request is referenced so it stays alive until it is finished on the main thread. The
  // shared_ptr lets both lambdas carry that reference.
  auto ref = std::make_shared<GObjectPtr<WebKitURISchemeRequest>>(ref_object(request));
  // The URI is copied on the main thread before the worker starts.
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  spawn([server, ref, uri = std::move(uri)] {
    // Each request decompresses its own copy on a worker.
    auto answer = std::make_shared<PageAnswer>((*server)(uri));
    on_main([ref, answer] { finish_request(ref->get(), answer->status, answer->headers, std::move(answer->body)); });
  });
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, const PageServer* server) {
  // The const_cast is needed only because user data is a gpointer; on_page_request reads the
  // server as const.
  webkit_web_context_register_uri_scheme(context, kPageScheme, on_page_request, const_cast<PageServer*>(server),
                                         nullptr);
}

}  // namespace qhost
