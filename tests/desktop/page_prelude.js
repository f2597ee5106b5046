// The first part of every script the desktop tests run inside the real page (app/self_test.hpp):
// page_script() in desktop_driver.py puts it before the test's own script.
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
async function until(check, ms = 10000) {
  const end = performance.now() + ms;
  while (performance.now() < end) {
    const value = check();
    if (value) return value;
    await wait(50);
  }
  return null;
}
// The raw bridge: the shell's envelope ({ok, value} or {ok, error}), or {thrown} when the shell
// refused the call itself. The message gets an id of its own (unless it brings one), and its
// answer is taken before the page's bridge sees it.
function rawAnswers() {
  const bridge = window.__tallyvaneBridge;
  if (bridge.__rawAnswers === undefined) {
    const waiting = new Map();
    const answer = bridge.answer;
    bridge.answer = (id, text) => {
      const taken = waiting.get(id);
      if (taken === undefined) return answer(id, text);
      waiting.delete(id);
      taken(text);
    };
    bridge.__rawAnswers = waiting;
  }
  return bridge.__rawAnswers;
}
const thrown = (error) => ({ thrown: String(error && error.message !== undefined ? error.message : error) });
// Posts any value as it is: for what the shell refuses before reading a call.
const postRaw = (value) => window.webkit.messageHandlers.invoke.postMessage(value).then(() => ({ accepted: true }), thrown);
const invoke = (message) => {
  const call = { id: `raw-${crypto.randomUUID()}`, ...message };
  const answered = new Promise((resolve) => rawAnswers().set(call.id, resolve));
  return window.webkit.messageHandlers.invoke.postMessage(JSON.stringify(call)).then(
    () => answered.then((text) => JSON.parse(text)),
    (error) => {
      rawAnswers().delete(call.id);
      return thrown(error);
    },
  );
};
const call = (cmd, args = {}) => invoke({ cmd, args });
