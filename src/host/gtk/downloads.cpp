/*
 * Passes each engine download to the handler's destination and finished callbacks. A prototype
 * Job, held by the context's signal, carries the handler and services. Each download gets its own
 * Job copied from it and attached to the download, and the download's three signals share that
 * Job. It gathers the URL, the suggested name, the path and any error until finished reports the
 * outcome.
 */
#include "downloads.h"

#include <memory>

namespace qhost {

namespace {

struct Job {
  const DownloadHandler* handler;
  const std::function<HostServices*()>* services;
  DownloadOutcome outcome;
  bool failed = false;
};

// With no destination function, or an empty answer, the download is cancelled. Returning TRUE
// either way tells the engine the choice has been made here. The download may not overwrite an
// existing file.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* job = static_cast<Job*>(data);
  job->outcome.suggested_name = suggested ? suggested : "";
  std::string destination = job->handler->destination ? job->handler->destination(job->outcome.suggested_name) : "";
  if (destination.empty()) {
    webkit_download_cancel(download);
    return TRUE;
  }
  job->outcome.partial_path = destination;
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, destination.c_str());
  return TRUE;
}

void on_failed(WebKitDownload*, GError* error, gpointer data) {
  auto* job = static_cast<Job*>(data);
  job->failed = true;
  job->outcome.error = error && error->message ? error->message : "the download failed";
}

// ok is true only if no failed signal came first. services is asked at this point, so the handler
// gets the HostServices current when the download ends.
void on_finished(WebKitDownload*, gpointer data) {
  auto* job = static_cast<Job*>(data);
  job->outcome.ok = !job->failed;
  if (job->handler->finished) job->handler->finished(job->outcome, (*job->services)());
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* self = static_cast<Job*>(data);
  // Each download gets a fresh Job, so concurrent downloads keep separate outcomes. The object
  // data's destroy function deletes the Job together with the download.
  auto* job = new Job{self->handler, self->services, {}, false};
  if (WebKitURIRequest* request = webkit_download_get_request(download))
    if (const char* uri = webkit_uri_request_get_uri(request)) job->outcome.url = uri;
  g_object_set_data_full(G_OBJECT(download), "quillory-download", job,
                         [](gpointer p) { delete static_cast<Job*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), job);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), job);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), job);
}

}  // namespace

void handle_downloads(WebKitWebContext* context, const DownloadHandler* handler,
                      const std::function<HostServices*()>* services) {
  // A template job that lives as long as the context: it carries the handler.
  auto* prototype = new Job{handler, services, {}, false};
  // The destroy notify deletes the prototype when this signal connection goes away.
  g_signal_connect_data(context, "download-started", G_CALLBACK(on_download_started), prototype,
                        [](gpointer p, GClosure*) { delete static_cast<Job*>(p); }, GConnectFlags{});
}

}  // namespace qhost
