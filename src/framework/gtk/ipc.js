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

    // Raw answers arrive on their own, as an ArrayBuffer for the call's number, before or after
    // the answer to the call that says there are bytes.
    const rawAnswers = new Map();
    let nextCall = 1;

    function rawAnswerArrived(call, buffer) {
        const waiting = rawAnswers.get(call);
        if (waiting && waiting.resolve) {
            rawAnswers.delete(call);
            waiting.resolve(buffer);
        } else {
            rawAnswers.set(call, { buffer: buffer });
        }
    }

    function rawAnswer(call) {
        const arrived = rawAnswers.get(call);
        if (arrived && arrived.buffer) {
            rawAnswers.delete(call);
            return Promise.resolve(arrived.buffer);
        }
        return new Promise(resolve => rawAnswers.set(call, { resolve: resolve }));
    }

    // Answers come back as {"ok": value}, {"err": text} or {"bytes": true}.
    function settle(call, text) {
        const reply = JSON.parse(text);
        if ("err" in reply) throw reply.err;
        if ("bytes" in reply) return rawAnswer(call);
        return reply.ok;
    }

    // A raw body travels as a request body of the ipc scheme, with its headers. The window
    // program copies the whole body of a request on the thread that runs every window before the
    // command sees it, so a body larger than one piece goes as pieces, one request each, sent one
    // after another; each carries the whole size and its place, and the last one is answered with
    // the call's answer. Such a body is copied first, so that it is the one the call was made with
    // even if the page changes its buffer while the pieces go.
    const PIECE = 2 * 1024 * 1024;

    function byteView(body) {
        return body instanceof ArrayBuffer
            ? new Uint8Array(body)
            : new Uint8Array(body.buffer, body.byteOffset, body.byteLength);
    }

    async function invokeRaw(cmd, body, headers) {
        const call = nextCall++;
        const h = new Headers(plainHeaders(headers));
        h.set("Content-Type", "application/octet-stream");
        h.set("Vexil-Invoke-Key", KEY);
        h.set("Vexil-Call-Id", String(call));
        const post = piece => fetch(IPC_URL + encodeURIComponent(cmd), {
            method: "POST",
            body: piece,
            headers: h,
        });
        let response;
        if (body.byteLength <= PIECE) {
            response = await post(body);
        } else {
            const bytes = byteView(body).slice();
            h.set("Vexil-Body-Size", String(bytes.byteLength));
            for (let offset = 0; ; offset += PIECE) {
                h.set("Vexil-Body-Offset", String(offset));
                response = await post(bytes.subarray(offset, offset + PIECE));
                if (!response.ok || offset + PIECE >= bytes.byteLength) break;
            }
        }
        if (!response.ok) throw await response.text();
        const type = response.headers.get("Content-Type") || "";
        if (type.startsWith("application/x-ipc-bytes")) return rawAnswer(call);
        return response.json();
    }

    async function invoke(cmd, args, options) {
        const headers = options && options.headers;
        if (isBytes(args)) return invokeRaw(cmd, args, headers);
        const call = nextCall++;
        const message = JSON.stringify({
            id: call,
            cmd: cmd,
            key: KEY,
            payload: args === undefined ? {} : args,
            headers: plainHeaders(headers),
        });
        return settle(call, await bridge.postMessage(message));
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
            __answer: rawAnswerArrived,
        }),
        writable: false,
        configurable: false,
    });
})();
