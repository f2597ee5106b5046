import { useState } from "react";
import { invoke } from "./bridge";
import { productName, productVersion } from "./product";

type Answer = { state: "idle" } | { state: "waiting" } | { state: "done"; text: string; failed: boolean };

// The minimal panel: who we are, and one round trip through the command bridge.
export function App() {
  const [answer, setAnswer] = useState<Answer>({ state: "idle" });

  async function callBridge() {
    setAnswer({ state: "waiting" });
    // Loaded on demand: the describing code is not needed until the first answer arrives.
    const { describeAnswer } = await import("./describe_answer");
    try {
      const value = await invoke("diagnostics_echo", { text: "hello from the page" });
      setAnswer({ state: "done", text: describeAnswer(value), failed: false });
    } catch (error) {
      setAnswer({ state: "done", text: describeAnswer(error), failed: true });
    }
  }

  return (
    <main className="panel">
      <header className="panel-header">
        <img className="mark" src="/mark.svg" alt="" width={28} height={28} />
        <h1>
          <span data-testid="product-name">{productName}</span>{" "}
          <span className="version" data-testid="product-version">
            {productVersion}
          </span>
        </h1>
      </header>
      <button type="button" data-testid="call-bridge" onClick={callBridge} disabled={answer.state === "waiting"}>
        Call the back end
      </button>
      {answer.state === "done" && (
        <pre className={answer.failed ? "answer failed" : "answer"} data-testid="bridge-answer">
          {answer.text}
        </pre>
      )}
    </main>
  );
}
