// Runs inside the real page (app/self_test.hpp) for late_answers_test.py: calls the back end
// answers long after the page's last message, one after the other, while the page stays quiet.
// Every message the page posts is timed, so the test sees how long the bridge was quiet.
// (The handler object is made anew on each access: its prototype is what every post goes through.)
const handlers = Object.getPrototypeOf(window.webkit.messageHandlers.invoke);
if (window.__latePosted === undefined) {
  window.__latePosted = [];
  const post = handlers.postMessage;
  handlers.postMessage = function (message) {
    window.__latePosted.push(performance.now());
    return post.call(this, message);
  };
}
const posted = window.__latePosted;

// One call; how long the bridge was quiet before its answer came.
async function timed(cmd, args) {
  const answer = await call(cmd, args);
  const now = performance.now();
  return { answer, quietMs: Math.round(now - posted[posted.length - 1]) };
}

function channelMessages(id) {
  const bridge = window.__tallyvaneBridge;
  const deliver = bridge.deliver;
  const seen = [];
  bridge.deliver = (channel, index, text) => {
    if (channel === id) seen.push([index, text]);
    deliver(channel, index, text);
  };
  return seen;
}

globalThis.__tallyvaneSelfTest = {
  async shown() {
    const rounds = [];
    for (let round = 0; round < 2; round += 1) {
      rounds.push({ round, ...(await timed("diagnostics_echo", { delayMs: 21000, round, text: "zäh ✓" })) });
    }
    // After a quiet time, channel messages still come first, in order, then the answer.
    const seen = channelMessages("ch-late");
    const echoed = await timed("diagnostics_echo", { delayMs: 21000, channel: "ch-late" });
    rounds.push({ round: 2, ...echoed, channel: seen });
    // A real command that answers late: a forget whose message the page never answers fails after
    // the back end's 30 s wait.
    rounds.push({ round: 3, ...(await timed("forget_account_token", { providerId: "codex", ready: "ch-late-forget" })) });
    const after = await call("diagnostics_echo", { text: "still here" });
    return { rounds, after };
  },
  async hidden() {
    return {};
  },
};
