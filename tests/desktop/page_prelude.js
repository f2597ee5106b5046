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
// The raw bridge: the shell's envelope ({ok, value} or {ok, error}), or {thrown} when the call
// itself was refused.
const invoke = (message) =>
  window.webkit.messageHandlers.invoke.postMessage(message).then(
    (envelope) => envelope,
    (error) => ({ thrown: String(error && error.message !== undefined ? error.message : error) }),
  );
const call = (cmd, args = {}) => invoke({ cmd, args });
