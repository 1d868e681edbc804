// The host console: lists the program's commands, calls one with the arguments typed in, and
// shows its answer and every event the host sends to this window.
import { commands, events } from "./commandList-Mf5sT0aK.js";
import { hostAvailable, invoke, invokeRaw, listen } from "./hostBridge-B7kQe2Xn.js";

function element(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  Object.assign(node, props);
  node.append(...children);
  return node;
}

function show(value) {
  if (value instanceof ArrayBuffer) value = new Uint8Array(value);
  if (value instanceof Uint8Array) return `${value.length} bytes: [${value.slice(0, 64).join(", ")}${value.length > 64 ? ", …" : ""}]`;
  return JSON.stringify(value, null, 2);
}

function logLine(log, kind, text) {
  const line = element("li", { className: kind });
  line.append(element("time", { textContent: new Date().toLocaleTimeString() }), element("pre", { textContent: text }));
  log.prepend(line);
}

function build(root) {
  const status = element("p", {
    className: hostAvailable() ? "status ok" : "status absent",
    textContent: hostAvailable() ? "Хост подключён" : "Мост к хосту недоступен",
  });
  const filter = element("input", { type: "search", placeholder: "Фильтр команд", className: "filter" });
  const list = element("ul", { className: "commands" });
  const name = element("input", { className: "name", placeholder: "команда", spellcheck: false });
  const args = element("textarea", { className: "args", rows: 8, spellcheck: false, value: "{}" });
  const call = element("button", { textContent: "Вызвать", className: "call" });
  const wasm = element("button", { textContent: "Проверить WebAssembly", className: "wasm" });
  const log = element("ol", { className: "log" });

  const choose = (command, example) => {
    name.value = command;
    args.value = JSON.stringify(example, null, 2);
  };
  const fill = () => {
    list.replaceChildren();
    for (const [command, example] of commands) {
      if (!command.includes(filter.value.trim())) continue;
      const button = element("button", { textContent: command, type: "button" });
      button.addEventListener("click", () => choose(command, example));
      list.append(element("li", {}, button));
    }
  };
  filter.addEventListener("input", fill);
  fill();

  call.addEventListener("click", async () => {
    let parsed;
    try {
      parsed = JSON.parse(args.value || "{}");
    } catch (e) {
      logLine(log, "error", `аргументы не JSON: ${e.message}`);
      return;
    }
    const command = name.value.trim();
    try {
      const answer =
        parsed && Array.isArray(parsed.body) && parsed.headers
          ? await invokeRaw(command, parsed.body, parsed.headers)
          : await invoke(command, parsed);
      logLine(log, "answer", `${command} → ${show(answer)}`);
    } catch (error) {
      logLine(log, "error", `${command} ✗ ${show(error)}`);
    }
  });

  wasm.addEventListener("click", async () => {
    try {
      const { probe } = await import("./wasmProbe-Kp3RZ7vd.js");
      logLine(log, "answer", `WebAssembly: 2 + 40 = ${await probe(2, 40)}`);
    } catch (error) {
      logLine(log, "error", `WebAssembly ✗ ${error}`);
    }
  });

  for (const event of events) listen(event, (payload) => logLine(log, "event", `${event} ${show(payload)}`));

  root.replaceChildren(
    element("header", {}, element("h1", { textContent: "The Vexil · консоль хоста" }), status),
    element(
      "main",
      {},
      element("nav", {}, filter, list),
      element("section", { className: "composer" }, name, args, element("div", { className: "actions" }, call, wasm)),
      element("section", { className: "output" }, element("h2", { textContent: "Ответы и события" }), log),
    ),
    element("footer", {}, element("a", { href: "/terms", textContent: "Terms" }), " · ", element("a", { href: "/privacy", textContent: "Privacy" })),
  );
  document.documentElement.dataset.console = "ready";
}

build(document.getElementById("root"));
