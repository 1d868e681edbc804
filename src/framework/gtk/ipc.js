// The bridge between a page of the application and the native side, injected into every page
// of every web view before the page's own scripts run. KEY holds a placeholder that is replaced
// by the application's invoke key when the script is installed.
(function () {
    "use strict";
    if (window.__VEXIL__) return;

    const KEY = "@INVOKE_KEY@";
    const IPC_URL = "ipc://localhost/";
    const bridge = window.webkit.messageHandlers.vexil;

    // Request headers as a plain object with lower-case names.
    function plainHeaders(headers) {
        const out = {};
        if (!headers) return out;
        const entries = headers instanceof Headers ? headers.entries() : Object.entries(headers);
        for (const [name, value] of entries) out[String(name).toLowerCase()] = String(value);
        return out;
    }

    function isBytes(value) {
        return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
    }

    // Answers come back as {"ok": value}, {"err": text} or {"b64": bytes}.
    function settle(text) {
        const reply = JSON.parse(text);
        if ("err" in reply) throw reply.err;
        if ("b64" in reply) return Uint8Array.fromBase64(reply.b64).buffer;
        return reply.ok;
    }

    // A raw body travels as a request body of the ipc scheme, with its headers.
    async function invokeRaw(cmd, body, headers) {
        const h = new Headers(plainHeaders(headers));
        h.set("Content-Type", "application/octet-stream");
        h.set("Vexil-Invoke-Key", KEY);
        const response = await fetch(IPC_URL + encodeURIComponent(cmd), {
            method: "POST",
            body: body,
            headers: h,
        });
        if (!response.ok) throw await response.text();
        const type = response.headers.get("Content-Type") || "";
        if (type.startsWith("application/json")) return response.json();
        return response.arrayBuffer();
    }

    async function invoke(cmd, args, options) {
        const headers = options && options.headers;
        if (isBytes(args)) return invokeRaw(cmd, args, headers);
        const message = JSON.stringify({
            cmd: cmd,
            key: KEY,
            payload: args === undefined ? {} : args,
            headers: plainHeaders(headers),
        });
        return settle(await bridge.postMessage(message));
    }

    // Handlers by event and local id; the native side delivers only the events a page listens to.
    const listeners = new Map();
    let nextListener = 1;

    function removeHandler(event, id) {
        const forEvent = listeners.get(event);
        if (forEvent) forEvent.delete(id);
    }

    // The handler takes events at once; the promise resolves, once the native side has
    // registered the listener, to a function that removes it, and rejects when it was refused.
    async function listen(event, handler) {
        const id = nextListener++;
        if (!listeners.has(event)) listeners.set(event, new Map());
        listeners.get(event).set(id, handler);
        let eventId;
        try {
            eventId = await invoke("plugin:event|listen", { event: event });
        } catch (e) {
            removeHandler(event, id);
            throw e;
        }
        return () => {
            removeHandler(event, id);
            return invoke("plugin:event|unlisten", { eventId: eventId });
        };
    }

    function emit(event, payload) {
        return invoke("plugin:event|emit", { event: event, payload: payload === undefined ? null : payload });
    }

    function deliverEvent(event, payload) {
        const forEvent = listeners.get(event);
        if (!forEvent) return;
        for (const handler of Array.from(forEvent.values())) {
            try {
                handler({ event: event, payload: payload });
            } catch (e) {
                console.error(e);
            }
        }
    }

    const channels = new Map();
    let nextChannel = 1;

    // A channel object goes into a command's arguments; the command receives "__CHANNEL__:N".
    class Channel {
        constructor(onmessage) {
            this.id = nextChannel++;
            this.onmessage = onmessage || (() => {});
            channels.set(this.id, this);
        }
        close() {
            channels.delete(this.id);
        }
        toJSON() {
            return "__CHANNEL__:" + this.id;
        }
    }

    function deliverChannel(id, message) {
        const channel = channels.get(id);
        if (!channel) return;
        try {
            channel.onmessage(message);
        } catch (e) {
            console.error(e);
        }
    }

    Object.defineProperty(window, "__VEXIL__", {
        value: Object.freeze({
            invoke: invoke,
            listen: listen,
            emit: emit,
            Channel: Channel,
            __event: deliverEvent,
            __channel: deliverChannel,
            __channelBytes: (id, b64) => deliverChannel(id, Uint8Array.fromBase64(b64).buffer),
        }),
        writable: false,
        configurable: false,
    });
})();
