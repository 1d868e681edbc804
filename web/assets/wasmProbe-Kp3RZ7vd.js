// Loaded on demand: checks that the page may compile and run WebAssembly under its policy.

const moduleUrl = new URL("./probe-Hx81QmZa.wasm", import.meta.url);

// Adds two numbers in the probe module; resolves to their sum.
export async function probe(a = 2, b = 40) {
  const { instance } = await WebAssembly.instantiateStreaming(fetch(moduleUrl));
  return instance.exports.add(a, b);
}
