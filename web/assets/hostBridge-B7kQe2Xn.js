// The page's way to the native host: calls of the program's commands and its events. The
// window layer injects its bridge into every page of the application origin; without it (the
// page opened elsewhere) the console only shows that the host is absent.

function bridge() {
  return window.__VEXIL__;
}

export function hostAvailable() {
  return typeof bridge() === "object" && bridge() !== null;
}

// Calls a command with JSON arguments; resolves with its answer, rejects with its error text.
export function invoke(name, args) {
  if (!hostAvailable()) return Promise.reject("the host bridge is not available");
  return bridge().invoke(name, args);
}

// Calls a raw-body command with the bytes as its body and the given request headers.
export function invokeRaw(name, bytes, headers) {
  if (!hostAvailable()) return Promise.reject("the host bridge is not available");
  return bridge().invoke(name, new Uint8Array(bytes), { headers });
}

// Calls handler(payload) for every event of that name sent to this window.
export function listen(name, handler) {
  if (!hostAvailable()) return;
  bridge().listen(name, (event) => handler(event.payload));
}
