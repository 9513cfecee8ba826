// Generated diagnostic pages. Every text put into them is HTML-escaped; an unknown
// chrome:// page fails its load with "not found".
#include "engine/browser/engine_pages.h"

#include <filesystem>
#include <sstream>
#include <system_error>

#include "engine/browser/engine_context.h"

namespace engine {

namespace {

// What onRequest needs to build a page. install() allocates one per registration, and the destroy
// callback given there deletes it, so the requests only borrow it.
struct PageSource {
  CefRefPtr<CefCommandLine> commandLine;
  std::string dataFolder;
};

// The length -1 makes GLib read up to the terminating NUL, so text after an embedded NUL would be
// lost. The result is copied into the string before g_autofree releases the buffer.
std::string escape(const std::string& text) {
  g_autofree char* escaped = g_markup_escape_text(text.c_str(), -1);
  return escaped;
}

std::string row(const std::string& name, const std::string& value) {
  return "<tr><th>" + escape(name) + "</th><td>" + escape(value) + "</td></tr>\n";
}

// Escapes `title` itself but inserts `rows` as it is, so `rows` must be put together from row(),
// which escapes both of its cells.
std::string page(const std::string& title, const std::string& rows) {
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + escape(title) +
         "</title><style>body{font-family:sans-serif}th{text-align:left;padding-right:1em;"
         "vertical-align:top}td{font-family:monospace;word-break:break-all}</style></head>"
         "<body><h1>" +
         escape(title) + "</h1><table>\n" + rows + "</table></body></html>";
}

std::string versionPage(const PageSource& source) {
  std::ostringstream webkit;
  webkit << webkit_get_major_version() << "." << webkit_get_minor_version() << "."
         << webkit_get_micro_version();
  std::ostringstream gtk;
  gtk << gtk_get_major_version() << "." << gtk_get_minor_version() << "."
      << gtk_get_micro_version();
  // Fresh settings, so the user agent shown is WebKit's default and not one set on a particular
  // view.
  g_autoptr(WebKitSettings) settings = webkit_settings_new();
  std::error_code error;
  // With an error code the call does not throw; when the link cannot be read, the row stays and
  // its cell is empty.
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  std::string rows =
      row("WebKitGTK", webkit.str()) + row("GTK", gtk.str()) +
      row("User agent", webkit_settings_get_user_agent(settings)) +
      row("Command line",
          source.commandLine ? source.commandLine->GetCommandLineString().ToString() : "") +
      row("Executable path", error ? "" : exe.string()) + row("Profile path", source.dataFolder);
  return page("Version", rows);
}

const char* yesNo(bool value) {
  return value ? "enabled" : "disabled";
}

std::string mediaPage() {
  g_autoptr(WebKitSettings) settings = webkit_settings_new();
  // Applied as for the application's own views (`outside` is left false). Without a running engine
  // the page shows WebKit's plain defaults.
  if (EngineContext* engine = EngineContext::get())
    engine->switches().applyToSettings(settings);
  const char* acceleration = webkit_settings_get_hardware_acceleration_policy(settings) ==
                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER
                                 ? "never"
                                 : "always";
  std::string rows =
      row("Media", yesNo(webkit_settings_get_enable_media(settings))) +
      row("Media source", yesNo(webkit_settings_get_enable_mediasource(settings))) +
      row("Media streams", yesNo(webkit_settings_get_enable_media_stream(settings))) +
      row("Encrypted media", yesNo(webkit_settings_get_enable_encrypted_media(settings))) +
      row("WebRTC", yesNo(webkit_settings_get_enable_webrtc(settings))) +
      row("Web Audio", yesNo(webkit_settings_get_enable_webaudio(settings))) +
      row("Playback needs a user gesture",
          webkit_settings_get_media_playback_requires_user_gesture(settings) ? "yes" : "no") +
      row("Hardware acceleration", acceleration);
  return page("Media", rows);
}

void onRequest(WebKitURISchemeRequest* request, gpointer data) {
  const auto* source = static_cast<const PageSource*>(data);
  std::string path = webkit_uri_scheme_request_get_path(request);
  std::string host;
  if (const char* uri = webkit_uri_scheme_request_get_uri(request)) {
    // An unparsable URL gives null and leaves `host` empty, which ends in the not-found answer
    // below.
    g_autoptr(GUri) parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (parsed && g_uri_get_host(parsed))
      host = g_uri_get_host(parsed);
  }
  std::string html;
  if (host == "version")
    html = versionPage(*source);
  else if (host == "media-internals")
    html = mediaPage();
  // Both builders return at least the HTML frame, so empty text can only mean that no page
  // matched.
  if (html.empty()) {
    g_autoptr(GError) error =
        g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No engine page chrome://%s", host.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  gsize size = html.size();
  // The stream gets a heap copy that it frees with g_free: WebKit may read it after this function
  // has returned, when `html` is gone.
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_data(
      g_strndup(html.data(), size), static_cast<gssize>(size), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size),
                                   "text/html; charset=utf-8");
}

}  // namespace

std::string EnginePages::engineUrl(const std::string& url) {
  if (url == "chrome://gpu" || url == "chrome://gpu/")
    return "webkit://gpu";
  return url;
}

void EnginePages::install(WebKitWebContext* context,
                          CefRefPtr<CefCommandLine> commandLine,
                          const std::string& dataFolder) {
  // The context owns the PageSource from here on; the lambda deletes it when the registration is
  // dropped.
  webkit_web_context_register_uri_scheme(
      context, "chrome", &onRequest, new PageSource{commandLine, dataFolder},
      [](gpointer data) { delete static_cast<PageSource*>(data); });
}

}  // namespace engine
