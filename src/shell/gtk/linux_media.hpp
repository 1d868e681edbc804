// The program's own window-layer plugin "linux-media": in every web view it switches on media
// streams, MediaSource, WebRTC and the WebCodecs features that the installed WebKitGTK offers,
// answers camera, microphone and device-list requests by the page's origin, and names the files
// of downloads. Main thread only (the window layer calls it there).
#pragma once

#include "framework/gtk/plugin.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace vexil::shell {

// Asked before a download starts, with its URL and the chosen path (which it may change);
// answers whether the download may go ahead.
using DownloadCallback = std::function<bool(std::string_view url, std::filesystem::path& path)>;

// Switches the media features on in view's settings, sets the WebCodecs flag when it switched
// one on, and answers the view's permission requests for pages of the app_scheme origin.
void install_media_hook(WebKitWebView* view, const std::string& app_scheme);

// The "permission-request" handler: allows user-media and device-information requests of the
// application's own pages, denies them for every other page, and leaves other kinds alone.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                               gpointer app_scheme);

// The "decide-destination" handler of a download: a free name in the download folder, then the
// callback's verdict. Always reports the decision handled.
gboolean choose_download_destination(WebKitDownload* download, const gchar* suggested,
                                     const DownloadCallback* callback);

class LinuxMediaPlugin final : public Plugin {
public:
    // app_scheme: the custom scheme of the application origin. Without a download callback,
    // downloads are given no destination.
    explicit LinuxMediaPlugin(std::string app_scheme, DownloadCallback download = {});

    std::string name() const override { return "linux-media"; }
    void on_web_view(GtkApp& app, std::string_view label, WebKitWebView* view) override;

private:
    std::string app_scheme_;
    DownloadCallback download_;
};

} // namespace vexil::shell
