// Runs inside the real page (app/self_test.hpp) for late_answers_test.py: pairs of calls with one
// large argument, made 12 s apart and each answered 21 s after it was made, so that an answer comes
// after the engine has dropped the context of its call's message while the other call's message is
// in a new one; then calls that the back end answers long after the page's last message, one after
// the other, while the page stays quiet. Every message the page posts is timed, so the
// test sees how long the bridge was quiet.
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
  return { answer, quietMs: Math.round(performance.now() - posted[posted.length - 1]) };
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

// The JSON text with every object's members in name order, as the echo writes them.
const canonical = (value) =>
  JSON.stringify(value, (_, member) =>
    member && typeof member === "object" && !Array.isArray(member)
      ? Object.fromEntries(Object.keys(member).sort().map((key) => [key, member[key]]))
      : member,
  );

// A large argument with names of its own: three thousand members, each an object.
function large(round) {
  const members = {};
  for (let i = 0; i < 3000; i += 1) members[`r${round}k${i}`] = { n: i, [`s${round}_${i}`]: `text ${i}` };
  return { round, members, delayMs: 21000 };
}

globalThis.__tallyvaneSelfTest = {
  async shown() {
    // Two calls with the same large argument 12 s apart, each answered 21 s after it was made (the
    // engine drops the context of its script messages 10 s after the last one): the first answer
    // comes after the context of its message was dropped, while the second call's message is in a
    // new one; then the next pair.
    const overlapping = [];
    const right = (args) => (answer) => answer.ok === true && canonical(answer.value) === canonical(args);
    for (let round = 0; round < 6; round += 1) {
      const args = large(round);
      const first = call("diagnostics_echo", args).then(right(args));
      await wait(12000);
      const second = call("diagnostics_echo", args).then(right(args));
      overlapping.push(await first, await second);
    }
    const quiet = [];
    // After a quiet time, channel messages still come first, in order, then the answer.
    const seen = channelMessages("ch-late");
    quiet.push({ round: 0, ...(await timed("diagnostics_echo", { delayMs: 21000, channel: "ch-late", text: "zäh ✓" })), channel: seen });
    // A real command that answers late: a forget whose message the page never answers fails after
    // the back end's 30 s wait.
    quiet.push({ round: 1, ...(await timed("forget_account_token", { providerId: "codex", ready: "ch-late-forget" })) });

    const after = await call("diagnostics_echo", { text: "still here" });
    return { quiet, overlappingRight: overlapping, after };
  },
  async hidden() {
    return {};
  },
};
