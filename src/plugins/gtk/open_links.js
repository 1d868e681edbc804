// Hands links that lead out of the application to the opener, which opens them with the desktop's
// handler: the application's window never follows them. Injected into the top frame of every page
// after the bridge. One click listener on the window in the capture phase, so that it sees the
// click before the page's own handlers and whatever they do with its propagation.
(function () {
    "use strict";
    if (!window.__VEXIL__ || window.__VEXIL_OPEN_LINKS__) return;
    Object.defineProperty(window, "__VEXIL_OPEN_LINKS__", { value: true });

    const OUTSIDE = ["http:", "https:", "mailto:", "tel:"];

    // The link that the click activates: the nearest <a> or <area> with an address on the
    // event's path, shadow trees included.
    function clickedLink(event) {
        for (const node of event.composedPath()) {
            if (node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement)
                return node.hasAttribute("href") ? node : null;
        }
        return null;
    }

    window.addEventListener(
        "click",
        function (event) {
            // Only the main button activates a link; a click that a handler before this one
            // cancelled activates nothing.
            if (event.button !== 0 || event.defaultPrevented) return;
            const link = clickedLink(event);
            if (!link) return;
            let url;
            try {
                url = new URL(link.href);
            } catch (e) {
                return;
            }
            if (url.origin === window.location.origin || !OUTSIDE.includes(url.protocol)) return;
            // Whatever the target or the modifier, the window stays where it is. A browser
            // follows the link with no modifier (here), with Ctrl or Meta (a new tab) and with
            // Shift (a new window), all of which mean the desktop's handler here; with Alt it
            // saves the link instead of following it, which this program does not do.
            event.preventDefault();
            if (event.altKey) return;
            window.__VEXIL__.invoke("plugin:opener|open_url", { url: url.href }).catch(function (e) {
                console.error("opening " + url.href + ": " + e);
            });
        },
        true
    );
})();
